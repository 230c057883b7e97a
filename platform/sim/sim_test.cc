#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

namespace {

using nlohmann::json;
using platform::AXResult;
using platform::ElementRef;

struct Sim {
  std::shared_ptr<sim::Log> log = std::make_shared<sim::Log>();
  std::shared_ptr<platform::Platform> p;

  // The log as its lines are written, keys in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : log->orderedEntries()) out.push_back(e.dump());
    return out;
  }
};

Sim makeSim(const json& desktop) {
  Sim s;
  auto made = sim::makeSimPlatform(desktop, s.log);
  if (auto* err = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << "desktop refused: " << *err;
    return s;
  }
  s.p = std::get<std::shared_ptr<platform::Platform>>(made);
  return s;
}

std::string num(double d) {
  std::ostringstream o;
  o << d;
  return o.str();
}

// A value as short text: "\"text\"", "12.5", "url:...", "point:1,2", "<w0.3>", "[...]".
std::string show(const platform::AXValue& v) {
  struct Show {
    std::string operator()(const std::string& s) { return "\"" + s + "\""; }
    std::string operator()(double d) { return num(d); }
    std::string operator()(const platform::Url& u) { return "url:" + u.text; }
    std::string operator()(const ElementRef& e) { return "<" + sim::elementName(e) + ">"; }
    std::string operator()(const platform::Point& p) {
      return "point:" + num(p.x) + "," + num(p.y);
    }
    std::string operator()(const platform::Size& s) {
      return "size:" + num(s.width) + "," + num(s.height);
    }
    std::string operator()(const platform::OtherValue& o) { return "other:" + o.kind; }
    std::string operator()(const platform::AXArray& a) {
      std::string out = "[";
      for (size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + show(a[i]);
      return out + "]";
    }
  };
  return std::visit(Show{}, v.v);
}

// "none" for a read without a value, "error N" for a failure.
std::string show(const AXResult& r) {
  if (failed(r.code))
    return "error " + std::to_string(sim::resultNumber(r.code)) + (r.value ? " with a value" : "");
  return r.value ? show(*r.value) : "none";
}

ElementRef elementOf(const AXResult& r) {
  if (!r.value) return nullptr;
  if (auto* e = std::get_if<ElementRef>(&r.value->v)) return *e;
  return nullptr;
}

// The action a desktop file names so.
platform::Action actionNamed(const std::string& name) {
  for (platform::Action a : {platform::Action::kPress, platform::Action::kRaise}) {
    if (name == platform::actionName(a)) return a;
  }
  ADD_FAILURE() << "no such action: " << name;
  return platform::Action::kPress;
}

// Item `i` of an element-array attribute.
ElementRef item(platform::Accessibility& ax, const ElementRef& el, const char* attr, size_t i) {
  AXResult r = sim::readKey(ax, el, attr);
  if (!r.value) return nullptr;
  auto* a = std::get_if<platform::AXArray>(&r.value->v);
  if (!a || i >= a->size()) return nullptr;
  auto* e = std::get_if<ElementRef>(&(*a)[i].v);
  return e ? *e : nullptr;
}

// Notes with one window (a toolbar with a button, and a text field) and a menu bar.
json notesApp() {
  return json::parse(R"({
    "name": "Notes", "bundle_id": "com.example.notes", "bundle_path": "/Applications/Notes.app",
    "policy": 0, "pid": 4242,
    "windows": [{"AXRole": "AXWindow", "AXTitle": "Shopping", "frame": [100, 50, 800, 600],
                 "AXChildren": [
                   {"AXRole": "AXToolbar", "AXChildren": [
                     {"AXRole": "AXButton", "AXTitle": "New", "actions": ["AXPress"]}]},
                   {"AXRole": "AXTextField", "AXValue": "milk", "set": {"AXValue": -25200}}]}],
    "menubar": {"AXRole": "AXMenuBar",
                "AXChildren": [{"AXRole": "AXMenuBarItem", "AXTitle": "File"}]}
  })");
}

// One application (pid 10) whose only window is `window`.
json oneWindow(const json& window) {
  return {{"apps", {{{"pid", 10}, {"windows", {window}}}}}};
}

