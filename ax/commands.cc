#include "ax/commands.h"
namespace ax {
// Not built yet: answers as an unknown command.
front::Reply uiInspect(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
}  // namespace ax
