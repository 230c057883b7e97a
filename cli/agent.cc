#include "cli/agent.h"

#include <exception>

#include "act/commands.h"
#include "ax/commands.h"
#include "ax/doctor.h"
#include "ax/walk.h"
#include "front/app.h"
#include "input/commands.h"
#include "input/keys.h"
#include "search/commands.h"
#include "windows/commands.h"

namespace front {

const std::vector<Command>& commands() {
  constexpr Needs kNothing{};
  constexpr Needs kApp{false, true};
  constexpr Needs kAXAndApp{true, true};
  static const std::vector<Command> table = {
      {"status", kNothing, status},
      {"ui_inspect", kAXAndApp, ax::uiInspect},
      {"ui_find", kAXAndApp, search::uiFind},
      {"ui_act", kAXAndApp, act::uiAct},
      {"windows", kApp, windows::windowsCommand},
      {"app_screenshot", kApp, windows::appScreenshot},
      {"bg_click", kAXAndApp, input::bgClick},
      {"bg_type", kAXAndApp, input::bgType},
      {"bg_keys", kAXAndApp, input::bgKeys},
      {"doctor", kNothing, ax::doctor},
  };
  return table;
}

namespace {

#ifndef KAVIO_VERSION
#define KAVIO_VERSION "0.0.0"
#endif

// Every command with its parameters, one line each, as --help prints it.
const char* const kUsage =
    "usage: kavio-agent <command> [json] (one JSON line out, exit status 0); kavio-agent mcp "
    "(a Model Context Protocol server on standard input and output); kavio-agent --version\n"
    "status {}: permissions, screen lock, front-most application\n"
    "ui_inspect {\"app\", \"max_items\"?: 250 (1..1500), \"include_menu\"?: false, "
    "\"window\"?}: the outline, with element ids\n"
    "ui_find {\"app\", \"label\", \"role\"?}: elements whose label or value holds the text\n"
    "ui_act {\"app\", \"id\" | \"label\" (+ \"role\"?, \"nth\"?), \"action\"?: press | focus | "
    "set_value | show_menu | raise | scroll_to_visible | read, \"value\"?}: act on one element\n"
    "windows {\"app\"}: the application's windows, numbered\n"
    "app_screenshot {\"app\", \"out\", \"window\"?}: one window as a PNG file\n"
    "bg_click {\"app\", \"x\", \"y\" (points from the window's top-left), \"window\"?, "
    "\"button\"?: left | right, \"double\"?: false}: a click without moving the pointer\n"
    "bg_type {\"app\", \"text\"}: typing into the focused field, at most 5000 characters\n"
    "bg_keys {\"app\", \"keys\"}: a key or combination (return, cmd+s, ctrl+shift+t)\n"
    "doctor {}: whether this desktop is ready, and what makes each application readable";

// The command's needs, then its body.
Reply run(const Command& c, Context& cx) {
  if (c.needs.accessibility) {
    if (std::optional<Reply> denied = requireAX(cx)) return std::move(*denied);
  }
  if (c.needs.app) {
    // Told apart from a missing "app": the caller's text never reached the command.
    if (cx.input.undecodable()) {
      return fail(
          "The parameters (argument 2) are not valid JSON; pass one JSON object, e.g. "
          "{\"app\":\"Notes\"}.");
    }
    OrReply<platform::RunningApp> app = requireApp(cx);
    if (!app) return app.reply();
    cx.target = std::move(*app);
    if (cx.served) {
      cx.served->pid = cx.target->processIdentifier;
      cx.served->appName = displayName(*cx.target);
    }
  }
  Reply reply = c.body(cx);
  if (cx.platform.ax && cx.platform.ax->pastDeadline()) {
    // Whatever the body made of a walk cut short is not the application's whole answer.
    return fail((cx.target ? displayName(*cx.target, "The app") : std::string("The app")) +
                " answers too slowly: the run stopped asking at its " +
                std::to_string(platform::kRunDeadlineSeconds) +
                "-second limit, before it was done. Check the app's state before trying again.");
  }
  return reply;
}

}  // namespace

Reply runAgent(platform::Platform& platform, const std::vector<std::string>& args, Served* served) {
  if (args.size() < 2) return fail("usage: kavio-agent <command> [json]");
  Context cx{platform, args[1], args.size() >= 3 ? Params::decode(args[2]) : Params()};
  cx.served = served;
  // The constant tables are built before dispatch, once per process.
  (void)ax::interactiveRoles();
  (void)input::keysByName();
  // What every command-line tool answers, in this one's envelope.
  if (cx.command == "--version") return succeed(std::string("kavio-agent ") + KAVIO_VERSION);
  if (cx.command == "--help" || cx.command == "-h" || cx.command == "help") return succeed(kUsage);
  for (const Command& c : commands()) {
    if (cx.command != c.name) continue;
    // Command bodies report failures as replies; this only keeps a fault (an allocation that
    // fails, a library that throws) from ending the run without its one reply.
    try {
      return run(c, cx);
    } catch (const std::exception& e) {
      return fail(std::string("Internal error: ") + e.what());
    }
  }
  return fail("Unknown command " + cx.command);
}

}  // namespace front