TEST(SimAccessibility, RequestsAreLoggedInOrderWithElementNames) {
  Sim s = makeSim({{"apps", {notesApp()}}});
  auto& ax = *s.p->ax;
  ElementRef app = ax.createApplication(4242);
  ax.setMessagingTimeout(app, 3.0f);
  ElementRef w0 = item(ax, app, "AXWindows", 0);
  ElementRef button = item(ax, item(ax, w0, "AXChildren", 0), "AXChildren", 0);
  EXPECT_EQ(show(sim::readKey(ax, button, "AXTitle")), "\"New\"");
  EXPECT_EQ(show(ax.copyActionNames(button)), "[\"AXPress\"]");
  EXPECT_EQ(sim::resultNumber(ax.performAction(button, platform::Action::kPress)), 0);
  ElementRef field = item(ax, w0, "AXChildren", 1);
  EXPECT_EQ(sim::resultNumber(sim::writeKey(ax, field, "AXValue", std::string("hi"))), -25200);
  EXPECT_EQ(sim::resultNumber(sim::writeKey(ax, field, "AXFocused", true)), 0);
  // Writes are recorded, not applied.
  EXPECT_EQ(show(sim::readKey(ax, field, "AXValue")), "\"milk\"");
  ElementRef menuItem = item(ax, elementOf(sim::readKey(ax, app, "AXMenuBar")), "AXChildren", 0);
  EXPECT_EQ(sim::elementName(menuItem), "m.0");

  EXPECT_EQ(s.lines(),
            (std::vector<std::string>{
                R"({"op":"app_element","pid":4242})",
                R"({"op":"set_timeout","el":"app","seconds":3.0})",
                R"({"op":"read","el":"app","attr":"AXWindows","code":0})",
                R"({"op":"read","el":"w0","attr":"AXChildren","code":0})",
                R"({"op":"read","el":"w0.0","attr":"AXChildren","code":0})",
                R"({"op":"read","el":"w0.0.0","attr":"AXTitle","code":0})",
                R"({"op":"actions","el":"w0.0.0","code":0})",
                R"({"op":"perform","el":"w0.0.0","action":"AXPress","code":0})",
                R"({"op":"read","el":"w0","attr":"AXChildren","code":0})",
                R"({"op":"set","el":"w0.1","attr":"AXValue","value":"hi","code":-25200})",
                R"({"op":"set","el":"w0.1","attr":"AXFocused","value":true,"code":0})",
                R"({"op":"read","el":"w0.1","attr":"AXValue","code":0})",
                R"({"op":"read","el":"app","attr":"AXMenuBar","code":0})",
                R"({"op":"read","el":"m","attr":"AXChildren","code":0})",
            }));
}

