#include "ax/walk.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "ax/element.h"
#include "platform/vocabulary.h"

namespace ax {

const std::unordered_set<std::string>& interactiveRoles() {
  static const std::unordered_set<std::string> roles = {platform::kRoleButton,
                                                        platform::kRoleLink,
                                                        platform::kRoleTextField,
                                                        platform::kRoleTextArea,
                                                        platform::kRoleSearchField,
                                                        platform::kRoleCheckBox,
                                                        platform::kRoleRadioButton,
                                                        platform::kRolePopUpButton,
                                                        platform::kRoleMenuButton,
                                                        platform::kRoleComboBox,
                                                        platform::kRoleSlider,
                                                        platform::kRoleTab,
                                                        platform::kRoleMenuItem,
                                                        platform::kRoleMenuBarItem,
                                                        platform::kRoleCell,
                                                        platform::kRoleRow,
                                                        platform::kRoleDisclosureTriangle,
                                                        platform::kRoleIncrementor,
                                                        platform::kRoleSecureTextField,
                                                        platform::kRoleTabGroup};
  return roles;
}

namespace {

// State shared by every window and the menu bar of one walk.
struct WalkState {
  platform::Accessibility& ax;
  const WalkOptions& options;
  int64_t budget;  // examined elements allowed, six per Node
  int64_t examined = 0;
  std::vector<Node> nodes;
  // The identities of the elements on the path from the window down to the one being visited.
  std::vector<std::string> path;
};

bool becomesNode(const std::string& role, const std::string& label,
                 const std::optional<std::string>& value, bool interactive) {
  if (interactive) return true;
  if (role == platform::kRoleStaticText) return value.has_value();
  if (role == platform::kRoleImage) return !label.empty();
  return role == platform::kRoleWindow || role == platform::kRoleHeading ||
         role == platform::kRoleWebArea;
}

void visit(WalkState& st, const platform::ElementRef& el, const std::string& id, int64_t depth) {
  if (st.examined >= st.budget) return;
  if (static_cast<int64_t>(st.nodes.size()) >= st.options.maxNodes || depth > st.options.maxDepth) {
    return;
  }
  ++st.examined;
  std::string role = attrStr(st.ax, el, platform::Attr::kRole).value_or("?");
  std::string name = label(st.ax, el);
  const bool interactive = interactiveRoles().count(role) > 0;
  std::optional<std::string> value;
  if (interactive || role == platform::kRoleStaticText)
    value = attrStr(st.ax, el, platform::Attr::kValue);
  if (becomesNode(role, name, value, interactive)) {
    std::optional<platform::Rect> rect = frame(st.ax, el);
    // A control the user cannot use now is shown as such, so that nobody presses it expecting
    // something to happen.
    const bool disabled = interactive && attrStr(st.ax, el, platform::Attr::kEnabled) == "0";
    st.nodes.push_back(
        Node{id, el, std::move(role), std::move(name), std::move(value), rect, depth, disabled});
  }
  // The walk examines no more elements than its budget allows, so no more children are listed.
  std::vector<platform::ElementRef> kids = children(st.ax, el, st.budget - st.examined);
  std::string childId = id;
  childId.push_back('.');
  const size_t stem = childId.size();
  st.path.push_back(el->identity());
  for (size_t i = 0; i < kids.size(); ++i) {
    // An element that lists itself or an ancestor as its child would be walked again and again,
    // down to the depth limit: it is passed over (its position still counts in the ids).
    const std::string kid = kids[i] ? kids[i]->identity() : std::string();
    if (!kid.empty() && std::find(st.path.begin(), st.path.end(), kid) != st.path.end()) continue;
    childId.resize(stem);
    childId += std::to_string(i);
    visit(st, kids[i], childId, depth + 1);
  }
  st.path.pop_back();
}

// Six examined elements per Node, saturating rather than overflowing for huge caps.
int64_t budgetFor(int64_t maxNodes) {
  if (maxNodes <= 0) return 0;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 6;
  return maxNodes > kLimit ? std::numeric_limits<int64_t>::max() : maxNodes * 6;
}

}  // namespace

std::vector<Node> walk(platform::Accessibility& ax, const platform::RunningApp& app,
                       const WalkOptions& options) {
  platform::ElementRef appEl = ax.createApplication(app.processIdentifier);
  ax.setMessagingTimeout(appEl, kMessagingTimeoutSeconds);
  WalkState st{ax, options, budgetFor(options.maxNodes), 0, {}, {}};
  // A Node is a few hundred bytes; growing the list by doubling would copy thousands of them.
  constexpr int64_t kReserveAtMost = 4096;
  st.nodes.reserve(static_cast<size_t>(std::clamp<int64_t>(options.maxNodes, 0, kReserveAtMost)));
  std::vector<platform::ElementRef> wins = windows(ax, appEl);
  for (size_t i = 0; i < wins.size(); ++i) {
    if (options.windowIndex && *options.windowIndex != static_cast<int64_t>(i)) continue;
    std::string id = "w";
    id += std::to_string(i);
    visit(st, wins[i], id, 0);
  }
  if (options.includeMenu) {
    if (std::optional<platform::ElementRef> menu =
            elementAttr(ax, appEl, platform::Attr::kMenuBar)) {
      visit(st, *menu, "m", 0);
    }
  }
  return std::move(st.nodes);
}

}  // namespace ax
