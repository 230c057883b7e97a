// Why an application shows nothing to the accessibility service, told from what it is built with:
// the libraries it has loaded and the files beside its program. Nothing here asks the application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::linux_ {

struct ProcessMakeup {
  std::string program;                 // the executable's file name ("xterm")
  std::vector<std::string> libraries;  // file names of the shared objects it has mapped
  std::vector<std::string> beside;     // file names in the executable's folder, where looked at
  // Of its environment, the variables that switch accessibility off, as NAME=VALUE.
  std::vector<std::string> switchedOff;
};

// One sentence naming the toolkit and what makes it readable; empty when nothing is recognised.
std::string hintFor(const ProcessMakeup& makeup);

// The same for a running process, read from /proc within fixed bounds.
std::string unreadableHint(int32_t pid);

}  // namespace platform::linux_
