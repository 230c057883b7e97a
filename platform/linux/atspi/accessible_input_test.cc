/*
 * Drives AccessibleInput against a simulated desktop and checks what reaches the simulator's log:
 * inserted text, performed actions and window-system events. form() describes the desktop as JSON,
 * Rig builds a platform from it with an input on top, and the tests send events through that input
 * and compare outcomes and log entries. A rig has a log of its own, so a list or count covers what
 * was sent since the rig was built. Elements are named by child indexes: w0.2.0 is the first child
 * of the third child of the first window.
 */
#include "platform/linux/atspi/accessible_input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform::linux_ {
namespace {

using nlohmann::json;

// Process ids of the two applications in form(). Rig's rule answers true for the first and false
// for any other, so the second takes window events.
constexpr int32_t kRouted = 4242, kOther = 4343;

// A form window at 100,100: a text field, a button whose label is its own element, a panel the
// toolkit does not place holding a second button, and a list item that opens a menu. The field
// is focused unless told otherwise.
json form(bool focused = true, json fieldSet = json::object()) {
  // Lies wholly inside the button's frame and offers no action, so a click on it has to climb to
  // the button.
  json label = {
      {"AXRole", "AXStaticText"}, {"frame", {130, 150, 40, 20}}, {"actions", json::array()}};
  json button = {{"AXRole", "AXButton"},
                 {"frame", {120, 145, 100, 30}},
                 {"actions", {"AXPress"}},
                 {"AXChildren", {label}}};
  // "set" maps an attribute to the error code that writing it gets; the empty default lets writes
  // succeed.
  json field = {{"AXRole", "AXTextField"},
                {"frame", {120, 110, 200, 25}},
                {"AXFocused", focused},
                {"set", fieldSet}};
  json hidden = {{"AXRole", "AXButton"}, {"frame", {120, 200, 100, 30}}, {"actions", {"AXPress"}}};
  // Has no frame, so a search by point must still look below it: the button inside is expected to
  // be found at 150,210.
  json unplaced = {{"AXRole", "AXGroup"}, {"AXChildren", {hidden}}};
  json item = {{"AXRole", "AXRow"}, {"frame", {120, 250, 200, 20}}, {"actions", {"AXShowMenu"}}};
  // The order of the children fixes the paths the tests expect: field w0.0, button w0.1, group
  // w0.2, list item w0.3. A child appended by a test starts at w0.4.
  json window = {{"AXRole", "AXWindow"},
                 {"frame", {100, 100, 400, 300}},
                 {"AXChildren", {field, button, unplaced, item}}};
  return {{"apps",
           {{{"name", "Gtk4"}, {"pid", kRouted}, {"windows", {window}}},
            {{"name", "Other"}, {"pid", kOther}, {"windows", json::array()}}}}};
}

struct Rig {
  std::shared_ptr<sim::Log> log = std::make_shared<sim::Log>();
  std::shared_ptr<Platform> platform;
  std::unique_ptr<AccessibleInput> input;

