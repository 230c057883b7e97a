// Entry and dispatch: one command word and one JSON object in, one reply out. Above the commands:
// it names them all, and no command includes it.
#pragma once

#include <string>
#include <vector>

#include "front/context.h"

namespace front {

// What a command needs before its body runs; dispatch checks them in this order, and the first
// that fails ends the run with its reply.
struct Needs {
  bool accessibility = false;  // Accessibility permission
  bool app = false;            // the running application named by "app" (Context::target)
};

struct Command {
  const char* name;
  Needs needs;
  CommandBody body;
};

// The commands in dispatch order; the first exact, case-sensitive match runs.
const std::vector<Command>& commands();

// One whole run: start-up, dispatch and one command body. `args` are the process arguments,
// element 0 the program path. Returns the reply that `main` writes.
// `served` carries what a long-lived server keeps between calls (null on the command line).
Reply runAgent(platform::Platform& platform, const std::vector<std::string>& args,
               Served* served = nullptr);

}  // namespace front
