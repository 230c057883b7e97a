#include "windows/commands.h"
namespace windows {
// Not built yet: answer as unknown commands.
front::Reply windowsCommand(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
front::Reply appScreenshot(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
}  // namespace windows
