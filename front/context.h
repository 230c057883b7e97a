// What a command body works with. Below the commands: every command folder includes it, and it
// includes nothing of theirs.
#pragma once

#include <optional>
#include <string>

#include "front/params.h"
#include "front/reply.h"
#include "platform/platform.h"

namespace front {

struct Context {
  platform::Platform& platform;
  std::string command;
  Params input;
  // The target application, found by dispatch before the body of a command that needs one runs.
  std::optional<platform::RunningApp> target = std::nullopt;

  const platform::RunningApp& app() const { return *target; }
};

using CommandBody = Reply (*)(Context&);

}  // namespace front
