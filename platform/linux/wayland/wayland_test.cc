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
#include "platform/linux/wayland/gnome.h"
#include "platform/linux/wayland/kwin.h"
#include "platform/linux/wayland/probe.h"
#include "platform/linux/wayland/sway.h"
#include "platform/linux/wayland/wayland.h"
#include "platform/sim/sim.h"
#include "windows/png.h"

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

// Two outputs, one at scale 2 and one at 1.5 left of it: a window is pictured at the greatest
// scale of the outputs it stands on; a scale no screen is drawn at counts for nothing.
TEST(SwayWindows, EachWindowTakesTheGreatestScaleOfItsOutputs) {
  auto output = [](int64_t id, json rect, json scale, json windows) {
    return json{{"id", id},
                {"type", "output"},
                {"rect", std::move(rect)},
                {"scale", scale},
                {"nodes", std::move(windows)}};
  };
  auto at = [](int64_t id, int64_t x, int64_t width) {
    return view(id, 4000 + id, "t", "a", box(x, 20, width, 100), box(0, 0, width, 100));
  };
  json root = {
      {"id", 1},
      {"nodes",
       json::array({output(2, box(0, 0, 640, 400), 2.0, json::array({at(10, 20, 200)})),
                    output(3, box(-854, 0, 853, 533), 1.5,
                           json::array({at(11, -800, 200), at(12, -100, 200), at(13, 2000, 200)})),
                    output(4, box(1900, 0, 200, 200), "4", json::array()),
                    output(5, box(2100, 0, 200, 200), 1e9, json::array())})}};
  const std::vector<CompositorWindow> windows = swayWindows(answer(root), 100);
  ASSERT_EQ(idsOf(windows), (std::vector<uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(windows[0].scale, 2.0);
  EXPECT_EQ(windows[1].scale, 1.5);
  EXPECT_EQ(windows[2].scale, 2.0);  // across both
  EXPECT_EQ(windows[3].scale, 1.0);  // only on outputs of no usable scale
  // A picture no larger than the capture allows on a side.
  root["nodes"][0]["nodes"][0]["rect"] = box(0, 0, 16000, 100);
  root["nodes"][0]["nodes"][0]["window_rect"] = box(0, 0, 16000, 100);
  EXPECT_DOUBLE_EQ(swayWindows(answer(root), 100)[0].scale, 16384.0 / 16000);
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

// Where the desktop draws no title bars (GNOME Shell), Qt draws its own round its window: the
// shell's place holds them, and the window's origin is inside (measured: a Qt 5 window of 208x149
// in a place of 214x182, its children at 24,24 of the window).
TEST(SurfaceCorner, InsideTheApplicationsOwnTitleBarWhereTheDesktopDrawsNone) {
  const Rect qt = {{97, 66}, {214, 182}};
  const Rect inner = {{24, 24}, {160, 80}};
  struct Case {
    const char* what;
    Size extents;
    Point expected;
  };
  const Case cases[] = {
      {"Qt's title bar and borders", {208, 149}, {100, 96}},
      {"the same size", {214, 182}, {97, 66}},
      // GTK 3's shadows round a smaller place are as anywhere.
      {"shadows", {266, 234}, {71, 40}},
      {"narrower only", {200, 182}, {97, 66}},
      {"borders wider than the title bar", {150, 170}, {97, 66}},
      {"too far smaller for a title bar", {214, 20}, {97, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point p = surfaceCorner(qt, c.extents, std::nullopt, qt, false);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
  // Where the desktop draws the title bars, the same window is not taken for Qt's own.
  const Point decorated = surfaceCorner(qt, {208, 149}, inner, std::nullopt, true);
  EXPECT_EQ(decorated.x, 97 - 24);
}

// KWin tells where the application's surface stands. Where that surface has the window's size it
// is the window, and its corner is believed over any guess from the frame; a surface of another
// size is some other part of the application, and the guesses stand.
TEST(SurfaceCorner, TheSurfaceWhereItHasTheWindowsSize) {
  struct Case {
    const char* what;
    Rect content;
    Size extents;
    std::optional<Rect> inner;
    std::optional<Rect> surface;
    Point expected;
  };
  // Measured on KWin: a GTK 3 client-decorated window whose shadows are not even on all sides,
  // so that halving them would put it at 518,290.
  const Rect gtk3 = {{544, 316}, {192, 167}};
  const Rect shadowed = {{518, 293}, {244, 219}};
  // A window KWin decorates: its frame holds the title bar above the application's surface.
  const Rect decorated = {{100, 80}, {800, 630}};
  const Rect belowTitle = {{100, 110}, {800, 600}};
  const Rect wider = {{518, 293}, {246, 219}};
  const Rect taller = {{518, 293}, {244, 300}};
  const Rect elsewhere = {{0, 0}, {800, 600}};
  const Rect children = {{26, 23}, {192, 167}};
  const Case cases[] = {
      {"client-decorated", gtk3, {244, 219}, std::nullopt, shadowed, {518, 293}},
      {"client-decorated, a pixel off", gtk3, {245, 218}, std::nullopt, shadowed, {518, 293}},
      {"under a title bar", decorated, {800, 600}, std::nullopt, belowTitle, {100, 110}},
      {"surface two pixels wider", gtk3, {244, 219}, std::nullopt, wider, {518, 290}},
      {"only the width matches", gtk3, {244, 219}, std::nullopt, taller, {518, 290}},
      {"window of the content's size", gtk3, {192, 167}, std::nullopt, shadowed, {544, 316}},
      {"another size, children known", gtk3, {244, 219}, children, elsewhere, {518, 293}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point p = surfaceCorner(c.content, c.extents, c.inner, c.surface);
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

// One window as KWin's script lists it: pid, caption, resourceClass, desktopFileName, the frame and
// the application's buffer (x, y, width, height), minimized, active, internalId, whether it is a
// normal window or a dialog, its place in the stacking order, counted from the bottom, and its X
// window's number (0: not through XWayland).
json kwinEntry(int64_t pid, const char* caption, const char* resourceClass, const char* desktopFile,
               const json& frame, const json& buffer, bool minimized, bool active,
               const char* internalId, bool normalOrDialog, int64_t stackingOrder) {
  json e = json::array({pid, caption, resourceClass, desktopFile});
  for (const json& v : frame) e.push_back(v);
  for (const json& v : buffer) e.push_back(v);
  for (const json& v : {json(minimized), json(active), json(internalId), json(normalOrDialog),
                        json(stackingOrder), json(0)})
    e.push_back(v);
  return e;
}

// A plain window with the given pid, place in the stack and internalId.
json kwinPlain(int64_t pid, int64_t stack, const char* internalId = "{plain}") {
  return kwinEntry(pid, "title", "app", "org.example.App", {0, 0, 100, 100}, {0, 0, 100, 100},
                   false, false, internalId, true, stack);
}

std::vector<int32_t> pidsOf(const std::optional<std::vector<CompositorWindow>>& windows) {
  std::vector<int32_t> pids;
  if (windows)
    for (const auto& w : *windows) pids.push_back(w.pid);
  return pids;
}

// Listed as KWin lists them, not in stacking order: Plasma's panel on top of all, a Konsole KWin
// decorates, the active GTK 3 dialog (client-decorated, with shadows) and a minimized Dolphin.
json kwinAnswer() {
  return json::array({
      kwinEntry(1100, "Plasma", "plasmashell", "org.kde.plasmashell", {0, 1032, 1920, 48},
                {0, 1032, 1920, 48}, false, false, "{a4a1c0de-0000-4000-8000-000000000001}", false,
                9),
      kwinEntry(2201, "~ : bash — Konsole", "konsole", "org.kde.konsole", {100, 80, 800, 630},
                {100, 110, 800, 600}, false, false, "{5c1e2f3a-0000-4000-8000-000000000002}", true,
                3),
      // zenity names no desktop file: its window class stands in.
      kwinEntry(2307, "Question", "zenity", "", {544, 316, 192, 167}, {518, 293, 244, 219}, false,
                true, "{0d6f3a52-0000-4000-8000-000000000003}", true, 5),
      kwinEntry(2410, "Home — Dolphin", "dolphin", "org.kde.dolphin", {300, 200, 1000, 700},
                {300, 230, 1000, 670}, true, false, "{9e8d7c6b-0000-4000-8000-000000000004}", true,
                1),
  });
}

TEST(KWinWindows, FrontMostFirstWithFrameAndSurface) {
  const auto windows = kwinWindows(kwinAnswer().dump(), 100);
  ASSERT_TRUE(windows.has_value());
  // The panel is left out, though it is on top.
  ASSERT_EQ(pidsOf(windows), (std::vector<int32_t>{2307, 2201, 2410}));

  const CompositorWindow& dialog = (*windows)[0];
  EXPECT_EQ(dialog.title, "Question");
  EXPECT_EQ(dialog.appId, "zenity");
  expectRect(dialog.content, 544, 316, 192, 167);
  ASSERT_TRUE(dialog.surface.has_value());
  expectRect(*dialog.surface, 518, 293, 244, 219);
  EXPECT_TRUE(dialog.focused);
  EXPECT_TRUE(dialog.visible);
  EXPECT_FALSE(dialog.xwayland);

  const CompositorWindow& konsole = (*windows)[1];
  EXPECT_EQ(konsole.title, "~ : bash — Konsole");
  EXPECT_EQ(konsole.appId, "org.kde.konsole");
  expectRect(konsole.content, 100, 80, 800, 630);
  ASSERT_TRUE(konsole.surface.has_value());
  expectRect(*konsole.surface, 100, 110, 800, 600);
  EXPECT_FALSE(konsole.focused);
  EXPECT_TRUE(konsole.visible);

  const CompositorWindow& dolphin = (*windows)[2];
  EXPECT_FALSE(dolphin.visible);
  EXPECT_FALSE(dolphin.focused);

  // Numbers with the top bit set cannot be taken for X window numbers, which leave it clear.
  const std::vector<uint32_t> ids = idsOf(*windows);
  for (const uint32_t id : ids) EXPECT_NE(id & 0x80000000u, 0u) << id;
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
}

// The window list is read afresh for each command: a window keeps its number across reads, however
// it moved, was renamed or was raised in between.
TEST(KWinWindows, AWindowKeepsItsNumberAcrossAnswers) {
  const auto before = kwinWindows(kwinAnswer().dump(), 100);
  json moved = kwinAnswer();
  moved[1] = kwinEntry(2201, "~/src : vim — Konsole", "konsole", "org.kde.konsole",
                       {400, 300, 640, 480}, {400, 330, 640, 450}, false, true,
                       "{5c1e2f3a-0000-4000-8000-000000000002}", true, 12);
  const auto after = kwinWindows(moved.dump(), 100);
  ASSERT_EQ(pidsOf(before), (std::vector<int32_t>{2307, 2201, 2410}));
  ASSERT_EQ(pidsOf(after), (std::vector<int32_t>{2201, 2307, 2410}));
  EXPECT_EQ((*after)[0].id, (*before)[1].id);
  EXPECT_EQ((*after)[1].id, (*before)[0].id);
  EXPECT_EQ((*after)[2].id, (*before)[2].id);
}

// KWin 6 places windows in logical pixels, as fractions under a fractional scale.
TEST(KWinWindows, FractionalPlacesAreRounded) {
  const json answer =
      json::array({kwinEntry(2307, "Question", "zenity", "", {544.4, 316.6, 192.6, 166.4},
                             {-25.6, 292.7, 244.2, 218.8}, false, true, "{f}", true, 1)});
  const auto windows = kwinWindows(answer.dump(), 100);
  ASSERT_EQ(pidsOf(windows), std::vector<int32_t>{2307});
  expectRect((*windows)[0].content, 544, 317, 193, 166);
  ASSERT_TRUE((*windows)[0].surface.has_value());
  expectRect(*(*windows)[0].surface, -26, 293, 244, 219);
}

// The entry `sound` with field `field` replaced by the JSON text `text`, as text. Text, not a json
// value, so that numbers the parser keeps apart (unsigned, signed, float) reach it as written.
std::string spoiled(const json& sound, size_t field, const std::string& text) {
  std::string out = "[";
  for (size_t i = 0; i < sound.size(); ++i) {
    if (i > 0) out += ",";
    out += i == field ? text : sound[i].dump();
  }
  return out + "]";
}

// Each case spoils one entry placed before a sound one: the spoiled entry is left out, and the
// reading goes on to the next.
TEST(KWinWindows, EntriesWithUntrustedValuesAreLeftOut) {
  const json bad = kwinPlain(3001, 2, "{bad}");
  json shorter = bad, longer = bad;
  shorter.erase(shorter.size() - 1);
  longer.push_back(0);
  struct Case {
    const char* what;
    std::string entry;
  };
  const Case cases[] = {
      {"pid zero", spoiled(bad, 0, "0")},
      {"negative pid", spoiled(bad, 0, "-7")},
      {"pid beyond int32", spoiled(bad, 0, "2147483648")},
      {"pid beyond int64", spoiled(bad, 0, "18446744073709551615")},
      {"pid below int64", spoiled(bad, 0, "-9223372036854775809")},
      {"pid as text", spoiled(bad, 0, "\"3001\"")},
      {"fractional pid", spoiled(bad, 0, "3001.5")},
      // What JSON.stringify writes for an undefined pid, and for NaN or Infinity anywhere.
      {"null pid", spoiled(bad, 0, "null")},
      {"caption not text", spoiled(bad, 1, "42")},
      {"window class null", spoiled(bad, 2, "null")},
      {"desktop file a list", spoiled(bad, 3, "[]")},
      {"frame x null", spoiled(bad, 4, "null")},
      {"frame x as text", spoiled(bad, 4, "\"0\"")},
      {"frame x beyond 2^24", spoiled(bad, 4, "16777217")},
      {"frame y far above", spoiled(bad, 5, "-16777217")},
      // Read as int64, this would wrap to -5.
      {"frame x beyond int64", spoiled(bad, 4, "18446744073709551611")},
      {"frame width absurd", spoiled(bad, 6, "1e300")},
      {"negative width", spoiled(bad, 6, "-1")},
      {"negative height", spoiled(bad, 7, "-30.2")},
      {"minimized as a number", spoiled(bad, 12, "0")},
      {"active as text", spoiled(bad, 13, "\"true\"")},
      {"internalId a number", spoiled(bad, 14, "7")},
      {"normal window as a number", spoiled(bad, 15, "1")},
      {"stacking order as text", spoiled(bad, 16, "\"2\"")},
      {"fractional stacking order", spoiled(bad, 16, "2.5")},
      {"stacking order null", spoiled(bad, 16, "null")},
      {"one field short", shorter.dump()},
      {"one field over", longer.dump()},
      {"an empty list", "[]"},
      {"an object", R"({"pid": 3001})"},
      {"null", "null"},
      {"a number", "3001"},
      {"text", "\"window\""},
  };
  const std::string sound = kwinPlain(3000, 1, "{sound}").dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pidsOf(kwinWindows("[" + c.entry + "," + sound + "]", 100)),
              std::vector<int32_t>{3000});
  }
}

// The buffer only sharpens where the window's corner lies: a spoiled one costs the surface, not
// the window.
// A window KWin shows through XWayland names its X window; a number no X window has names none.
TEST(KWinWindows, AnXWaylandWindowNamesItsXWindow) {
  json x = kwinPlain(3000, 1), negative = kwinPlain(3001, 2), huge = kwinPlain(3002, 3);
  x[17] = 4194307;
  negative[17] = -5;
  huge[17] = uint64_t{1} << 40;
  std::optional<std::vector<CompositorWindow>> windows =
      kwinWindows(json::array({x, negative, huge}).dump(), 10);
  ASSERT_TRUE(windows);
  ASSERT_EQ(pidsOf(windows), (std::vector<int32_t>{3002, 3001, 3000}));
  EXPECT_EQ((*windows)[0].x11Id, 0u);
  EXPECT_EQ((*windows)[1].x11Id, 0u);
  EXPECT_EQ((*windows)[2].x11Id, 4194307u);
  // Still KWin's to list, where the X server cannot be asked.
  EXPECT_FALSE((*windows)[2].xwayland);
}

TEST(KWinWindows, ASpoiledBufferLeavesTheWindowWithoutSurface) {
  const json entry = kwinEntry(3000, "title", "app", "org.example.App", {10, 20, 300, 200},
                               {0, 0, 320, 220}, false, false, "{w}", true, 1);
  for (const auto& [field, text] : std::vector<std::pair<size_t, std::string>>{
           {8, "null"}, {9, "\"0\""}, {10, "-1"}, {11, "1e300"}, {8, "18446744073709551611"}}) {
    SCOPED_TRACE(std::to_string(field) + " = " + text);
    const auto windows = kwinWindows("[" + spoiled(entry, field, text) + "]", 100);
    ASSERT_EQ(pidsOf(windows), std::vector<int32_t>{3000});
    expectRect((*windows)[0].content, 10, 20, 300, 200);
    EXPECT_EQ((*windows)[0].surface, std::nullopt);
  }
}

// A stacking order beyond int64 must not wrap round to a small one and sink the window.
TEST(KWinWindows, StackingOrdersBeyondInt64AreFrontMost) {
  const std::string answer = "[" + kwinPlain(3000, 5).dump() + "," +
                             spoiled(kwinPlain(3001, 0), 16, "18446744073709551615") + "," +
                             kwinPlain(3002, -3).dump() + "]";
  EXPECT_EQ(pidsOf(kwinWindows(answer, 100)), (std::vector<int32_t>{3001, 3000, 3002}));
}

TEST(KWinWindows, AnswersOtherThanAListGiveNothing) {
  // null is the script's own answer when KWin's scripting interface failed it.
  for (const char* answer :
       {"null", "{}", R"({"windows": []})", "\"windows\"", "42", "", "[[3000,", "[] []", "nul"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(kwinWindows(answer, 100), std::nullopt);
  }
  const auto none = kwinWindows("[]", 100);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(KWinWindows, StopsAtTheLimit) {
  const json answer = kwinAnswer();
  const auto none = kwinWindows(answer.dump(), 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The panel, left out, takes no place under the limit.
  EXPECT_EQ(pidsOf(kwinWindows(answer.dump(), 3)), (std::vector<int32_t>{2307, 2201, 2410}));
  EXPECT_EQ(kwinWindows(answer.dump(), 2)->size(), 2u);
}

// KWin lists its windows in an order of its own, not by stacking: the windows kept under the
// limit are the front-most ones, which the user is working with, not the first listed.
TEST(KWinWindows, TheLimitKeepsTheFrontMost) {
  const json answer =
      json::array({kwinPlain(3000, 1), kwinPlain(3001, 2), kwinPlain(3002, 3), kwinPlain(3003, 4)});
  EXPECT_EQ(pidsOf(kwinWindows(answer.dump(), 2)), (std::vector<int32_t>{3003, 3002}));
}

// A picture whose every pixel says where it stands (red: x, green: y).
Image numbered(int64_t width, int64_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(size_t(width) * height * 4);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* px = image.rgba.data() + (size_t(y) * width + x) * 4;
      px[0] = uint8_t(x), px[1] = uint8_t(y), px[3] = 255;
    }
  return image;
}

// One window as the shell extension writes it.
json shellEntry(uint64_t id, int64_t pid, const char* title, json frame, json buffer,
                bool focused = false, bool minimized = false, int64_t workspace = 0) {
  return {{"id", id},
          {"pid", pid},
          {"title", title},
          {"app_id", "org.example.App"},
          {"desktop_id", "org.example.App.desktop"},
          {"frame", frame},
          {"buffer", buffer},
          {"scale", 1},
          {"focused", focused},
          {"minimized", minimized},
          {"workspace", workspace},
          {"active_workspace", 0},
          {"normal", true},
          {"x11", false}};
}

TEST(GnomeWindows, FrontMostFirstAsTheShellStacksThem) {
  json minimized =
      shellEntry(7, 4003, "Files", {300, 200, 800, 600}, {274, 177, 852, 652}, false, true);
  json elsewhere = shellEntry(8, 4004, "Away", {0, 0, 400, 300}, {0, 0, 400, 300}, false, false, 2);
  json everywhere =
      shellEntry(9, 4005, "Pinned", {0, 0, 400, 300}, {0, 0, 400, 300}, false, false, -1);
  json popup = shellEntry(10, 4006, "menu", {5, 5, 100, 100}, {5, 5, 100, 100});
  popup["normal"] = false;
  json x = shellEntry(11, 4007, "xterm", {10, 10, 484, 316}, {10, 10, 484, 316});
  x["x11"] = true;
  x["x11_window"] = 0x400007;
  x["scale"] = 2;
  const json answer =
      json::array({shellEntry(4, 4001, "Editor", {544, 316, 192, 167}, {518, 293, 244, 219}, true),
                   popup, minimized, elsewhere, everywhere, x});
  const auto windows = gnomeWindows(answer.dump(), 100);
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(pidsOf(windows), (std::vector<int32_t>{4001, 4003, 4004, 4005, 4007}));
  const CompositorWindow& editor = (*windows)[0];
  EXPECT_EQ(editor.title, "Editor");
  EXPECT_EQ(editor.appId, "org.example.App");
  EXPECT_EQ(editor.handle, "4");
  expectRect(editor.content, 544, 316, 192, 167);
  ASSERT_TRUE(editor.surface.has_value());
  expectRect(*editor.surface, 518, 293, 244, 219);
  EXPECT_TRUE(editor.focused);
  EXPECT_TRUE(editor.visible);
  EXPECT_FALSE((*windows)[1].visible) << "minimised";
  EXPECT_FALSE((*windows)[2].visible) << "on another workspace";
  EXPECT_TRUE((*windows)[3].visible) << "on every workspace";
  EXPECT_TRUE((*windows)[4].xwayland);
  EXPECT_EQ((*windows)[4].x11Id, 0x400007u);
  EXPECT_EQ(editor.x11Id, 0u);
  EXPECT_EQ((*windows)[4].scale, 2);
  // Numbers for the list: the same for the same window, never an X window's.
  EXPECT_EQ(gnomeWindows(answer.dump(), 100)->front().id, editor.id);
  for (const CompositorWindow& w : *windows) EXPECT_TRUE(w.id & 0x80000000u);
  EXPECT_EQ(pidsOf(gnomeWindows(answer.dump(), 2)), (std::vector<int32_t>{4001, 4003}));
}

// The answer comes from a program in the session: each case spoils one entry placed before a sound
// one, and only the sound one is listed.
TEST(GnomeWindows, EntriesWithUntrustedValuesAreLeftOut) {
  const json bad = shellEntry(5, 3001, "Bad", {0, 0, 10, 10}, {0, 0, 10, 10});
  auto with = [&](const char* key, json value) {
    json e = bad;
    e[key] = std::move(value);
    return e.dump();
  };
  auto without = [&](const char* key) {
    json e = bad;
    e.erase(key);
    return e.dump();
  };
  struct Case {
    const char* what;
    std::string entry;
  };
  const Case cases[] = {
      {"pid zero", with("pid", 0)},
      {"negative pid", with("pid", -7)},
      {"pid beyond int32", with("pid", 2147483648u)},
      {"pid as text", with("pid", "3001")},
      {"fractional pid", with("pid", 3001.5)},
      {"no pid", without("pid")},
      {"id zero", with("id", 0)},
      {"negative id", with("id", -1)},
      {"id beyond 2^53", with("id", uint64_t(1) << 53)},
      {"id as text", with("id", "5")},
      {"title not text", with("title", 42)},
      {"app id null", with("app_id", nullptr)},
      {"frame short", with("frame", {0, 0, 10})},
      {"frame as an object", with("frame", {{"x", 0}})},
      {"frame x beyond 2^24", with("frame", {16777217, 0, 10, 10})},
      {"frame width absurd", with("frame", {0, 0, 1e300, 10})},
      {"negative height", with("frame", {0, 0, 10, -1})},
      {"focused as a number", with("focused", 1)},
      {"minimized as text", with("minimized", "false")},
      {"normal missing", without("normal")},
      {"workspace as text", with("workspace", "0")},
      {"x11 null", with("x11", nullptr)},
      {"a list", "[5, 3001]"},
      {"null", "null"},
      {"text", "\"window\""},
  };
  const std::string sound = shellEntry(6, 3000, "Sound", {0, 0, 10, 10}, {0, 0, 10, 10}).dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pidsOf(gnomeWindows("[" + c.entry + "," + sound + "]", 100)),
              std::vector<int32_t>{3000});
  }
  // A spoiled buffer or scale costs only the surface or the scale.
  json noBuffer = json::parse(sound), badScale = json::parse(sound);
  noBuffer["buffer"] = "none";
  badScale["scale"] = 1e9;
  const auto spoiled = gnomeWindows(json::array({noBuffer, badScale}).dump(), 100);
  ASSERT_EQ(pidsOf(spoiled), (std::vector<int32_t>{3000, 3000}));
  EXPECT_FALSE((*spoiled)[0].surface.has_value());
  EXPECT_EQ((*spoiled)[1].scale, 1);
  for (const char* answer : {"", "{}", "null", "[", "\"[]\""})
    EXPECT_EQ(gnomeWindows(answer, 100), std::nullopt) << answer;
}

// The picture is another program's PNG: read only within the window's size.
TEST(GnomeWindows, APictureLargerThanTheWindowIsRefused) {
  Image image;
  image.width = 3;
  image.height = 2;
  image.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0,  255, 255,
                1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
  const std::optional<std::string> png = windows::encodePng(image);
  ASSERT_TRUE(png.has_value());
  const std::optional<Image> read = decodePng(*png, 3, 2);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->rgba, image.rgba);
  EXPECT_EQ(decodePng(*png, 2, 2), std::nullopt);
  EXPECT_EQ(decodePng(*png, 3, 1), std::nullopt);
  EXPECT_EQ(decodePng(png->substr(0, png->size() / 2), 3, 2), std::nullopt);
  EXPECT_EQ(decodePng("not a picture", 3, 2), std::nullopt);
}

// KWin pictures a window at the scale it draws it at: the frame it decorates, or the surface of a
// client-decorated window with its shadows, which is cut to the frame.
TEST(FramedPicture, TheScaleIsThePicturesAndTheShadowsAreCutAway) {
  struct Case {
    const char* what;
    Rect frame;
    std::optional<Rect> surface;
    int64_t width, height;  // the picture KWin gives
    double scale;
    int64_t left, top, cutWidth, cutHeight;
  };
  const Case cases[] = {
      {"decorated, at 2",
       {{558, 325}, {216, 191}},
       Rect{{562, 354}, {208, 158}},
       432,
       382,
       2,
       0,
       0,
       432,
       382},
      {"shadows round it, at 1",
       {{100, 100}, {200, 150}},
       Rect{{74, 77}, {252, 203}},
       252,
       203,
       1,
       26,
       23,
       200,
       150},
      {"shadows round it, at 1.5",
       {{10, 10}, {80, 60}},
       Rect{{0, 0}, {100, 80}},
       150,
       120,
       1.5,
       15,
       15,
       120,
       90},
      // 333 x 1.25 = 416.25 and 211 x 1.25 = 263.75, rounded by KWin: the scale is KWin's, 1.25.
      {"fractional, rounded", {{0, 0}, {333, 211}}, std::nullopt, 416, 264, 1.25, 0, 0, 416, 264},
      // Measured on KWin 5.27 at 2: the frame has nearly the surface's shape (488 / 192 and
      // 490 / 193 agree within a pixel), and the picture is of the surface.
      {"shadows round a frame of the surface's shape",
       {{544, 303}, {192, 193}},
       Rect{{518, 280}, {244, 245}},
       488,
       490,
       2,
       52,
       46,
       384,
       386},
      {"of no size the list tells",
       {{0, 0}, {200, 100}},
       Rect{{0, 0}, {210, 110}},
       500,
       500,
       2.5,
       0,
       0,
       500,
       500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowPicture p = framedPicture(numbered(c.width, c.height), c.frame, c.surface);
    EXPECT_DOUBLE_EQ(p.scale, c.scale);
    ASSERT_EQ(p.image.width, c.cutWidth);
    ASSERT_EQ(p.image.height, c.cutHeight);
    ASSERT_EQ(p.image.rgba.size(), size_t(c.cutWidth) * c.cutHeight * 4);
    EXPECT_EQ(p.image.rgba[0], uint8_t(c.left));
    EXPECT_EQ(p.image.rgba[1], uint8_t(c.top));
  }
}

// ---- A desktop that lists no windows: the accessibility tree's ----

namespace tree {

// A Wayland desktop that tells nothing of its windows.
class Silent final : public Compositor {
 public:
  std::string_view name() const override { return "Silent"; }
  std::optional<std::vector<CompositorWindow>> windows() override { return std::nullopt; }
};

// Two Wayland applications, the second with the active window, and one on X11 (in the window
// server's list), whose windows the tree must not list again.
json desktop(bool anyActive) {
  json editor = {
      {"AXRole", "AXWindow"}, {"AXTitle", "Notes"}, {"frame", {0, 0, 640, 480}}, {"AXMain", false}};
  json viewer = {{"AXRole", "AXWindow"},
                 {"AXTitle", "Photo"},
                 {"frame", {0, 0, 300, 200}},
                 {"AXMain", anyActive}};
  json tiny = {{"AXRole", "AXWindow"}, {"AXTitle", "Palette"}, {"frame", {0, 0, 90, 40}}};
  json xterm = {{"AXRole", "AXWindow"}, {"AXTitle", "Shell"}, {"frame", {5, 5, 400, 300}}};
  return {{"apps",
           {{{"name", "Editor"}, {"pid", 501}, {"windows", {editor}}},
            {{"name", "Viewer"}, {"pid", 502}, {"windows", {tiny, viewer}}},
            {{"name", "Term"}, {"pid", 503}, {"windows", {xterm}}}}},
          {"windows",
           {{{"kCGWindowOwnerPID", 503},
             {"kCGWindowLayer", 0},
             {"kCGWindowNumber", 77},
             {"kCGWindowName", "Shell"},
             {"kCGWindowBounds", {{"X", 5}, {"Y", 5}, {"Width", 400}, {"Height", 300}}}}}}};
}

std::shared_ptr<Platform> platformFor(const json& d) {
  auto made = sim::makeSimPlatform(d, std::make_shared<sim::Log>());
  auto p = std::get<std::shared_ptr<Platform>>(made);
  useWaylandWindows(*p, std::make_shared<Silent>());
  return p;
}

TEST(TreeWindows, ListedWithTheirTitlesAndSizesBesideTheX11Ones) {
  auto p = platformFor(desktop(true));
  std::optional<std::vector<WindowEntry>> list = p->windowServer->windowList();
  ASSERT_TRUE(list);
  std::vector<std::string> seen;
  std::set<int64_t> numbers;
  for (const WindowEntry& w : *list) {
    seen.push_back(std::to_string(w.ownerPid.value_or(-1)) + " " + w.name.value_or("?") + " " +
                   std::to_string(static_cast<int>(w.bounds.size.width)) + "x" +
                   std::to_string(static_cast<int>(w.bounds.size.height)));
    numbers.insert(w.number.value_or(-1));
  }
  // The X11 application's window once, from the X11 list; every window its own number.
  EXPECT_EQ(seen, (std::vector<std::string>{"501 Notes 640x480", "502 Palette 90x40",
                                            "502 Photo 300x200", "503 Shell 400x300"}));
  EXPECT_EQ(numbers.size(), seen.size());
}

TEST(TreeWindows, TheFrontMostApplicationIsTheOneWithTheActiveWindow) {
  std::optional<RunningApp> front = platformFor(desktop(true))->workspace->frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, 502);
  EXPECT_FALSE(platformFor(desktop(false))->workspace->frontmostApplication());
}

}  // namespace tree

// ---- XWayland's pixels, in the compositor's points ----

namespace xwayland {

// KWin at 2, as it lists an XWayland window (the X window 77, 400x300 pixels on the X server) and a
// Wayland one.
class Scaling final : public Compositor {
 public:
  std::string_view name() const override { return "Scaling"; }
  std::optional<std::vector<CompositorWindow>> windows() override {
    CompositorWindow x;
    x.id = 5;
    x.pid = 503;
    x.title = "Shell";
    x.content = Rect{{5, 10}, {200, 150}};
    x.visible = x.xwayland = true;
    x.x11Id = 77;
    CompositorWindow native;
    native.id = 6;
    native.pid = 501;
    native.title = "Notes";
    native.content = Rect{{300, 10}, {320, 240}};
    native.visible = true;
    return std::vector<CompositorWindow>{native, x};
  }
};

TEST(XWaylandScale, TheXWindowsSizeAgainstTheCompositors) {
  auto entry = [](int64_t number, double width, double height) {
    WindowEntry e;
    e.number = number;
    e.ownerPid = 503;
    e.bounds = Rect{{10, 20}, {width, height}};
    return e;
  };
  auto listed = [](uint32_t x11Id, double width, double height) {
    CompositorWindow c;
    c.pid = 503;
    c.x11Id = x11Id;
    c.content = Rect{{5, 10}, {width, height}};
    return std::vector<CompositorWindow>{c};
  };
  auto framed = [&](double width, double height, double surfaceWidth, double surfaceHeight,
                    double scale) {
    std::vector<CompositorWindow> list = listed(77, width, height);
    list[0].surface = Rect{{0, 5}, {surfaceWidth, surfaceHeight}};
    list[0].scale = scale;
    return list;
  };
  struct Case {
    const char* what;
    std::vector<CompositorWindow> compositor;
    std::vector<WindowEntry> x11;
    double want;
  };
  const Case cases[] = {
      {"KWin at 2", listed(77, 200, 150), {entry(77, 400, 300)}, 2},
      // KWin's frames of XWayland windows may be fractions of a point.
      {"rounded", listed(77, 112, 111.5), {entry(77, 224, 223)}, 2},
      {"the same pixels", listed(77, 400, 300), {entry(77, 400, 300)}, 1},
      {"another window's number", listed(78, 200, 150), {entry(77, 400, 300)}, 1},
      {"not one ratio across and down", listed(77, 200, 100), {entry(77, 400, 300)}, 1},
      {"a compositor that names no X window", listed(0, 200, 150), {entry(0, 400, 300)}, 1},
      // Measured on mutter 43: the X server's frame of a dialog holds invisible borders round
      // the 194x156 mutter lists, which its 214x174 surface takes in; at 2, in points.
      {"mutter's frame, the surface at 2", framed(97, 78, 107, 87, 2), {entry(77, 214, 174)}, 2},
      // The frame's borders would pass for 1.1 against the content: the surface's 1 is believed.
      {"mutter's frame, the surface at 1",
       framed(194, 156, 214, 174, 1.5),
       {entry(77, 214, 174)},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(xwaylandScale(c.compositor, c.x11), c.want);
  }
}

TEST(XWaylandScale, WindowsPicturesAndClicksOfXWaylandAreInTheCompositorsPoints) {
  json d = tree::desktop(true);
  d["windows"][0]["kCGWindowBounds"] = {{"X", 10}, {"Y", 20}, {"Width", 400}, {"Height", 300}};
  auto log = std::make_shared<sim::Log>();
  auto p = std::get<std::shared_ptr<Platform>>(sim::makeSimPlatform(d, log));
  useWaylandWindows(*p, std::make_shared<Scaling>());

  std::optional<std::vector<WindowEntry>> list = p->windowServer->windowList();
  ASSERT_TRUE(list);
  const WindowEntry* shell = nullptr;
  for (const WindowEntry& w : *list) {
    if (w.number == 77) shell = &w;
  }
  ASSERT_TRUE(shell);
  expectRect(shell->bounds, 5, 10, 200, 150);

  Expected<std::vector<ShareableWindow>> shareable = p->capture->shareableWindows();
  const ShareableWindow* shot = nullptr;
  for (const ShareableWindow& w : std::get<std::vector<ShareableWindow>>(shareable)) {
    if (w.windowID == 77) shot = &w;
  }
  ASSERT_TRUE(shot);
  expectRect(shot->frame, 5, 10, 200, 150);
  EXPECT_EQ(p->capture->pointPixelScale(*shot), 2.0f);

  std::optional<Event> click = p->events->createMouseEvent(Mouse::kLeftDown, Point{25, 40});
  ASSERT_TRUE(click);
  click->window = 77;
  p->events->postToPid(503, *click);
  const std::vector<json> entries = log->entries();
  auto posted = std::find_if(entries.begin(), entries.end(),
                             [](const json& e) { return e.contains("x") && e.contains("y"); });
  ASSERT_NE(posted, entries.end());
  EXPECT_EQ((*posted)["x"], 50);
  EXPECT_EQ((*posted)["y"], 80);
}

}  // namespace xwayland

}  // namespace
}  // namespace platform::wayland
