#include "input/commands.h"
namespace input {
// Not built yet: answer as unknown commands.
front::Reply bgClick(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
front::Reply bgType(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
front::Reply bgKeys(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
}  // namespace input
