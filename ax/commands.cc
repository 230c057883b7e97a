#include "ax/commands.h"

#include <algorithm>

#include "ax/describe.h"
#include "ax/element.h"
#include "ax/walk.h"
#include "front/app.h"

namespace ax {

namespace {

constexpr int64_t kDefaultItems = 250;
constexpr int64_t kMaxItems = 1500;
// Deeper Nodes stop moving right, so a deep tree stays readable.
constexpr int64_t kMaxIndent = 12;

}  // namespace

front::Reply unreadable(platform::Accessibility& ax, const platform::RunningApp& app) {
  std::string message = front::displayName(app, "The app") +
                        " has no windows Kavio can read. It may be minimised, on another "
                        "workspace, or not show its interface to accessibility tools.";
  const std::string hint = ax.unreadableHint(app.processIdentifier);
  if (!hint.empty()) message += " " + hint;
  return front::fail(std::move(message));
}

bool hasReadableWindow(platform::Accessibility& ax, const platform::RunningApp& app) {
  platform::ElementRef appEl = ax.createApplication(app.processIdentifier);
  ax.setMessagingTimeout(appEl, kMessagingTimeoutSeconds);
  return !windows(ax, appEl).empty();
}

void noteListed(front::Context& cx, const Node& node) {
  if (!cx.served) return;
  cx.served->listed.push_back({node.id,
                               {cx.app().processIdentifier, node.role,
                                front::listedLabel(node.label), cx.served->appName}});
}

front::Reply uiInspect(front::Context& cx) {
  const platform::RunningApp& app = cx.app();

  // A number that is not finite or does not fit an integer reads as if it were absent.
  if (front::toInteger(cx.input.num("max_items")).value_or(kDefaultItems) < 1) {
    return front::fail("max_items must be at least 1 (at most " + std::to_string(kMaxItems) + ").");
  }
  WalkOptions options;
  options.maxNodes =
      std::min(front::toInteger(cx.input.num("max_items")).value_or(kDefaultItems), kMaxItems);
  options.includeMenu = cx.input.flag("include_menu");
  options.windowIndex = front::toInteger(cx.input.num("window"));
  std::vector<Node> nodes = walk(*cx.platform.ax, app, options);

  if (nodes.empty()) return unreadable(*cx.platform.ax, app);
  std::string out =
      front::displayName(app) + " UI (ids are for ui_act; positions are screen points):\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += '\n';
    for (int64_t d = std::min(nodes[i].depth, kMaxIndent); d > 0; --d) out += "  ";
    out += describe(nodes[i]);
    noteListed(cx, nodes[i]);
  }
  // Reaching the cap means something may have been left out, even when nothing was.
  if (static_cast<int64_t>(nodes.size()) >= options.maxNodes) {
    out += "\n\u2026truncated at " + std::to_string(options.maxNodes) +
           " items; pass window or a smaller area.";
  }
  return front::succeed(std::move(out));
}

}  // namespace ax
