// The two binaries as a controlling program sees them: exactly one line on standard output,
// nothing on standard error, exit status 0, whatever the request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.h"

namespace {

using nlohmann::json;
using testing_support::ProcessResult;
using testing_support::runProcess;

const char kUsage[] = R"({"ok":false,"error":"usage: kavio-agent <command> [json]"})"
                      "\n";
const char kMissingApp[] =
    R"x({"ok":false,"error":"app is required (the app's name, e.g. \"Mousepad\")"})x"
    "\n";

// Checks the envelope of every run and returns the reply line without its newline.
std::string replyLine(const ProcessResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "not exactly one line: " << r.out;
  return r.out.substr(0, r.out.find('\n'));
}

// A desktop file: Notes in front, screen locked, Accessibility as given.
std::string desktopFile(bool trusted) {
  json desktop = {{"accessibility", trusted},
                  {"screen_recording", false},
                  {"session", {{"CGSSessionScreenIsLocked", 1}}},
                  {"frontmost", 0},
                  {"apps", {{{"name", "Notes"}, {"pid", 4242}}}}};
  return testing_support::writeTempFile("desktop.json", desktop.dump());
}

TEST(ProcessTest, RepliesAreExactLines) {
  const std::string trusted = desktopFile(true);
  const std::string denied = desktopFile(false);
  struct Case {
    std::vector<std::string> argv;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{KAVIO_AGENT}, kUsage},
      {{KAVIO_AGENT_SIM, trusted}, kUsage},
      {{KAVIO_AGENT, "STATUS"}, "{\"ok\":false,\"error\":\"Unknown command STATUS\"}\n"},
      {{KAVIO_AGENT, ""}, "{\"ok\":false,\"error\":\"Unknown command \"}\n"},
      {{KAVIO_AGENT, "say \"hi\"\\"},
       R"({"ok":false,"error":"Unknown command say \"hi\"\\"})"
       "\n"},
      {{KAVIO_AGENT, "st\xff"}, "{\"ok\":false,\"error\":\"encode\"}\n"},
      {{KAVIO_AGENT, "windows", "not json"},
       "{\"ok\":false,\"error\":\"The parameters (argument 2) are not valid JSON; pass one JSON "
       "object, e.g. {\\\"app\\\":\\\"Notes\\\"}.\"}\n"},
      {{KAVIO_AGENT, "windows", "[{\"app\":\"Notes\"}]"}, kMissingApp},
      {{KAVIO_AGENT_SIM, trusted, "status", "not json", "more"},
       "{\"ok\":true,\"accessibility\":true,\"screen_recording\":false,\"locked\":true,"
       "\"frontmost\":\"Notes\"}\n"},
      {{KAVIO_AGENT_SIM, denied, "status"},
       "{\"ok\":true,\"accessibility\":false,\"screen_recording\":false,\"locked\":true,"
       "\"frontmost\":\"Notes\"}\n"},
      {{KAVIO_AGENT_SIM, trusted, "windows"}, kMissingApp},
      {{KAVIO_AGENT_SIM, trusted, "windows", "{\"app\":\"  TextEdit \\n\"}"},
       "{\"ok\":false,\"error\":\"TextEdit is not running. Open it first.\"}\n"},
      {{KAVIO_AGENT_SIM, denied, "ui_find", "{}"},
       "{\"ok\":false,\"error\":\"Accessibility is not available: the desktop's accessibility "
       "bus (AT-SPI) cannot be reached. Run inside the desktop session, with at-spi2-core "
       "installed.\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.argv).dump(-1, ' ', false, json::error_handler_t::replace));
    ProcessResult r = runProcess(c.argv);
    replyLine(r);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ProcessTest, NativeStatusHasTheStatusShape) {
  // What it reports depends on the machine; its shape does not.
  std::string line = replyLine(runProcess({KAVIO_AGENT, "status"}));
  json reply = json::parse(line, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(reply.is_object()) << line;
  EXPECT_EQ(reply.size(), 5u) << line;
  EXPECT_EQ(reply["ok"], true);
  for (const char* key : {"accessibility", "screen_recording", "locked"}) {
    EXPECT_TRUE(reply[key].is_boolean()) << key;
  }
  EXPECT_TRUE(reply["frontmost"].is_string());
}

// Runs a program whose standard output is a pipe nobody reads any more; the exit status, or -1
// when a signal ended it.
int statusWithClosedOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    dup2(fds[1], 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  close(fds[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(ProcessTest, AReaderThatWentAwayDoesNotChangeTheExitStatus) {
  const std::string desktop = desktopFile(true);
  EXPECT_EQ(statusWithClosedOutput({KAVIO_AGENT, "STATUS"}), 0);
  EXPECT_EQ(statusWithClosedOutput({KAVIO_AGENT_SIM, desktop, "status"}), 0);
}

}  // namespace

namespace {

TEST(ProcessTest, VersionAndHelpAnswerInTheEnvelope) {
  for (const char* word : {"--version", "--help", "-h", "help"}) {
    SCOPED_TRACE(word);
    json reply = json::parse(replyLine(runProcess({KAVIO_AGENT, word})));
    ASSERT_EQ(reply["ok"], true) << reply;
    const std::string out = reply["output"];
    if (std::string(word) == "--version") {
      EXPECT_TRUE(std::regex_match(out, std::regex(R"(kavio-agent \d+\.\d+\.\d+)"))) << out;
      continue;
    }
    // Every command on a line of its own, with its parameters.
    for (const char* command :
         {"status {", "ui_inspect {", "ui_find {", "ui_act {", "windows {", "app_screenshot {",
          "bg_click {", "bg_type {", "bg_keys {", "doctor {"}) {
      EXPECT_NE(out.find(std::string("\n") + command), std::string::npos) << command;
    }
  }
  // Any other word that is not a command stays unknown.
  EXPECT_EQ(replyLine(runProcess({KAVIO_AGENT, "--verbose"})),
            R"({"ok":false,"error":"Unknown command --verbose"})");
}

}  // namespace
