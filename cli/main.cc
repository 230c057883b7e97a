// kavio-agent: the agent on this machine's own desktop.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/agent.h"
#include "cli/mcp/server.h"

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
        STDIN_FILENO, STDOUT_FILENO);
  }
  front::replyWhenStopped();
  if (args.size() < 2) front::emit(front::fail("usage: kavio-agent <command> [json]"));
  platform::setServiceLostHandler(
      [](const char*) { front::emit(front::fail("The connection to the X display was lost.")); });
  std::shared_ptr<platform::Platform> platform = platform::makeNativePlatform();
  front::emit(front::runAgent(*platform, args));
}
