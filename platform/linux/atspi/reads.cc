// The reads of one element: its role, names, states, parent, children count, place and object
// attributes, from the bulk answer or the application.
#include "platform/linux/atspi/service.h"
#include "platform/vocabulary.h"

#include <algorithm>
#include <climits>

namespace platform::linux_ {

AXResult AtspiAccessibility::nameRead(AtspiElement& e, bool description) {
  std::optional<std::string> known = description ? e.ahead.description : e.ahead.name;
  if (!known) {
    if (const BulkItem* item = bulkItem(e, e.obj))
      known = description ? item->description : item->name;
  }
  if (!known)
    return requests_.stringProperty(e, kAccessibleIface, description ? "Description" : "Name");
  if (Outcome c = aheadCode(e); failed(c)) return fail(c);
  return okText(*known);
}

namespace {

// "GtkButton": the class name GTK 4.8 gives a widget that has no name.
bool isClassName(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 3) != "Gtk" || s[3] < 'A' || s[3] > 'Z') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

void AtspiAccessibility::unrepeatedName(AtspiElement& e, std::string* name) {
  if (isClassName(*name)) {
    name->clear();
    return;
  }
  // "7 7" for a button whose label says "7": once, where its first child is that label.
  const size_t half = name->size() / 2;
  if (name->size() % 2 == 0 || (*name)[half] != ' ') return;
  const std::string_view once = std::string_view(*name).substr(0, half);
  if (once.empty() || once != std::string_view(*name).substr(half + 1)) return;
  std::optional<ObjectRef> child;
  if (failed(requests_.childAt(e, e.obj, 0, &child)) || !child ||
      requests_.nameOf(e, *child) != once)
    return;
  name->resize(half);
}

AXResult AtspiAccessibility::titleRead(AtspiElement& e) {
  AXResult name = nameRead(e, false);
  if (failed(name.code) || !name.value) return name;
  std::string* s = std::get_if<std::string>(&name.value->v);
  // Menu items of some GTK applications pad their names to line up the shortcuts beside them.
  if (s) *s = trimmed(*s);
  if (s && e.app->toolkit.classNames) unrepeatedName(e, s);
  if (!s || !s->empty() || failed(atspiRole(e)) || !roleTakesLabel(*e.role)) return name;
  // A control named only by a label beside it: the label's text.
  constexpr size_t kLabelsAtMost = 4;
  Answer a = requests_.ask(e, call(e.obj, kAccessibleIface, "GetRelationSet"));
  if (failed(a.code)) return name;
  std::optional<std::vector<ObjectRef>> labels =
      decodeRelation(a.reply, ATSPI_RELATION_LABELLED_BY, kLabelsAtMost);
  if (!labels) return name;
  for (const ObjectRef& label : *labels) {
    std::string text = trimmed(requests_.nameOf(e, label));
    if (e.app->toolkit.classNames && isClassName(text)) continue;
    if (!text.empty()) return okText(std::move(text));
  }
  return name;
}

Outcome AtspiAccessibility::atspiRole(AtspiElement& e) {
  if (e.role) return Outcome::kOk;
  AtspiRole role;
  if (Outcome c = requests_.roleOf(e, e.obj, &role); failed(c)) return c;
  e.role = role;
  return Outcome::kOk;
}

AXResult AtspiAccessibility::stateNumber(AtspiElement& e, AtspiStateType state) {
  Outcome code;
  std::optional<StateSet> set = requests_.states(e, e.obj, &code);
  if (!set) return fail(failed(code) ? code : Outcome::kNoAnswer);
  return okNumber(set->contains(state) ? 1 : 0);
}

std::optional<AtspiRole> AtspiAccessibility::parentRoleOf(AtspiElement& e) {
  if (e.parentRole) return e.parentRole;
  std::optional<ObjectRef> parent;
  if (failed(requests_.parentOfObject(e, e.obj, &parent)) || !parent) return std::nullopt;
  AtspiRole role;
  if (failed(requests_.roleOf(e, *parent, &role))) return std::nullopt;
  e.parentRole = role;
  return role;
}

Outcome AtspiAccessibility::ensureRole(AtspiElement& e) {
  if (e.axRole) return Outcome::kOk;
  if (Outcome c = atspiRole(e); failed(c)) return c;
  RoleFacts f;
  f.role = *e.role;
  f.qt = e.app->toolkit.qt;
  // Only menu-bar titles, menus and embedded file choosers depend on their parent; every element
  // reached through a children list knows its parent's role already.
  if (e.parentRole || f.role == ATSPI_ROLE_MENU || f.role == ATSPI_ROLE_FILE_CHOOSER) {
    f.parentRole = parentRoleOf(e).value_or(ATSPI_ROLE_INVALID);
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
    if (!failed(ensureRaw(e, SIZE_MAX))) {
      for (const auto& k : listingOf(e).raw) {
        if (failed(atspiRole(*k))) break;
        f.childRoles.push_back(*k->role);
        if (searchCandidate) {
          if (failed(AtspiBus::before(*e.app))) break;
          f.childNames.push_back(k->ahead.name ? *k->ahead.name : requests_.nameOf(e, k->obj));
        }
      }
    }
  }
  if (roleNeedsActions(f.role, f.qt)) {
    std::vector<std::string> names;
    rawActionNames(e, &names);
    f.actionNames = names;
  }
  if (roleNeedsAttributes(f.role)) {
    if (AXResult a = objectAttribute(e, "computed-role"); a.code == Outcome::kOk && a.value) {
      if (auto* s = std::get_if<std::string>(&a.value->v)) f.computedRole = *s;
    }
  }
  if (roleNeedsText(f.role) && requests_.offers(e, e.obj, "Text")) {
    AXResult text = textOf(e);
    if (const std::string* s = text.value ? std::get_if<std::string>(&text.value->v) : nullptr) {
      f.ownText = !withoutObjects(*s).empty();
      // Kept for the value, which is this text.
      e.ahead.text = *s;
    }
  }
  e.axRole = mapRole(f);
  return Outcome::kOk;
}

std::string AtspiAccessibility::asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool AtspiAccessibility::isWindow(AtspiElement& e) {
  return ensureRole(e) == Outcome::kOk && e.axRole->role == kRoleWindow;
}

void AtspiAccessibility::ensureExtents(AtspiElement& e) {
  if (e.extents) return;
  Extents x;
  std::optional<Box> rect;
  if (e.ahead.extents) {
    // An answer to the rectangle request says the element has one.
    rect = e.ahead.extents;
    x.code = aheadCode(e);
  } else {
    bool component = false;
    x.code = requests_.offers(e, e.obj, "Component", &component);
    if (!failed(x.code) && !component) x.code = Outcome::kNoSuchAttribute;
    if (!failed(x.code)) {
      Answer a = requests_.ask(e, extentsRequest(e, e.obj));
      x.code = a.code;
      if (!failed(x.code)) {
        rect = decodeRect(a.reply);
        if (!rect) x.code = Outcome::kNoAnswer;
      }
    }
  }
  // GTK reports INT_MIN for a widget that has no place on screen.
  if (!failed(x.code) && (rect->x == INT_MIN || rect->y == INT_MIN)) x.code = Outcome::kNoValue;
  // Relative to the window where the toolkit places so: moved to where the window is.
  if (!failed(x.code) && e.frame && e.frame->screen) {
    rect->x += e.frame->screen->x - e.frame->rect.x;
    rect->y += e.frame->screen->y - e.frame->rect.y;
  }
  if (!failed(x.code))
    x.rect = Rect{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}};
  e.extents = x;
}

