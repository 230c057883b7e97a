#include "search/commands.h"

#include <gtest/gtest.h>

#include "desktops.h"
#include "support.h"

namespace {

using namespace testing_support;
using testing_support::ops;
using testing_support::runSim;

TEST(UiFind, Replies) {
  json saves = window("Doc", {button("Save As"), button("Save")});
  json unnamed = app({saves});
  unnamed["name"] = nullptr;
  struct Case {
    const char* name;
    json desk;
    json params;
    json reply;
  };
  const std::vector<Case> cases = {
      {"walk order, not score order",
       desktop(app({saves})),
       {{"label", "save"}},
       ok("[w0.0] Button \"Save As\"\n[w0.1] Button \"Save\"")},
      {"label and value matches of the notes window",
       notesDesktop(),
       {{"label", "  note\n"}},
       ok("[w0.0.0] Button \"New Note\" @110,90 80x28\n[w0.1.0] TextArea \"Note body\" "
          "value=\"Milk, eggs, bread\" @110,130 620x400")},
      {"menu bar after every window",
       desktop(app({window("Edit", json::array())}, notesMenuBar())),
       {{"label", "edit"}},
       ok("[w0] Window \"Edit\"\n[m.1] MenuBarItem \"Edit\"")},
      {"role filter",
       notesDesktop(),
       {{"label", "note"}, {"role", "Button"}},
       ok("[w0.0.0] Button \"New Note\" @110,90 80x28")},
      {"role that rejects every node",
       notesDesktop(),
       {{"label", "note"}, {"role", "slider"}},
       ok("No element matching \"note\" in Notes.")},
      {"nothing readable is not \"no match\"",
       desktop(app({{"error", -25204}})),
       {{"label", "x"}},
       error("Notes has no windows Kavio can read. It may be minimised, on another workspace, or "
             "not show its interface to accessibility tools.")},
      {"unnamed application",
       desktop(unnamed),
       {{"label", "zzz"}},
       ok("No element matching \"zzz\" in .")},
      {"label missing", notesDesktop(), json::object(), error("label is required")},
      {"label blank", notesDesktop(), {{"label", " \t "}}, error("label is required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["app"] = "com.example.notes";
    EXPECT_EQ(runSim(c.desk, "ui_find", params).reply, c.reply);
  }
}

TEST(UiFind, ApplicationCheckedBeforeLabel) {
  EXPECT_EQ(runSim(notesDesktop(), "ui_find", {{"app", "Mail"}}).reply,
            error("Mail is not running. Open it first."));
}

TEST(UiFind, FortyLinesAtMost) {
  json w = manyButtons(45);
  std::string out = runSim(desktop(app({w})), "ui_find", {{"app", "Notes"}, {"label", "b"}})
                        .reply.value("output", "");
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) expected += '\n';
    expected += "[w0." + std::to_string(i) + "] Button \"B" + std::to_string(i) + "\"";
  }
  EXPECT_EQ(out, expected);
}

TEST(UiFind, RequestLog) {
  auto run = runSim(desktop(app({window("W", {button("OK")})}, element("AXMenuBar"))), "ui_find",
                    {{"app", "Notes"}, {"label", "ok"}});
  EXPECT_EQ(run.reply, ok("[w0.0] Button \"OK\""));
  // The window's walk, then the menu bar's.
  std::vector<std::string> expected = oneButtonWalk();
  expected.insert(expected.end(), {
                                      "read app AXMenuBar 0",
                                      "read m AXRole 0",
                                      "read m AXTitle -25205",
                                      "read m AXDescription -25205",
                                      "read m AXPlaceholderValue -25205",
                                      "read m AXHelp -25205",
                                      "read m AXChildren -25205",
                                      "read m AXSubrole -25205",
                                      "read m AXChildren -25205",
                                  });
  EXPECT_EQ(brief(run.log), expected);
}

// The examples the README shows, on the fixture desktop it names, through the real binary.
TEST(NotesFixture, ReadmeExamples) {
  const std::string desk = std::string(KAVIO_SOURCE_DIR) + "/tests/fixtures/notes.json";
  struct Case {
    const char* command;
    const char* params;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"ui_inspect", R"({"app":"Notes"})",
       R"({"ok":true,"output":"Notes UI (ids are for ui_act; positions are screen points):\n)"
       R"([w0] Window \"Shopping\" @100,80 640x480\n)"
       R"(    [w0.0.0] Button \"New Note\" @110,90 80x28\n)"
       R"(    [w0.0.1] Button \"Delete\" @200,90 60x28\n)"
       R"(    [w0.0.2] SearchField \"Search\" @560,90 170x28\n)"
       R"(    [w0.1.0] TextArea \"Note body\" value=\"Milk, eggs, bread\" @110,130 620x400\n)"
       R"(  [w0.2] StaticText value=\"2 notes\" @110,535 60x16"})"},
      {"ui_find", R"({"app":"Notes","label":"note"})",
       R"({"ok":true,"output":"[w0.0.0] Button \"New Note\" @110,90 80x28\n)"
       R"([w0.1.0] TextArea \"Note body\" value=\"Milk, eggs, bread\" @110,130 620x400"})"},
      {"ui_act", R"({"app":"Notes","id":"w0.0.0"})",
       R"({"ok":true,"output":"press done on w0.0.0"})"},
      {"ui_act", R"({"app":"Notes","label":"search","action":"set_value","value":"eggs"})",
       R"({"ok":true,"output":"set_value done on [w0.0.2] SearchField \"Search\" @560,90 170x28"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    testing_support::ProcessResult r =
        testing_support::runProcess({KAVIO_AGENT_SIM, desk, c.command, c.params});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.line + "\n");
  }
}

}  // namespace
