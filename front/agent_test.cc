#include "front/agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace front {
namespace {

using nlohmann::json;
using testing_support::runSim;
using testing_support::runSimArgs;
using testing_support::SimRun;

const char kAXMessage[] =
    "Accessibility access is required. Allow Kavio in System Settings > Privacy & Security > "
    "Accessibility.";
const char kMissingApp[] = "app is required (the app's name, e.g. \"Safari\")";

// Notes is running; Accessibility is granted unless `trusted` is false.
json notesDesktop(bool trusted = true) {
  return {{"accessibility", trusted},
          {"screen_recording", false},
          {"session", {{"CGSSessionScreenIsLocked", 1}}},
          {"frontmost", 0},
          {"apps", {{{"name", "Notes"}, {"pid", 4242}}}}};
}

const json kNotesStatus = {{"ok", true},
                           {"accessibility", true},
                           {"screen_recording", false},
                           {"locked", true},
                           {"frontmost", "Notes"}};

TEST(DispatchTest, NoCommandWordGetsTheUsageReplyAndTouchesNothing) {
  SimRun run = runSimArgs(notesDesktop(), {});
  EXPECT_EQ(run.line, R"({"ok":false,"error":"usage: kavio-agent <command> [json]"})");
  EXPECT_TRUE(run.log.empty());
}

TEST(DispatchTest, EachCommandWordReachesItsOwnBody) {
  // Without Accessibility and without "app" every body stops at its first precondition, which
  // tells the bodies apart: status answers, the Accessibility commands refuse, and the window
  // commands go on to ask for the app.
  struct Case {
    std::string command;
    json reply;
    std::vector<json> log;
  };
  const json axRefusal = {{"ok", false}, {"error", kAXMessage}};
  const json noApp = {{"ok", false}, {"error", kMissingApp}};
  const std::vector<json> trustOnly = {{{"op", "trust"}}};
  json deniedStatus = kNotesStatus;
  deniedStatus["accessibility"] = false;
  const std::vector<Case> cases = {
      {"status",
       deniedStatus,
       {{{"op", "trust"}},
        {{"op", "screen_capture_access"}},
        {{"op", "session"}},
        {{"op", "frontmost"}}}},
      {"ui_inspect", axRefusal, trustOnly},
      {"ui_find", axRefusal, trustOnly},
      {"ui_act", axRefusal, trustOnly},
      {"windows", noApp, {}},
      {"app_screenshot", noApp, {}},
      {"bg_click", axRefusal, trustOnly},
      {"bg_type", axRefusal, trustOnly},
      {"bg_keys", axRefusal, trustOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SimRun run = runSim(notesDesktop(/*trusted=*/false), c.command);
    EXPECT_EQ(run.reply, c.reply);
    EXPECT_EQ(run.log, c.log);
  }
}

TEST(DispatchTest, OnlyExactWordsMatch) {
  const std::vector<std::string> words = {
      "STATUS",   "Status",   " status",  "status ",     "status\n",
      "status\t", "stat",     "statuses", "ui-find",     "uiFind",
      "bg_keys2", "windows:", "",         "st\u00e4tus", "\u30b9\u30c6\u30fc\u30bf\u30b9",
  };
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    SimRun run = runSim(notesDesktop(), word, {{"app", "Notes"}});
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", "Unknown command " + word}}));
    EXPECT_TRUE(run.log.empty());
  }
  SimRun empty = runSim(notesDesktop(), "");
  EXPECT_EQ(empty.line, R"({"ok":false,"error":"Unknown command "})");
}

TEST(DispatchTest, CommandWordThatIsNotUtf8GetsTheEncodeFailure) {
  for (const std::string& word :
       {std::string("st\xff"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {
    SCOPED_TRACE(word.size());
    SimRun run = runSimArgs(notesDesktop(), {word});
    EXPECT_EQ(run.line, R"({"ok":false,"error":"encode"})");
    EXPECT_TRUE(run.log.empty());
  }
}

TEST(DispatchTest, ArgumentTwoIsReadOnceAndNeverAnErrorByItself) {
  // status ignores its parameters whatever they are, and whatever follows them.
  const std::vector<std::vector<std::string>> statusArgs = {
      {"status"},
      {"status", "{}"},
      {"status", "not json"},
      {"status", "[1,2]"},
      {"status", "{}", "extra", "{\"app\":1}"},
      {"status", "{\"app\":\"Notes\"}"},
  };
  for (const auto& args : statusArgs) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "absent");
    EXPECT_EQ(runSimArgs(notesDesktop(), args).reply, kNotesStatus);
  }
  // An unusable argument 2 leaves the parameters empty; the command then reports what it misses.
  const std::vector<std::string> unusable = {"",  "{",         "[{\"app\":\"Notes\"}]",
                                             "5", "\"Notes\"", "{\"app\":\"Notes\"} x"};
  for (const std::string& argument : unusable) {
    SCOPED_TRACE(argument);
    SimRun run = runSimArgs(notesDesktop(), {"windows", argument});
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", kMissingApp}}));
  }
  // Only argument 2 counts: a later object is ignored.
  SimRun later = runSimArgs(notesDesktop(), {"windows", "{}", R"({"app":"Notes"})"});
  EXPECT_EQ(later.reply, json({{"ok", false}, {"error", kMissingApp}}));
}

}  // namespace
}  // namespace front
