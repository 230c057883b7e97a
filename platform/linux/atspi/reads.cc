// The reads of one element: its role, names, states, parent, children count, place and object
// attributes, from the bulk answer or the application.
#include "platform/linux/atspi/service.h"
#include "platform/vocabulary.h"

#include <algorithm>
#include <climits>

namespace platform::linux_ {

const BulkItem* AtspiAccessibility::bulkItem(const AtspiElement& e, const ObjectRef& o) {
  const AppState& app = *e.app;
  if (!app.bulkUsable || app.bulk.empty() || o.bus != app.root.bus) return nullptr;
  auto it = app.bulk.find(o.path);
  if (it == app.bulk.end()) return nullptr;
  const StateSet& s = it->second.states;
  if (s.contains(ATSPI_STATE_TRANSIENT) || s.contains(ATSPI_STATE_DEFUNCT)) return nullptr;
  return &it->second;
}

const std::vector<std::string>* AtspiAccessibility::knownInterfaces(const AtspiElement& e,
                                                                    const ObjectRef& o) {
  if (const BulkItem* item = bulkItem(e, o)) return &item->interfaces;
  if (o.bus != e.app->root.bus) return nullptr;
  auto it = e.app->interfaces.find(o.path);
  return it == e.app->interfaces.end() ? nullptr : &it->second;
}

Outcome AtspiAccessibility::offers(AtspiElement& e, const ObjectRef& o, std::string_view name,
                                   bool* yes) {
  *yes = false;
  const std::vector<std::string>* names = knownInterfaces(e, o);
  std::vector<std::string> asked;
  if (!names) {
    Answer a = ask(e, call(o, kAccessibleIface, "GetInterfaces"));
    if (hungOrGone(a.code)) return a.code;
    if (failed(a.code)) return Outcome::kOk;
    std::optional<std::vector<std::string>> got = decodeInterfaces(a.reply);
    if (!got) return Outcome::kOk;
    asked = std::move(*got);
    names = &asked;
    if (o.bus == e.app->root.bus) names = &(e.app->interfaces[o.path] = std::move(asked));
  }
  *yes = std::find(names->begin(), names->end(), name) != names->end();
  return Outcome::kOk;
}

bool AtspiAccessibility::offers(AtspiElement& e, const ObjectRef& o, std::string_view name) {
  bool yes = false;
  offers(e, o, name, &yes);
  return yes;
}

AXResult AtspiAccessibility::stringProperty(AtspiElement& e, const char* iface,
                                            const char* property) {
  Answer a = ask(e, propertyCall(e.obj, iface, property));
  if (failed(a.code)) return fail(a.code);
  std::optional<std::string> s = decodeStringProperty(a.reply);
  if (!s) return fail(Outcome::kNoAnswer);
  return okText(std::move(*s));
}

AXResult AtspiAccessibility::nameRead(AtspiElement& e, bool description) {
  std::optional<std::string> known = description ? e.ahead.description : e.ahead.name;
  if (!known) {
    if (const BulkItem* item = bulkItem(e, e.obj))
      known = description ? item->description : item->name;
  }
  if (!known) return stringProperty(e, kAccessibleIface, description ? "Description" : "Name");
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
  if (failed(childAt(e, e.obj, 0, &child)) || !child || nameOf(e, *child) != once) return;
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
  Answer a = ask(e, call(e.obj, kAccessibleIface, "GetRelationSet"));
  if (failed(a.code)) return name;
  std::optional<std::vector<ObjectRef>> labels =
      decodeRelation(a.reply, ATSPI_RELATION_LABELLED_BY, kLabelsAtMost);
  if (!labels) return name;
  for (const ObjectRef& label : *labels) {
    std::string text = trimmed(nameOf(e, label));
    if (e.app->toolkit.classNames && isClassName(text)) continue;
    if (!text.empty()) return okText(std::move(text));
  }
  return name;
}

std::string AtspiAccessibility::nameOf(AtspiElement& e, const ObjectRef& o) {
  if (const BulkItem* item = bulkItem(e, o)) return item->name;
  Answer a = ask(e, propertyCall(o, kAccessibleIface, "Name"));
  if (failed(a.code)) return "";
  return decodeStringProperty(a.reply).value_or("");
}

Outcome AtspiAccessibility::roleOf(AtspiElement& e, const ObjectRef& o, AtspiRole* out) {
  if (const BulkItem* item = bulkItem(e, o); item && item->role) {
    *out = *item->role;
    return Outcome::kOk;
  }
  Answer a = ask(e, call(o, kAccessibleIface, "GetRole"));
  if (failed(a.code)) return a.code;
  DBusMessageIter it;
  if (!answer(a.reply, "u", &it)) return Outcome::kNoAnswer;
  dbus_uint32_t role = 0;
  dbus_message_iter_get_basic(&it, &role);
  // A role this build does not know reads as an unknown one.
  *out = role < ATSPI_ROLE_LAST_DEFINED ? static_cast<AtspiRole>(role) : ATSPI_ROLE_UNKNOWN;
  return Outcome::kOk;
}

Outcome AtspiAccessibility::atspiRole(AtspiElement& e) {
  if (e.role) return Outcome::kOk;
  AtspiRole role;
  if (Outcome c = roleOf(e, e.obj, &role); failed(c)) return c;
  e.role = role;
  return Outcome::kOk;
}

std::optional<StateSet> AtspiAccessibility::states(AtspiElement& e, const ObjectRef& o,
                                                   Outcome* code) {
  if (*code = AtspiBus::before(*e.app); failed(*code)) return std::nullopt;
  std::optional<StateSet> set;
  if (o == e.obj && e.ahead.states) {
    set = e.ahead.states;
  } else if (const BulkItem* item = bulkItem(e, o)) {
    set = item->states;
  } else {
    Answer a = ask(e, call(o, kAccessibleIface, "GetState"));
    if (*code = a.code; failed(*code)) return std::nullopt;
    set = decodeStates(a.reply);
    if (!set) {
      *code = Outcome::kNoAnswer;
      return std::nullopt;
    }
  }
  if (set->contains(ATSPI_STATE_DEFUNCT)) {
    if (processGone(e.app->pid)) e.app->gone = true;
    *code = Outcome::kGone;
    return std::nullopt;
  }
  return set;
}

AXResult AtspiAccessibility::stateNumber(AtspiElement& e, AtspiStateType state) {
  Outcome code;
  std::optional<StateSet> set = states(e, e.obj, &code);
  if (!set) return fail(failed(code) ? code : Outcome::kNoAnswer);
  return okNumber(set->contains(state) ? 1 : 0);
}

Outcome AtspiAccessibility::parentOfObject(AtspiElement& e, const ObjectRef& o,
                                           std::optional<ObjectRef>* out) {
  if (const BulkItem* item = bulkItem(e, o); item && !item->parentPath.empty()) {
    *out = ObjectRef{o.bus, item->parentPath};
    return Outcome::kOk;
  }
  Answer a = ask(e, propertyCall(o, kAccessibleIface, "Parent"));
  if (failed(a.code)) return a.code;
  std::optional<std::optional<ObjectRef>> parent = decodeRefProperty(a.reply);
  if (!parent) return Outcome::kNoAnswer;
  // Another application's object is no parent of this one's.
  *out = *parent && own(e, **parent) ? std::move(*parent) : std::nullopt;
  return Outcome::kOk;
}

std::optional<AtspiRole> AtspiAccessibility::parentRoleOf(AtspiElement& e) {
  if (e.parentRole) return e.parentRole;
  std::optional<ObjectRef> parent;
  if (failed(parentOfObject(e, e.obj, &parent)) || !parent) return std::nullopt;
  AtspiRole role;
  if (failed(roleOf(e, *parent, &role))) return std::nullopt;
  e.parentRole = role;
  return role;
}

Outcome AtspiAccessibility::childCount(AtspiElement& e, const ObjectRef& o, int* n) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
  if (o == e.obj && e.ahead.childCount) {
    *n = std::min(*e.ahead.childCount, kMaxChildren);
    return Outcome::kOk;
  }
  if (const BulkItem* item = bulkItem(e, o);
      item && item->childCount >= 0 && !item->states.contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
    *n = std::min(item->childCount, kMaxChildren);
    return Outcome::kOk;
  }
  dbus_int32_t count = 0;
  if (Outcome c = property(e, o, kAccessibleIface, "ChildCount", DBUS_TYPE_INT32, &count);
      failed(c))
    return c;
  *n = std::clamp<dbus_int32_t>(count, 0, kMaxChildren);
  return Outcome::kOk;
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
    if (std::optional<StateSet> set = states(e, e.obj, &code)) {
      f.multiLine = set->contains(ATSPI_STATE_MULTI_LINE);
      f.expandable = set->contains(ATSPI_STATE_EXPANDABLE);
    }
  }
  // A push button that is a hyperlink looks like a link (GTK's link button); where every object
  // offers the interface, a push button is a button.
  if (f.role == ATSPI_ROLE_PUSH_BUTTON && !e.app->toolkit.hyperlinkEverywhere)
    f.hyperlink = offers(e, e.obj, "Hyperlink");
  if (f.role == ATSPI_ROLE_TEXT && !failed(AtspiBus::before(*e.app))) {
    f.name = e.ahead.name ? *e.ahead.name : nameOf(e, e.obj);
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
          f.childNames.push_back(k->ahead.name ? *k->ahead.name : nameOf(e, k->obj));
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
  if (roleNeedsText(f.role) && offers(e, e.obj, "Text")) {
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

Outcome AtspiAccessibility::intAnswer(AtspiElement& e, Message request, int* out) {
  *out = -1;
  Answer a = ask(e, std::move(request));
  if (failed(a.code)) return a.code;
  *out = decodeInt(a.reply).value_or(-1);
  return Outcome::kOk;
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
    x.code = offers(e, e.obj, "Component", &component);
    if (!failed(x.code) && !component) x.code = Outcome::kNoSuchAttribute;
    if (!failed(x.code)) {
      Answer a = ask(e, extentsRequest(e, e.obj));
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
  if (Outcome c = parentOfObject(e, e.obj, &parent); failed(c)) return fail(c);
  if (!parent) return fail(Outcome::kNoValue);
  AtspiRole role;
  if (Outcome c = roleOf(e, *parent, &role); failed(c)) return fail(c);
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
    Answer a = ask(e, call(e.obj, kAccessibleIface, "GetAttributes"));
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