TEST(SimAccessibility, ValueKinds) {
  Sim s = makeSim(oneWindow(json::parse(R"({
    "AXRole": "AXGroup", "AXDescription": "", "AXValue": 12.5, "AXEnabled": true,
    "AXFocused": false, "AXURL": {"url": "https://example.com/a"},
    "AXPosition": {"point": [1, 2]}, "AXSize": {"size": [3, 4]}, "frame": [9, 9, 9, 9],
    "AXSelectedTextRange": {"other": "range"}, "AXHelp": {"error": -25200}, "AXTitle": null,
    "AXLinkedUIElements": [{"AXRole": "AXLink"}, "text", 7, [true]],
    "AXTitleUIElement": {"AXRole": "AXStaticText"},
    "AXChildren": [{"frame": [10, 20, 30, 40]}],
    "AXContents": [{"AXRole": "AXRow"}, {"error": -25204}]
  })")));
  auto& ax = *s.p->ax;
  ElementRef w0 = item(ax, ax.createApplication(10), "AXWindows", 0);
  ElementRef child = item(ax, w0, "AXChildren", 0);
  struct Case {
    ElementRef el;
    const char* attr;
    std::string want;
  } cases[] = {
      {w0, "AXRole", "\"AXGroup\""},
      {w0, "AXDescription", "\"\""},
      {w0, "AXValue", "12.5"},
      {w0, "AXEnabled", "1"},
      {w0, "AXFocused", "0"},
      {w0, "AXURL", "url:https://example.com/a"},
      // Explicit position and size win over "frame".
      {w0, "AXPosition", "point:1,2"},
      {w0, "AXSize", "size:3,4"},
      {w0, "AXSelectedTextRange", "other:range"},
      {w0, "AXHelp", "error -25200"},
      {w0, "AXTitle", "none"},
      {w0, "AXLinkedUIElements", "[<w0.AXLinkedUIElements.0>,\"text\",7,[1]]"},
      {w0, "AXTitleUIElement", "<w0.AXTitleUIElement>"},
      // An item that cannot be delivered fails the whole array.
      {w0, "AXContents", "error -25204"},
      {w0, "AXRoleDescription", "error -25205"},
      // Keys that do not begin with AX describe the element; they are not attributes.
      {w0, "frame", "error -25205"},
      {child, "AXPosition", "point:10,20"},
      {child, "AXSize", "size:30,40"},
      {child, "AXRole", "error -25205"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    EXPECT_EQ(show(sim::readKey(ax, c.el, c.attr)), c.want);
  }
}

TEST(SimAccessibility, ApplicationElementAttributes) {
  json desktop = {{"apps",
                   {notesApp(),
                    {{"pid", 20}, {"name", nullptr}, {"windows", {{"error", -25204}}}},
                    {{"pid", 30}, {"AXFocusedUIElement", {{"AXRole", "AXButton"}}}}}}};
  Sim s = makeSim(desktop);
  auto& ax = *s.p->ax;
  struct Case {
    int pid;
    const char* attr;
    std::string want;
  } cases[] = {
      {4242, "AXRole", "\"AXApplication\""},
      {4242, "AXTitle", "\"Notes\""},
      {4242, "AXWindows", "[<w0>]"},
      {4242, "AXMenuBar", "<m>"},
      {4242, "AXParent", "error -25212"},
      {4242, "AXFocusedWindow", "error -25205"},
      {20, "AXTitle", "none"},
      {20, "AXWindows", "error -25204"},
      {20, "AXMenuBar", "none"},
      {30, "AXWindows", "none"},
      {30, "AXFocusedUIElement", "<app.AXFocusedUIElement>"},
      // A process that is not running: its handle exists, every request fails.
      {999, "AXRole", "error -25202"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + c.attr);
    EXPECT_EQ(show(sim::readKey(ax, ax.createApplication(c.pid), c.attr)), c.want);
  }
}

TEST(SimAccessibility, ParentsFollowTheDescription) {
  json desktop = {{"apps", {notesApp()}}};
  desktop["apps"][0]["windows"][0]["AXChildren"].push_back(
      {{"AXRole", "AXButton"}, {"AXParent", {{"AXRole", "AXSheet"}}}});
  Sim s = makeSim(desktop);
  auto& ax = *s.p->ax;
  ElementRef app = ax.createApplication(4242);
  ElementRef w0 = item(ax, app, "AXWindows", 0);
  ElementRef toolbar = item(ax, w0, "AXChildren", 0);
  ElementRef button = item(ax, toolbar, "AXChildren", 0);
  ElementRef menubar = elementOf(sim::readKey(ax, app, "AXMenuBar"));
  ElementRef orphan = item(ax, w0, "AXChildren", 2);
  auto parent = [&](const ElementRef& e) { return sim::readKey(ax, e, "AXParent"); };
  EXPECT_EQ(show(parent(button)), "<w0.0>");
  EXPECT_EQ(show(parent(toolbar)), "<w0>");
  EXPECT_EQ(show(parent(w0)), "<app>");
  EXPECT_EQ(show(parent(menubar)), "<app>");
  EXPECT_EQ(show(parent(item(ax, menubar, "AXChildren", 0))), "<m>");
  // Up from a window one reaches the application, and no further.
  ElementRef top = elementOf(parent(w0));
  EXPECT_EQ(show(sim::readKey(ax, top, "AXRole")), "\"AXApplication\"");
  EXPECT_EQ(show(parent(top)), "error -25212");
  // An explicit parent wins; its own parent, not written, is the application.
  ElementRef sheet = elementOf(parent(orphan));
  EXPECT_EQ(sim::elementName(sheet), "w0.2.AXParent");
  EXPECT_EQ(show(sim::readKey(ax, sheet, "AXRole")), "\"AXSheet\"");
  EXPECT_EQ(show(parent(sheet)), "<app>");
}

TEST(SimAccessibility, ActionsAndWrites) {
  struct Case {
    const char* element;
    const char* op;  // "actions", "perform:NAME" or "set:ATTR"
    std::string want;
  } cases[] = {
      {R"({"actions": ["AXPress", "AXShowMenu"]})", "actions", "[\"AXPress\",\"AXShowMenu\"]"},
      {R"({"actions": []})", "actions", "[]"},
      {R"({"actions": {"error": -25204}})", "actions", "error -25204"},
      {R"({})", "actions", "error -25205"},
      {R"({"actions": ["AXPress"]})", "perform:AXPress", "0"},
      {R"({"actions": ["AXPress"]})", "perform:AXRaise", "-25206"},
      {R"({})", "perform:AXPress", "-25206"},
      {R"({"actions": ["AXPress"], "perform": {"AXPress": -25200}})", "perform:AXPress", "-25200"},
      {R"({"perform": {"AXRaise": 0}})", "perform:AXRaise", "0"},
      {R"({})", "set:AXValue", "0"},
      {R"({"set": {"AXValue": -25200}})", "set:AXValue", "-25200"},
      {R"({"set": {"AXValue": -25200}})", "set:AXFocused", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.op);
    Sim s = makeSim(oneWindow(json::parse(c.element)));
    auto& ax = *s.p->ax;
    ElementRef w0 = item(ax, ax.createApplication(10), "AXWindows", 0);
    std::string op = c.op;
    std::string got;
    if (op == "actions") {
      got = show(ax.copyActionNames(w0));
    } else if (op.rfind("perform:", 0) == 0) {
      got = std::to_string(sim::resultNumber(ax.performAction(w0, actionNamed(op.substr(8)))));
    } else {
      got =
          std::to_string(sim::resultNumber(sim::writeKey(ax, w0, op.substr(4), std::string("x"))));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(SimAccessibility, UnresponsiveApplicationFailsAtOnceWithTheTimeoutItWouldWait) {
  json desktop = {{"apps", {notesApp()}}};
  desktop["apps"][0]["unresponsive"] = true;
  Sim s = makeSim(desktop);
  auto& ax = *s.p->ax;
  ElementRef app = ax.createApplication(4242);
  EXPECT_EQ(show(sim::readKey(ax, app, "AXWindows")), "error -25204");
  ax.setMessagingTimeout(app, 0.1f);
  EXPECT_EQ(show(sim::readKey(ax, app, "AXRole")), "error -25204");
  EXPECT_EQ(show(ax.copyActionNames(app)), "error -25204");
  EXPECT_EQ(sim::resultNumber(ax.performAction(app, platform::Action::kRaise)), -25204);
  EXPECT_EQ(sim::resultNumber(sim::writeKey(ax, app, "AXFrontmost", true)), -25204);
  // A new application element starts again from the default.
  EXPECT_EQ(show(sim::readKey(ax, ax.createApplication(4242), "AXRole")), "error -25204");
  EXPECT_EQ(
      s.lines(),
      (std::vector<std::string>{
          R"({"op":"app_element","pid":4242})",
          R"({"op":"read","el":"app","attr":"AXWindows","code":-25204,"timeout":6.0})",
          R"({"op":"set_timeout","el":"app","seconds":0.1})",
          R"({"op":"read","el":"app","attr":"AXRole","code":-25204,"timeout":0.1})",
          R"({"op":"actions","el":"app","code":-25204,"timeout":0.1})",
          R"({"op":"perform","el":"app","action":"AXRaise","code":-25204,"timeout":0.1})",
          R"({"op":"set","el":"app","attr":"AXFrontmost","value":true,"code":-25204,"timeout":0.1})",
          R"({"op":"app_element","pid":4242})",
          R"({"op":"read","el":"app","attr":"AXRole","code":-25204,"timeout":6.0})",
      }));
}

TEST(SimWorkspace, ApplicationsInOrderAndTheFrontmost) {
  json desktop = {{"apps",
                   {notesApp(),
                    {{"pid", 7}, {"name", nullptr}, {"policy", 2}},
                    {{"pid", 8}, {"policy", 1}, {"bundle_id", "org.example.tool"}}}},
                  {"frontmost", 1}};
  Sim s = makeSim(desktop);
  std::vector<platform::RunningApp> apps = s.p->workspace->runningApplications();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].localizedName, "Notes");
  EXPECT_EQ(apps[0].bundleIdentifier, "com.example.notes");
  EXPECT_EQ(apps[0].bundlePath, "/Applications/Notes.app");
  EXPECT_EQ(apps[0].processIdentifier, 4242);
  EXPECT_EQ(apps[0].activationPolicy, platform::ActivationPolicy::kRegular);
  EXPECT_EQ(apps[1].localizedName, std::nullopt);
  EXPECT_EQ(apps[1].bundlePath, std::nullopt);
  EXPECT_EQ(apps[1].activationPolicy, platform::ActivationPolicy::kProhibited);
  EXPECT_EQ(apps[2].activationPolicy, platform::ActivationPolicy::kAccessory);
  EXPECT_EQ(apps[2].bundleIdentifier, "org.example.tool");
  std::optional<platform::RunningApp> front = s.p->workspace->frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, 7);
  EXPECT_EQ(s.lines(),
            (std::vector<std::string>{R"({"op":"workspace"})", R"({"op":"frontmost"})"}));

  for (json none : {json::object(), json{{"frontmost", nullptr}}}) {
    EXPECT_FALSE(makeSim(none).p->workspace->frontmostApplication());
  }
}

TEST(SimSession, PermissionsSessionAndWindowList) {
  struct Case {
    const char* desktop;
    bool trusted, capture;
    std::string session, windows;  // dumped, or "none"
  } cases[] = {
      {R"({})", true, true, "unknown", "none"},
      {R"({"accessibility": false, "screen_recording": false,
           "session": {"CGSSessionScreenIsLocked": 1},
           "windows": [{"kCGWindowNumber": 5, "kCGWindowLayer": 0,
                        "kCGWindowBounds": {"X": 1, "Y": 2, "Width": 3, "Height": 4}}]})",
       false, false, "locked", "5 @1,2 3x4"},
      {R"({"session": null, "windows": null})", true, true, "unknown", "none"},
      {R"({"session": {}, "windows": {"kCGWindowNumber": 5}})", true, true, "unlocked", "none"},
      {R"({"windows": []})", true, true, "unknown", ""},
  };
  auto show = [](const std::optional<std::vector<platform::WindowEntry>>& list) {
    if (!list) return std::string("none");
    std::string out;
    for (const platform::WindowEntry& w : *list) {
      const platform::Rect& r = w.bounds;
      out += std::to_string(w.number.value_or(-1)) + " @" +
             std::to_string(static_cast<int>(r.origin.x)) + "," +
             std::to_string(static_cast<int>(r.origin.y)) + " " +
             std::to_string(static_cast<int>(r.size.width)) + "x" +
             std::to_string(static_cast<int>(r.size.height));
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    Sim s = makeSim(json::parse(c.desktop));
    EXPECT_EQ(s.p->ax->isProcessTrusted(), c.trusted);
    EXPECT_EQ(s.p->session->preflightScreenCaptureAccess(), c.capture);
    std::optional<bool> locked = s.p->session->screenLocked();
    EXPECT_EQ(!locked ? "unknown" : *locked ? "locked" : "unlocked", c.session);
    EXPECT_EQ(show(s.p->windowServer->windowList()), c.windows);
    EXPECT_EQ(s.lines(),
              (std::vector<std::string>{R"({"op":"trust"})", R"({"op":"screen_capture_access"})",
                                        R"({"op":"session"})", R"({"op":"window_list"})"}));
  }
}

std::string showShareable(const platform::Expected<std::vector<platform::ShareableWindow>>& got) {
  if (auto* e = std::get_if<platform::PlatformError>(&got)) {
    return e->domain + " " + std::to_string(e->code) + " " + e->description;
  }
  std::string out;
  for (const auto& w : std::get<0>(got)) {
    out += std::to_string(w.windowID) + "@" + num(w.frame.origin.x) + "," + num(w.frame.origin.y) +
           "," + num(w.frame.size.width) + "," + num(w.frame.size.height) + " ";
  }
  return out;
}

TEST(SimCapture, ShareableWindows) {
  struct Case {
    const char* desktop;
    std::string want;
  } cases[] = {
      // Derived from the window list: only whole window numbers count.
      {R"({"windows": [
          {"kCGWindowNumber": 55, "kCGWindowBounds": {"X": 10, "Y": 20, "Width": 300, "Height": 200}},
          {"kCGWindowNumber": 5.5}, {"kCGWindowName": "no number"}, {"kCGWindowNumber": "56"},
          {"kCGWindowNumber": 57.0, "kCGWindowBounds": {"X": -5, "Y": 0, "Width": 1, "Height": 2}}]})",
       "55@10,20,300,200 57@-5,0,1,2 "},
      {R"({})", ""},
      {R"({"windows": [{"kCGWindowNumber": 55}], "shareable": []})", ""},
      {R"({"shareable": [{"windowID": 9, "frame": [1, 2, 3.5, 4]}]})", "9@1,2,3.5,4 "},
      {R"({"shareable": {"error": "The user declined"}})", "sim 1 The user declined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    Sim s = makeSim(json::parse(c.desktop));
    EXPECT_EQ(showShareable(s.p->capture->shareableWindows()), c.want);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{R"({"op":"shareable"})"}));
  }
}

