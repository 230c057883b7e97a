/*
 * Runs ui_inspect against simulated desktops and compares what comes back, mostly as exact text. A
 * test builds a desktop as JSON, passes it to runSim with the request parameters, then checks the
 * outline through outputOf or the entire error reply. The expected text is pieced together from
 * the shared header, the truncation line and the error for an application without windows. Tests
 * with several inputs loop over them under SCOPED_TRACE, so a failure tells which input caused it.
 */
#include <gtest/gtest.h>

#include "desktops.h"
#include "support.h"

namespace {

using namespace testing_support;
using testing_support::runSim;

const std::string kHeader = "Notes UI (ids are for ui_act; positions are screen points):\n";
const std::string kNoWindows =
    "Notes has no windows Kavio can read. It may be minimised, on another workspace, or not show "
    "its interface to accessibility tools.";

// A failed run is reported with its raw line but does not stop the test: the caller then gets an
// empty string, and its own comparison fails as well.
std::string outputOf(const testing_support::SimRun& run) {
  EXPECT_TRUE(run.reply.value("ok", false)) << run.line;
  return run.reply.value("output", "");
}

// Counts line breaks plus one, so the text must not end in a line break, and an empty string still
// counts as one line.
size_t lineCount(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1;
}

// The leading line break belongs to this text, so cutting it off the end of an outline leaves node
// lines that lineCount can count directly.
std::string truncation(int n) {
  return "\n\u2026truncated at " + std::to_string(n) + " items; pass window or a smaller area.";
}

// The ids jump from w0 to w0.0.0 because the element at w0.0 does not become a Node, yet its
// position still counts. Indentation follows tree depth, not the nearest line shown: w0.0.0 is at
// depth 2 and gets four spaces. Elements without a frame are printed without a position.
TEST(UiInspect, OutlineOfTheNotesWindow) {
  auto run = runSim(notesDesktop(), "ui_inspect", {{"app", "notes"}, {"include_menu", true}});
  EXPECT_EQ(outputOf(run), kHeader +
                               "[w0] Window \"Shopping\" @100,80 640x480\n"
                               "    [w0.0.0] Button \"New Note\" @110,90 80x28\n"
                               "    [w0.0.1] Button \"Delete\" @200,90 60x28\n"
                               "    [w0.0.2] SearchField \"Search\" @560,90 170x28\n"
                               "    [w0.1.0] TextArea \"Note body\" value=\"Milk, eggs, bread\" "
                               "@110,130 620x400\n"
                               "  [w0.2] StaticText value=\"2 notes\" @110,535 60x16\n"
                               "  [m.0] MenuBarItem \"File\"\n"
                               "  [m.1] MenuBarItem \"Edit\"");
}

// A control that takes no input now says so; an enabled one, or one whose state is unknown, says
// nothing.
TEST(UiInspect, DisabledControlsAreMarked) {
  // Save is marked because its AXEnabled reads as "0". Close has no such attribute and stays
  // unmarked, and so does the static text, since the walk reads the enabled state of interactive
  // roles only.
  json win = window("Tiny", {button("Save", {{"AXEnabled", false}}),
                             button("Open", {{"AXEnabled", true}}), button("Close"),
                             element("AXStaticText", {{"AXValue", "Note"}, {"AXEnabled", false}})});
  auto run = runSim(desktop(app({win})), "ui_inspect", {{"app", "Notes"}});
  EXPECT_EQ(outputOf(run), kHeader +
                               "[w0] Window \"Tiny\"\n  [w0.0] Button \"Save\" disabled\n"
                               "  [w0.1] Button \"Open\"\n  [w0.2] Button \"Close\"\n"
                               "  [w0.3] StaticText value=\"Note\"");
}

TEST(UiInspect, RequestLog) {
  auto run =
      runSim(desktop(app({window("Tiny", {button("OK")})})), "ui_inspect", {{"app", "Notes"}});
  EXPECT_EQ(outputOf(run), kHeader + "[w0] Window \"Tiny\"\n  [w0.0] Button \"OK\"");
  // Pins the requests as well as the text, so an extra read of the application fails here even
  // when the outline is unchanged.
  EXPECT_EQ(brief(run.log), oneButtonWalk());
}

// The cap, the truncation line and how "max_items" is read.
TEST(UiInspect, NodeCap) {
  struct Case {
    const char* name;
    int buttons;  // the window itself is one more Node
    json maxItems;
    size_t nodeLines;
    std::string tail;  // the truncation line, if any
  };
  // The window takes one place under the cap: 4 buttons make 5 Nodes, which meets a cap of 5 and
  // prints the truncation line although nothing was dropped. The cases with 300 buttons have 301
  // possible Nodes, so falling back to the default shows up as exactly 250.
  const std::vector<Case> cases = {
      {"default cap", 300, nullptr, 250, truncation(250)},
      {"under the default cap", 10, nullptr, 11, ""},
      {"exactly the cap still says truncated", 4, 5, 5, truncation(5)},
      {"fraction truncated", 10, 2.9, 2, truncation(2)},
      {"number as text", 10, "3", 3, truncation(3)},
      {"cap of 1500 at most", 1600, 100000, 1500, truncation(1500)},
      {"not a number reads as absent", 10, "many", 11, ""},
      {"not finite reads as absent", 300, "inf", 250, truncation(250)},
      {"beyond int64 reads as absent", 300, 1e300, 250, truncation(250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = {{"app", "Notes"}};
    // A null in the table means the key is left out of the request, not sent as null.
    if (!c.maxItems.is_null()) params["max_items"] = c.maxItems;
    std::string out =
        outputOf(runSim(desktop(app({manyButtons(c.buttons)})), "ui_inspect", params));
    // An assertion rather than an expectation, because substr below throws if the output is
    // shorter than the header.
    ASSERT_EQ(out.rfind(kHeader, 0), 0u);
    std::string body = out.substr(kHeader.size());
    // Both sizes are unsigned, so without this check a body shorter than the tail would wrap the
    // subtraction to a huge offset.
    ASSERT_GE(body.size(), c.tail.size());
    EXPECT_EQ(body.substr(body.size() - c.tail.size()), c.tail);
    // With an empty tail the comparison above passes for any body. This count is what catches an
    // unwanted truncation line, which would make 12 lines out of 11.
    EXPECT_EQ(lineCount(body.substr(0, body.size() - c.tail.size())), c.nodeLines);
  }
}

TEST(UiInspect, BudgetSpentBeforeTheCapIsNotTruncation) {
  // A cap of 5 allows 30 examined elements. The window uses one and 29 of the groups use the rest,
  // so the button is never visited. Only one Node was made, which is below the cap, hence no
  // truncation line.
  json plain = json::array();
  for (int i = 0; i < 30; ++i) plain.push_back(element("AXGroup"));
  plain.push_back(button("Never reached"));
  auto run = runSim(desktop(app({window("W", plain)})), "ui_inspect",
                    {{"app", "Notes"}, {"max_items", 5}});
  EXPECT_EQ(outputOf(run), kHeader + "[w0] Window \"W\"");
}

TEST(UiInspect, ACapBelowOneIsRefusedByName) {
  const std::string refused = "max_items must be at least 1 (at most 1500).";
  // Fractions are cut before the check, so 0.5 becomes 0 and is refused, and text is read as a
  // number here too.
  for (json cap : {json(0), json(-5), json(0.5), json("-1")}) {
    SCOPED_TRACE(cap.dump());
    auto run =
        runSim(desktop(app({notesWindow()})), "ui_inspect", {{"app", "Notes"}, {"max_items", cap}});
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", refused}}));
  }
}

TEST(UiInspect, NothingToShow) {
  struct Case {
    const char* name;
    json app;
    json params;
    std::string error;
  };
  json named = app({notesWindow()});
  // Without a name the message falls back to "The app". The request below therefore uses the
  // identifier, which finds both the named and the unnamed application.
  json unnamed = named;
  unnamed["name"] = nullptr;
  const std::vector<Case> cases = {
      {"no such window", named, {{"window", 7}}, kNoWindows},
      {"no windows", app(json::array()), json::object(), kNoWindows},
      {"unnamed application",
       unnamed,
       {{"window", 7}},
       "The app has no windows Kavio can read. It may be minimised, on another workspace, or not "
       "show its interface to accessibility tools."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "com.example.notes";
    auto run = runSim(desktop(c.app), "ui_inspect", params);
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", c.error}}));
  }
}

TEST(UiInspect, WindowChoice) {
  json three =
      app({window("A", {button("a")}), window("B", {button("b")}), window("C", {button("c")})},
          notesMenuBar());
  struct Case {
    const char* name;
    json params;
    std::string body;
  };
  // The number in an id is the window's position in the full list, so choosing window 1 still
  // prints w1, not w0. The menu bar items appear only in the case that asks for them.
  const std::vector<Case> cases = {
      {"second window", {{"window", 1}}, "[w1] Window \"B\"\n  [w1.0] Button \"b\""},
      {"fraction truncated", {{"window", 2.7}}, "[w2] Window \"C\"\n  [w2.0] Button \"c\""},
      {"with the menu bar after it",
       {{"window", "1"}, {"include_menu", 1}},
       "[w1] Window \"B\"\n  [w1.0] Button \"b\"\n  [m.0] MenuBarItem \"File\"\n"
       "  [m.1] MenuBarItem \"Edit\""},
      {"not finite reads as every window",
       {{"window", "-inf"}},
       "[w0] Window \"A\"\n  [w0.0] Button \"a\"\n[w1] Window \"B\"\n  [w1.0] Button \"b\"\n"
       "[w2] Window \"C\"\n  [w2.0] Button \"c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "Notes";
    EXPECT_EQ(outputOf(runSim(desktop(three), "ui_inspect", params)), kHeader + c.body);
  }
}

TEST(UiInspect, IndentStopsAtDepthTwelve) {
  // The button sits at depth 15, which would take 30 spaces at two per level. The indent stops at
  // 24, while the id keeps all its levels.
  std::string out =
      outputOf(runSim(desktop(app({deepTree(15, 1)})), "ui_inspect", {{"app", "Notes"}}));
  EXPECT_EQ(out, kHeader + "[w0] Window \"Deep\"\n" + std::string(24, ' ') +
                     "[w0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0] Button");
}

TEST(UiInspect, UnnamedApplicationAndLineBreaksInLabels) {
  // The line break in the title must come out as a backslash and an n, because the outline gives
  // each Node one line. With no name the header simply starts with a space, unlike the error text,
  // which says "The app".
  json a = app({window("Two\nlines", json::array())});
  a["name"] = nullptr;
  auto run = runSim(desktop(a), "ui_inspect", {{"app", "com.example.notes"}});
  EXPECT_EQ(outputOf(run),
            " UI (ids are for ui_act; positions are screen points):\n[w0] Window \"Two\\nlines\"");
}

}  // namespace
