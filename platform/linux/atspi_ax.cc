// The accessibility service on AT-SPI2: element handles wrap AtspiAccessible references, roles and
// actions read as the agent's vocabulary (roles.h), and libatspi's failures become result codes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_set>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_messages.h"
#include "platform/linux/pipeline.h"
#include "platform/linux/roles.h"
#include "platform/linux/services.h"
#include "platform/linux/xutil.h"

namespace platform::linux_ {
namespace {

using Clock = std::chrono::steady_clock;

struct Extents {
  AXError code = kAXSuccess;
  Rect rect;
};

// Answers read ahead of need: when a children list is read, the facts a walk asks of every child
// are requested for all children at once (see readAheadBelow). Each is used in place of the
// request that would have read it, and only a clean answer is kept: anything else is asked again
// the ordinary way, which turns it into the same result code as before.
struct Ahead {
  GRef<AtspiStateSet> states;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> childCount;
  std::optional<std::map<std::string, std::string>> attributes;
  std::optional<AtspiRect> extents;  // screen coordinates, as the application answered
  std::optional<std::string> text;   // the whole text
  bool noText = false;               // the text request was refused: there is no text to read
  std::optional<double> number;      // the current value of a slider or spin button
  std::optional<std::vector<std::string>> actionNames;
  std::optional<std::vector<GRef<AtspiAccessible>>> children;
  bool detailed = false;        // what the walk will read of it beyond the basics was asked for
  std::optional<bool> showing;  // on screen, from a query over its whole list (see classify)
};

class AtspiElement;

// Requests to send together, each remembered with the element it is for and what it asks.
template <class Kind>
struct Batch {
  std::vector<Message> requests;
  std::vector<std::pair<AtspiElement*, Kind>> wanted;
  void add(AtspiElement* element, Kind kind, Message request) {
    requests.push_back(std::move(request));
    wanted.emplace_back(element, kind);
  }
};

// The listed children of a long list, whose facts are read a chunk at a time as the walk reaches
// them: a walk cut short by its cap never asks about the rest.
struct Backlog {
  std::vector<std::weak_ptr<AtspiElement>> items;
};

class AtspiElement final : public Element {
 public:
  AtspiElement(GRef<AtspiAccessible> a, std::shared_ptr<AppState> s)
      : acc(std::move(a)), app(std::move(s)) {}

  GRef<AtspiAccessible> acc;
  std::shared_ptr<AppState> app;
  bool isApp = false;      // the application element itself
  bool inMenuBar = false;  // at or below a menu bar: closed menus stay listed there
  std::optional<AtspiRole> parentRole;

  // Memos of one generation of the application: cleared by every action or write.
  uint64_t generation = 0;
  std::optional<AtspiRole> role;
  std::optional<AXRoleName> axRole;
  std::optional<std::vector<ElementRef>> kids;
  std::optional<Extents> extents;
  std::optional<std::vector<MappedAction>> actions;
  Ahead ahead;
  // The children as the application lists them, before the on-screen filter.
  std::optional<std::vector<std::shared_ptr<AtspiElement>>> raw;
  // Set while this element's facts wait in its list's backlog, at this position.
  std::shared_ptr<Backlog> backlog;
  size_t backlogIndex = 0;
};

AtspiElement* cast(const ElementRef& el) {
  return dynamic_cast<AtspiElement*>(el.get());
}

// Adopts a reference that libatspi handed out as a new reference.
template <class T>
GRef<T> adopt(T* p) {
  return GRef<T>(p);
}

std::string takeString(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

AXResult fail(AXError code) {
  return {code, std::nullopt};
}
AXResult ok(AXValue v) {
  return {kAXSuccess, std::move(v)};
}
AXResult okText(std::string s) {
  return ok(AXValue{std::move(s)});
}
AXResult okNumber(double d) {
  return ok(AXValue{d});
}

// The children named in a Collection answer, as the objects libatspi already holds for them.
// Nothing unless every one is known to libatspi (its bulk prefetch made them); an unknown one
// would have to be made by libatspi from its own request.
std::optional<std::vector<GRef<AtspiAccessible>>> decodeChildren(const Message& m,
                                                                 AtspiAccessible* parent) {
  AtspiApplication* app = parent->parent.app;
  if (!app || !app->hash) return std::nullopt;
  std::vector<GRef<AtspiAccessible>> out;
  const bool whole = eachPath(m, app->bus_name, [&](const char* path) {
    auto* known = static_cast<AtspiAccessible*>(g_hash_table_lookup(app->hash, path));
    if (known) out.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(known)));
    return known != nullptr;
  });
  if (!whole) return std::nullopt;
  return out;
}

// No children list is read beyond this many elements: more than any walk examines (4000 Nodes at
// six elements each), whatever count the application claims.
constexpr gint kMaxChildren = 24000;

// Action names read per element at most, whatever count the application claims.
constexpr gint kMaxActions = 32;

// Action names read ahead with the count; see readDetails.
constexpr dbus_int32_t kActionsAhead = 2;

// Lists up to this long are read ahead level by level below; see readAheadBelow.
constexpr size_t kAskEverythingUpTo = 64;
// Elements read ahead below a list, beyond the list itself.
constexpr size_t kLookAhead = 256;

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(std::shared_ptr<AtspiBus> bus) : bus_(std::move(bus)) {}

  bool isProcessTrusted() override { return bus_->available(); }

  ElementRef createApplication(int32_t pid) override {
    std::shared_ptr<AppState> state = bus_->available() ? bus_->app(pid) : nullptr;
    if (state) bus_->prepare(*state);
    if (!state) {
      state = std::make_shared<AppState>();
      state->pid = pid;
      state->gone = processGone(pid);
    }
    auto el = std::make_shared<AtspiElement>(state->root, state);
    el->isApp = true;
    el->role = ATSPI_ROLE_APPLICATION;
    return el;
  }