  // The rule given here is always definite; the undecided answer needs an input built without Rig.
  explicit Rig(const json& desktop) {
    auto made = sim::makeSimPlatform(desktop, log);
    platform = std::get<std::shared_ptr<Platform>>(made);
    input = std::make_unique<AccessibleInput>(
        platform->events, platform->ax,
        [](int32_t pid) -> std::optional<bool> { return pid == kRouted; });
  }
  // Sends a key event that carries text. The key code is kA whatever the text is, so the
  // expectations rest on the text alone.
  Outcome key(int32_t pid, std::u16string text, bool down = true) {
    Event e = *input->createKeyboardEvent(Key::kA, down);
    e.text = std::move(text);
    return input->postToPid(pid, e);
  }
  Outcome mouse(Mouse type, double x, double y) {
    Event e = *input->createMouseEvent(type, {x, y});
    return input->postToPid(kRouted, e);
  }
  // The log entries of one kind, as "element attr-or-action value".
  std::vector<std::string> writes(const std::string& op) const {
    // For example, op "set" on w0.0 with attr AXSelectedText and value abc becomes "w0.0
    // AXSelectedText abc". An entry without a value ends after the attribute or action.
    std::vector<std::string> out;
    for (const json& e : log->entries()) {
      if (e["op"] != op) continue;
      std::string line = e["el"].get<std::string>() + " " +
                         e.value(op == "perform" ? "action" : "attr", std::string());
      if (e.contains("value")) line += " " + e["value"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  size_t events() const {
    size_t n = 0;
    // The comparison adds 1 for a window event and 0 for any other entry.
    for (const json& e : log->entries()) n += e["op"] == "event";
    return n;
  }
};

TEST(AccessibleInput, TextGoesInAtTheFocusedFieldInOrderWithSplitCharactersJoined) {
  Rig rig(form());
  // A surrogate pair cut between two pieces arrives whole; key releases insert nothing.
  EXPECT_EQ(rig.key(kRouted, u"abc\xD83D"), Outcome::kOk);
  // This release comes between the two halves of the pair, so it also shows that a release leaves
  // the waiting half in place.
  EXPECT_EQ(rig.key(kRouted, u"abc\xD83D", false), Outcome::kOk);
  // The literal is in two parts because a hex escape takes every hex digit that follows: written
  // together, the d would become part of the escape. D83D and DE00 join to U+1F600.
  EXPECT_EQ(rig.key(kRouted,
                    u"\xDE00"
                    u"d"),
            Outcome::kOk);
  EXPECT_EQ(rig.writes("set"), (std::vector<std::string>{"w0.0 AXSelectedText abc",
                                                         "w0.0 AXSelectedText \U0001F600d"}));
  EXPECT_EQ(rig.events(), 0u);
}

TEST(AccessibleInput, TypingWithoutAFieldThatTakesTextIsRefused) {
  struct Case {
    const char* what;
    json desktop;
    Outcome first;
  };
  // The two error codes must lead to different outcomes: a focus that takes no text counts as no
  // target, while a failed insertion counts as no answer. In none of the cases may the text go out
  // as a window event instead.
  const Case cases[] = {
      {"nothing focused", form(false), Outcome::kNoTarget},
      {"the focus takes no text", form(true, {{"AXSelectedText", -25205}}), Outcome::kNoTarget},
      {"the application fails the insertion", form(true, {{"AXSelectedText", -25204}}),
       Outcome::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.desktop);
    EXPECT_EQ(rig.key(kRouted, u"abc"), c.first);
    EXPECT_EQ(rig.events(), 0u);
  }
  // A key named by its code has no text: only an element whose shortcut it is could take it, and
  // this form has none.
  Rig rig(form());
  Event e = *rig.input->createKeyboardEvent(Key::kReturn, true);
  EXPECT_EQ(rig.input->postToPid(kRouted, e), Outcome::kNoTarget);
  EXPECT_TRUE(rig.writes("set").empty());
  EXPECT_TRUE(rig.writes("perform").empty());
}

TEST(AccessibleInput, KeyBindingsAsToolkitsWriteThem) {
  const Key kS = Key::kS, kN = Key::kN, kReturn = Key::kReturn, kF3 = Key::kF3,
            kRight = Key::kRight, kPageUp = Key::kPageUp, kComma = Key::kComma;
  struct Case {
    const char* binding;
    std::optional<KeyShortcut> expected;
  };
  // Modifiers without a flag here (Meta, Super) make the whole binding unusable rather than being
  // dropped. In "n;<Alt>f:n;" the part after the last semicolon is empty, and the earlier parts do
  // not stand in for it.
  const Case cases[] = {
      // Qt
      {"Ctrl+S", KeyShortcut{kS, kFlagControl}},
      {"Ctrl+Shift+S", KeyShortcut{kS, kFlagControl | kFlagShift}},
      {"Alt+Right", KeyShortcut{kRight, kFlagAlt}},
      {"F3", KeyShortcut{kF3, 0}},
      {"Ctrl+PgUp", KeyShortcut{kPageUp, kFlagControl}},
      {"Meta+Q", std::nullopt},
      {"Ctrl++", std::nullopt},
      // GTK: mnemonic; menu path; accelerator
      {"n;<Alt>f:n;<Primary>n", KeyShortcut{kN, kFlagControl}},
      {"<Primary><Shift>N", KeyShortcut{kN, kFlagControl | kFlagShift}},
      {"<Control>Return", KeyShortcut{kReturn, kFlagControl}},
      {"<Primary>comma", KeyShortcut{kComma, kFlagControl}},
      {"<Primary>Page_Up", KeyShortcut{kPageUp, kFlagControl}},
      {"n;<Alt>f:n;", std::nullopt},
      {"<Super>q", std::nullopt},
      {"<Primary", std::nullopt},
      {"", std::nullopt},
      {"Ctrl+NoSuchKey", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding);
    std::optional<KeyShortcut> got = parseKeyBinding(c.binding);
    // An assertion, since the lines below read c.expected whenever got holds a value; it ends the
    // test at the first mismatch.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->key, c.expected->key);
      EXPECT_EQ(got->flags, c.expected->flags);
    }
  }
  // An overlong key name gives nothing, like any unknown one.
  EXPECT_FALSE(parseKeyBinding("Ctrl+" + std::string(300, 'x')));
  // cmd and ctrl both mean Control.
  EXPECT_EQ(shortcutFlags(kFlagCommand | kFlagShift), kFlagControl | kFlagShift);
  EXPECT_EQ(shortcutFlags(kFlagControl), kFlagControl);
}

TEST(AccessibleInput, AKeyCombinationPressesTheElementWhoseShortcutItIs) {
  json desktop = form();
  json& kids = desktop["apps"][0]["windows"][0]["AXChildren"];
  // Becomes w0.4 with a Qt binding; the next one becomes w0.5 with a GTK binding. Both use the key
  // K, so only the modifiers tell them apart.
  kids.push_back({{"AXRole", "AXButton"},
                  {"frame", {120, 300, 100, 30}},
                  {"actions", {"AXPress"}},
                  {"AXKeyShortcut", "Ctrl+Shift+K"}});
  kids.push_back({{"AXRole", "AXButton"},
                  {"frame", {230, 300, 100, 30}},
                  {"actions", {"AXPress"}},
                  {"AXKeyShortcut", "k;<Alt>f:k;<Primary>k"}});
  Rig rig(desktop);
  auto press = [&](uint64_t flags, bool down) {
    Event e = *rig.input->createKeyboardEvent(Key::kK, down);
    e.flags = flags;
    return rig.input->postToPid(kRouted, e);
  };
  // Command counts as Control and so matches <Primary>k. The modifiers must match exactly: w0.4
  // comes earlier in the tree but also wants Shift, and must be passed over.
  EXPECT_EQ(press(kFlagCommand, true), Outcome::kOk);
  // The release repeats the outcome of its press without pressing again, which the single entry
  // below confirms.
  EXPECT_EQ(press(kFlagCommand, false), Outcome::kOk);
  EXPECT_EQ(rig.writes("perform"), std::vector<std::string>{"w0.5 AXPress"});
  EXPECT_EQ(press(kFlagControl | kFlagShift, true), Outcome::kOk);
  EXPECT_EQ(rig.writes("perform"), (std::vector<std::string>{"w0.5 AXPress", "w0.4 AXPress"}));
  // No element has alt+k: nothing is pressed, and the key's release says so too.
  EXPECT_EQ(press(kFlagAlt, true), Outcome::kNoTarget);
  EXPECT_EQ(press(kFlagAlt, false), Outcome::kNoTarget);
  EXPECT_EQ(rig.writes("perform").size(), 2u);
  EXPECT_EQ(rig.events(), 0u);
}

TEST(AccessibleInput, AClickPressesWhatLiesAtThePoint) {
  struct Case {
    const char* what;
    Mouse down, up;
    double x, y;
    std::vector<std::string> performed;
    Outcome result;
  };
  // The point 140,155 is inside both the label and the button. The right click there finds only
  // AXPress on the way up and must not settle for it in place of a menu.
  const Case cases[] = {
      {"the label inside a button presses the button",
       Mouse::kLeftDown,
       Mouse::kLeftUp,
       140,
       155,
       {"w0.1 AXPress"},
       Outcome::kOk},
      {"inside a container without a place",
       Mouse::kLeftDown,
       Mouse::kLeftUp,
       150,
       210,
       {"w0.2.0 AXPress"},
       Outcome::kOk},
      {"a right click opens the item's menu",
       Mouse::kRightDown,
       Mouse::kRightUp,
       150,
       255,
       {"w0.3 AXShowMenu"},
       Outcome::kOk},
      {"a text field has nothing to press",
       Mouse::kLeftDown,
       Mouse::kLeftUp,
       150,
       120,
       {},
       Outcome::kNoTarget},
      {"outside every window", Mouse::kLeftDown, Mouse::kLeftUp, 20, 20, {}, Outcome::kNoTarget},
      {"a right click on a button has no menu",
       Mouse::kRightDown,
       Mouse::kRightUp,
       140,
       155,
       {},
       Outcome::kNoTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(form());
    // The button's press already reports whether there is a target, so both halves of a click are
    // held to the same result.
    const Outcome down = rig.mouse(c.down, c.x, c.y);
    EXPECT_EQ(rig.writes("perform"), std::vector<std::string>{});  // pressed on release
    const Outcome up = rig.mouse(c.up, c.x, c.y);
    EXPECT_EQ(down, c.result);
    EXPECT_EQ(up, c.result);
    EXPECT_EQ(rig.writes("perform"), c.performed);
    EXPECT_EQ(rig.events(), 0u);
  }
}

TEST(AccessibleInput, APressTheApplicationRefusesIsNotConfirmed) {
  json desktop = form();
  // Child 1 is the button; "perform" maps an action to the error code the simulator answers for
  // it.
  desktop["apps"][0]["windows"][0]["AXChildren"][1]["perform"] = {{"AXPress", -25204}};
  Rig rig(desktop);
  // The press only looks up the element, so it succeeds; the application's failure can show only
  // on release, when the action is performed.
  EXPECT_EQ(rig.mouse(Mouse::kLeftDown, 140, 155), Outcome::kOk);
  EXPECT_EQ(rig.mouse(Mouse::kLeftUp, 140, 155), Outcome::kNoAnswer);
}

TEST(AccessibleInput, AnApplicationThatDoesNotSayGetsNoKeys) {
  auto log = std::make_shared<sim::Log>();
  auto platform = std::get<std::shared_ptr<Platform>>(sim::makeSimPlatform(form(), log));
  // A rule that never knows, as for an application that did not answer in time.
  AccessibleInput input(platform->events, platform->ax,
                        [](int32_t) -> std::optional<bool> { return std::nullopt; });
  Event key = *input.createKeyboardEvent(Key::kA, true);
  key.text = u"abc";
  EXPECT_EQ(input.postToPid(kOther, key), Outcome::kNoAnswer);
  // A click is queued for it as a window event.
  EXPECT_EQ(input.postToPid(kOther, *input.createMouseEvent(Mouse::kLeftDown, {5, 6})),
            Outcome::kOk);
  size_t events = 0;
  for (const json& e : log->entries()) events += e["op"] == "event";
  // The one event is the click; a key that had gone out as a window event would make it two.
  EXPECT_EQ(events, 1u);
}

TEST(AccessibleInput, OtherApplicationsGetWindowEvents) {
  Rig rig(form());
  EXPECT_EQ(rig.key(kOther, u"abc"), Outcome::kOk);
  Event click = *rig.input->createMouseEvent(Mouse::kLeftDown, {5, 6});
  click.clickCount = 1;
  rig.input->postToPid(kOther, click);
  // One event for the key and one for the click.
  EXPECT_EQ(rig.events(), 2u);
  EXPECT_TRUE(rig.writes("set").empty());
  EXPECT_TRUE(rig.writes("perform").empty());
}

}  // namespace
}  // namespace platform::linux_
