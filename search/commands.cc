#include "search/commands.h"

#include <string>
#include <vector>

#include "ax/commands.h"
#include "ax/describe.h"
#include "ax/walk.h"
#include "front/app.h"
#include "search/match.h"

namespace search {

namespace {

constexpr size_t kMaxFound = 40;
}  // namespace

front::Reply uiFind(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::optional<std::string> query = cx.input.str("label");
  if (!query) return front::fail("label is required");

  cx.platform.ax->seek(*query);
  std::vector<ax::Node> nodes = ax::walk(*cx.platform.ax, app, searchWalk());
  // Nothing at all to search is not the same answer as nothing that matches.
  if (nodes.empty()) return ax::unreadable(*cx.platform.ax, app);
  std::optional<std::string> role = cx.input.str("role");
  // Walk order, not score order: the list reads like the window does.
  std::string out;
  size_t found = 0;
  for (const ax::Node& node : nodes) {
    if (matches(node, *query, role) == 0) continue;
    if (found > 0) out += '\n';
    out += ax::describe(node);
    ax::noteListed(cx, node);
    if (++found == kMaxFound) break;
  }
  if (found == 0) {
    return front::succeed("No element matching \"" + *query + "\" in " + front::displayName(app) +
                          ".");
  }
  return front::succeed(std::move(out));
}

}  // namespace search
