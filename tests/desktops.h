// Scenario builders for the tests of the tree walk, the search and the actions: small simulated
// desktops written as JSON, a probe that calls the logic directly on one of them, and a compact
// rendering of the request log for whole-log comparisons.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "support.h"

namespace testing_support {

using nlohmann::json;

inline json element(const std::string& role, json extra = json::object()) {
  extra["AXRole"] = role;
  return extra;
}
inline json button(const std::string& title, json extra = json::object()) {
  extra["AXTitle"] = title;
  if (!extra.contains("actions")) extra["actions"] = {"AXPress"};
  return element("AXButton", std::move(extra));
}
inline json staticText(const std::string& value) {
  return element("AXStaticText", {{"AXValue", value}});
}
inline json group(json children) {
  return element("AXGroup", {{"AXChildren", std::move(children)}});
}
inline json window(const std::string& title, json children) {
  return element("AXWindow", {{"AXTitle", title}, {"AXChildren", std::move(children)}});
}

// An application of one or more windows, with an optional menu bar.
inline json app(json windows, json menubar = nullptr, const std::string& name = "Notes") {
  json a = {{"name", name},
            {"bundle_id", "com.example.notes"},
            {"pid", kPid},
            {"windows", std::move(windows)}};
  if (!menubar.is_null()) a["menubar"] = std::move(menubar);
  return a;
}
inline json desktop(json application) {
  return {{"apps", {std::move(application)}}};
}

// The small note-taking window most tests start from:
//   w0 Window "Shopping"
//     w0.0 Toolbar: w0.0.0 Button "New Note", w0.0.1 Button labelled "Delete" by its description,
//                   w0.0.2 SearchField with placeholder "Search"
//     w0.1 ScrollArea: w0.1.0 TextArea "Note body" holding "Milk, eggs, bread"
//     w0.2 StaticText "2 notes"
inline json notesWindow() {
  return element(
      "AXWindow",
      {{"AXSubrole", "AXStandardWindow"},
       {"AXTitle", "Shopping"},
       {"frame", {100, 80, 640, 480}},
       {"actions", {"AXRaise"}},
       {"AXChildren",
        {element("AXToolbar", {{"AXChildren",
                                {button("New Note", {{"frame", {110, 90, 80, 28}}}),
                                 element("AXButton", {{"AXDescription", "Delete"},
                                                      {"frame", {200, 90, 60, 28}},
                                                      {"actions", {"AXPress"}}}),
                                 element("AXSearchField", {{"AXPlaceholderValue", "Search"},
                                                           {"AXValue", ""},
                                                           {"frame", {560, 90, 170, 28}},
                                                           {"actions", {"AXConfirm"}}})}}}),
         element("AXScrollArea", {{"AXChildren",
                                   {element("AXTextArea", {{"AXDescription", "Note body"},
                                                           {"AXValue", "Milk, eggs, bread"},
                                                           {"frame", {110, 130, 620, 400}}})}}}),
         element("AXStaticText", {{"AXValue", "2 notes"}, {"frame", {110, 535, 60, 16}}})}}});
}
inline json notesMenuBar() {
  return element("AXMenuBar",
                 {{"AXChildren",
                   {element("AXMenuBarItem", {{"AXTitle", "File"}, {"actions", {"AXPress"}}}),
                    element("AXMenuBarItem", {{"AXTitle", "Edit"}, {"actions", {"AXPress"}}})}}});
}
inline json notesDesktop() {
  return desktop(app({notesWindow()}, notesMenuBar()));
}

// A window whose every element has `fanout` children, down to `depth` levels below the window,
// all plain groups except the leaves, which are untitled buttons.
inline json deepTree(int depth, int fanout) {
  json leaf = element("AXButton");
  json level = leaf;
  for (int d = depth; d > 0; --d) {
    json kids = json::array();
    for (int i = 0; i < fanout; ++i) kids.push_back(level);
    level = d == 1 ? window("Deep", std::move(kids)) : group(std::move(kids));
  }
  return level;
}

// A window holding `count` titled buttons side by side.
inline json manyButtons(int count) {
  json kids = json::array();
  for (int i = 0; i < count; ++i) kids.push_back(button("B" + std::to_string(i)));
  return window("Many", std::move(kids));
}

// One log entry as a line: the op, then the element, attribute or action, value and code.
inline std::string brief(const json& entry) {
  std::string out = entry.value("op", "?");
  for (const char* key : {"el", "pid", "attr", "action", "value", "seconds", "code"}) {
    auto it = entry.find(key);
    if (it == entry.end()) continue;
    out += ' ';
    out += it->is_string() ? it->get<std::string>() : it->dump();
  }
  return out;
}
// The requests of a walk of the application's one window (titled, without a place), up to its
// children list, followed by `then`.
inline std::vector<std::string> windowWalk(const std::vector<std::string>& then) {
  std::vector<std::string> out = {
      "app_element 4242",  "set_timeout app 3.0",       "read app AXWindows 0", "read w0 AXRole 0",
      "read w0 AXTitle 0", "read w0 AXPosition -25205", "read w0 AXChildren 0",
  };
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

// The requests of a command that walks a desktop of one window holding one titled button (no
// place, no value, no children), from the permission check on: the sequence every walking command
// starts with.
inline std::vector<std::string> oneButtonWalk() {
  std::vector<std::string> out = {"trust", "workspace"};
  for (const std::string& s : windowWalk({
           "read w0.0 AXRole 0",
           "read w0.0 AXTitle 0",
           "read w0.0 AXValue -25205",
           "read w0.0 AXPosition -25205",
           "read w0.0 AXEnabled -25205",
           "read w0.0 AXChildren -25205",
       })) {
    out.push_back(s);
  }
  return out;
}

inline std::vector<std::string> brief(const std::vector<json>& log) {
  std::vector<std::string> out;
  for (const json& e : log) out.push_back(brief(e));
  return out;
}

// A simulated desktop on which the logic can be called directly.
struct Probe {
  std::shared_ptr<sim::Log> log = std::make_shared<sim::Log>();
  std::shared_ptr<platform::Platform> platform;
  platform::RunningApp app;

  platform::Accessibility& ax() { return *platform->ax; }
  // The log so far, briefly, and then forgotten, so that a test sees only its own requests.
  std::vector<std::string> take() {
    std::vector<json> all = log->entries();
    std::vector<std::string> out;
    for (size_t i = taken_; i < all.size(); ++i) out.push_back(brief(all[i]));
    taken_ = all.size();
    return out;
  }
  // The first window, read without going through the logic under test.
  platform::ElementRef firstWindow() {
    platform::ElementRef appEl = platform->ax->createApplication(kPid);
    auto r = platform->ax->copyAttributeValue(appEl, platform::Attr::kWindows);
    platform::ElementRef w =
        std::get<platform::ElementRef>(std::get<platform::AXArray>(r.value->v).at(0).v);
    take();
    return w;
  }

 private:
  size_t taken_ = 0;
};

inline Probe probe(const json& desk) {
  Probe p;
  auto made = sim::makeSimPlatform(desk, p.log);
  if (auto* err = std::get_if<std::string>(&made)) throw std::runtime_error("bad desktop: " + *err);
  p.platform = std::get<std::shared_ptr<platform::Platform>>(made);
  p.app.localizedName = "Notes";
  p.app.processIdentifier = kPid;
  return p;
}

// A desktop whose one application has one window, `win`.
inline Probe probeWindow(const json& win) {
  return probe(desktop(app({win})));
}

}  // namespace testing_support
