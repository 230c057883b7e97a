// The agent's role of an element, from the facts its rules look at, and its value as that role
// has one.
#include "platform/linux/atspi/agent_roles.h"

#include <algorithm>
#include <climits>

#include "platform/vocabulary.h"

namespace platform::linux_ {
namespace {

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Outcome AgentRoles::ensureRole(AtspiElement& e) {
  if (e.axRole) return Outcome::kOk;
  if (Outcome c = reads_.atspiRole(e); failed(c)) return c;
  RoleFacts f;
  f.role = *e.role;
  f.qt = e.app->toolkit.qt;
  // Only menu-bar titles, menus and embedded file choosers depend on their parent; every element
  // reached through a children list knows its parent's role already.
  if (e.parentRole || f.role == ATSPI_ROLE_MENU || f.role == ATSPI_ROLE_FILE_CHOOSER) {
    f.parentRole = reads_.parentRoleOf(e).value_or(ATSPI_ROLE_INVALID);
  }
  if (f.role == ATSPI_ROLE_TEXT || f.role == ATSPI_ROLE_ENTRY ||
      f.role == ATSPI_ROLE_TOGGLE_BUTTON) {
    Outcome code;
    if (std::optional<StateSet> set = requests_.states(e, e.obj, &code)) {
      f.multiLine = set->contains(ATSPI_STATE_MULTI_LINE);
      f.expandable = set->contains(ATSPI_STATE_EXPANDABLE);
    }
  }
  // A push button that is a hyperlink looks like a link (GTK's link button); where every object
  // offers the interface, a push button is a button.
  if (f.role == ATSPI_ROLE_PUSH_BUTTON && !e.app->toolkit.hyperlinkEverywhere)
    f.hyperlink = requests_.offers(e, e.obj, "Hyperlink");
  if (f.role == ATSPI_ROLE_TEXT && !failed(AtspiBus::before(*e.app))) {
    f.name = e.ahead.name ? *e.ahead.name : requests_.nameOf(e, e.obj);
  }
  const bool searchCandidate = f.role == ATSPI_ROLE_TEXT && asciiLower(f.name) == "search";
  if ((roleNeedsChildren(f.role) && f.role != ATSPI_ROLE_TEXT) || searchCandidate) {
    // Every child: the rules look at the roles of all of them.
    if (!failed(children_.ensureRaw(e, SIZE_MAX))) {
      for (const auto& k : children_.listingOf(e).raw) {
        if (failed(reads_.atspiRole(*k))) break;
        f.childRoles.push_back(*k->role);
        if (searchCandidate) {
          if (failed(AtspiBus::before(*e.app))) break;
          f.childNames.push_back(k->ahead.name ? *k->ahead.name : requests_.nameOf(e, k->obj));
        }
      }
    }
  }
  const bool holdsButton = std::any_of(f.childRoles.begin(), f.childRoles.end(), [](AtspiRole r) {
    return r == ATSPI_ROLE_PUSH_BUTTON || r == ATSPI_ROLE_TOGGLE_BUTTON;
  });
  if (f.role == ATSPI_ROLE_PUSH_BUTTON && !f.qt && holdsButton) {
    std::vector<std::string> names;
    f.wrapper = reads_.rawActionNames(e, &names) == Outcome::kOk && names.empty();
  }
  if (f.qt && f.role == ATSPI_ROLE_FILLER && f.parentRole != ATSPI_ROLE_APPLICATION) {
    AXResult name = reads_.nameRead(e, false);
    const std::string* s =
        !failed(name.code) && name.value ? std::get_if<std::string>(&name.value->v) : nullptr;
    int n = -1;
    f.namedLeaf =
        s && !trimmed(*s).empty() && requests_.childCount(e, e.obj, &n) == Outcome::kOk && n == 0;
    // Kept for the label, which is this name.
    if (s) e.ahead.name = *s;
  }
  if (f.role == ATSPI_ROLE_PAGE_TAB) {
    reads_.ensureExtents(e);
    const Rect& r = e.extents->rect;
    f.unplaced = !failed(e.extents->code) && r.size.width <= 1 && r.size.height <= 1;
  }
  if (roleNeedsActions(f.role, f.qt)) {
    std::vector<std::string> names;
    reads_.rawActionNames(e, &names);
    f.actionNames = names;
  }
  if (roleNeedsAttributes(f.role)) {
    if (AXResult a = reads_.objectAttribute(e, "computed-role");
        a.code == Outcome::kOk && a.value) {
      if (auto* s = std::get_if<std::string>(&a.value->v)) f.computedRole = *s;
    }
  }
  if (roleNeedsText(f.role) && requests_.offers(e, e.obj, "Text")) {
    AXResult text = reads_.textOf(e);
    if (const std::string* s = text.value ? std::get_if<std::string>(&text.value->v) : nullptr) {
      f.ownText = !withoutObjects(*s).empty();
      // Kept for the value, which is this text.
      e.ahead.text = *s;
    }
  }
  e.axRole = mapRole(f);
  return Outcome::kOk;
}

bool AgentRoles::isWindow(AtspiElement& e) {
  return ensureRole(e) == Outcome::kOk && e.axRole->role == kRoleWindow;
}

AXResult AgentRoles::valueOf(AtspiElement& e) {
  if (Outcome c = ensureRole(e); failed(c)) return fail(c);
  const std::string& role = e.axRole->role;
  const AtspiRole raw = *e.role;
  if (role == kRoleCheckBox || role == kRoleRadioButton || raw == ATSPI_ROLE_CHECK_MENU_ITEM ||
      raw == ATSPI_ROLE_RADIO_MENU_ITEM) {
    Outcome code;
    std::optional<StateSet> set = requests_.states(e, e.obj, &code);
    if (!set) return fail(failed(code) ? code : Outcome::kNoAnswer);
    if (set->contains(ATSPI_STATE_INDETERMINATE)) return okNumber(2);
    return okNumber(set->contains(ATSPI_STATE_CHECKED) || set->contains(ATSPI_STATE_PRESSED) ? 1
                                                                                             : 0);
  }
  if (role == kRoleTab) return reads_.stateNumber(e, ATSPI_STATE_SELECTED);
  if (role == kRoleSlider || role == kRoleIncrementor || role == kRoleProgressIndicator ||
      role == kRoleScrollBar || role == kRoleLevelIndicator) {
    return reads_.numberOf(e);
  }
  if (role == kRoleLink) return reads_.uriOf(e);
  if (role == kRolePopUpButton) return reads_.shownChoice(e);
  if (role == kRoleComboBox) {
    // The selected item is the combo box's name.
    return reads_.nameRead(e, false);
  }
  if (role == kRoleStaticText || role == kRoleCell || role == kRoleHeading) {
    AXResult text = reads_.textOf(e);
    if (std::string* s = text.value ? std::get_if<std::string>(&text.value->v) : nullptr)
      *s = withoutObjects(*s);
    return text;
  }
  if (role == kRoleTextField || role == kRoleTextArea || role == kRoleSearchField ||
      role == kRoleSecureTextField) {
    return reads_.textOf(e);
  }
  return fail(Outcome::kNoSuchAttribute);
}

}  // namespace platform::linux_