  void setMessagingTimeout(const ElementRef&, float seconds) override {
    // libatspi has one time-out for every application.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    double ms = std::ceil(static_cast<double>(seconds) * 1000.0);
    bus_->setTimeoutMs(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  }

  AXResult copyAttributeValue(const ElementRef& ref, std::string_view attr) override {
    AtspiElement* e = cast(ref);
    if (!e) return fail(kAXInvalidElement);
    refresh(*e);
    catchUp(*e);
    if (e->isApp) return appAttribute(*e, attr);
    if (attr == "AXRole" || attr == "AXSubrole") {
      AXError code = ensureRole(*e);
      if (code) return fail(code);
      const std::string& s = attr == "AXRole" ? e->axRole->role : e->axRole->subrole;
      if (s.empty()) return fail(attr == "AXRole" ? kAXCannotComplete : kAXAttributeUnsupported);
      return okText(s);
    }
    if (attr == "AXTitle") return nameRead(*e, false);
    if (attr == "AXDescription") return nameRead(*e, true);
    if (attr == "AXPlaceholderValue") return objectAttribute(*e, "placeholder-text");
    if (attr == "AXHelp") return fail(kAXAttributeUnsupported);  // no help text before 2.54
    if (attr == "AXValue") return valueOf(*e);
    if (attr == "AXChildren") {
      AXError code = ensureChildren(*e);
      if (code) return fail(code);
      return ok(AXValue{elementArray(*e->kids)});
    }
    if (attr == "AXPosition" || attr == "AXSize") {
      ensureExtents(*e);
      if (e->extents->code) return fail(e->extents->code);
      const Rect& r = e->extents->rect;
      if (attr == "AXPosition") return ok(AXValue{r.origin});
      return ok(AXValue{r.size});
    }
    if (attr == "AXParent") return parentOf(*e);
    if (attr == "AXFocused") return stateNumber(*e, ATSPI_STATE_FOCUSED);
    if (attr == "AXEnabled") return stateNumber(*e, ATSPI_STATE_SENSITIVE);
    return fail(kAXAttributeUnsupported);
  }

  AXResult copyActionNames(const ElementRef& ref) override {
    AtspiElement* e = cast(ref);
    if (!e) return fail(kAXInvalidElement);
    refresh(*e);
    catchUp(*e);
    AXArray names;
    if (!e->isApp) {
      AXError code = ensureActions(*e);
      if (code) return fail(code);
      for (const MappedAction& a : *e->actions) names.push_back(AXValue{a.name});
      if (isWindow(*e)) names.push_back(AXValue{std::string("AXRaise")});
    }
    return ok(AXValue{std::move(names)});
  }

  AXError performAction(const ElementRef& ref, std::string_view action) override {
    AtspiElement* e = cast(ref);
    if (!e) return kAXInvalidElement;
    refresh(*e);
    if (e->isApp) return kAXActionUnsupported;
    AXError code = perform(*e, action);
    changed(*e);
    return code;
  }

  AXError setAttributeValue(const ElementRef& ref, std::string_view attr,
                            const AXWrite& value) override {
    AtspiElement* e = cast(ref);
    if (!e) return kAXInvalidElement;
    refresh(*e);
    if (e->isApp) return kAXAttributeUnsupported;
    AXError code = kAXAttributeUnsupported;
    if (attr == "AXFocused") {
      const bool* on = std::get_if<bool>(&value);
      if (on && *on) code = grabFocus(*e);
    } else if (attr == "AXValue") {
      if (const std::string* text = std::get_if<std::string>(&value)) code = setValue(*e, *text);
    }
    changed(*e);
    return code;
  }

 private:
  std::shared_ptr<AtspiBus> bus_;

  // ---- memos and requests ----

  static void refresh(AtspiElement& e) {
    if (e.generation == e.app->generation) return;
    e.generation = e.app->generation;
    e.role.reset();
    e.axRole.reset();
    e.kids.reset();
    e.extents.reset();
    e.actions.reset();
    e.ahead = Ahead{};
    e.raw.reset();
    e.backlog.reset();
  }

  // After an action or a write nothing read before can be trusted: the application changed.
  static void changed(AtspiElement& e) {
    e.app->generation++;
    e.app->bulkUsable = false;
    if (e.app->root) atspi_accessible_clear_cache(e.app->root.get());
    refresh(e);
  }

  std::shared_ptr<AtspiElement> wrap(GRef<AtspiAccessible> a, const AtspiElement& from,
                                     bool inMenuBar, std::optional<AtspiRole> parentRole) {
    auto el = std::make_shared<AtspiElement>(std::move(a), from.app);
    el->generation = from.app->generation;
    el->inMenuBar = inMenuBar;
    el->parentRole = parentRole;
    return el;
  }

  static AXArray elementArray(const std::vector<ElementRef>& els) {
    AXArray out;
    out.reserve(els.size());
    for (const ElementRef& el : els) out.push_back(AXValue{el});
    return out;
  }

  // A string-valued property read.
  AXResult stringRead(AtspiElement& e, gchar* (*getter)(AtspiAccessible*, GError**)) {
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    gchar* s = getter(e.acc.get(), r.error());
    const bool empty = !s || !*s;
    std::string text = takeString(s);
    if (AXError c = r.after(empty)) return fail(c);
    return okText(std::move(text));
  }

  // The result code of an answer read ahead, as the request itself would have given it: the
  // application may have been found hung or gone since. An answer read ahead is one the
  // application gave, empty or not; libatspi's way of reporting a failure as an empty value does
  // not apply to it.
  static AXError aheadCode(const AtspiElement& e) {
    if (e.app->gone) return kAXInvalidElement;
    if (e.app->hung || !e.app->root) return kAXCannotComplete;
    return kAXSuccess;
  }

  // The name, or with `description` the description.
  AXResult nameRead(AtspiElement& e, bool description) {
    const std::optional<std::string>& ahead = description ? e.ahead.description : e.ahead.name;
    if (!ahead)
      return stringRead(e,
                        description ? atspi_accessible_get_description : atspi_accessible_get_name);
    if (AXError c = aheadCode(e)) return fail(c);
    return okText(*ahead);
  }

  AXError roleOf(AtspiElement& e, AtspiAccessible* acc, AtspiRole* out) {
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return c;
    *out = atspi_accessible_get_role(acc, r.error());
    return r.after(*out == ATSPI_ROLE_INVALID);
  }

  AXError atspiRole(AtspiElement& e) {
    if (e.role) return kAXSuccess;
    AtspiRole role;
    if (AXError c = roleOf(e, e.acc.get(), &role)) return c;
    e.role = role;
    return kAXSuccess;
  }

  // The state set; nothing when it could not be read (`code` says why).
  GRef<AtspiStateSet> states(AtspiElement& e, AtspiAccessible* acc, AXError* code) {
    Request r(*bus_, *e.app);
    if ((*code = r.before())) return {};
    GRef<AtspiStateSet> set;
    if (acc == e.acc.get() && e.ahead.states) {
      set = e.ahead.states;
      *code = kAXSuccess;
    } else {
      set = GRef<AtspiStateSet>(atspi_accessible_get_state_set(acc));
      *code = r.after(!set);
    }
    if (set && atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) {
      if (processGone(e.app->pid)) e.app->gone = true;
      *code = kAXInvalidElement;
      return {};
    }
    if (*code) return {};
    return set;
  }

  AXResult stateNumber(AtspiElement& e, AtspiStateType state) {
    AXError code;
    GRef<AtspiStateSet> set = states(e, e.acc.get(), &code);
    if (!set) return fail(code ? code : kAXCannotComplete);
    return okNumber(atspi_state_set_contains(set.get(), state) ? 1 : 0);
  }

  std::optional<AtspiRole> parentRoleOf(AtspiElement& e) {
    if (e.parentRole) return e.parentRole;
    Request r(*bus_, *e.app);
    if (r.before()) return std::nullopt;
    GRef<AtspiAccessible> parent(atspi_accessible_get_parent(e.acc.get(), r.error()));
    if (r.after(!parent) || !parent) return std::nullopt;
    AtspiRole role;
    if (roleOf(e, parent.get(), &role)) return std::nullopt;
    e.parentRole = role;
    return role;
  }

  // The number of children the application claims.
  AXError childCount(AtspiElement& e, gint* n) {
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return c;
    if (e.ahead.childCount) {
      *n = *e.ahead.childCount;
      return kAXSuccess;
    }
    *n = atspi_accessible_get_child_count(e.acc.get(), r.error());
    return r.after(*n < 0);
  }

  // The first `n` children (at most kMaxChildren), one request each; stops at the first failure.
  AXError childrenByIndex(AtspiElement& e, gint n, std::vector<GRef<AtspiAccessible>>* out) {
    n = std::min(n, kMaxChildren);
    for (gint i = 0; i < n; ++i) {
      Request rc(*bus_, *e.app);
      if (AXError c = rc.before()) return c;
      GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(e.acc.get(), i, rc.error()));
      if (AXError c = rc.after(!child)) return c;
      // A child that disappeared meanwhile is left out.
      if (child) out->push_back(std::move(child));
    }
    return kAXSuccess;
  }

  // Raw children, unfiltered; stops at the first failure.
  AXError rawChildren(AtspiElement& e, std::vector<GRef<AtspiAccessible>>* out) {
    gint n = 0;
    if (AXError c = childCount(e, &n)) return c;
    return childrenByIndex(e, n, out);
  }

  std::vector<std::string> interfaces(AtspiAccessible* acc) {
    std::vector<std::string> out;
    GArray* names = atspi_accessible_get_interfaces(acc);
    if (!names) return out;
    for (guint i = 0; i < names->len; ++i) out.emplace_back(g_array_index(names, gchar*, i));
    for (guint i = 0; i < names->len; ++i) g_free(g_array_index(names, gchar*, i));
    g_array_free(names, TRUE);
    return out;
  }

