#include "search/commands.h"
namespace search {
// Not built yet: answer as unknown commands.
front::Reply uiFind(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
front::Reply uiAct(front::Context& cx) {
  return front::fail("Unknown command " + cx.command);
}
}  // namespace search