TEST(SimCapture, ScreenshotsAreSolidImagesOrInjectedFailures) {
  Sim s = makeSim(json::parse(R"({"capture": {"55": {"scale": 2.0}, "56": {"error": "gone"}}})"));
  auto& cap = *s.p->capture;
  platform::ShareableWindow w55{55, {}}, w56{56, {}}, w57{57, {}};
  EXPECT_EQ(cap.pointPixelScale(w55), 2.0f);
  EXPECT_EQ(cap.pointPixelScale(w57), 1.0f);

  auto shot = cap.screenshot(w55, 4, 3);
  ASSERT_EQ(shot.index(), 0u);
  const platform::Image& img = std::get<platform::Image>(shot);
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 3);
  ASSERT_EQ(img.rgba.size(), 4u * 3 * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    EXPECT_TRUE(std::equal(img.rgba.begin() + i, img.rgba.begin() + i + 4, img.rgba.begin()));
  }
  EXPECT_EQ(img.rgba[3], 0xff) << "opaque";

  auto failed = cap.screenshot(w56, 4, 3);
  ASSERT_EQ(failed.index(), 1u);
  const auto& err = std::get<platform::PlatformError>(failed);
  EXPECT_EQ(err.domain, "sim");
  EXPECT_EQ(err.code, 1);
  EXPECT_EQ(err.description, "gone");

  // A size no window has is refused, not allocated.
  EXPECT_EQ(cap.screenshot(w57, 1 << 20, 1 << 20).index(), 1u);
  EXPECT_EQ(cap.screenshot(w57, 0, 0).index(), 0u);

  EXPECT_EQ(s.lines(),
            (std::vector<std::string>{
                R"({"op":"screenshot","window":55,"width":4,"height":3,"code":0})",
                R"({"op":"screenshot","window":56,"width":4,"height":3,"code":1})",
                R"({"op":"screenshot","window":57,"width":1048576,"height":1048576,"code":1})",
                R"({"op":"screenshot","window":57,"width":0,"height":0,"code":0})",
            }));
}

