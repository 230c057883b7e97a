#include "search/commands.h"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "ax/describe.h"
#include "ax/element.h"
#include "ax/walk.h"
#include "front/app.h"
#include "front/text.h"
#include "platform/vocabulary.h"
#include "search/match.h"
#include "search/resolve.h"

namespace search {

namespace {

constexpr size_t kMaxFound = 40;
// A press that the element itself cannot take is tried on this many ancestors: a label inside a
// button, or a cell inside a row, is usually what a caller points at.
constexpr int kPressAncestors = 4;

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::shown(names[i], text::kNameClusters);  // the application's own words
  }
  return out;
}

// The rank position "nth" asks for. Absent or not a number: 0. A number that no position can
// be (NaN, infinite, beyond int64) reads as -1, which finds nothing, as a negative one does.
int64_t rankPosition(const front::Params& input) {
  std::optional<double> n = input.num("nth");
  if (!n) return 0;
  return front::toInteger(n).value_or(-1);
}

// The status of the one request that decides the press, or the reply when nothing is pressable.
std::variant<platform::AXError, front::Reply> press(platform::Accessibility& ax,
                                                    const platform::ElementRef& el) {
  std::vector<std::string> own = ax::actions(ax, el);
  for (std::string_view action :
       {platform::kActionPress, platform::kActionConfirm, platform::kActionOpen}) {
    if (has(own, action)) return ax.performAction(el, action);
  }
  platform::ElementRef current = el;
  for (int level = 0; level < kPressAncestors; ++level) {
    std::optional<platform::ElementRef> parent =
        ax::elementAttr(ax, current, platform::kAttrParent);
    if (!parent) break;
    current = std::move(*parent);
    if (has(ax::actions(ax, current), platform::kActionPress))
      return ax.performAction(current, platform::kActionPress);
  }
  return front::fail("That element can't be pressed (actions: " + joined(own) + ").");
}

}  // namespace

front::Reply uiFind(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::optional<std::string> query = cx.input.str("label");
  if (!query) return front::fail("label is required");

  std::vector<ax::Node> nodes = ax::walk(*cx.platform.ax, app, searchWalk());
  std::optional<std::string> role = cx.input.str("role");
  // Walk order, not score order: the list reads like the window does.
  std::string out;
  size_t found = 0;
  for (const ax::Node& node : nodes) {
    if (matches(node, *query, role) == 0) continue;
    if (found > 0) out += '\n';
    out += ax::describe(node);
    if (++found == kMaxFound) break;
  }
  if (found == 0) {
    return front::succeed("No element matching \"" + *query + "\" in " + front::displayName(app) +
                          ".");
  }
  return front::succeed(std::move(out));
}

front::Reply uiAct(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  platform::Accessibility& ax = *cx.platform.ax;
  const std::string action = text::lower(cx.input.str("action").value_or("press"));

  platform::ElementRef el;
  std::string target;
  if (std::optional<std::string> id = cx.input.str("id")) {
    if (!wellFormedId(*id)) {
      return front::fail("Element id " + text::shown(*id, text::kNameClusters) +
                         " is malformed: ids are written as ui_inspect prints them (w0.3.1, "
                         "m.2).");
    }
    std::optional<platform::ElementRef> found = resolve(ax, app, *id);
    if (!found) {
      return front::fail("Element " + *id +
                         " no longer exists. Run ui_inspect again; the window has changed.");
    }
    el = std::move(*found);
    target = *id;
  } else {
    std::optional<std::string> query = cx.input.str("label");
    if (!query) return front::fail("Pass id (from ui_inspect) or label.");
    std::optional<std::string> role = cx.input.str("role");
    if (front::toInteger(cx.input.num("nth")).value_or(0) < 0) {
      return front::fail("nth must be 0 or more (0 is the best match).");
    }
    std::optional<ax::Node> node = findBest(ax, app, *query, role, rankPosition(cx.input));
    if (!node) {
      return front::fail("No element matching \"" + *query + "\" in " + front::displayName(app) +
                         ". Try ui_find or ui_inspect.");
    }
    el = node->el;
    target = ax::describe(*node);
  }

  if (action == "read") {
    if (std::optional<std::string> value = ax::attrStr(ax, el, platform::kAttrValue)) {
      // The text the caller asked for keeps its lines; nothing in it can reorder what is read.
      return front::succeed(text::shown(*value, SIZE_MAX, /*keepLineBreaks=*/true));
    }
    return front::succeed(text::shown(ax::label(ax, el), SIZE_MAX, /*keepLineBreaks=*/true));
  }
  platform::AXError status;
  if (action == "press" || action == "click") {
    auto pressed = press(ax, el);
    if (front::Reply* r = std::get_if<front::Reply>(&pressed)) return std::move(*r);
    status = std::get<platform::AXError>(pressed);
  } else if (action == "focus") {
    status = ax.setAttributeValue(el, platform::kAttrFocused, true);
  } else if (action == "set_value" || action == "type") {
    // Focus first so that the application treats the new text as typed; whether it took the focus
    // does not matter, the value write decides.
    (void)ax.setAttributeValue(el, platform::kAttrFocused, true);
    status = ax.setAttributeValue(el, platform::kAttrValue, cx.input.str("value").value_or(""));
  } else if (action == "show_menu") {
    status = ax.performAction(el, platform::kActionShowMenu);
  } else if (action == "raise") {
    status = ax.performAction(el, platform::kActionRaise);
  } else if (action == "scroll_to_visible") {
    status = ax.performAction(el, platform::kActionScrollToVisible);
  } else {
    return front::fail("Unknown action " + action +
                       ". Use press, focus, set_value, show_menu, raise, scroll_to_visible or "
                       "read.");
  }
  if (status != platform::kAXSuccess) {
    return front::fail("The app refused " + action + " on " + target + " (AX error " +
                       std::to_string(status) + ").");
  }
  return front::succeed(action + " done on " + target);
}

}  // namespace search
