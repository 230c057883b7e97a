#include "platform/linux/wayland/sway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/linux/wayland/io.h"

namespace platform::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetTree = 4;
constexpr size_t kHeader = sizeof kMagic + 2 * sizeof(uint32_t);
// sway answers in milliseconds; a compositor that does not is not waited for beyond this.
constexpr auto kWait = std::chrono::milliseconds(2000);
// A tree of a thousand windows is well under a megabyte.
constexpr uint32_t kMaxAnswer = 16u << 20;
constexpr size_t kMaxWindows = 1000;
constexpr int kMaxDepth = 64;
constexpr size_t kMaxOutputs = 64;

// One request and its answer's payload; nothing on any failure, a late answer, an answer of
// another type or one larger than the cap.
std::optional<std::string> request(const std::string& path, uint32_t type,
                                   const std::string& payload = "") {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    int err = 0;
    socklen_t len = sizeof err;
    if (!waitReady(fd.get(), POLLOUT, deadline) ||
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return std::nullopt;
  }
  char header[kHeader];
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::memcpy(header, kMagic, sizeof kMagic);
  std::memcpy(header + sizeof kMagic, &size, sizeof size);
  std::memcpy(header + sizeof kMagic + sizeof size, &type, sizeof type);
  if (!sendAll(fd.get(), header, sizeof header, deadline) ||
      !sendAll(fd.get(), payload.data(), payload.size(), deadline))
    return std::nullopt;
  if (!readExactly(fd.get(), header, sizeof header, deadline)) return std::nullopt;
  uint32_t length = 0, answered = 0;
  std::memcpy(&length, header + sizeof kMagic, sizeof length);
  std::memcpy(&answered, header + sizeof kMagic + sizeof length, sizeof answered);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || answered != type || length > kMaxAnswer)
    return std::nullopt;
  std::string answer(length, '\0');
  if (!readExactly(fd.get(), answer.data(), answer.size(), deadline)) return std::nullopt;
  return answer;
}

// An integer that int64_t holds: an unsigned one beyond it would wrap into any range.
std::optional<int64_t> integer(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  return v.get<int64_t>();
}

std::optional<Rect> rectOf(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return std::nullopt;
  Rect r;
  double* fields[] = {&r.origin.x, &r.origin.y, &r.size.width, &r.size.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto f = it->find(names[i]);
    std::optional<int64_t> v = f == it->end() ? std::nullopt : integer(*f);
    if (!v || *v < -(1 << 24) || *v > (1 << 24)) return std::nullopt;
    *fields[i] = static_cast<double>(*v);
  }
  return r;
}

std::string textOf(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagOf(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

// A container's children (tiled and floating), the most recently focused first: sway keeps each
// container's focus order in its "focus" list of child ids.
std::vector<const nlohmann::json*> childrenByFocus(const nlohmann::json& node) {
  std::vector<const nlohmann::json*> kids;
  for (const char* key : {"floating_nodes", "nodes"}) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& k : *it) {
      if (k.is_object()) kids.push_back(&k);
    }
  }
  std::map<int64_t, size_t> rank;
  if (auto f = node.find("focus"); f != node.end() && f->is_array()) {
    for (const auto& id : *f) {
      if (id.is_number_integer()) rank.emplace(id.get<int64_t>(), rank.size());
    }
  }
  auto rankOf = [&](const nlohmann::json* k) {
    auto id = k->find("id");
    if (id == k->end() || !id->is_number_integer()) return rank.size();
    auto r = rank.find(id->get<int64_t>());
    return r == rank.end() ? rank.size() : r->second;
  };
  std::stable_sort(kids.begin(), kids.end(), [&](const nlohmann::json* a, const nlohmann::json* b) {
    return rankOf(a) < rankOf(b);
  });
  return kids;
}

// An output's scale as sway gives it; nothing for a value no screen is drawn at.
std::optional<double> scaleOf(const nlohmann::json& node) {
  auto it = node.find("scale");
  if (it == node.end() || !it->is_number()) return std::nullopt;
  const double s = it->get<double>();
  if (!(s >= 0.25 && s <= 8)) return std::nullopt;
  return s;
}

struct Output {
  Rect rect;
  double scale = 1;
};

// The outputs with a place and a scale, at the top of the tree (sway's disabled outputs have
// neither).
std::vector<Output> outputsOf(const nlohmann::json& root) {
  std::vector<Output> out;
  auto nodes = root.find("nodes");
  if (nodes == root.end() || !nodes->is_array()) return out;
  for (const auto& n : *nodes) {
    if (!n.is_object() || textOf(n, "type") != "output") continue;
    std::optional<Rect> rect = rectOf(n, "rect");
    std::optional<double> scale = scaleOf(n);
    if (rect && scale && rect->size.width > 0 && rect->size.height > 0)
      out.push_back({*rect, *scale});
    if (out.size() >= kMaxOutputs) break;
  }
  return out;
}