AXResult AtspiAccessibility::parentOf(AtspiElement& e) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return fail(c);
  std::optional<ObjectRef> parent;
  if (Outcome c = requests_.parentOfObject(e, e.obj, &parent); failed(c)) return fail(c);
  if (!parent) return fail(Outcome::kNoValue);
  AtspiRole role;
  if (Outcome c = requests_.roleOf(e, *parent, &role); failed(c)) return fail(c);
  if (role == ATSPI_ROLE_APPLICATION) {
    auto app = std::make_shared<AtspiElement>(e.app->root, e.app);
    app->isApp = true;
    app->role = ATSPI_ROLE_APPLICATION;
    app->generation = e.app->generation;
    return ok(AXValue{ElementRef(app)});
  }
  auto el = wrap(std::move(*parent), e, e.inMenuBar && role != ATSPI_ROLE_MENU_BAR, std::nullopt);
  cast(el)->role = role;
  return ok(AXValue{el});
}

AXResult AtspiAccessibility::objectAttribute(AtspiElement& e, const char* key) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return fail(c);
  std::map<std::string, std::string> asked;
  const std::map<std::string, std::string>* attrs = nullptr;
  if (e.ahead.attributes) {
    attrs = &*e.ahead.attributes;
  } else {
    Answer a = requests_.ask(e, call(e.obj, kAccessibleIface, "GetAttributes"));
    if (failed(a.code)) return fail(a.code);
    std::optional<std::map<std::string, std::string>> got = decodeAttributes(a.reply);
    if (!got) return fail(Outcome::kNoAnswer);
    asked = std::move(*got);
    attrs = &asked;
  }
  auto it = attrs->find(key);
  if (it == attrs->end()) return fail(Outcome::kNoValue);
  return okText(it->second);
}

}  // namespace platform::linux_
