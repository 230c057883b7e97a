// kavio-agent: the agent on this machine's own desktop.
#include <string>
#include <vector>

#include "cli/agent.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  front::replyWhenStopped();
  if (args.size() < 2) front::emit(front::fail("usage: kavio-agent <command> [json]"));
  platform::setServiceLostHandler(
      [](const char*) { front::emit(front::fail("The connection to the X display was lost.")); });
  std::shared_ptr<platform::Platform> platform = platform::makeNativePlatform();
  front::emit(front::runAgent(*platform, args));
}
