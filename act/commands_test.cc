/*
 * Sends ui_act requests to simulated desktops written as JSON and checks the exact reply and,
 * where the number or order of requests matters, the log of what the application was asked. A case
 * holds the parameters, the expected reply and often the expected log lines; a loop adds the
 * application name, runs it and compares. Ids such as w0.5.0 are positions in the built tree, so
 * reordering a desktop's elements changes what the ids in its cases point at. The number that ends
 * a read, actions, set or perform line is the application's result: 0 for success, negative for a
 * failure whose wording the reply then has to match.
 */
#include "act/commands.h"

#include <gtest/gtest.h>

#include "desktops.h"
#include "support.h"

namespace {

using namespace testing_support;
using testing_support::ops;
using testing_support::runSim;

// A window for the press paths:
//   w0.0 Button "Plain" (AXPress)     w0.1 Button whose actions come in another order
//   w0.2 SearchField (AXConfirm)      w0.3 Cell (AXOpen)
//   w0.4 Button "Refuses" (AXPress answers -25200)
//   w0.5 Button "Outer" (AXPress) > w0.5.0 StaticText "Inner" (no actions)
//   w0.6 Group (AXConfirm) > w0.6.0 Group > w0.6.0.0 Image "Icon" (AXShowMenu, AXRaise)
//   w0.7 Button "Far" (AXPress) > 4 groups > w0.7.0.0.0.0.0 Button "Deep" (no actions)
//   w0.8 Button "Near" (AXPress) > 3 groups > w0.8.0.0.0.0 Button "Deep" (no actions)
json pressWindow() {
  // Puts the leaf under the given number of groups and hangs that chain below top. The leaf's
  // ancestor number levels + 1 is therefore top: with 3 groups the button is the fourth ancestor,
  // the last one press() tries, and with 4 it is the fifth, one too far.
  auto nest = [](json top, int levels, json leaf) {
    json inner = std::move(leaf);
    for (int i = 0; i < levels; ++i) inner = group({inner});
    top["AXChildren"] = {inner};
    return top;
  };
  // The action list is given explicitly as empty, so reading it succeeds with no names (result 0),
  // while the plain groups answer -25205. press() has to climb in both situations. The value is
  // copied into each nest call, so one definition serves both chains.
  json deep = element("AXButton", {{"AXTitle", "Deep"}, {"actions", json::array()}});
  // The place in this list is the second number of the id, so a new element belongs at the end;
  // inserted earlier, it would shift the ids that the cases below use.
  return window(
      "Press",
      {
          button("Plain"),
          button("Ordered", {{"actions", {"AXOpen", "AXConfirm", "AXPress"}}}),
          element("AXSearchField", {{"AXTitle", "Find"}, {"actions", {"AXConfirm"}}}),
          element("AXCell", {{"AXTitle", "Doc"}, {"actions", {"AXOpen"}}}),
          button("Refuses", {{"perform", {{"AXPress", -25200}}}}),
          button("Outer", {{"AXChildren", {staticText("Inner")}}}),
          element("AXGroup",
                  {{"actions", {"AXConfirm"}},
                   {"AXChildren",
                    {group({element("AXImage", {{"AXDescription", "Icon"},
                                                {"actions", {"AXShowMenu", "AXRaise"}}})})}}}),
          nest(button("Far"), 4, deep),
          nest(button("Near"), 3, deep),
      });
}

// Covers which action press() picks, how far it climbs and that it sends no more than one perform.
// Once an action has been sent its result decides the reply: w0.4 refuses AXPress and no ancestor
// is tried after it.
TEST(UiAct, Press) {
  struct Case {
    const char* name;
    json params;
    json reply;
    std::vector<std::string> requests;  // the actions and performs, in order
  };
  const std::vector<Case> cases = {
      {"press by default",
       {{"id", "w0.0"}},
       ok("press done on w0.0"),
       {"actions w0.0 0", "perform w0.0 AXPress 0"}},
      {"click is a press",
       {{"id", "w0.0"}, {"action", "Click"}},
       ok("click done on w0.0"),
       {"actions w0.0 0", "perform w0.0 AXPress 0"}},
      {"press before confirm and open",
       {{"id", "w0.1"}},
       ok("press done on w0.1"),
       {"actions w0.1 0", "perform w0.1 AXPress 0"}},
      {"confirm",
       {{"id", "w0.2"}},
       ok("press done on w0.2"),
       {"actions w0.2 0", "perform w0.2 AXConfirm 0"}},
      {"open",
       {{"id", "w0.3"}},
       ok("press done on w0.3"),
       {"actions w0.3 0", "perform w0.3 AXOpen 0"}},
      {"refused",
       {{"id", "w0.4"}},
       error("Notes refused press on w0.4 (it answered that it could not do it)."),
       {"actions w0.4 0", "perform w0.4 AXPress -25200"}},
      {"the parent is pressed, the reply names the target",
       {{"id", "w0.5.0"}},
       ok("press done on w0.5.0"),
       {"actions w0.5.0 -25205", "actions w0.5 0", "perform w0.5 AXPress 0"}},
      {"ancestors offer only press; the own names are listed",
       {{"id", "w0.6.0.0"}},
       error("That element can't be pressed (actions: AXShowMenu, AXRaise)."),
       {"actions w0.6.0.0 0", "actions w0.6.0 -25205", "actions w0.6 0", "actions w0 -25205",
        "actions app -25205"}},
      {"the fourth ancestor is the last",
       {{"id", "w0.8.0.0.0.0"}},
       ok("press done on w0.8.0.0.0.0"),
       {"actions w0.8.0.0.0.0 0", "actions w0.8.0.0.0 -25205", "actions w0.8.0.0 -25205",
        "actions w0.8.0 -25205", "actions w0.8 0", "perform w0.8 AXPress 0"}},
      {"a fifth is not looked at",
       {{"id", "w0.7.0.0.0.0.0"}},
       error("That element can't be pressed (actions: )."),
       {"actions w0.7.0.0.0.0.0 0", "actions w0.7.0.0.0.0 -25205", "actions w0.7.0.0.0 -25205",
        "actions w0.7.0.0 -25205", "actions w0.7.0 -25205"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so the application name is added to a copy.
    json params = c.params;
    params["app"] = "Notes";
    auto run = runSim(desktop(app({pressWindow()})), "ui_act", params);
    EXPECT_EQ(run.reply, c.reply);
    std::vector<std::string> acted;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. Attribute reads are dropped here, which keeps these cases independent of how
    // the id is resolved; PressRequestLog pins the complete sequence.
    for (const std::string& line : brief(run.log)) {
      if (line.rfind("actions ", 0) == 0 || line.rfind("perform ", 0) == 0) acted.push_back(line);
    }
    // Comparing the whole list also catches an extra request, such as a second perform after a
    // refusal or a look at a fifth ancestor.
    EXPECT_EQ(acted, c.requests);
  }
}

// Pins the complete order of one press that ends on the parent. The id is resolved by reading
// children along its path, then the target's AXEnabled is read before its actions. That read fails
// with -25205, and since only a value of "0" counts as disabled, the press goes on. AXParent is
// read only after the element's own actions have offered nothing.
TEST(UiAct, PressRequestLog) {
  auto run = runSim(desktop(app({pressWindow()})), "ui_act", {{"app", "Notes"}, {"id", "w0.5.0"}});
  EXPECT_EQ(run.reply, ok("press done on w0.5.0"));
  EXPECT_EQ(brief(run.log), (std::vector<std::string>{
                                "trust",
                                "workspace",
                                "app_element 4242",
                                "read app AXWindows 0",
                                "read w0 AXChildren 0",
                                "read w0.5 AXChildren 0",
                                "read w0.5.0 AXEnabled -25205",
                                "actions w0.5.0 -25205",
                                "read w0.5.0 AXParent 0",
                                "actions w0.5 0",
                                "perform w0.5 AXPress 0",
                            }));
}

TEST(UiAct, OtherActions) {
  // AXRaise answers -25200, a general refusal, so raising fails with "the window could not be
  // raised". AXScrollToVisible is named in neither list and answers -25206, which gives the other
  // kind of reason, that the action is not offered.
  json field = element("AXTextField", {{"AXTitle", "Name"},
                                       {"AXValue", "Ann"},
                                       {"actions", {"AXShowMenu"}},
                                       {"perform", {{"AXRaise", -25200}}}});
  // The two writes fail with different codes so that the reply shows which one decided. Had the
  // -25200 from the focus been reported, the reason would be that the field does not hold the new
  // value; -25205 from the value write gives "it holds no text or number that can be set".
  json stubborn = element("AXTextField", {{"AXTitle", "Locked"},
                                          {"set", {{"AXFocused", -25200}, {"AXValue", -25205}}}});
  // The value is a number, not text, so a read has to turn it into "3" instead of falling back to
  // a label.
  json numeric = element("AXSlider", {{"AXValue", 3}});
  // The description makes a wrong fallback visible: if the empty value were taken as missing, the
  // read would answer "Empty".
  json empty = element("AXTextField", {{"AXDescription", "Empty"}, {"AXValue", ""}});
  // With neither value nor label a read still succeeds, with empty text.
  json bare = element("AXGroup");
  json go = element("AXButton", {{"AXDescription", "Go"}});
  json desk = desktop(app({window("Form", {field, stubborn, numeric, empty, bare, go})}));
  struct Case {
    const char* name;
    json params;
    json reply;
    // A set line holds the path, attribute, value and result. An empty value leaves two spaces in
    // a row, as in "set w0.0 AXValue  0".
    std::vector<std::string> writes;  // the sets and performs, in order
  };
  // Action words are matched in lower case and replies repeat them that way, so "FOCUS" is
  // answered as focus. For set_value and type the focus request comes first and its result is
  // ignored: on w0.1 it fails and the value is still written. The value arrives trimmed, a number
  // arrives as its text ("12"), and a missing one is written as empty text.
  const std::vector<Case> cases = {
      {"focus",
       {{"id", "w0.0"}, {"action", "FOCUS"}},
       ok("focus done on w0.0"),
       {"set w0.0 AXFocused true 0"}},
      {"focus refused",
       {{"id", "w0.1"}, {"action", "focus"}},
       error("Notes refused focus on w0.1 (it did not take the keyboard focus)."),
       {"set w0.1 AXFocused true -25200"}},
      {"set_value trims",
       {{"id", "w0.0"}, {"action", "set_value"}, {"value", "  hi  "}},
       ok("set_value done on w0.0"),
       {"set w0.0 AXFocused true 0", "set w0.0 AXValue hi 0"}},
      {"set_value without value sets the empty text",
       {{"id", "w0.0"}, {"action", "set_value"}},
       ok("set_value done on w0.0"),
       {"set w0.0 AXFocused true 0", "set w0.0 AXValue  0"}},
      {"type sets the value too; only the value write decides",
       {{"id", "w0.1"}, {"action", "type"}, {"value", "x"}},
       error("Notes refused type on w0.1 (it holds no text or number that can be set)."),
       {"set w0.1 AXFocused true -25200", "set w0.1 AXValue x -25205"}},
      {"a refused focus does not stop the value",
       {{"id", "w0.1"}, {"action", "type"}, {"value", 12}},
       error("Notes refused type on w0.1 (it holds no text or number that can be set)."),
       {"set w0.1 AXFocused true -25200", "set w0.1 AXValue 12 -25205"}},
      {"show_menu",
       {{"id", "w0.0"}, {"action", "show_menu"}},
       ok("show_menu done on w0.0"),
       {"perform w0.0 AXShowMenu 0"}},
      {"raise refused with a negative code",
       {{"id", "w0.0"}, {"action", "Raise"}},
       error("Notes refused raise on w0.0 (the window could not be raised)."),
       {"perform w0.0 AXRaise -25200"}},
      {"scroll_to_visible unsupported",
       {{"id", "w0.0"}, {"action", "scroll_to_visible"}},
       error("Notes refused scroll_to_visible on w0.0 (it cannot be scrolled into view)."),
       {"perform w0.0 AXScrollToVisible -25206"}},
      {"read the value", {{"id", "w0.0"}, {"action", "read"}}, ok("Ann"), {}},
      {"read a number", {{"id", "w0.2"}, {"action", "read"}}, ok("3"), {}},
      {"an empty field reads empty, not as its label",
       {{"id", "w0.3"}, {"action", "read"}},
       ok(""),
       {}},
      {"an element without a value reads as its label",
       {{"id", "w0.5"}, {"action", "read"}},
       ok("Go"),
       {}},
      {"read may be empty", {{"id", "w0.4"}, {"action", "read"}}, ok(""), {}},
      {"unknown action, in lower case",
       {{"id", "w0.0"}, {"action", "Dance"}},
       error("Unknown action dance. Use press, focus, set_value, show_menu, raise, "
             "scroll_to_visible or read."),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "Notes";
    // One desk serves all the cases, and each run starts from it as written: reading w0.0 still
    // gives "Ann" although earlier cases set that field to "hi" and to empty text.
    auto run = runSim(desk, "ui_act", params);
    EXPECT_EQ(run.reply, c.reply);
    std::vector<std::string> writes;
    for (const std::string& line : brief(run.log)) {
      if (line.rfind("set ", 0) == 0 || line.rfind("perform ", 0) == 0) writes.push_back(line);
    }
    // For read and for the unknown action the expected list is empty, which shows that neither
    // writes nor performs anything.
    EXPECT_EQ(writes, c.writes);
  }
}

// Nothing happened, so the reply is a failure that says why: a disabled element is not acted on at
// all, and each way an application can fail to act is told apart.
TEST(UiAct, SaysWhyNothingHappened) {
  // Disabled is written once as false and once as 0, and both must be recognised. The buttons and
  // the cell are enabled, but each answers AXPress with a different failure, so each reaches its
  // own branch in refused(). The nested window is disabled and still takes AXRaise, because
  // needsEnabled() leaves raise out.
  json desk = desktop(app({window(
      "Form", {button("Save", {{"AXEnabled", false}}),
               element("AXTextField", {{"AXTitle", "Name"}, {"AXEnabled", 0}}),
               button("Slow", {{"perform", {{"AXPress", -25204}}}}),
               button("Gone", {{"perform", {{"AXPress", -25202}}}}),
               element("AXCell", {{"AXTitle", "b.txt"},
                                  {"actions", {"AXPress"}},
                                  {"perform", {{"AXPress", -25290}}}}),
               element("AXWindow",
                       {{"AXTitle", "Inner"}, {"AXEnabled", false}, {"actions", {"AXRaise"}}})})}));
  struct Case {
    const char* name;
    json params;
    json reply;
    std::vector<std::string> writes;  // the sets and performs, in order
  };
  // With an id the reply names the target by that id; with a label it uses the outline's
  // description, which already ends in "disabled", hence the doubled word in the second case. A
  // missing answer is worded differently from a refusal because the press may still take effect
  // later, and the log shows that it is sent once and not repeated.
  const std::vector<Case> cases = {
      {"a disabled button is not pressed",
       {{"id", "w0.0"}},
       error("w0.0 is disabled; nothing was pressed."),
       {}},
      {"by label the reply names it as the outline does",
       {{"label", "Save"}},
       error("[w0.0] Button \"Save\" disabled is disabled; nothing was pressed."),
       {}},
      {"a disabled field is neither focused nor set",
       {{"id", "w0.1"}, {"action", "set_value"}, {"value", "x"}},
       error("w0.1 is disabled; its value was not changed."),
       {}},
      {"focus",
       {{"id", "w0.1"}, {"action", "focus"}},
       error("w0.1 is disabled; it was not focused."),
       {}},
      {"no answer in time",
       {{"id", "w0.2"}},
       error("Notes did not answer press on w0.2 within 3 s; it may still happen. Check before "
             "trying again."),
       {"perform w0.2 AXPress -25204"}},
      {"gone meanwhile",
       {{"id", "w0.3"}},
       error("Element w0.3 is gone from Notes; nothing was done. Run ui_inspect again; the window "
             "has changed."),
       {"perform w0.3 AXPress -25202"}},
      {"answered yes, nothing changed",
       {{"id", "w0.4"}},
       error("Notes answered that it did press on w0.4, but nothing changed. Use bg_click at the "
             "element's place instead."),
       {"perform w0.4 AXPress -25290"}},
      {"raising does not ask whether it is enabled",
       {{"id", "w0.5"}, {"action", "raise"}},
       ok("raise done on w0.5"),
       {"perform w0.5 AXRaise 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "Notes";
    auto run = runSim(desk, "ui_act", params);
    EXPECT_EQ(run.reply, c.reply);
    std::vector<std::string> writes;
    for (const std::string& line : brief(run.log)) {
      if (line.rfind("set ", 0) == 0 || line.rfind("perform ", 0) == 0) writes.push_back(line);
    }
    // The disabled cases expect an empty list: for set_value this means that even the focus
    // request, which normally goes first, was held back.
    EXPECT_EQ(writes, c.writes);
  }
}

// A toggle whose accessible press would skip its command is pressed by a click at its centre, in
// the window that holds that point; a click after which its state reads the same is no success.
TEST(UiAct, APressThatMustBeAClick) {
  // The frame starts at (120, 90) and measures 100 by 20, so its centre is (170, 100). The answer
  // -25291 to AXPress is what sends uiAct on to clickPress(). The value 0 gives clickPress() the
  // state it must read before it may click.
  json toggle = element("AXCheckBox", {{"AXTitle", "Show Sidebar"},
                                       {"AXValue", 0},
                                       {"frame", {120, 90, 100, 20}},
                                       {"actions", {"AXPress"}},
                                       {"perform", {{"AXPress", -25291}}}});
  json desk = desktop(app({window("Doc", {toggle})}));
  // The window spans x from 100 up to 500 and y from 80 up to 380, so it holds the point (170,
  // 100) and the click has a window to go to.
  desk["windows"] = {testing_support::windowEntry(7, "Doc", 100, 80, 400, 300)};
  auto run = runSim(desk, "ui_act", {{"app", "Notes"}, {"id", "w0.0"}});
  // The toggle's value stays 0, so clickPress() uses up its reads, at most 100 with a pause of 50
  // ms after each, and returns kNoEffect. uiAct words that outcome itself; the text in refused()
  // for the same outcome would wrongly say that the application claimed success.
  EXPECT_EQ(run.reply, error("Notes shows no change after a click at the place of w0.0: the click "
                             "may not have pressed it. Check before trying again."));
  std::vector<json> events = ops(run.log, "event");
  // One button down and one button up. The check is an ASSERT because the loop below would pass
  // without testing anything if no event had been posted.
  ASSERT_EQ(events.size(), 2u);
  for (const json& e : events) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["x"], 170);
    EXPECT_EQ(e["y"], 100);
  }
  // No window holds the point: nothing is clicked, and the reply says what to do instead.
  desk["windows"] = {testing_support::windowEntry(7, "Doc", 400, 80, 400, 300)};
  // The window now begins at x = 400, to the right of 170. clickPress() finds no window number and
  // returns kPressNeedsClick, which refused() turns into the advice to use the menu item or
  // bg_click.
  run = runSim(desk, "ui_act", {{"app", "Notes"}, {"id", "w0.0"}});
  EXPECT_EQ(run.reply,
            error("Notes offers no press on w0.0 that runs its command (its accessible action only "
                  "changes how it looks), and no click could be posted at its place; nothing was "
                  "pressed. Use the menu item with the same name, or bg_click."));
  // The window is looked up before an event is created, so not even the button down may appear.
  EXPECT_TRUE(ops(run.log, "event").empty());
}

// An application that shows no window to the service gets one answer from every element command,
// whatever the id or label: not "no element matching", not "no longer exists".
TEST(UiAct, UnreadableApplication) {
  // One expected reply is shared by ui_act, ui_find and ui_inspect, so a change of wording in one
  // command alone fails here.
  const json unreadable = error(
      "Notes has no windows Kavio can read. It may be minimised, on another workspace, or not "
      "show its interface to accessibility tools.");
  // The application is running but has an empty list of windows.
  json desk = desktop(app(json::array()));
  // Id and label take separate branches in uiAct, and each asks hasReadableWindow() after its own
  // lookup has failed, so both need a case.
  for (const json& params : {json{{"id", "w0.0"}}, json{{"label", "Go"}}}) {
    SCOPED_TRACE(params.dump());
    json p = params;
    p["app"] = "Notes";
    EXPECT_EQ(runSim(desk, "ui_act", p).reply, unreadable);
  }
  EXPECT_EQ(runSim(desk, "ui_find", {{"app", "Notes"}, {"label", "Go"}}).reply, unreadable);
  EXPECT_EQ(runSim(desk, "ui_inspect", {{"app", "Notes"}}).reply, unreadable);
}

TEST(UiAct, Targeting) {
  // Shared by the positions that find nothing: past the end, not finite and beyond int64.
  const std::string notFound = "No element matching \"Save\" in Notes. Try ui_find or ui_inspect.";
  // All three elements match "Save", and their rank differs from their order in the window: 0 is
  // the button w0.2, 1 is "Save As" at w0.1 and 2 is the static text w0.0. Position 3 is therefore
  // the first one past the end.
  json desk =
      desktop(app({window("Doc", {staticText("Save"), button("Save As"), button("Save")})}));
  struct Case {
    const char* name;
    json params;
    json reply;
  };
  // A fraction is cut towards zero, so 1.7 gives 1 and -0.5 gives 0 and passes the check for
  // negatives. "first" is no number and counts as absent, hence 0. "nan" and 1e300 are numbers
  // without an integer form: the check for negatives reads them as 0 and lets them through, then
  // rankPosition() turns them into -1, which matches nothing. An id that fails is not replaced by
  // the label given with it, and a label of blanks counts as none.
  const std::vector<Case> cases = {
      {"by label: the best control",
       {{"label", "Save"}},
       ok("press done on [w0.2] Button \"Save\"")},
      {"nth 1", {{"label", "Save"}, {"nth", 1}}, ok("press done on [w0.1] Button \"Save As\"")},
      {"nth 1.7 is 1",
       {{"label", "Save"}, {"nth", 1.7}},
       ok("press done on [w0.1] Button \"Save As\"")},
      {"nth as text", {{"label", "Save"}, {"nth", "2"}, {"action", "read"}}, ok("Save")},
      {"nth that is not a number is 0",
       {{"label", "Save"}, {"nth", "first"}},
       ok("press done on [w0.2] Button \"Save\"")},
      {"nth past the end", {{"label", "Save"}, {"nth", 3}}, error(notFound)},
      {"negative nth",
       {{"label", "Save"}, {"nth", -1}},
       error("nth must be 0 or more (0 is the best match).")},
      {"nth -0.5 is 0",
       {{"label", "Save"}, {"nth", -0.5}},
       ok("press done on [w0.2] Button \"Save\"")},
      {"nth not finite", {{"label", "Save"}, {"nth", "nan"}}, error(notFound)},
      {"nth beyond int64", {{"label", "Save"}, {"nth", 1e300}}, error(notFound)},
      {"role filter", {{"label", "Save"}, {"role", "statictext"}, {"action", "read"}}, ok("Save")},
      {"id wins over label", {{"id", "w0.1"}, {"label", "Save"}}, ok("press done on w0.1")},
      {"id trimmed", {{"id", " w0.1 "}}, ok("press done on w0.1")},
      {"id that no longer exists",
       {{"id", "w0.9"}, {"label", "Save"}},
       error("Element w0.9 no longer exists. Run ui_inspect again; the window has changed.")},
      {"a bad target is reported before a bad action",
       {{"id", "w3"}, {"action", "dance"}},
       error("Element w3 no longer exists. Run ui_inspect again; the window has changed.")},
      {"neither id nor label", {{"label", "   "}}, error("Pass id (from ui_inspect) or label.")},
      {"no match",
       {{"label", "Print"}},
       error("No element matching \"Print\" in Notes. Try ui_find or ui_inspect.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "Notes";
    // The replies to label presses carry the id in brackets, so comparing the reply also shows
    // which of the three elements was chosen.
    EXPECT_EQ(runSim(desk, "ui_act", params).reply, c.reply);
  }
}

// An id is taken only as the agent writes it: one that is not is refused as such, before the
// application is asked anything, rather than followed to an element it does not name.
TEST(UiAct, MalformedIdsAreRefused) {
  // The menu bar is there for the well-formed id m.0 in the second loop.
  json desk = desktop(app({window("Doc", {button("Save"), button("Open")})}, notesMenuBar()));
  // Among these are signs, leading zeros, empty parts, a missing dot after m, a capital W, stray
  // characters and an index too large for int64. A lenient number parser would read "w+0" or "w00"
  // as w0 and act on a window the caller did not name.
  for (const char* id : {"w+0", "w00", "w01", "w0..0", "w0.-0", "w0.+1", "m.", "m0", ".w0", "w0.",
                         "w", "W0", "w0.1a", "w0 .1", "w0.9999999999999999999", "12"}) {
    SCOPED_TRACE(id);
    auto run = runSim(desk, "ui_act", {{"app", "Notes"}, {"id", id}});
    // The id is repeated as it was sent, so "W0" keeps its capital.
    EXPECT_EQ(run.reply, error(std::string("Element id ") + id +
                               " is malformed: ids are written as ui_inspect prints them (w0.3.1, "
                               "m.2)."));
    EXPECT_TRUE(ops(run.log, "perform").empty());
  }
  // The counterpart to the list above: ids of windows, of elements and of a menu item must still
  // be accepted. They are read rather than pressed, so the check does not depend on what actions
  // they offer.
  for (const char* id : {"w0", "w0.1", "m.0", "w0.0"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(runSim(desk, "ui_act", {{"app", "Notes"}, {"id", id}, {"action", "read"}})
                  .reply.value("ok", false),
              true);
  }
}

// Targeting by label walks with the time-out set, then acts on the chosen position.
TEST(UiAct, LabelTargetingRequests) {
  json desk = desktop(app({window("Doc", {button("Save")})}));
  // The label matches regardless of case. Raise suits this test because it skips the AXEnabled
  // check and does not list actions, so its perform follows directly on the walk; a press would
  // put its own reads in between.
  auto run = runSim(desk, "ui_act", {{"app", "Notes"}, {"label", "save"}, {"action", "raise"}});
  EXPECT_EQ(run.reply, error("Notes refused raise on [w0.0] Button \"Save\" (only a window can be "
                             "raised)."));
  // The time-out is set once, on the application, and not again for each element the walk visits.
  EXPECT_EQ(brief(ops(run.log, "set_timeout")), std::vector<std::string>{"set_timeout app 3.0"});
  std::vector<std::string> log = brief(run.log);
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"read app AXMenuBar 0", "perform w0.0 AXRaise -25206"}))
      << "the walk ends with the menu bar, then comes the one action";
}

}  // namespace
