#include "front/agent.h"

#include <exception>

#include "ax/commands.h"
#include "ax/walk.h"
#include "front/app.h"
#include "input/commands.h"
#include "input/keys.h"
#include "search/commands.h"
#include "windows/commands.h"

namespace front {

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"status", status},
      {"ui_inspect", ax::uiInspect},
      {"ui_find", search::uiFind},
      {"ui_act", search::uiAct},
      {"windows", windows::windowsCommand},
      {"app_screenshot", windows::appScreenshot},
      {"bg_click", input::bgClick},
      {"bg_type", input::bgType},
      {"bg_keys", input::bgKeys},
  };
  return table;
}

Reply runAgent(platform::Platform& platform, const std::vector<std::string>& args) {
  if (args.size() < 2) return fail("usage: kavio-agent <command> [json]");
  Context cx{platform, args[1], args.size() >= 3 ? Params::decode(args[2]) : Params()};
  // The constant tables are built before dispatch, once per process.
  (void)ax::interactiveRoles();
  (void)input::keyCodes();
  for (const Command& c : commands()) {
    if (cx.command != c.name) continue;
    // Command bodies report failures as replies; this only keeps a fault (an allocation that
    // fails, a library that throws) from ending the run without its one reply.
    try {
      return c.body(cx);
    } catch (const std::exception& e) {
      return fail(std::string("Internal error: ") + e.what());
    }
  }
  return fail("Unknown command " + cx.command);
}

}  // namespace front
