// kavio-agent: the agent on this machine's own desktop.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "cli/agent.h"
#include "cli/mcp/server.h"

namespace {

bool isSet(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// Hosts start servers with an environment of their own, often without the desktop session's: what
// is missing of it is said on every failure, where the model and the user see it.
std::string environmentNote() {
  std::vector<std::string> missing;
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"))
    missing.emplace_back("DISPLAY or WAYLAND_DISPLAY");
  struct stat st;
  const std::string runtimeBus =
      isSet("XDG_RUNTIME_DIR") ? std::string(getenv("XDG_RUNTIME_DIR")) + "/bus" : "";
  if (!isSet("DBUS_SESSION_BUS_ADDRESS") &&
      (runtimeBus.empty() || stat(runtimeBus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))) {
    missing.emplace_back("DBUS_SESSION_BUS_ADDRESS");
  }
  if (missing.empty()) return {};
  std::string list = missing[0];
  if (missing.size() > 1) list += ", and without " + missing[1];
  return "This server was started without " + list + ": set " +
         (missing.size() > 1 ? "them" : "it") +
         " to the desktop session's values in the host's configuration of the server.";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // A server: standard output is its protocol, so no run's reply line is ever written there.
  if (args.size() == 2 && args[1] == "mcp") {
    return mcp::serve(
        [] {
          // In the worker, which runs one call after another.
          platform::setServiceLostHandler(mcp::serviceLostInWorker);
          platform::keepAcrossCommands(true);
          return platform::makeNativePlatform();
        },
        STDIN_FILENO, STDOUT_FILENO, environmentNote());
  }
  front::replyWhenStopped();
  if (args.size() < 2) front::emit(front::fail("usage: kavio-agent <command> [json]"));
  platform::setServiceLostHandler(
      [](const char*) { front::emit(front::fail("The connection to the X display was lost.")); });
  std::shared_ptr<platform::Platform> platform = platform::makeNativePlatform();
  front::emit(front::runAgent(*platform, args));
}
