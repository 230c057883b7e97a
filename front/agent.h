// Entry and dispatch: one command word and one JSON object in, one reply out.
#pragma once

#include <string>
#include <vector>

#include "front/params.h"
#include "front/reply.h"
#include "platform/platform.h"

namespace front {

// What a command body works with: the desktop's services and the run's parameters.
struct Context {
  platform::Platform& platform;
  std::string command;
  Params input;
};

using CommandBody = Reply (*)(Context&);

struct Command {
  const char* name;
  CommandBody body;
};

// The commands in dispatch order; the first exact, case-sensitive match runs.
const std::vector<Command>& commands();

// One whole run: start-up, dispatch and one command body. `args` are the process arguments,
// element 0 the program path. Returns the reply that `main` writes.
Reply runAgent(platform::Platform& platform, const std::vector<std::string>& args);

}  // namespace front