  AXError ensureRole(AtspiElement& e) {
    if (e.axRole) return kAXSuccess;
    if (AXError c = atspiRole(e)) return c;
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
      AXError code;
      if (GRef<AtspiStateSet> set = states(e, e.acc.get(), &code)) {
        f.multiLine = atspi_state_set_contains(set.get(), ATSPI_STATE_MULTI_LINE);
        f.expandable = atspi_state_set_contains(set.get(), ATSPI_STATE_EXPANDABLE);
      }
    }
    if (f.role == ATSPI_ROLE_PUSH_BUTTON) {
      for (const std::string& i : interfaces(e.acc.get())) f.hyperlink |= i == "Hyperlink";
    }
    if (f.role == ATSPI_ROLE_TEXT) {
      Request r(*bus_, *e.app);
      if (!r.before()) {
        if (e.ahead.name) {
          f.name = *e.ahead.name;
        } else {
          f.name = takeString(atspi_accessible_get_name(e.acc.get(), r.error()));
          r.after(false);
        }
      }
    }
    const bool searchCandidate =
        f.role == ATSPI_ROLE_TEXT && g_ascii_strcasecmp(f.name.c_str(), "search") == 0;
    if ((roleNeedsChildren(f.role) && f.role != ATSPI_ROLE_TEXT) || searchCandidate) {
      std::vector<std::shared_ptr<AtspiElement>> kids;
      rawKids(e, &kids);
      for (const auto& k : kids) {
        if (atspiRole(*k)) break;
        f.childRoles.push_back(*k->role);
        if (searchCandidate) {
          Request r(*bus_, *e.app);
          if (r.before()) break;
          if (k->ahead.name) {
            f.childNames.push_back(*k->ahead.name);
          } else {
            f.childNames.push_back(takeString(atspi_accessible_get_name(k->acc.get(), r.error())));
            r.after(false);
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
      if (AXResult a = objectAttribute(e, "computed-role"); a.code == kAXSuccess && a.value) {
        if (auto* s = std::get_if<std::string>(&a.value->v)) f.computedRole = *s;
      }
    }
    e.axRole = mapRole(f);
    return kAXSuccess;
  }

  bool isWindow(AtspiElement& e) {
    return ensureRole(e) == kAXSuccess && e.axRole->role == "AXWindow";
  }

  bool shown(AtspiElement& e, AtspiAccessible* acc, bool window) {
    AXError code;
    GRef<AtspiStateSet> set = states(e, acc, &code);
    if (!set) return false;
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING)) return true;
    return window && atspi_state_set_contains(set.get(), ATSPI_STATE_ICONIFIED);
  }
  bool shown(AtspiElement& child) {
    if (!child.ahead.states && child.ahead.showing) return *child.ahead.showing;
    return shown(child, child.acc.get(), false);
  }

  // Qt keeps SHOWING on the items of a closed combo box; they have no size.
  bool zeroSized(AtspiElement& e, AtspiAccessible* acc) {
    GRef<AtspiComponent> c(atspi_accessible_get_component_iface(acc));
    if (!c) return false;
    Request r(*bus_, *e.app);
    if (r.before()) return false;
    AtspiRect* rect = atspi_component_get_extents(c.get(), ATSPI_COORD_TYPE_SCREEN, r.error());
    bool zero = rect && rect->width == 0 && rect->height == 0;
    g_free(rect);
    r.after(false);
    return zero;
  }

  // The children as the application lists them, each with its basic facts read ahead. On a
  // failure `out` holds those listed before it.
  AXError rawKids(AtspiElement& e, std::vector<std::shared_ptr<AtspiElement>>* out) {
    if (e.raw) {
      if (AXError c = Request(*bus_, *e.app).before()) return c;
      *out = *e.raw;
      return kAXSuccess;
    }
    // Children learn their parent's role here, which the menu rules need.
    atspiRole(e);
    const bool menuBar = e.inMenuBar || e.role == ATSPI_ROLE_MENU_BAR;
    std::vector<GRef<AtspiAccessible>> accs;
    AXError code = listChildren(e, &accs);
    out->clear();
    out->reserve(accs.size());
    for (auto& a : accs) out->push_back(wrap(std::move(a), e, menuBar, e.role));
    if (code) return code;
    readAheadBelow(e, *out);
    e.raw = *out;
    return kAXSuccess;
  }