TEST(SimCapture, DelayRunsInRealTimeAndSurvivesAnAbandonedTask) {
  auto log = std::make_shared<sim::Log>();
  std::shared_ptr<platform::ScreenCapture> cap;
  {
    auto made = sim::makeSimPlatform(json::parse(R"({"capture": {"5": {"delay_ms": 40}}})"), log);
    cap = std::get<0>(made)->capture;
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cap->screenshot({5, {}}, 1, 1).index(), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  // The task keeps what it uses after the platform and the caller's log are gone.
  std::weak_ptr<sim::Log> weakLog = log;
  std::thread task([cap = std::move(cap)] {
    EXPECT_EQ(cap->screenshot({5, {}}, 2, 2).index(), 0u);
  });
  log.reset();
  task.join();
  EXPECT_TRUE(weakLog.expired());
}

TEST(SimEvents, CreationOrderFailuresAndPostedEvents) {
  Sim s = makeSim(json::parse(R"({"event_failures": [1, 3]})"));
  auto& ev = *s.p->events;
  std::optional<platform::Event> down =
      ev.createMouseEvent(platform::Mouse::kLeftDown, {110.7, 70.2});
  EXPECT_FALSE(ev.createKeyboardEvent(platform::Key::kA, true));
  std::optional<platform::Event> up = ev.createMouseEvent(platform::Mouse::kRightUp, {5, 6});
  EXPECT_FALSE(ev.createMouseEvent(platform::Mouse::kLeftUp, {0, 0}));
  std::optional<platform::Event> key = ev.createKeyboardEvent(platform::Key::kS, true);
  ASSERT_TRUE(down && up && key);
  EXPECT_EQ(down->kind, platform::Event::Kind::kMouse);
  EXPECT_EQ(key->kind, platform::Event::Kind::kKey);
  down->clickCount = 1;
  down->window = 55;
  ev.postToPid(4242, *down);
  ev.postToPid(4242, *up);
  key->flags = platform::kFlagCommand;
  ev.postToPid(4242, *key);
  key->key = platform::Key::kA;
  key->keyDown = false;
  key->flags = 0;
  key->text = u"a\u00e9\U0001F600";
  ev.postToPid(4242, *key);
  ev.sleepMicros(25000);
  EXPECT_EQ(
      s.lines(),
      (std::vector<std::string>{
          R"({"op":"event_failed","n":1})",
          R"({"op":"event_failed","n":3})",
          R"({"op":"event","pid":4242,"type":1,"x":110.7,"y":70.2,"button":0,"fields":{"1":1,"91":55,"92":55}})",
          R"({"op":"event","pid":4242,"type":4,"x":5.0,"y":6.0,"button":1,"fields":{}})",
          R"({"op":"event","pid":4242,"key":1,"down":true,"flags":1048576})",
          "{\"op\":\"event\",\"pid\":4242,\"key\":0,\"down\":false,\"flags\":0,\"text\":\"a\u00e9"
          "\U0001F600\"}",
          R"({"op":"sleep","us":25000})",
      }));
}

TEST(SimDesktop, FaultsInTheDescriptionAreNamed) {
  struct Case {
    const char* desktop;
    const char* message;
  } cases[] = {
      {R"([])", "the desktop must be a JSON object"},
      {R"({"apps": {}})", "apps must be an array"},
      {R"({"apps": [{"pid": 1}, 5]})", "apps[1] must be an object"},
      {R"({"apps": [{"pid": 1}, {"name": "x"}]})", "apps[1].pid must be an integer"},
      {R"({"apps": [{"pid": 1}, {"pid": "2"}]})", "apps[1].pid must be an integer"},
      {R"({"apps": [{"pid": 1.5}]})", "apps[0].pid must be an integer"},
      {R"({"apps": [{"pid": 4294967296}]})", "apps[0].pid must be an integer"},
      {R"({"apps": [{"pid": 1, "policy": 3}]})", "apps[0].policy must be 0, 1 or 2"},
      {R"({"apps": [{"pid": 1, "policy": "0"}]})", "apps[0].policy must be 0, 1 or 2"},
      {R"({"apps": [{"pid": 1, "name": 5}]})", "apps[0].name must be a text or null"},
      {R"({"apps": [{"pid": 1, "bundle_id": []}]})", "apps[0].bundle_id must be a text or null"},
      {R"({"apps": [{"pid": 1, "bundle_path": false}]})",
       "apps[0].bundle_path must be a text or null"},
      {R"({"apps": [{"pid": 1, "unresponsive": 1}]})",
       "apps[0].unresponsive must be true or false"},
      {R"({"apps": [{"pid": 1}], "frontmost": 1})", "frontmost must be null or an index into apps"},
      {R"({"frontmost": 0})", "frontmost must be null or an index into apps"},
      {R"({"apps": [{"pid": 1}], "frontmost": -1})",
       "frontmost must be null or an index into apps"},
      {R"({"session": 1})", "session must be an object or null"},
      {R"({"shareable": 5})",
       "shareable must be an array of {windowID, frame} or {\"error\": text}"},
      {R"({"shareable": {"error": 5}})",
       "shareable must be an array of {windowID, frame} or {\"error\": text}"},
      {R"({"shareable": [{"frame": [0, 0, 1, 1]}]})",
       "shareable[0].windowID must be a window number"},
      {R"({"shareable": [{"windowID": 1, "frame": [0, 0, 1]}]})",
       "shareable[0].frame must be [x, y, w, h]"},
      {R"({"shareable": [{"windowID": 1, "frame": [0, 0, 1, "1"]}]})",
       "shareable[0].frame must be [x, y, w, h]"},
      {R"({"capture": []})", "capture must be an object of objects"},
      {R"({"capture": {"55": 2}})", "capture[\"55\"] must be an object"},
      {R"({"capture": {"front": {}}})", "capture[\"front\"]: the key must be a window number"},
      {R"({"capture": {"55": {"scale": 0}}})", "capture[\"55\"].scale must be a number above 0"},
      {R"({"capture": {"55": {"error": 1}}})", "capture[\"55\"].error must be a text"},
      {R"({"capture": {"55": {"delay_ms": -1}}})",
       "capture[\"55\"].delay_ms must be a number of at least 0"},
      {R"({"event_failures": 3})", "event_failures must be an array of non-negative integers"},
      {R"({"event_failures": [0, -1]})",
       "event_failures must be an array of non-negative integers"},
      {R"({"event_failures": [0.5]})", "event_failures must be an array of non-negative integers"},
      {R"({"accessibility": 1})", "accessibility must be true or false"},
      {R"({"screen_recording": null})", "screen_recording must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    auto made = sim::makeSimPlatform(json::parse(c.desktop), std::make_shared<sim::Log>());
    auto* err = std::get_if<std::string>(&made);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, c.message);
  }
}

TEST(SimLog, RecordsEachEntryAsOneLineWhenItIsAdded) {
  std::string path = testing_support::writeTempFile("log.jsonl", "{\"op\":\"earlier\"}\n");
  auto read = [&] {
    std::ifstream in(path);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  };
  sim::Log log;
  ASSERT_TRUE(log.recordTo(path));
  log.add({{"op", "read"}, {"el", "w0"}, {"attr", "AXTitle"}, {"text", "caf\xc3"}, {"code", 0}});
  EXPECT_EQ(read(),
            "{\"op\":\"earlier\"}\n"
            "{\"op\":\"read\",\"el\":\"w0\",\"attr\":\"AXTitle\",\"text\":\"caf\xef\xbf\xbd\","
            "\"code\":0}\n");
  log.add({{"op", "sleep"}, {"us", 5}});
  EXPECT_EQ(read().substr(read().rfind('{')), "{\"op\":\"sleep\",\"us\":5}\n");
  EXPECT_EQ(log.entries().size(), 2u);
  EXPECT_FALSE(sim::Log().recordTo(testing_support::makeTempDir() + "/missing/log.jsonl"));
}

TEST(SimProcess, StatusRunRecordsItsRequests) {
  std::string desktop = testing_support::writeTempFile("desktop.json", R"({
    // the screen is locked
    "session": {"CGSSessionScreenIsLocked": 1},
    "frontmost": 0,
    "apps": [{"name": "Notes", "pid": 4242}]
  })");
  std::string logPath = testing_support::makeTempDir() + "/log.jsonl";
  auto r = testing_support::runProcess({KAVIO_AGENT_SIM, desktop, "--record", logPath, "status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"accessibility\":true,\"screen_recording\":true,\"locked\":true,"
            "\"frontmost\":\"Notes\"}\n");
  std::ifstream in(logPath);
  std::stringstream b;
  b << in.rdbuf();
  EXPECT_EQ(b.str(),
            "{\"op\":\"trust\"}\n{\"op\":\"screen_capture_access\"}\n{\"op\":\"session\"}\n"
            "{\"op\":\"frontmost\"}\n");

  // Without agent arguments the agent itself answers, exactly as in process.
  auto bare = testing_support::runProcess({KAVIO_AGENT_SIM, desktop});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(bare.out, testing_support::runSimArgs(json::object(), {}).line + "\n");
}

TEST(SimProcess, AnUnusableDesktopIsTheToolsOwnError) {
  std::string dir = testing_support::makeTempDir();
  struct Case {
    std::string file;     // written when `content` is given
    const char* content;  // nullptr: no such file
    std::string message;
  } cases[] = {
      {dir + "/bad.json", R"({"apps": [{"pid": "x"}]})", "apps[0].pid must be an integer"},
      {dir + "/broken.json", "{\"apps\": [", "not valid JSON"},
      {dir + "/missing.json", nullptr, "cannot read the file"},
      {dir, nullptr, "cannot read the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.content) std::ofstream(c.file) << c.content;
    auto r = testing_support::runProcess({KAVIO_AGENT_SIM, c.file, "status"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kavio-agent-sim: " + c.file + ": " + c.message + "\n");
  }
}

}  // namespace
