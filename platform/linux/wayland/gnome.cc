#include "platform/linux/wayland/gnome.h"

#include <dbus/dbus.h>
#include <png.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/dbus/decode.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/wayland/answer.h"
#include "platform/linux/wayland/io.h"

namespace platform::wayland {
namespace {

using linux_::BusConnection;
using linux_::Message;

constexpr char kShell[] = "org.gnome.Shell";
constexpr char kPath[] = "/org/kavio/AgentShell";
constexpr char kIface[] = "org.kavio.AgentShell1";
// The bus daemon answers at once; the shell composites between answers, so it gets longer, and a
// picture longer still.
constexpr int kBusMs = 1000;
constexpr int kListMs = 3000;
constexpr int kCaptureMs = 5000;
constexpr size_t kMaxWindows = 512;
constexpr size_t kMaxAnswer = 8u << 20;
constexpr size_t kMaxPng = 64u << 20;
constexpr uint32_t kMaxSide = 16384;
constexpr double kMaxScale = 4;
constexpr char kErrorNoWindow[] = "org.kavio.AgentShell1.Error.NoWindow";

std::string environment(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// The process that serves the Wayland display this agent was started for: the credentials its
// listening socket carries. Connecting is all: the compositor sees a client come and go.
std::optional<int32_t> compositorPid() {
  std::string display = environment("WAYLAND_DISPLAY");
  if (display.empty()) return std::nullopt;
  if (display.front() != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime.front() != '/') return std::nullopt;
    display = runtime + "/" + display;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (display.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, display.data(), display.size());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
    return std::nullopt;
  return cred.pid;
}

std::optional<int32_t> pidOf(DBusConnection* bus, const std::string& unique) {
  Message m;
  const char* name = unique.c_str();
  if (!linux_::callAndWait(bus, kBusMs, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                           "GetConnectionUnixProcessID", &m, DBUS_TYPE_STRING, &name,
                           DBUS_TYPE_INVALID))
    return std::nullopt;
  DBusMessageIter it;
  if (!linux_::answer(m, "u", &it)) return std::nullopt;
  dbus_uint32_t pid = 0;
  dbus_message_iter_get_basic(&it, &pid);
  if (pid == 0 || pid > uint32_t(INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(pid);
}

// Another program's words for a reply: cut short, on one line.
std::string plainText(std::string text) {
  if (text.size() > 300) text.resize(300);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

PlatformError failure(std::string description) {
  return PlatformError{"GNOME Shell", 1, std::move(description)};
}

// The shell's number for a window: a plain counter, below 2^53 so that JSON carries it exactly.
std::optional<uint64_t> windowNumber(const nlohmann::json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const uint64_t n = v.get<uint64_t>();
  if (n == 0 || n >= (uint64_t(1) << 53)) return std::nullopt;
  return n;
}

// A number for the window list: the same in every run while the window lives, with the top bit
// set, which X window numbers leave clear.
uint32_t listNumber(uint64_t id) {
  return static_cast<uint32_t>((id ^ (id >> 32)) & 0x7fffffffu) | 0x80000000u;
}

// A D-Bus error's name and words.
struct CallError {
  std::string name;
  std::string text;
};

// GNOME Shell, asked through the agent's extension on the shell's own connection. Whether the
// extension is there is told by its answer, never by who owns its well-known name (any program
// may take that).
class GnomeShell final : public Compositor {
 public:
  explicit GnomeShell(std::string owner) : owner_(std::move(owner)) {}
  std::string_view name() const override { return "GNOME Shell"; }
  bool decoratesWindows() const override { return false; }
  bool capturesWindows() const override { return ask().has_value(); }
  // How to enable the extension where it is not there; why it would not answer where it did not.
  std::string remedy() const override {
    ask();
    return remedy_;
  }

  std::optional<std::vector<CompositorWindow>> windows() override { return ask(); }

  Outcome raise(const CompositorWindow& window) override {
    std::optional<uint64_t> id = numberOf(window);
    if (!id) return Outcome::kRefused;
    Message m;
    CallError error;
    if (!call("Activate", kListMs, &*id, &m, &error)) {
      if (error.name.empty() || error.name == DBUS_ERROR_NO_REPLY) return Outcome::kNoAnswer;
      if (error.name == kErrorNoWindow) return Outcome::kGone;
      return Outcome::kRefused;
    }
    // The shell answers whether the window has the focus once activated.
    return linux_::decodeBool(m).value_or(false) ? Outcome::kOk : Outcome::kRefused;
  }

  Expected<WindowPicture> capture(const CompositorWindow& window) override {
    std::optional<uint64_t> id = numberOf(window);
    if (!id) return Compositor::capture(window);
    Message m;
    CallError error;
    if (!call("Capture", kCaptureMs, &*id, &m, &error)) {
      if (error.name.empty() || error.name == DBUS_ERROR_NO_REPLY)
        return failure("GNOME Shell did not answer.");
      return failure("GNOME Shell refused to capture the window: " + error.text);
    }
    DBusMessageIter it, bytes;
    if (!linux_::answer(m, "ay", &it)) return failure("GNOME Shell gave no picture of the window.");
    dbus_message_iter_recurse(&it, &bytes);
    const uint8_t* data = nullptr;
    int size = 0;
    if (dbus_message_iter_get_arg_type(&bytes) == DBUS_TYPE_BYTE)
      dbus_message_iter_get_fixed_array(&bytes, &data, &size);
    if (!data || size <= 0 || size_t(size) > kMaxPng)
      return failure("GNOME Shell gave no picture of the window.");
    // The picture covers the window's surface at the scale the shell paints it at: its monitor's,
    // the next whole one at a fractional scale, or the greatest of the monitors it stands on. No
    // more than mutter's greatest scale, 4.
    const Rect& box = window.surface ? *window.surface : window.content;
    const auto bound = [&](double points) {
      return static_cast<uint32_t>(std::min<double>(kMaxSide, std::ceil(points * kMaxScale) + 2));
    };
    std::optional<Image> image =
        decodePng(std::string(reinterpret_cast<const char*>(data), size_t(size)),
                  bound(box.size.width), bound(box.size.height));
    if (!image) return failure("GNOME Shell's picture of the window is not one the agent reads.");
    return framedPicture(std::move(*image), window.content, window.surface);
  }

 private:
  static std::optional<uint64_t> numberOf(const CompositorWindow& w) {
    if (w.handle.empty() || w.handle.size() > 16 ||
        w.handle.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoull(w.handle);
  }

  // The window list, asked once a run: every reader of it sees the same windows.
  const std::optional<std::vector<CompositorWindow>>& ask() const {
    if (asked_) return listed_;
    asked_ = true;
    Message m;
    CallError error;
    if (call("Windows", kListMs, nullptr, &m, &error)) {
      if (std::optional<std::string> answer = linux_::decodeString(m);
          answer && answer->size() <= kMaxAnswer)
        listed_ = gnomeWindows(*answer, kMaxWindows);
    } else if (error.name == DBUS_ERROR_UNKNOWN_METHOD || error.name == DBUS_ERROR_UNKNOWN_OBJECT ||
               error.name == DBUS_ERROR_UNKNOWN_INTERFACE) {
      remedy_ = shellExtensionRemedy();
    } else if (error.name == DBUS_ERROR_ACCESS_DENIED) {
      remedy_ = "The agent's GNOME Shell extension refused it: " + error.text;
    } else {
      remedy_ = "The agent's GNOME Shell extension did not answer in time.";
    }
    return listed_;
  }

  // Calls a method of the extension on the shell's own connection, with a window's number or
  // nothing. False where no reply came, or an error, which is then in `error`.
  bool call(const char* method, int timeoutMs, const uint64_t* window, Message* out,
            CallError* error) const {
    BusConnection bus = linux_::openBus(DBUS_BUS_SESSION, true);
    if (!bus) return false;
    Message m(dbus_message_new_method_call(owner_.c_str(), kPath, kIface, method));
    dbus_uint64_t id = window ? *window : 0;
    if (!m ||
        (window && !dbus_message_append_args(m.get(), DBUS_TYPE_UINT64, &id, DBUS_TYPE_INVALID)))
      return false;
    DBusError err;
    dbus_error_init(&err);
    out->reset(dbus_connection_send_with_reply_and_block(bus.get(), m.get(), timeoutMs, &err));
    if (dbus_error_is_set(&err)) {
      error->name = plainText(err.name ? err.name : "");
      error->text = plainText(err.message ? err.message : "");
      dbus_error_free(&err);
    }
    return *out != nullptr;
  }

  std::string owner_;
  mutable bool asked_ = false;
  mutable std::optional<std::vector<CompositorWindow>> listed_;
  mutable std::string remedy_;
};

}  // namespace

std::string shellExtensionRemedy() {
  return std::string(
             "Enable the agent's GNOME Shell extension for this: \"gnome-extensions "
             "enable ") +
         kShellExtension + "\" (after installing it, log out and in again first).";
}

std::optional<std::vector<CompositorWindow>> gnomeWindows(const std::string& answer, size_t limit) {
  nlohmann::json list = nlohmann::json::parse(answer, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<CompositorWindow> out;
  for (const nlohmann::json& e : list) {
    if (out.size() >= limit) break;
    if (!e.is_object()) continue;
    auto flag = [&](const char* key) -> std::optional<bool> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_boolean()) return std::nullopt;
      return it->get<bool>();
    };
    auto textOf = [&](const char* key) -> std::optional<std::string> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto integer = [&](const char* key) -> std::optional<int64_t> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_number_integer()) return std::nullopt;
      if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT32_MAX))
        return std::nullopt;
      return it->get<int64_t>();
    };
    std::optional<uint64_t> id = windowNumber(e.value("id", nlohmann::json()));
    std::optional<int64_t> pid = integer("pid");
    std::optional<std::string> title = textOf("title"), appId = textOf("app_id");
    auto box = [&](const char* key) -> std::optional<Rect> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_array() || it->size() != 4) return std::nullopt;
      return rectAt(*it);
    };
    std::optional<Rect> frame = box("frame"), buffer = box("buffer");
    std::optional<bool> focused = flag("focused"), minimized = flag("minimized"),
                        normal = flag("normal"), x11 = flag("x11");
    std::optional<int64_t> workspace = integer("workspace"), active = integer("active_workspace");
    if (!id || !pid || *pid <= 0 || !title || !appId || !frame || !focused || !minimized ||
        !normal || !x11 || !workspace || !active)
      continue;
    // Only the windows a user works with: not the shell's own, menus or tooltips.
    if (!*normal) continue;
    CompositorWindow w;
    w.id = listNumber(*id);
    w.handle = std::to_string(*id);
    w.pid = static_cast<int32_t>(*pid);
    w.title = std::move(*title);
    w.appId = std::move(*appId);
    w.content = *frame;
    w.surface = buffer;
    w.focused = *focused;
    // Shown where the user looks: not minimised, on the workspace in view (or on every one).
    w.visible = !*minimized && (*workspace < 0 || *workspace == *active);
    w.xwayland = *x11;
    // The X window's number of a window shown through XWayland: for XWayland's scale.
    if (auto it = e.find("x11_window");
        *x11 && it != e.end() && it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX)
      w.x11Id = static_cast<uint32_t>(it->get<uint64_t>());
    if (auto it = e.find("scale"); it != e.end() && it->is_number()) {
      const double s = it->get<double>();
      if (std::isfinite(s) && s >= 0.25 && s <= 8) w.scale = s;
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<Image> decodePng(const std::string& png, uint32_t maxWidth, uint32_t maxHeight) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > maxWidth || image.height > maxHeight) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(size_t(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::shared_ptr<Compositor> makeGnomeShell() {
  BusConnection bus = linux_::openBus(DBUS_BUS_SESSION, true);
  if (!bus) return nullptr;
  std::optional<std::string> shell = linux_::nameOwner(bus.get(), kShell, kBusMs);
  if (!shell) return nullptr;
  // Anyone may take a name on the bus: the shell is the program that serves the display.
  std::optional<int32_t> display = compositorPid();
  if (!display || pidOf(bus.get(), *shell) != display) return nullptr;
  return std::make_shared<GnomeShell>(*shell);
}

}  // namespace platform::wayland