  // The children's references: one Collection query where the toolkit allows it, else one
  // request per child. An element that makes its children on demand (a spreadsheet's table) and
  // claims more than any walk examines lists the children in its visible area instead.
  AXError listChildren(AtspiElement& e, std::vector<GRef<AtspiAccessible>>* out) {
    const bool none = e.ahead.childCount && *e.ahead.childCount == 0;
    if (!none && e.ahead.children && !e.ahead.children->empty()) {
      if (AXError c = Request(*bus_, *e.app).before()) return c;
      *out = *e.ahead.children;
      return kAXSuccess;
    }
    gint n = 0;
    if (AXError c = childCount(e, &n)) return c;
    if (n > kMaxChildren && managesDescendants(e)) return visibleCells(e, out);
    if (n > 0 && n <= kMaxChildren && e.app->toolkit.collection && offersCollection(e)) {
      GRef<AtspiMatchRule> rule(atspi_match_rule_new(
          nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
          ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
      Request r(*bus_, *e.app);
      if (AXError c = r.before()) return c;
      // Not traversing: the direct children, in their order, every one of them.
      GArray* found =
          atspi_collection_get_matches(ATSPI_COLLECTION(e.acc.get()), rule.get(),
                                       ATSPI_Collection_SORT_ORDER_CANONICAL, n, FALSE, r.error());
      AXError c = r.after(!found || found->len == 0);
      std::vector<GRef<AtspiAccessible>> kids;
      if (found) {
        for (guint i = 0; i < found->len; ++i) {
          if (auto* k = g_array_index(found, AtspiAccessible*, i)) kids.emplace_back(k);
        }
        g_array_free(found, TRUE);
      }
      if (hungOrGone(c)) return c;
      if (!c && !kids.empty()) {
        *out = std::move(kids);
        return kAXSuccess;
      }
      // Unsupported, or an empty answer that the child count contradicts: ask child by child.
    }
    return childrenByIndex(e, n, out);
  }

  bool managesDescendants(AtspiElement& e) {
    AXError code;
    GRef<AtspiStateSet> set = states(e, e.acc.get(), &code);
    return set && atspi_state_set_contains(set.get(), ATSPI_STATE_MANAGES_DESCENDANTS);
  }

  // The cells of a table that makes them on demand, in the part of it on screen: the cells under
  // its top-left and bottom-right corners give the rows and columns, whose cells are then asked
  // for one by one, at most kMaxChildren. Nothing is ever asked of the table as a whole.
  AXError visibleCells(AtspiElement& e, std::vector<GRef<AtspiAccessible>>* out) {
    GRef<AtspiTable> table(atspi_accessible_get_table_iface(e.acc.get()));
    GRef<AtspiComponent> comp(atspi_accessible_get_component_iface(e.acc.get()));
    if (!table || !comp) return kAXSuccess;
    ensureExtents(e);
    if (e.extents->code) return hungOrGone(e.extents->code) ? e.extents->code : kAXSuccess;
    const Rect& r = e.extents->rect;
    if (r.size.width < 1 || r.size.height < 1) return kAXSuccess;
    struct Place {
      gint row = -1, column = -1;
    };
    auto cellAt = [&](double x, double y, Place* p) -> AXError {
      Request hit(*bus_, *e.app);
      if (AXError c = hit.before()) return c;
      GRef<AtspiAccessible> cell(atspi_component_get_accessible_at_point(
          comp.get(), static_cast<gint>(x), static_cast<gint>(y), ATSPI_COORD_TYPE_SCREEN,
          hit.error()));
      if (AXError c = hit.after(!cell); hungOrGone(c)) return c;
      if (!cell) return kAXSuccess;
      Request ix(*bus_, *e.app);
      gint index = atspi_accessible_get_index_in_parent(cell.get(), ix.error());
      if (AXError c = ix.after(index < 0); hungOrGone(c)) return c;
      if (index < 0) return kAXSuccess;
      Request rr(*bus_, *e.app);
      p->row = atspi_table_get_row_at_index(table.get(), index, rr.error());
      if (AXError c = rr.after(p->row < 0); hungOrGone(c)) return c;
      Request rc(*bus_, *e.app);
      p->column = atspi_table_get_column_at_index(table.get(), index, rc.error());
      if (AXError c = rc.after(p->column < 0); hungOrGone(c)) return c;
      return kAXSuccess;
    };
    Place first, last;
    if (AXError c = cellAt(r.origin.x + 1, r.origin.y + 1, &first)) return c;
    if (first.row < 0 || first.column < 0) return kAXSuccess;
    if (AXError c = cellAt(r.origin.x + r.size.width - 2, r.origin.y + r.size.height - 2, &last))
      return c;
    if (last.row < first.row || last.column < first.column) {
      // Past the last row or column there is no cell: take the table's own size.
      Request nr(*bus_, *e.app);
      gint rows = atspi_table_get_n_rows(table.get(), nr.error());
      if (AXError c = nr.after(rows < 0); hungOrGone(c)) return c;
      Request nc(*bus_, *e.app);
      gint columns = atspi_table_get_n_columns(table.get(), nc.error());
      if (AXError c = nc.after(columns < 0); hungOrGone(c)) return c;
      if (last.row < first.row) last.row = rows > 0 ? rows - 1 : first.row;
      if (last.column < first.column) last.column = columns > 0 ? columns - 1 : first.column;
    }
    int64_t budget = kMaxChildren;
    for (gint row = first.row; row <= last.row && budget > 0; ++row) {
      for (gint column = first.column; column <= last.column && budget > 0; ++column, --budget) {
        Request rq(*bus_, *e.app);
        if (AXError c = rq.before()) return c;
        GRef<AtspiAccessible> cell(
            atspi_table_get_accessible_at(table.get(), row, column, rq.error()));
        if (AXError c = rq.after(!cell)) return c;
        if (cell) out->push_back(std::move(cell));
      }
    }
    return kAXSuccess;
  }

  static bool hungOrGone(AXError c) { return c == kAXCannotComplete || c == kAXInvalidElement; }

  bool offersCollection(AtspiElement& e) {
    GRef<AtspiCollection> c(atspi_accessible_get_collection_iface(e.acc.get()));
    return static_cast<bool>(c);
  }

  AXError ensureChildren(AtspiElement& e) {
    if (e.kids) return kAXSuccess;
    std::vector<std::shared_ptr<AtspiElement>> raw;
    if (AXError c = rawKids(e, &raw)) return c;
    const bool menuBar = e.inMenuBar || e.role == ATSPI_ROLE_MENU_BAR;
    std::vector<std::shared_ptr<AtspiElement>> kept;
    kept.reserve(raw.size());
    for (auto& k : raw) {
      // Hidden parts (closed popups, unselected pages) stay in AT-SPI's tree; only what is on
      // screen is listed, except below a menu bar, whose closed menus are its contents.
      if (!menuBar) {
        if (!shown(*k)) continue;
        if (e.app->toolkit.qt && zeroSized(e, k->acc.get())) continue;
      }
      if (e.app->hung || e.app->gone) return e.app->gone ? kAXInvalidElement : kAXCannotComplete;
      kept.push_back(k);
    }
    prefetchDetails(e, kept);
    e.kids = std::vector<ElementRef>(kept.begin(), kept.end());
    return kAXSuccess;
  }

  void ensureExtents(AtspiElement& e) {
    if (e.extents) return;
    Extents x;
    // An answer to the rectangle request says the element has one.
    GRef<AtspiComponent> c;
    if (!e.ahead.extents)
      c = GRef<AtspiComponent>(atspi_accessible_get_component_iface(e.acc.get()));
    Request r(*bus_, *e.app);
    if ((x.code = r.before())) {
    } else if (!e.ahead.extents && !c) {
      x.code = kAXAttributeUnsupported;
    } else {
      AtspiRect* rect = nullptr;
      bool ahead = false;
      if (e.ahead.extents) {
        rect = static_cast<AtspiRect*>(g_memdup2(&*e.ahead.extents, sizeof(AtspiRect)));
        ahead = true;
      } else {
        rect = atspi_component_get_extents(c.get(), ATSPI_COORD_TYPE_SCREEN, r.error());
      }
      // libatspi answers a failed request with a rectangle of -1s, not with nothing.
      const bool empty =
          !rect || (rect->x == -1 && rect->y == -1 && rect->width == -1 && rect->height == -1);
      x.code = ahead ? aheadCode(e) : r.after(empty);
      // GTK reports INT_MIN for a widget that has no place on screen; -1 comes from a gone app.
      if (!x.code && (!rect || rect->x == INT_MIN || rect->y == INT_MIN)) x.code = kAXNoValue;
      if (!x.code)
        x.rect =
            Rect{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}};
      g_free(rect);
    }
    e.extents = x;
  }

  AXResult parentOf(AtspiElement& e) {
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    GRef<AtspiAccessible> parent(atspi_accessible_get_parent(e.acc.get(), r.error()));
    if (AXError c = r.after(!parent)) return fail(c);
    if (!parent) return fail(kAXNoValue);
    AtspiRole role;
    if (AXError c = roleOf(e, parent.get(), &role)) return fail(c);
    if (role == ATSPI_ROLE_APPLICATION) {
      auto app = std::make_shared<AtspiElement>(e.app->root, e.app);
      app->isApp = true;
      app->role = ATSPI_ROLE_APPLICATION;
      app->generation = e.app->generation;
      return ok(AXValue{ElementRef(app)});
    }
    auto el = wrap(std::move(parent), e, e.inMenuBar && role != ATSPI_ROLE_MENU_BAR, std::nullopt);
    cast(el)->role = role;
    return ok(AXValue{el});
  }

  AXResult objectAttribute(AtspiElement& e, const char* key) {
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    if (e.ahead.attributes) {
      auto it = e.ahead.attributes->find(key);
      if (it == e.ahead.attributes->end()) return fail(kAXNoValue);
      return okText(it->second);
    }
    GHashTable* attrs = atspi_accessible_get_attributes(e.acc.get(), r.error());
    AXError c = r.after(!attrs);
    std::optional<std::string> found;
    if (attrs) {
      if (auto* v = static_cast<const gchar*>(g_hash_table_lookup(attrs, key))) found = v;
      g_hash_table_unref(attrs);
    }
    if (c) return fail(c);
    if (!found) return fail(kAXNoValue);
    return okText(*found);
  }

  // ---- values ----

  AXResult textOf(AtspiElement& e) {
    // An answer to the text request says the element has text.
    if (e.ahead.text) {
      if (AXError c = Request(*bus_, *e.app).before()) return fail(c);
      if (AXError c = aheadCode(e)) return fail(c);
      return okText(*e.ahead.text);
    }
    GRef<AtspiText> t;
    if (!e.ahead.noText) t = GRef<AtspiText>(atspi_accessible_get_text_iface(e.acc.get()));
    // Qt labels have no Text interface: their name is their text.
    if (!t) return nameRead(e, false);
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    gchar* s = atspi_text_get_text(t.get(), 0, -1, r.error());
    const bool empty = !s || !*s;
    std::string text = takeString(s);
    if (AXError c = r.after(empty)) return fail(c);
    return okText(std::move(text));
  }

  AXResult numberOf(AtspiElement& e) {
    if (e.ahead.number) {
      if (AXError c = Request(*bus_, *e.app).before()) return fail(c);
      if (AXError c = aheadCode(e)) return fail(c);
      return okNumber(*e.ahead.number);
    }
    GRef<AtspiValue> v(atspi_accessible_get_value_iface(e.acc.get()));
    if (!v) return fail(kAXAttributeUnsupported);
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    double d = atspi_value_get_current_value(v.get(), r.error());
    if (AXError c = r.after(false)) return fail(c);
    return okNumber(d);
  }

  AXResult uriOf(AtspiElement& e) {
    GRef<AtspiHyperlink> link(atspi_accessible_get_hyperlink(e.acc.get()));
    if (!link) return fail(kAXNoValue);
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return fail(c);
    gchar* s = atspi_hyperlink_get_uri(link.get(), 0, r.error());
    const bool empty = !s || !*s;
    std::string uri = takeString(s);
    if (AXError c = r.after(empty)) return fail(c);
    if (uri.empty()) return fail(kAXNoValue);
    return ok(AXValue{Url{uri}});
  }

  AXResult valueOf(AtspiElement& e) {
    if (AXError c = ensureRole(e)) return fail(c);
    const std::string& role = e.axRole->role;
    const AtspiRole raw = *e.role;
    if (role == "AXCheckBox" || role == "AXRadioButton" || raw == ATSPI_ROLE_CHECK_MENU_ITEM ||
        raw == ATSPI_ROLE_RADIO_MENU_ITEM) {
      AXError code;
      GRef<AtspiStateSet> set = states(e, e.acc.get(), &code);
      if (!set) return fail(code ? code : kAXCannotComplete);
      if (atspi_state_set_contains(set.get(), ATSPI_STATE_INDETERMINATE)) return okNumber(2);
      return okNumber(atspi_state_set_contains(set.get(), ATSPI_STATE_CHECKED) ||
                              atspi_state_set_contains(set.get(), ATSPI_STATE_PRESSED)
                          ? 1
                          : 0);
    }
    if (role == "AXTab") return stateNumber(e, ATSPI_STATE_SELECTED);
    if (role == "AXSlider" || role == "AXIncrementor" || role == "AXProgressIndicator" ||
        role == "AXScrollBar" || role == "AXLevelIndicator") {
      return numberOf(e);
    }
    if (role == "AXLink") return uriOf(e);
    if (role == "AXPopUpButton" || role == "AXComboBox") {
      // The selected item is the combo box's name.
      return nameRead(e, false);
    }
    if (role == "AXStaticText" || role == "AXTextField" || role == "AXTextArea" ||
        role == "AXSearchField" || role == "AXSecureTextField" || role == "AXCell" ||
        role == "AXHeading") {
      return textOf(e);
    }
    return fail(kAXAttributeUnsupported);
  }

  // ---- reading ahead ----

  // Sends the requests at once to the application of `e` and returns their answers in order;
  // nothing when the application may not be asked. An exchange that waited out the time-out
  // marks the application as hung, as a single request would have.
  std::optional<std::vector<Message>> ask(AtspiElement& e, const std::vector<Message>& requests) {
    Request r(*bus_, *e.app);
    if (r.before() || requests.empty()) return std::nullopt;
    AtspiApplication* app = e.acc.get()->parent.app;
    if (!app || !app->bus || !app->bus_name) return std::nullopt;
    for (const Message& m : requests) {
      if (!m) return std::nullopt;
    }
    const auto start = Clock::now();
    Exchange x = exchange(app->bus, requests, bus_->timeoutMs());
    // Whatever else arrived meanwhile (libatspi's answers among it) is taken in.
    dispatchReceived(app->bus);
    if (x.unanswered) {
      const int limit = bus_->timeoutMs();
      if (limit > 0 && Clock::now() - start >= std::chrono::milliseconds(limit) * 9 / 10 &&
          !processGone(e.app->pid)) {
        e.app->hung = true;
      }
    }
    return std::move(x.replies);
  }

  // What the walk reads of the children of a list, asked of all of them at once when the list is
  // read. First the basics (states, role, name, description, child count) of those whose basics
  // libatspi does not already hold; then, for a short list, what the walk will read of each child
  // it lists, and only that: the rectangle, the text where the role shows it, the object
  // attributes where the label may come from them, and the child's own children list where it has
  // children. Below a short list the walk goes on level by level ahead of need, for a bounded
  // number of elements, so that a whole small window costs a few exchanges rather than one per
  // container. A long list (a table's cells) is classified by a few queries over the whole list
  // instead (classify), and the rest is read once the on-screen children are known
  // (prefetchDetails).
  void readAheadBelow(AtspiElement& parent,
                      const std::vector<std::shared_ptr<AtspiElement>>& kids) {
    if (!parent.app->toolkit.readAhead) return;
    if (kids.size() > kAskEverythingUpTo) {
      if (!classify(parent, kids)) readBasics(parent, kids);
      return;
    }
    std::vector<std::shared_ptr<AtspiElement>> level = kids;
    size_t budget = kLookAhead;
    // Each level gathers the short lists of the listed elements of the one above, however many
    // parents they have, within the budget.
    while (!level.empty()) {
      if (!readBasics(parent, level) || !readDetails(parent, level)) return;
      std::vector<std::shared_ptr<AtspiElement>> next;
      for (const auto& k : level) {
        if (!k->ahead.children || k->ahead.children->empty() || k->raw || !k->role) continue;
        if (!willBeListed(*k)) continue;
        const bool menuBar = k->inMenuBar || *k->role == ATSPI_ROLE_MENU_BAR;
        const size_t n = k->ahead.children->size();
        if (n > kAskEverythingUpTo || n > budget) continue;
        budget -= n;
        std::vector<std::shared_ptr<AtspiElement>> list;
        list.reserve(n);
        for (const auto& a : *k->ahead.children) list.push_back(wrap(a, *k, menuBar, k->role));
        next.insert(next.end(), list.begin(), list.end());
        k->raw = std::move(list);
      }
      level = std::move(next);
    }
  }

  // GTK sends every new client one bulk answer describing the objects it has made so far, which
  // libatspi keeps on its objects; those facts need no request of their own. They are this run's
  // answers, so they hold until the first action or write.
  static void basicsFromBulk(AtspiElement& k) {
    AtspiAccessible* a = k.acc.get();
    if (!k.app->bulkUsable || !k.app->toolkit.bulkAnswer || !a) return;
    const guint have = a->cached_properties;
    if (!(have & ATSPI_CACHE_STATES) || !a->states) return;
    const uint64_t bits = static_cast<uint64_t>(a->states->states);
    // libatspi itself does not trust what it holds about transient objects.
    if (bits & (uint64_t{1} << ATSPI_STATE_TRANSIENT)) return;
    if (bits & (uint64_t{1} << ATSPI_STATE_DEFUNCT)) return;
    if (!k.ahead.states) k.ahead.states = statesFromBits(bits);
    if (!k.role && (have & ATSPI_CACHE_ROLE) && a->role != ATSPI_ROLE_INVALID &&
        a->role < ATSPI_ROLE_LAST_DEFINED)
      k.role = a->role;
    if (!k.ahead.name && (have & ATSPI_CACHE_NAME)) k.ahead.name = a->name ? a->name : "";
    if (!k.ahead.description && (have & ATSPI_CACHE_DESCRIPTION))
      k.ahead.description = a->description ? a->description : "";
    // Kept only for objects that do not hand out their descendants on demand.
    if (!k.ahead.childCount && (have & ATSPI_CACHE_CHILDREN) && a->children &&
        !(bits & (uint64_t{1} << ATSPI_STATE_MANAGES_DESCENDANTS))) {
      k.ahead.childCount = static_cast<int>(a->children->len);
      // libatspi places each object of the answer at its index in its parent. The list stands
      // for the children only when every place is taken by an object naming this one as its
      // parent: children the application had not made yet leave holes.
      std::vector<GRef<AtspiAccessible>> kids;
      for (guint i = 0; i < a->children->len; ++i) {
        auto* kid = static_cast<AtspiAccessible*>(g_ptr_array_index(a->children, i));
        if (!kid || kid->accessible_parent != a) break;
        kids.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(kid)));
      }
      if (!k.ahead.children && !kids.empty() && kids.size() == a->children->len)
        k.ahead.children = std::move(kids);
    }
  }

  // The basics of every element of `level`, in one exchange for those libatspi does not hold;
  // false when an exchange was needed and none took place.
  bool readBasics(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level) {
    enum Kind { kStates, kRole, kProperties };
    Batch<Kind> batch;
    for (const auto& k : level) {
      basicsFromBulk(*k);
      AtspiAccessible* a = k->acc.get();
      // Whether it is on screen may be known from its list; the rest of the states only matter
      // to some roles.
      const bool statesKnownEnough = k->ahead.showing && k->role && statesUnread(*k->role);
      if (!k->ahead.states && !statesKnownEnough) {
        batch.add(k.get(), kStates, call(a, kAccessibleIface, "GetState"));
      }
      if (!k->role) {
        batch.add(k.get(), kRole, call(a, kAccessibleIface, "GetRole"));
      }
      if (!k->ahead.name || !k->ahead.description || !k->ahead.childCount) {
        batch.add(k.get(), kProperties, propertiesCall(a));
      }
    }
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = ask(parent, batch.requests);
    if (!replies) return false;
    for (size_t i = 0; i < batch.wanted.size(); ++i) {
      AtspiElement& k = *batch.wanted[i].first;
      const Message& m = (*replies)[i];
      switch (batch.wanted[i].second) {
        case kStates:
          k.ahead.states = decodeStates(m);
          break;
        case kRole:
          k.role = decodeRole(m);
          break;
        case kProperties: {
          AccessibleProperties got = decodeProperties(m);
          if (!k.ahead.name) k.ahead.name = std::move(got.name);
          if (!k.ahead.description) k.ahead.description = std::move(got.description);
          if (!k.ahead.childCount) k.ahead.childCount = got.childCount;
          break;
        }
      }
    }
    return true;
  }

  // Whether the walk will list this element: on screen, or anything below a menu bar. Elements
  // whose basics are missing count as listed, so that nothing is left out for want of an answer.
  static bool willBeListed(const AtspiElement& k) {
    if (k.inMenuBar) return true;
    if (k.ahead.states) return atspi_state_set_contains(k.ahead.states.get(), ATSPI_STATE_SHOWING);
    return k.ahead.showing.value_or(true);
  }

  // What the walk will read of the listed elements of `level` beyond their basics, in one
  // exchange; false when an exchange was needed and none took place.
  bool readDetails(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level) {
    enum Kind { kExtents, kText, kAttributes, kChildren, kNumber, kActionCount, kActionName };
    Batch<Kind> batch;
    for (const auto& k : level) {
      if (k->ahead.detailed || !willBeListed(*k)) continue;
      k->ahead.detailed = true;
      AtspiAccessible* a = k->acc.get();
      const bool known = k->role.has_value();
      if (!known || !neverListed(*k->role)) {
        batch.add(k.get(), kExtents, extentsCall(a));
      }
      if (!known || showsText(*k->role)) {
        batch.add(k.get(), kText, textCall(a));
      }
      const bool unnamed = !k->ahead.name || !k->ahead.description ||
                           (k->ahead.name->empty() && k->ahead.description->empty());
      if (!known || unnamed || roleNeedsAttributes(*k->role)) {
        batch.add(k.get(), kAttributes, call(a, kAccessibleIface, "GetAttributes"));
      }
      if (k->app->toolkit.collection && !k->ahead.children && k->ahead.childCount &&
          *k->ahead.childCount > 0 && *k->ahead.childCount <= kMaxChildren) {
        batch.add(k.get(), kChildren, childrenCall(a));
      }
      if (known && (*k->role == ATSPI_ROLE_SLIDER || *k->role == ATSPI_ROLE_SPIN_BUTTON)) {
        batch.add(k.get(), kNumber, propertyCall(a, "org.a11y.atspi.Value", "CurrentValue"));
      }
      if (known && roleNeedsActions(*k->role, k->app->toolkit.qt)) {
        // The count, and the names of the first few actions: more are read the ordinary way.
        batch.add(k.get(), kActionCount, propertyCall(a, "org.a11y.atspi.Action", "NActions"));
        for (dbus_int32_t i = 0; i < kActionsAhead; ++i) {
          batch.add(k.get(), kActionName, actionNameCall(a, i));
        }
      }
    }
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = ask(parent, batch.requests);
    if (!replies) return false;
    for (size_t i = 0; i < batch.wanted.size(); ++i) {
      AtspiElement& k = *batch.wanted[i].first;
      const Message& m = (*replies)[i];
      switch (batch.wanted[i].second) {
        case kExtents:
          k.ahead.extents = decodeRect(m);
          break;
        case kText:
          k.ahead.text = decodeString(m);
          k.ahead.noText = !k.ahead.text && refusedInterface(m);
          break;
        case kAttributes:
          k.ahead.attributes = decodeAttributes(m);
          break;
        case kChildren:
          k.ahead.children = decodeChildren(m, k.acc.get());
          break;
        case kNumber:
          k.ahead.number = decodeProperty<double>(m, DBUS_TYPE_DOUBLE);
          break;
        case kActionCount: {
          std::optional<dbus_int32_t> n = decodeProperty<dbus_int32_t>(m, DBUS_TYPE_INT32);
          std::vector<std::string> names;
          bool complete = n && *n >= 0 && *n <= kActionsAhead;
          for (dbus_int32_t j = 0; complete && j < *n; ++j) {
            std::optional<std::string> name = decodeString((*replies)[i + 1 + j]);
            if (!name)
              complete = false;
            else
              names.push_back(std::move(*name));
          }
          if (complete) k.ahead.actionNames = std::move(names);
          break;
        }
        case kActionName:
          break;  // read with the count
      }
    }
    return true;
  }

  // For a long list, which children are on screen and what role most of them have, from a few
  // Collection queries over the whole list instead of two requests per child: the roles of a few
  // children are asked, then which children have each of those roles. The rest is read as the
  // walk reaches the children. False when the application did not answer.
  bool classify(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids) {
    AtspiAccessible* p = parent.acc.get();
    if (!parent.app->toolkit.collection || !p || !p->parent.app || kids.empty()) return false;
    const char* bus = p->parent.app->bus_name;
    std::vector<size_t> probes = {0, 1, 2, kids.size() - 1};
    std::vector<Message> first;
    first.push_back(matchCall(p, {ATSPI_STATE_SHOWING}, {}));
    for (size_t i : probes) first.push_back(call(kids[i]->acc.get(), kAccessibleIface, "GetRole"));
    std::optional<std::vector<Message>> replies = ask(parent, first);
    if (!replies) return false;
    std::optional<std::unordered_set<std::string>> shown = decodePaths((*replies)[0], bus);
    if (!shown) return false;
    std::vector<AtspiRole> roles;
    for (size_t j = 0; j < probes.size(); ++j) {
      std::optional<AtspiRole> r = decodeRole((*replies)[1 + j]);
      if (r && std::find(roles.begin(), roles.end(), *r) == roles.end()) roles.push_back(*r);
    }
    std::vector<Message> second;
    for (AtspiRole r : roles) second.push_back(matchCall(p, {}, {static_cast<unsigned>(r)}));
    if (!second.empty()) replies = ask(parent, second);
    if (!replies) return false;
    std::vector<std::unordered_set<std::string>> alike;
    for (size_t j = 0; j < second.size(); ++j) {
      std::optional<std::unordered_set<std::string>> paths = decodePaths((*replies)[j], bus);
      alike.push_back(paths ? std::move(*paths) : std::unordered_set<std::string>{});
    }
    for (const auto& k : kids) {
      const char* path = k->acc.get()->parent.path;
      if (!path) continue;
      k->ahead.showing = shown->count(path) > 0;
      for (size_t j = 0; j < alike.size() && !k->role; ++j) {
        if (alike[j].count(path)) k->role = roles[j];
      }
    }
    return true;
  }

  // Elements read ahead together once the walk reaches the first of them.
  static constexpr size_t kChunk = 256;

  // The rest for the listed children of a long list: at once for a short one, else a chunk at a
  // time as the walk reaches them (catchUp).
  void prefetchDetails(AtspiElement& parent,
                       const std::vector<std::shared_ptr<AtspiElement>>& kids) {
    if (!parent.app->toolkit.readAhead) return;
    if (kids.size() <= kChunk) {
      if (readBasics(parent, kids)) readDetails(parent, kids);
      return;
    }
    auto backlog = std::make_shared<Backlog>();
    backlog->items.reserve(kids.size());
    for (size_t i = 0; i < kids.size(); ++i) {
      backlog->items.push_back(kids[i]);
      kids[i]->backlog = backlog;
      kids[i]->backlogIndex = i;
    }
  }

  // Reads the facts of `e` and of the next elements of its list's backlog.
  void catchUp(AtspiElement& e) {
    if (!e.backlog) return;
    std::shared_ptr<Backlog> backlog = e.backlog;
    std::vector<std::shared_ptr<AtspiElement>> chunk;
    for (size_t i = e.backlogIndex; i < backlog->items.size() && chunk.size() < kChunk; ++i) {
      std::shared_ptr<AtspiElement> k = backlog->items[i].lock();
      if (!k || k->backlog != backlog) continue;
      k->backlog.reset();
      chunk.push_back(std::move(k));
    }
    if (readBasics(e, chunk)) readDetails(e, chunk);
  }

  // ---- the application element ----

  AXResult appAttribute(AtspiElement& e, std::string_view attr) {
    if (attr == "AXRole") return okText("AXApplication");
    if (attr == "AXTitle") {
      if (!e.acc) return fail(Request(*bus_, *e.app).before());
      return stringRead(e, atspi_accessible_get_name);
    }
    if (attr == "AXWindows" || attr == "AXChildren") {
      std::vector<ElementRef> wins;
      if (AXError c = windowsOf(e, &wins)) return fail(c);
      return ok(AXValue{elementArray(wins)});
    }
    if (attr == "AXMenuBar") return menuBarOf(e);
    if (attr == "AXParent") return fail(kAXNoValue);
    return fail(kAXAttributeUnsupported);
  }

  AXError windowsOf(AtspiElement& app, std::vector<ElementRef>* out) {
    if (app.kids) {
      *out = *app.kids;
      return kAXSuccess;
    }
    std::vector<GRef<AtspiAccessible>> raw;
    if (AXError c = rawChildren(app, &raw)) return c;
    std::vector<ElementRef> wins;
    for (auto& k : raw) {
      AtspiRole role;
      if (AXError c = roleOf(app, k.get(), &role)) return c;
      if (!isWindowRole(role) || !shown(app, k.get(), true)) continue;
      auto el = wrap(std::move(k), app, false, ATSPI_ROLE_APPLICATION);
      cast(el)->role = role;
      wins.push_back(std::move(el));
    }
    if (app.app->hung) return kAXCannotComplete;
    app.kids = wins;
    *out = std::move(wins);
    return kAXSuccess;
  }

  AXResult menuBarOf(AtspiElement& app) {
    std::vector<ElementRef> wins;
    if (AXError c = windowsOf(app, &wins)) return fail(c);
    if (wins.empty()) return fail(kAXNoValue);
    AtspiElement& win = *cast(wins[0]);
    GRef<AtspiAccessible> bar = findMenuBar(win);
    if (app.app->hung) return fail(kAXCannotComplete);
    if (!bar) return fail(kAXNoValue);
    auto el = wrap(std::move(bar), win, true, std::nullopt);
    cast(el)->role = ATSPI_ROLE_MENU_BAR;
    return ok(AXValue{el});
  }

  // The first menu bar inside the window, by a short breadth-first search: menu bars sit near the
  // top. A search by query would make the application match every cell of a table it reaches.
  GRef<AtspiAccessible> findMenuBar(AtspiElement& win) {
    constexpr int kExamineAtMost = 400;
    std::vector<GRef<AtspiAccessible>> level{win.acc};
    int examined = 0;
    for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
      std::vector<GRef<AtspiAccessible>> next;
      for (auto& a : level) {
        AtspiElement probe(a, win.app);
        gint n = 0;
        if (childCount(probe, &n)) return {};
        // A list longer than what is left to examine is a table or a list of items, never the
        // way to a menu bar.
        if (n > kExamineAtMost - examined) continue;
        std::vector<GRef<AtspiAccessible>> kids;
        if (childrenByIndex(probe, n, &kids)) return {};
        for (auto& k : kids) {
          if (++examined > kExamineAtMost) return {};
          AtspiRole role;
          if (roleOf(win, k.get(), &role)) return {};
          if (role == ATSPI_ROLE_MENU_BAR) return k;
          next.push_back(k);
        }
      }
      level = std::move(next);
    }
    return {};
  }

  // ---- actions ----

  AXError rawActionNames(AtspiElement& e, std::vector<std::string>* out) {
    if (e.ahead.actionNames) {
      if (AXError c = Request(*bus_, *e.app).before()) return c;
      if (AXError c = aheadCode(e)) return c;
      *out = *e.ahead.actionNames;
      return kAXSuccess;
    }
    GRef<AtspiAction> a(atspi_accessible_get_action_iface(e.acc.get()));
    if (!a) return kAXSuccess;
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return c;
    gint n = atspi_action_get_n_actions(a.get(), r.error());
    if (AXError c = r.after(n < 0)) return c;
    // An element has a handful of actions; a count beyond this is not asked through.
    n = std::min(n, kMaxActions);
    for (gint i = 0; i < n; ++i) {
      Request rn(*bus_, *e.app);
      if (AXError c = rn.before()) return c;
      gchar* name = atspi_action_get_action_name(a.get(), i, rn.error());
      if (AXError c = rn.after(!name)) {
        g_free(name);
        return c;
      }
      out->push_back(takeString(name));
    }
    return kAXSuccess;
  }

  AXError ensureActions(AtspiElement& e) {
    if (e.actions) return kAXSuccess;
    if (AXError c = ensureRole(e)) return c;
    std::vector<std::string> names;
    if (AXError c = rawActionNames(e, &names)) return c;
    e.actions = mapActions(*e.role, e.axRole->role, names);
    return kAXSuccess;
  }

  AXError doAction(AtspiElement& e, int index) {
    GRef<AtspiAction> a(atspi_accessible_get_action_iface(e.acc.get()));
    if (!a) return kAXActionUnsupported;
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return c;
    gboolean done = atspi_action_do_action(a.get(), index, r.error());
    if (AXError c = r.after(false)) return c;
    return done ? kAXSuccess : kAXFailure;
  }

  AXError perform(AtspiElement& e, std::string_view action) {
    if (AXError c = ensureActions(e)) return c;
    if (action == "AXRaise") return isWindow(e) ? raiseWindow(e) : kAXActionUnsupported;
    for (const MappedAction& a : *e.actions) {
      if (a.name == action) return doAction(e, a.index);
    }
    if (action == "AXScrollToVisible") return scrollToVisible(e);
    return kAXActionUnsupported;
  }

  AXError grabFocus(AtspiElement& e) {
    GRef<AtspiComponent> c(atspi_accessible_get_component_iface(e.acc.get()));
    if (!c) return kAXAttributeUnsupported;
    Request r(*bus_, *e.app);
    if (AXError code = r.before()) return code;
    gboolean done = atspi_component_grab_focus(c.get(), r.error());
    if (AXError code = r.after(false)) return code;
    return done ? kAXSuccess : kAXFailure;
  }

  static std::optional<double> parseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }

  AXError setValue(AtspiElement& e, const std::string& text) {
    if (AXError c = ensureRole(e)) return c;
    GRef<AtspiValue> v(atspi_accessible_get_value_iface(e.acc.get()));
    GRef<AtspiEditableText> t(atspi_accessible_get_editable_text_iface(e.acc.get()));
    std::optional<double> number = parseNumber(text);
    // Numeric controls (sliders, spin buttons) take the number; text takes the text.
    if (v && (number || !t)) {
      if (!number) return kAXFailure;
      Request r(*bus_, *e.app);
      if (AXError c = r.before()) return c;
      gboolean done = atspi_value_set_current_value(v.get(), *number, r.error());
      if (AXError c = r.after(false)) return c;
      return done ? kAXSuccess : kAXFailure;
    }
    if (!t) return kAXAttributeUnsupported;
    Request r(*bus_, *e.app);
    if (AXError c = r.before()) return c;
    gboolean done = atspi_editable_text_set_text_contents(t.get(), text.c_str(), r.error());
    if (AXError c = r.after(false)) return c;
    if (!done) return kAXFailure;
    return textArrived(e, text) ? kAXSuccess : kAXFailure;
  }

  // Whether the element's text now reads as written. Some toolkits answer a write with success
  // and leave the text as it was (Firefox's web inputs); that is no success. The text may be
  // applied a moment later, so it is read a few times. An element without a readable text is
  // taken at its word.
  bool textArrived(AtspiElement& e, const std::string& wanted) {
    GRef<AtspiText> t(atspi_accessible_get_text_iface(e.acc.get()));
    if (!t) return true;
    constexpr int kReads = 6;
    constexpr auto kBetween = std::chrono::milliseconds(40);
    for (int i = 0; i < kReads; ++i) {
      if (i > 0) std::this_thread::sleep_for(kBetween);
      Request r(*bus_, *e.app);
      if (r.before()) return true;  // hung or gone: the write's own answer stands
      gchar* s = atspi_text_get_text(t.get(), 0, -1, r.error());
      std::string now = takeString(s);
      if (r.after(false)) return true;
      if (now == wanted) return true;
    }
    return false;
  }

  AXError scrollToVisible(AtspiElement& e) {
    GRef<AtspiComponent> c(atspi_accessible_get_component_iface(e.acc.get()));
    if (!c) return kAXActionUnsupported;
    Request r(*bus_, *e.app);
    if (AXError code = r.before()) return code;
    gboolean done = atspi_component_scroll_to(c.get(), ATSPI_SCROLL_ANYWHERE, r.error());
    AXError code = r.after(false);
    if (hungOrGone(code)) return code;
    if (!code && done) return kAXSuccess;
    // GTK3 and Qt5 do not scroll on request; moving the enclosing scroll bars does, without
    // activating the window.
    return scrollByBars(e);
  }

  // Moves the scroll bars of the nearest scroll pane above the element so that it comes into view.
  AXError scrollByBars(AtspiElement& e) {
    ensureExtents(e);
    if (e.extents->code) return kAXFailure;
    const Rect target = e.extents->rect;
    GRef<AtspiAccessible> cur = e.acc;
    for (int up = 0; up < 30; ++up) {
      Request r(*bus_, *e.app);
      if (AXError c = r.before()) return c;
      GRef<AtspiAccessible> parent(atspi_accessible_get_parent(cur.get(), r.error()));
      if (AXError c = r.after(!parent)) return c;
      if (!parent) return kAXFailure;
      AtspiRole role;
      if (AXError c = roleOf(e, parent.get(), &role)) return c;
      if (role == ATSPI_ROLE_APPLICATION) return kAXFailure;
      if (role == ATSPI_ROLE_SCROLL_PANE) return scrollPane(e, parent, target);
      cur = parent;
    }
    return kAXFailure;
  }

  AXError scrollPane(AtspiElement& e, const GRef<AtspiAccessible>& pane, const Rect& target) {
    AtspiElement paneEl(pane, e.app);
    std::vector<GRef<AtspiAccessible>> kids;
    if (AXError c = rawChildren(paneEl, &kids)) return c;
    // The viewport is the pane less its bars: use the pane's own extents as the visible area.
    paneEl.generation = e.app->generation;
    ensureExtents(paneEl);
    if (paneEl.extents->code) return kAXFailure;
    const Rect view = paneEl.extents->rect;
    for (auto& k : kids) {
      AtspiRole role;
      if (roleOf(e, k.get(), &role) || role != ATSPI_ROLE_SCROLL_BAR) continue;
      AXError code;
      GRef<AtspiStateSet> set = states(e, k.get(), &code);
      if (!set) continue;
      const bool vertical = atspi_state_set_contains(set.get(), ATSPI_STATE_VERTICAL);
      double lo = vertical ? target.origin.y : target.origin.x;
      double len = vertical ? target.size.height : target.size.width;
      double vlo = vertical ? view.origin.y : view.origin.x;
      double vlen = vertical ? view.size.height : view.size.width;
      double delta = 0;
      if (lo < vlo) {
        delta = lo - vlo;
      } else if (lo + len > vlo + vlen) {
        delta = std::min(lo + len - (vlo + vlen), lo - vlo);
      }
      if (delta == 0) continue;
      GRef<AtspiValue> v(atspi_accessible_get_value_iface(k.get()));
      if (!v) continue;
      Request r(*bus_, *e.app);
      if (AXError c = r.before()) return c;
      double now = atspi_value_get_current_value(v.get(), r.error());
      if (AXError c = r.after(false)) return c;
      Request w(*bus_, *e.app);
      gboolean done = atspi_value_set_current_value(v.get(), now + delta, w.error());
      if (AXError c = w.after(false)) return c;
      if (!done) return kAXFailure;
    }
    // Already in view counts as done.
    return kAXSuccess;
  }

  // Raising without activating: XRaiseWindow on the application's X window with the same title.
  AXError raiseWindow(AtspiElement& e) {
    std::string title;
    {
      Request r(*bus_, *e.app);
      if (AXError c = r.before()) return c;
      title = takeString(atspi_accessible_get_name(e.acc.get(), r.error()));
      if (AXError c = r.after(false)) return c;
    }
    DisplayPtr d = openDisplay();
    if (!d) return kAXCannotComplete;
    std::optional<Window> best;
    for (Window w : clientWindows(d.get())) {
      if (windowPid(d.get(), w) != e.app->pid) continue;
      std::optional<std::string> t = windowTitle(d.get(), w);
      // Qt appends " — <application name>" to the X title.
      if (t && (*t == title || (!title.empty() && t->rfind(title + " \xE2\x80\x94 ", 0) == 0))) {
        best = w;
        break;
      }
      if (!best) best = w;
    }
    if (!best) return kAXFailure;
    XRaiseWindow(d.get(), *best);
    XSync(d.get(), False);
    return kAXSuccess;
  }
};

}  // namespace

std::shared_ptr<Accessibility> makeAccessibility(std::shared_ptr<AtspiBus> bus) {
  return std::make_shared<AtspiAccessibility>(std::move(bus));
}

}  // namespace platform::linux_
