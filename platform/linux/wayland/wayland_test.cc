// The compositor's window list is the only place a Wayland session gives of other programs'
// windows, and it comes from another process: every value in it is checked before it is believed.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/wayland/compositor.h"
#include "platform/linux/wayland/sway.h"

namespace platform::wayland {
namespace {

using nlohmann::json;

json box(int64_t x, int64_t y, int64_t width, int64_t height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// A view as sway shows it: its container's place on the screen, and the application's part of it
// relative to the container (inside the border and title bar).
json view(int64_t id, int64_t pid, const char* name, const char* appId, json rect, json inner) {
  return {{"id", id},
          {"type", "con"},
          {"pid", pid},
          {"name", name ? json(name) : json(nullptr)},
          {"app_id", appId ? json(appId) : json(nullptr)},
          {"shell", "xdg_shell"},
          {"rect", std::move(rect)},
          {"window_rect", std::move(inner)},
          {"focused", false},
          {"visible", true},
          {"nodes", json::array()},
          {"floating_nodes", json::array()},
          {"focus", json::array()}};
}

json with(json j, const char* key, json value) {
  j[key] = std::move(value);
  return j;
}

json plainView(int64_t id) {
  return view(id, 4000 + id, "title", "app", box(0, 0, 100, 100), box(0, 0, 100, 100));
}

// Two outputs' worth of sway: workspace 3 holds terminal 4, a split container 5 with an editor 6
// and a browser 7 (focused), and a floating XWayland window 8; workspace 10, not shown, holds 11.
// Focus went 7 (in 5), then 8, then 4, and 6 before 7 inside 5; tiled and floating children
// are listed apart, so only the "focus" lists give the order.
json swayTree() {
  json terminal = view(4, 1004, "~", "foot", box(0, 0, 960, 1080), box(2, 2, 956, 1076));
  json editor = view(6, 1006, "notes.txt", "org.gnome.TextEditor", box(960, 0, 960, 540),
                     box(2, 24, 956, 514));
  json browser = view(7, 1007, "Start", "firefox", box(960, 540, 960, 540), box(2, 24, 956, 514));
  browser["focused"] = true;
  json split = {{"id", 5},
                {"type", "con"},
                {"rect", box(960, 0, 960, 1080)},
                {"nodes", json::array({editor, browser})},
                {"floating_nodes", json::array()},
                {"focus", json::array({7, 6})}};
  json xterm = view(8, 1008, "xterm", nullptr, box(300, 200, 644, 406), box(0, 0, 644, 406));
  xterm["shell"] = "xwayland";
  json shown = {{"id", 3},
                {"type", "workspace"},
                {"nodes", json::array({terminal, split})},
                {"floating_nodes", json::array({xterm})},
                {"focus", json::array({5, 8, 4})}};
  json hidden = view(11, 1011, nullptr, "mpv", box(0, 0, 1920, 1080), box(0, 0, 1920, 1080));
  hidden["visible"] = false;
  hidden.erase("app_id");
  json other = {{"id", 10},
                {"type", "workspace"},
                {"nodes", json::array({hidden})},
                {"focus", json::array({11})}};
  json output = {{"id", 2},
                 {"type", "output"},
                 {"nodes", json::array({shown, other})},
                 {"focus", json::array({3, 10})}};
  return {
      {"id", 1}, {"type", "root"}, {"nodes", json::array({output})}, {"focus", json::array({2})}};
}

// The tree as it comes off the socket: the parser keeps positive numbers unsigned and negative
// ones signed, which a tree built in place here does not.
json answer(const json& tree) {
  return json::parse(tree.dump());
}

std::vector<uint32_t> idsOf(const std::vector<CompositorWindow>& windows) {
  std::vector<uint32_t> ids;
  for (const auto& w : windows) ids.push_back(w.id);
  return ids;
}

void expectRect(const Rect& r, double x, double y, double width, double height) {
  EXPECT_EQ(r.origin.x, x);
  EXPECT_EQ(r.origin.y, y);
  EXPECT_EQ(r.size.width, width);
  EXPECT_EQ(r.size.height, height);
}

TEST(SwayWindows, FrontMostFirstWithTheApplicationsOwnPart) {
  const std::vector<CompositorWindow> windows = swayWindows(answer(swayTree()), 100);
  ASSERT_EQ(idsOf(windows), (std::vector<uint32_t>{7, 6, 8, 4, 11}));

  const CompositorWindow& browser = windows[0];
  EXPECT_EQ(browser.pid, 1007);
  EXPECT_EQ(browser.title, "Start");
  EXPECT_EQ(browser.appId, "firefox");
  // The container's corner plus the title bar and border sway draws, at the application's size.
  expectRect(browser.content, 962, 564, 956, 514);
  EXPECT_TRUE(browser.focused);
  EXPECT_TRUE(browser.visible);
  EXPECT_FALSE(browser.xwayland);

  const CompositorWindow& xterm = windows[2];
  EXPECT_TRUE(xterm.xwayland);
  EXPECT_EQ(xterm.appId, "");  // XWayland windows have no app_id, only a null
  EXPECT_FALSE(xterm.focused);
  expectRect(xterm.content, 300, 200, 644, 406);

  const CompositorWindow& hidden = windows[4];
  EXPECT_EQ(hidden.title, "");
  EXPECT_EQ(hidden.appId, "");
  EXPECT_FALSE(hidden.visible);
}

TEST(SwayWindows, StopsAtTheLimit) {
  EXPECT_EQ(idsOf(swayWindows(answer(swayTree()), 2)), (std::vector<uint32_t>{7, 6}));
  EXPECT_TRUE(swayWindows(answer(swayTree()), 0).empty());
}

// Children the focus list does not name (sway drops none, but another answer may) come after
// those it names, in the order given.
TEST(SwayWindows, ChildrenOutsideTheFocusListComeLast) {
  json root = {{"id", 1},
               {"nodes", json::array({plainView(20), plainView(21), plainView(22)})},
               {"floating_nodes", json::array({plainView(23)})},
               {"focus", json::array({22, "21", 99})}};
  EXPECT_EQ(idsOf(swayWindows(answer(root), 100)), (std::vector<uint32_t>{22, 23, 20, 21}));
}

// Each case spoils one field of a view placed beside a sound one: the spoiled view is left out,
// and the walk goes on to its sibling.
TEST(SwayWindows, ViewsWithUntrustedValuesAreLeftOut) {
  struct Case {
    const char* what;
    const char* key;
    json value;  // null removes the field
  };
  const Case cases[] = {
      {"pid zero", "pid", 0},
      {"negative pid", "pid", -7},
      {"pid beyond int32", "pid", int64_t{INT32_MAX} + 1},
      {"pid beyond int64", "pid", UINT64_MAX},
      {"pid as text", "pid", "1234"},
      {"fractional pid", "pid", 12.5},
      {"no pid", "pid", nullptr},
      {"id zero", "id", 0},
      {"negative id", "id", -3},
      {"id beyond uint32", "id", int64_t{UINT32_MAX} + 1},
      {"no id", "id", nullptr},
      {"no rect", "rect", nullptr},
      {"rect not an object", "rect", json::array({0, 0, 10, 10})},
      {"rect without x", "rect", json{{"y", 0}, {"width", 10}, {"height", 10}}},
      {"fractional rect", "rect", with(box(0, 0, 10, 10), "y", 1.5)},
      {"rect width as text", "rect", with(box(0, 0, 10, 10), "width", "10")},
      {"absurd rect", "rect", box(0, 0, int64_t{1} << 40, 10)},
      {"absurd negative rect", "rect", box(-(int64_t{1} << 30), 0, 10, 10)},
      {"no window_rect", "window_rect", nullptr},
      {"absurd window_rect", "window_rect", box(0, 0, 10, 1'000'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json bad = plainView(30);
    if (c.value.is_null())
      bad.erase(c.key);
    else
      bad[c.key] = c.value;
    json root = {
        {"id", 1}, {"nodes", json::array({bad, plainView(31)})}, {"focus", json::array({30, 31})}};
    EXPECT_EQ(idsOf(swayWindows(answer(root), 100)), std::vector<uint32_t>{31});
  }
}

// A coordinate far beyond int64 must not come back as a small number. nlohmann keeps such a
// number unsigned, and reading it as int64 wraps 2^64 - 5 round to -5.
TEST(SwayWindows, CoordinatesBeyondInt64AreLeftOut) {
  json bad = plainView(30);
  bad["rect"]["x"] = UINT64_MAX - 4;
  json root = {{"id", 1}, {"nodes", json::array({bad, plainView(31)})}};
  EXPECT_EQ(idsOf(swayWindows(answer(root), 100)), std::vector<uint32_t>{31});
}

TEST(SwayWindows, AnswersOfAnotherShapeGiveNothing) {
  for (const json& tree : {json(nullptr), answer(json::array({plainView(40)})), json("tree")}) {
    SCOPED_TRACE(tree.dump());
    EXPECT_TRUE(swayWindows(tree, 100).empty());
  }
  // Children lists of the wrong type, and children that are not objects, are passed over.
  json root = {{"id", 1},
               {"nodes", json::array({1, "two", nullptr, plainView(41)})},
               {"floating_nodes", "none"},
               {"focus", json::array({json{{"id", 41}}})}};
  EXPECT_EQ(idsOf(swayWindows(answer(root), 100)), std::vector<uint32_t>{41});
}

// A chain of `levels` containers, the root at depth 0, with a view at each depth in `views`.
json chain(int levels, const std::set<int>& views) {
  json below;
  for (int depth = levels - 1; depth >= 0; --depth) {
    // Built in place: the tree is too deep to print and parse back.
    json c = {{"id", uint64_t{1'000'000} + depth}, {"nodes", json::array()}};
    if (!below.is_null()) c["nodes"].push_back(std::move(below));
    if (views.count(depth + 1)) c["floating_nodes"] = json::array({answer(plainView(depth + 1))});
    below = std::move(c);
  }
  return below;
}

// The walk recurses; an answer nested deep enough would overflow the stack were it followed all
// the way down.
TEST(SwayWindows, DeepTreesAreNotFollowedDown) {
  const json deep = chain(100'000, {2, 63, 65, 100'000});
  EXPECT_EQ(idsOf(swayWindows(deep, 100)), (std::vector<uint32_t>{2, 63}));
}

TEST(SurfaceCorner, WhereTheWindowsOwnOriginLies) {
  struct Case {
    const char* what;
    Rect content;
    Size extents;
    std::optional<Rect> inner;
    Point expected;
  };
  const Rect gtk3 = {{500, 300}, {1415, 732}};
  const Rect tiled = {{1284, 0}, {636, 773}};
  const Case cases[] = {
      {"same size", gtk3, {1415, 732}, std::nullopt, {500, 300}},
      {"same size, a pixel off", gtk3, {1416, 731}, Rect{{26, 23}, {1415, 732}}, {500, 300}},
      // Measured: a GTK 3 client-decorated window of 1467x784 around its 1415x732 content.
      {"shadows, children inside them", gtk3, {1467, 784}, Rect{{26, 23}, {1415, 732}}, {474, 277}},
      {"shadows, children unknown", gtk3, {1467, 784}, std::nullopt, {474, 274}},
      {"shadows of an odd total", gtk3, {1468, 785}, std::nullopt, {474, 274}},
      {"children beyond any shadow", gtk3, {1467, 784}, Rect{{100, 23}, {1200, 700}}, {474, 274}},
      {"children left of the window", gtk3, {1467, 784}, Rect{{-4, 23}, {1415, 732}}, {474, 274}},
      // A tiled window the compositor gives less room than it asks for.
      {"tiled, larger than its place", tiled, {1415, 773}, Rect{{0, 0}, {1415, 773}}, {1284, 0}},
      {"tiled, larger, children unknown", tiled, {1415, 773}, std::nullopt, {1284, 0}},
      {"smaller than its place", gtk3, {1400, 700}, std::nullopt, {500, 300}},
      {"margins too wide for shadows", gtk3, {1715, 1032}, std::nullopt, {500, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point p = surfaceCorner(c.content, c.extents, c.inner);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

// i3-ipc framing: the magic, then the payload's length and the message type in native order.
std::string frame(const std::string& payload, uint32_t type = 4, const char* magic = "i3-ipc",
                  std::optional<uint32_t> length = std::nullopt) {
  const uint32_t size = length.value_or(static_cast<uint32_t>(payload.size()));
  std::string out(magic, 6);
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  return out + payload;
}

// Waits up to `ms` for `fd` to be readable; false on a timeout.
bool waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// A stand-in for sway on a socket in a fresh directory. It takes one connection, keeps the
// request's header and writes `pieces` with a pause between them. Then it closes, or, with
// `hold`, keeps the connection until the client closes it, so that a client waiting for more is
// not told of the end.
class FakeSway {
 public:
  explicit FakeSway(std::vector<std::string> pieces, bool hold = false) : hold_(hold) {
    char dirTemplate[] = "/tmp/kavio-sway-XXXXXX";
    if (!mkdtemp(dirTemplate)) return;
    dir_ = dirTemplate;
    path_ = dir_ + "/ipc.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 4) != 0)
      return;
    thread_ = std::thread([this, pieces = std::move(pieces)] { serve(pieces); });
  }
  ~FakeSway() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  FakeSway(const FakeSway&) = delete;
  FakeSway& operator=(const FakeSway&) = delete;

  bool listening() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  // The header the client sent; read once the server is done, after the client returned.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve(const std::vector<std::string>& pieces) {
    // Bounded waits throughout: a client that never comes must not hang the test.
    if (!waitReadable(listener_, 10'000)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char header[14];
    size_t got = 0;
    while (got < sizeof header && waitReadable(fd, 10'000)) {
      const ssize_t n = recv(fd, header + got, sizeof header - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    request_.assign(header, got);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // The client may stop reading early and close: the rest is dropped.
      if (!sendAll(fd, pieces[i])) break;
    }
    char sink[4096];
    while (hold_ && waitReadable(fd, 10'000) && recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
  }
  static bool sendAll(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  const bool hold_;
  std::string dir_, path_;
  int listener_ = -1;
  std::thread thread_;
  std::string request_;
};

std::optional<std::vector<CompositorWindow>> windowsFrom(FakeSway& server) {
  EXPECT_TRUE(server.listening());
  std::shared_ptr<Compositor> sway = makeSway(server.path());
  EXPECT_NE(sway, nullptr);
  if (!sway) return std::nullopt;
  return sway->windows();
}

TEST(SwayIpc, AsksForTheTreeAndReadsTheWindows) {
  const std::string reply = frame(swayTree().dump());
  FakeSway server({reply});
  const auto windows = windowsFrom(server);
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(idsOf(*windows), (std::vector<uint32_t>{7, 6, 8, 4, 11}));
  EXPECT_EQ(server.request(), frame("", 4));
}

TEST(SwayIpc, AnAnswerInPiecesIsReadWhole) {
  const std::string reply = frame(swayTree().dump());
  // Split inside the length field and inside the payload.
  FakeSway server({reply.substr(0, 8), reply.substr(8, 100), reply.substr(108)});
  const auto windows = windowsFrom(server);
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->size(), 5u);
}

TEST(SwayIpc, AnswersNotOfSwaysShapeGiveNothing) {
  const std::string tree = swayTree().dump();
  struct Case {
    const char* what;
    std::string reply;
  };
  const Case cases[] = {
      {"another magic", frame(tree, 4, "i3-ipX")},
      {"another type", frame(tree, 3)},
      // i3-ipc marks events with the high bit; an event's payload is not the tree.
      {"an event", frame(tree, 0x80000004u)},
      {"a length beyond the cap", frame("", 4, "i3-ipc", 0xffffffffu)},
      {"cut short", frame(tree.substr(0, 40), 4, "i3-ipc", static_cast<uint32_t>(tree.size()))},
      {"half a header", frame(tree).substr(0, 9)},
      {"not JSON", frame("{\"nodes\": [")},
      {"JSON other than an object", frame("[" + tree + "]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSway server({c.reply});
    EXPECT_EQ(windowsFrom(server), std::nullopt);
  }
}

// The cap is checked on the header: an answer one byte over it is refused even when it would
// parse. The padding is whitespace, which JSON allows after the tree.
TEST(SwayIpc, AnswersOverSixteenMebibytesAreRefused) {
  constexpr size_t kCap = size_t{16} << 20;
  for (const size_t size : {kCap, kCap + 1}) {
    SCOPED_TRACE(size);
    std::string payload = swayTree().dump();
    payload.resize(size, ' ');
    FakeSway server({frame(payload)});
    const auto windows = windowsFrom(server);
    EXPECT_EQ(windows.has_value(), size == kCap);
  }
}

TEST(SwayIpc, ASilentServerGivesNothing) {
  FakeSway server({}, /*hold=*/true);
  EXPECT_EQ(windowsFrom(server), std::nullopt);
}

TEST(SwayIpc, OnlyAnAbsoluteSocketPathMakesAnAdapter) {
  FakeSway server({});
  ASSERT_TRUE(server.listening());
  const std::string file = server.dir() + "/file";
  std::ofstream(file) << "not a socket";
  const std::string relative = std::filesystem::relative(server.path()).string();
  ASSERT_NE(relative.front(), '/');
  for (const std::string& path :
       {file, server.dir(), server.dir() + "/missing", relative, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(makeSway(path), nullptr);
  }
  std::shared_ptr<Compositor> sway = makeSway(server.path());
  ASSERT_NE(sway, nullptr);
  EXPECT_EQ(sway->name(), "sway");
  unlink(file.c_str());
  // Let the server's wait for a client end.
  sway->windows();
}

// Restores an environment variable on leaving.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(ProbeCompositor, SwayWhereItsSocketIsThereElseASilentDesktop) {
  SavedVariable display("WAYLAND_DISPLAY"), swaysock("SWAYSOCK");
  FakeSway server({frame(swayTree().dump())});
  ASSERT_TRUE(server.listening());

  unsetenv("WAYLAND_DISPLAY");
  setenv("SWAYSOCK", server.path().c_str(), 1);
  EXPECT_EQ(probeCompositor(), nullptr);

  setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  std::shared_ptr<Compositor> sway = probeCompositor();
  ASSERT_NE(sway, nullptr);
  EXPECT_EQ(sway->name(), "sway");
  EXPECT_TRUE(sway->windows().has_value());

  // SWAYSOCK still set after sway has gone, and its socket with it.
  setenv("SWAYSOCK", (server.dir() + "/gone.sock").c_str(), 1);
  std::shared_ptr<Compositor> silent = probeCompositor();
  ASSERT_NE(silent, nullptr);
  EXPECT_NE(silent->name(), "sway");
  EXPECT_EQ(silent->windows(), std::nullopt);
}

}  // namespace
}  // namespace platform::wayland