void collect(const nlohmann::json& node, int depth, size_t limit,
             std::vector<CompositorWindow>& out) {
  if (depth >= kMaxDepth || out.size() >= limit) return;
  auto pid = node.find("pid");
  auto id = node.find("id");
  std::optional<int64_t> p = pid == node.end() ? std::nullopt : integer(*pid);
  std::optional<int64_t> number = id == node.end() ? std::nullopt : integer(*id);
  if (p && number) {
    std::optional<Rect> rect = rectOf(node, "rect");
    std::optional<Rect> inner = rectOf(node, "window_rect");
    if (*p > 0 && *p <= INT32_MAX && *number > 0 && *number <= UINT32_MAX && rect && inner) {
      CompositorWindow w;
      w.id = static_cast<uint32_t>(*number);
      w.pid = static_cast<int32_t>(*p);
      w.title = textOf(node, "name");
      w.appId = textOf(node, "app_id");
      // window_rect is the application's part of the container, relative to it.
      w.content =
          Rect{{rect->origin.x + inner->origin.x, rect->origin.y + inner->origin.y}, inner->size};
      w.focused = flagOf(node, "focused");
      w.visible = flagOf(node, "visible");
      w.xwayland = textOf(node, "shell") == "xwayland";
      if (auto x = node.find("window"); w.xwayland && x != node.end()) {
        std::optional<int64_t> id = integer(*x);
        if (id && *id > 0 && *id <= UINT32_MAX) w.x11Id = static_cast<uint32_t>(*id);
      }
      w.floating = textOf(node, "type") == "floating_con";
      out.push_back(std::move(w));
    }
  }
  for (const nlohmann::json* k : childrenByFocus(node)) collect(*k, depth + 1, limit, out);
}

// sway gives other programs the picture of a whole output (wlr-screencopy), not of one window: the
// window is cut out of it with grim, which is valid only where nothing covers the window.
constexpr char kGrim[] = "/usr/bin/grim";
constexpr auto kGrimWait = std::chrono::milliseconds(5000);
constexpr int64_t kMaxSide = 16384;

