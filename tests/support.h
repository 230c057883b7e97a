// Helpers shared by the tests: run the agent in process on a simulated desktop, and run the
// binaries as processes. The builders of simulated desktops are in desktops.h, in the same
// namespace: the two are the tests' one fixture module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/agent.h"
#include "platform/sim/sim.h"

namespace testing_support {

struct SimRun {
  nlohmann::json reply;             // the reply, decoded
  std::string line;                 // the reply's exact bytes, without the newline
  std::vector<nlohmann::json> log;  // every request made of the desktop, in order
};

// Runs `command` with `params` (a JSON object, or any JSON to pass as text) on `desktop`.
SimRun runSim(const nlohmann::json& desktop, const std::string& command,
              const nlohmann::json& params = nlohmann::json::object());
// The same with the raw argument list after the program path.
SimRun runSimArgs(const nlohmann::json& desktop, const std::vector<std::string>& args);

// The process id of the Notes application of the tests' desktops.
inline constexpr int32_t kPid = 4242;

// The Notes application (pid 4242) as a desktop file lists it, without windows.
nlohmann::json notesApp();

// One window-server entry at layer 0, owned by `pid`. `number` is written as given (tests pass
// malformed ones); a null `title` or `onscreen` leaves its key out.
nlohmann::json windowEntry(nlohmann::json number, nlohmann::json title, double x, double y,
                           double w, double h, nlohmann::json onscreen = true, int32_t pid = kPid);

// A reply as the agent writes it, decoded: success with its output, or failure with its message.
inline nlohmann::json ok(const std::string& output) {
  return {{"ok", true}, {"output", output}};
}
inline nlohmann::json error(const std::string& message) {
  return {{"ok", false}, {"error", message}};
}

// Only the log entries whose "op" is `op`.
std::vector<nlohmann::json> ops(const std::vector<nlohmann::json>& log, const std::string& op);

struct ProcessResult {
  std::string out, err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
};
// Runs a program with these arguments (argv[0] included) and collects its output.
ProcessResult runProcess(const std::vector<std::string>& argv);

// Writes `content` to a new file in a fresh temporary directory and returns its path.
std::string writeTempFile(const std::string& name, const std::string& content);
// A fresh, empty temporary directory.
std::string makeTempDir();

}  // namespace testing_support