bool overlaps(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// Whether another window on screen lies over `target`: floating windows lie over tiled ones, and
// among floating ones the most recently focused is on top (the list's order).
bool covered(const std::vector<CompositorWindow>& all, size_t target) {
  const CompositorWindow& t = all[target];
  for (size_t i = 0; i < all.size(); ++i) {
    const CompositorWindow& w = all[i];
    if (i == target || !w.visible || !overlaps(w.content, t.content)) continue;
    if ((w.floating && !t.floating) || (w.floating == t.floating && i < target)) return true;
  }
  return false;
}

extern "C" char** environ;

PlatformError refusal(std::string description, bool unavailable) {
  PlatformError e{"sway", 1, std::move(description)};
  e.status = unavailable ? Outcome::kUnavailable : Outcome::kFailed;
  return e;
}

// The screen's pixels inside `area` at `scale` pixels a point, from grim as a binary PPM on its
// standard output.
Expected<Image> grab(const Rect& area, double scale) {
  const int64_t x = static_cast<int64_t>(area.origin.x), y = static_cast<int64_t>(area.origin.y);
  const int64_t w = static_cast<int64_t>(area.size.width);
  const int64_t h = static_cast<int64_t>(area.size.height);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    return refusal("The window has no size that can be captured.", false);
  if (access(kGrim, X_OK) != 0)
    return refusal("Capturing a sway window needs grim (" + std::string(kGrim) + ").", true);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return refusal("No pipe for the window's pixels.", false);
  Fd readEnd(out[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The region in the form grim reads: numbers only.
  std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                         "x" + std::to_string(h);
  // The scale asked for, not grim's own choice, so that the reply states the picture's scale.
  char factor[32];
  const std::to_chars_result written = std::to_chars(factor, factor + sizeof factor - 1, scale);
  *written.ptr = '\0';
  std::string args[] = {kGrim, "-t", "ppm", "-s", factor, "-g", geometry, "-"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                  args[5].data(), args[6].data(), args[7].data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, kGrim, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) return refusal("grim could not be started.", false);
  // Enough for the header and every pixel at that scale, a pixel's rounding more on each side.
  const uint64_t most_w = static_cast<uint64_t>(std::ceil(double(w) * scale)) + 2;
  const uint64_t most_h = static_cast<uint64_t>(std::ceil(double(h) * scale)) + 2;
  const size_t cap = size_t(most_w) * most_h * 3 + 64;
  std::optional<std::string> output =
      readToEnd(readEnd.get(), cap, std::chrono::steady_clock::now() + kGrimWait);
  const bool complete = output.has_value();
  const std::string data = output.value_or("");
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return refusal("grim did not capture the window.", false);
  // "P6\n<width> <height>\n255\n", then three bytes a pixel.
  unsigned long pw = 0, ph = 0, max = 0;
  int used = 0;
  if (std::sscanf(data.c_str(), "P6 %lu %lu %lu%n", &pw, &ph, &max, &used) != 3 || max != 255 ||
      pw == 0 || ph == 0 || pw > most_w || ph > most_h ||
      size_t(used) + 1 + size_t(pw) * ph * 3 != data.size())
    return refusal("grim gave a picture the agent does not read.", false);
  const uint8_t* px = reinterpret_cast<const uint8_t*>(data.data()) + used + 1;
  Image image;
  image.width = static_cast<int64_t>(pw);
  image.height = static_cast<int64_t>(ph);
  image.rgba.resize(size_t(pw) * ph * 4);
  for (size_t i = 0; i < size_t(pw) * ph; ++i) {
    image.rgba[i * 4] = px[i * 3];
    image.rgba[i * 4 + 1] = px[i * 3 + 1];
    image.rgba[i * 4 + 2] = px[i * 3 + 2];
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

class Sway final : public Compositor {
 public:
  explicit Sway(std::string path) : path_(std::move(path)) {}
  std::string_view name() const override { return "sway"; }
  std::optional<std::vector<CompositorWindow>> windows() override {
    std::optional<std::string> answer = request(path_, kGetTree);
    if (!answer) return std::nullopt;
    nlohmann::json tree = nlohmann::json::parse(*answer, nullptr, false);
    if (!tree.is_object()) return std::nullopt;
    return swayWindows(tree, kMaxWindows);
  }
  bool capturesWindows() const override { return access(kGrim, X_OK) == 0; }
  Expected<WindowPicture> capture(const CompositorWindow& window) override {
    std::optional<std::vector<CompositorWindow>> all = windows();
    if (!all) return refusal("sway did not list its windows.", false);
    for (size_t i = 0; i < all->size(); ++i) {
      if ((*all)[i].id != window.id) continue;
      if (!(*all)[i].visible)
        return refusal(
            "The window is not on screen, and sway gives other programs only the "
            "picture of the screen.",
            true);
      if (covered(*all, i))
        return refusal(
            "Another window covers it, and sway gives other programs only the "
            "picture of the screen. Raise it first (ui_act raise).",
            true);
      const double scale = (*all)[i].scale;
      Expected<Image> shot = grab((*all)[i].content, scale);
      if (auto* err = std::get_if<PlatformError>(&shot)) return *err;
      return WindowPicture{std::move(std::get<Image>(shot)), scale};
    }
    return refusal("The window is gone.", false);
  }
  Outcome raise(const CompositorWindow& window) override {
    // The command names the container by its number alone: nothing of the window's own text.
    std::optional<std::string> answer =
        request(path_, kRunCommand, "[con_id=" + std::to_string(window.id) + "] focus");
    if (!answer) return Outcome::kNoAnswer;
    nlohmann::json results = nlohmann::json::parse(*answer, nullptr, false);
    const bool done = results.is_array() && results.size() == 1 && results[0].is_object() &&
                      results[0].value("success", false) == true;
    return done ? Outcome::kOk : Outcome::kRefused;
  }

 private:
  std::string path_;
};

}  // namespace

std::vector<CompositorWindow> swayWindows(const nlohmann::json& tree, size_t limit) {
  std::vector<CompositorWindow> out;
  collect(tree, 0, limit, out);
  // A window is drawn at the scale of each output it stands on; its picture (grim's) at the
  // greatest of them, so that no part of it loses detail.
  const std::vector<Output> outputs = outputsOf(tree);
  for (CompositorWindow& w : out) {
    double scale = 0;
    for (const Output& o : outputs) {
      if (overlaps(o.rect, w.content)) scale = std::max(scale, o.scale);
    }
    // No side of a picture beyond the capture's cap: a huge window is taken at a smaller scale.
    const double side = std::max(w.content.size.width, w.content.size.height);
    if (side > 0) scale = std::min(scale, double(kMaxSide) / side);
    if (scale > 0) w.scale = scale;
  }
  return out;
}

std::shared_ptr<Compositor> makeSway(const std::string& path) {
  struct stat st;
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
    return nullptr;
  return std::make_shared<Sway>(path);
}

}  // namespace platform::wayland
