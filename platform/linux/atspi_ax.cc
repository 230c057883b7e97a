// The accessibility service on AT-SPI2: element handles name objects on the accessibility bus,
// roles and actions read as the agent's vocabulary (roles.h), and failed requests become result
// codes (atspi_bus.h).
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

struct Extents {
  AXError code = kAXSuccess;
  Rect rect;
};

// Answers read ahead of need: when a children list is read, the facts a walk asks of every child
// are requested for all children at once (see readAheadBelow). Each is used in place of the
// request that would have read it, and only a clean answer is kept: anything else is asked again
// the ordinary way, which turns it into the same result code as before.
struct Ahead {
  std::optional<StateSet> states;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> childCount;
  std::optional<std::map<std::string, std::string>> attributes;
  std::optional<Box> extents;       // screen coordinates, as the application answered
  std::optional<std::string> text;  // the whole text
  bool noText = false;              // the text request was refused: there is no text to read
  std::optional<double> number;     // the current value of a slider or spin button
  std::optional<std::vector<std::string>> actionNames;
  std::optional<std::vector<ObjectRef>> children;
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

// A children list as far as it has been read: the children as the application lists them, and
// those of them that are listed (on screen). Toolkits without read-ahead are listed on demand, no
// further than the caller asks.
struct Listing {
  std::vector<std::shared_ptr<AtspiElement>> raw;
  bool rawDone = false;
  int claimed = -1;       // the child count, once read (at most kMaxChildren)
  int next = 0;           // the next index to ask for
  int nullsInARow = 0;    // children the application claims and then does not hand out
  std::vector<ElementRef> kept;
  size_t filtered = 0;  // raw children looked at by the on-screen filter
  bool keptDone = false;
};

class AtspiElement final : public Element {
 public:
  AtspiElement(ObjectRef o, std::shared_ptr<AppState> s) : obj(std::move(o)), app(std::move(s)) {}

  ObjectRef obj;
  std::shared_ptr<AppState> app;
  bool isApp = false;      // the application element itself
  bool inMenuBar = false;  // at or below a menu bar: closed menus stay listed there
  std::optional<AtspiRole> parentRole;

  // Memos of one generation of the application: cleared by every action or write.
  uint64_t generation = 0;
  std::optional<AtspiRole> role;
  std::optional<AXRoleName> axRole;
  std::optional<Listing> listing;
  std::optional<std::vector<ElementRef>> windows;
  std::optional<Extents> extents;
  std::optional<std::vector<MappedAction>> actions;
  Ahead ahead;
  // Set while this element's facts wait in its list's backlog, at this position.
  std::shared_ptr<Backlog> backlog;
  size_t backlogIndex = 0;
};

AtspiElement* cast(const ElementRef& el) {
  return dynamic_cast<AtspiElement*>(el.get());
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

// No children list is read beyond this many elements: more than any walk examines (4000 Nodes at
// six elements each), whatever count the application claims.
constexpr int kMaxChildren = 24000;

// Top-level objects of an application looked at for its windows, at most.
constexpr int kMaxWindows = 1000;

// An application that claims children and then hands out this many null ones in a row has no
// more: its count is not believed.
constexpr int kNullsInARow = 8;

// Action names read per element at most, whatever count the application claims.
constexpr dbus_int32_t kMaxActions = 32;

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
    // One time-out for every application: a time-out seen anywhere spares the rest.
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
    if (attr == "AXChildren") return childrenRange(*e, 0, INT64_MAX);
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

  AXResult copyAttributeValues(const ElementRef& ref, std::string_view attr, int64_t index,
                               int64_t maxValues) override {
    AtspiElement* e = cast(ref);
    if (!e || attr != "AXChildren" || e->isApp)
      return Accessibility::copyAttributeValues(ref, attr, index, maxValues);
    refresh(*e);
    catchUp(*e);
    return childrenRange(*e, index, maxValues);
  }

  AXResult childrenRange(AtspiElement& e, int64_t index, int64_t maxValues) {
    const int64_t from = std::max<int64_t>(index, 0);
    const int64_t count = std::max<int64_t>(maxValues, 0);
    const size_t want = from > kMaxChildren || count > kMaxChildren
                            ? SIZE_MAX
                            : static_cast<size_t>(from + count);
    AXError code = ensureChildren(e, want);
    if (code) return fail(code);
    const std::vector<ElementRef>& kept = e.listing->kept;
    AXArray out;
    for (size_t i = static_cast<size_t>(std::min<int64_t>(from, kept.size()));
         i < kept.size() && static_cast<int64_t>(out.size()) < count; ++i) {
      out.push_back(AXValue{kept[i]});
    }
    return ok(AXValue{std::move(out)});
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
    e.listing.reset();
    e.windows.reset();
    e.extents.reset();
    e.actions.reset();
    e.ahead = Ahead{};
    e.backlog.reset();
  }

  // After an action or a write nothing read before can be trusted: the application changed.
  static void changed(AtspiElement& e) {
    e.app->generation++;
    e.app->bulkUsable = false;
    refresh(e);
  }

  std::shared_ptr<AtspiElement> wrap(ObjectRef o, const AtspiElement& from, bool inMenuBar,
                                     std::optional<AtspiRole> parentRole) {
    auto el = std::make_shared<AtspiElement>(std::move(o), from.app);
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

  Answer ask(AtspiElement& e, Message request) { return bus_->ask(*e.app, std::move(request)); }

  // What the application's bulk answer says of `o`, while it still describes the application.
  // libatspi's rule is kept: what is said of a transient or defunct object is not trusted.
  static const BulkItem* bulkItem(const AtspiElement& e, const ObjectRef& o) {
    const AppState& app = *e.app;
    if (!app.bulkUsable || app.bulk.empty() || o.bus != app.root.bus) return nullptr;
    auto it = app.bulk.find(o.path);
    if (it == app.bulk.end()) return nullptr;
    const StateSet& s = it->second.states;
    if (s.contains(ATSPI_STATE_TRANSIENT) || s.contains(ATSPI_STATE_DEFUNCT)) return nullptr;
    return &it->second;
  }

  // Whether `o` offers the interface of this short name ("Component", "Text"); the interfaces
  // are asked once per object and run. A code when they could not be read because the
  // application hung or went away.
  AXError offers(AtspiElement& e, const ObjectRef& o, std::string_view name, bool* yes) {
    *yes = false;
    const std::vector<std::string>* names = nullptr;
    if (const BulkItem* item = bulkItem(e, o)) names = &item->interfaces;
    if (!names && o.bus == e.app->root.bus) {
      auto it = e.app->interfaces.find(o.path);
      if (it != e.app->interfaces.end()) names = &it->second;
    }
    std::vector<std::string> asked;
    if (!names) {
      Answer a = ask(e, call(o, kAccessibleIface, "GetInterfaces"));
      if (hungOrGone(a.code)) return a.code;
      if (a.code) return kAXSuccess;
      std::optional<std::vector<std::string>> got = decodeInterfaces(a.reply);
      if (!got) return kAXSuccess;
      asked = std::move(*got);
      names = &asked;
      if (o.bus == e.app->root.bus) names = &(e.app->interfaces[o.path] = std::move(asked));
    }
    *yes = std::find(names->begin(), names->end(), name) != names->end();
    return kAXSuccess;
  }
  bool offers(AtspiElement& e, const ObjectRef& o, std::string_view name) {
    bool yes = false;
    offers(e, o, name, &yes);
    return yes;
  }

  // A string-valued property read.
  AXResult stringProperty(AtspiElement& e, const char* iface, const char* property) {
    Answer a = ask(e, propertyCall(e.obj, iface, property));
    if (a.code) return fail(a.code);
    std::optional<std::string> s = decodeStringProperty(a.reply);
    if (!s) return fail(kAXCannotComplete);
    return okText(std::move(*s));
  }

  // The result code of an answer read ahead, as the request itself would have given it: the
  // application may have been found hung or gone since.
  static AXError aheadCode(const AtspiElement& e) { return AtspiBus::before(*e.app); }

  // The name, or with `description` the description.
  AXResult nameRead(AtspiElement& e, bool description) {
    std::optional<std::string> known = description ? e.ahead.description : e.ahead.name;
    if (!known) {
      if (const BulkItem* item = bulkItem(e, e.obj))
        known = description ? item->description : item->name;
    }
    if (!known) return stringProperty(e, kAccessibleIface, description ? "Description" : "Name");
    if (AXError c = aheadCode(e)) return fail(c);
    return okText(*known);
  }

  // The name of `o` as text; empty when it could not be read.
  std::string nameOf(AtspiElement& e, const ObjectRef& o) {
    if (const BulkItem* item = bulkItem(e, o)) return item->name;
    Answer a = ask(e, propertyCall(o, kAccessibleIface, "Name"));
    if (a.code) return "";
    return decodeStringProperty(a.reply).value_or("");
  }

  AXError roleOf(AtspiElement& e, const ObjectRef& o, AtspiRole* out) {
    if (const BulkItem* item = bulkItem(e, o); item && item->role) {
      *out = *item->role;
      return kAXSuccess;
    }
    Answer a = ask(e, call(o, kAccessibleIface, "GetRole"));
    if (a.code) return a.code;
    DBusMessageIter it;
    if (!answer(a.reply, "u", &it)) return kAXCannotComplete;
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&it, &role);
    // A role this build does not know reads as an unknown one.
    *out = role < ATSPI_ROLE_LAST_DEFINED ? static_cast<AtspiRole>(role) : ATSPI_ROLE_UNKNOWN;
    return kAXSuccess;
  }

  AXError atspiRole(AtspiElement& e) {
    if (e.role) return kAXSuccess;
    AtspiRole role;
    if (AXError c = roleOf(e, e.obj, &role)) return c;
    e.role = role;
    return kAXSuccess;
  }

  // The state set; nothing when it could not be read (`code` says why).
  std::optional<StateSet> states(AtspiElement& e, const ObjectRef& o, AXError* code) {
    if ((*code = AtspiBus::before(*e.app))) return std::nullopt;
    std::optional<StateSet> set;
    if (o == e.obj && e.ahead.states) {
      set = e.ahead.states;
    } else if (const BulkItem* item = bulkItem(e, o)) {
      set = item->states;
    } else {
      Answer a = ask(e, call(o, kAccessibleIface, "GetState"));
      if ((*code = a.code)) return std::nullopt;
      set = decodeStates(a.reply);
      if (!set) {
        *code = kAXCannotComplete;
        return std::nullopt;
      }
    }
    if (set->contains(ATSPI_STATE_DEFUNCT)) {
      if (processGone(e.app->pid)) e.app->gone = true;
      *code = kAXInvalidElement;
      return std::nullopt;
    }
    return set;
  }

  AXResult stateNumber(AtspiElement& e, AtspiStateType state) {
    AXError code;
    std::optional<StateSet> set = states(e, e.obj, &code);
    if (!set) return fail(code ? code : kAXCannotComplete);
    return okNumber(set->contains(state) ? 1 : 0);
  }

  // The parent of `o`: nothing for none; a code when it could not be read.
  AXError parentOfObject(AtspiElement& e, const ObjectRef& o, std::optional<ObjectRef>* out) {
    if (const BulkItem* item = bulkItem(e, o); item && !item->parentPath.empty()) {
      *out = ObjectRef{o.bus, item->parentPath};
      return kAXSuccess;
    }
    Answer a = ask(e, propertyCall(o, kAccessibleIface, "Parent"));
    if (a.code) return a.code;
    std::optional<std::optional<ObjectRef>> parent = decodeRefProperty(a.reply);
    if (!parent) return kAXCannotComplete;
    *out = std::move(*parent);
    return kAXSuccess;
  }

  std::optional<AtspiRole> parentRoleOf(AtspiElement& e) {
    if (e.parentRole) return e.parentRole;
    std::optional<ObjectRef> parent;
    if (parentOfObject(e, e.obj, &parent) || !parent) return std::nullopt;
    AtspiRole role;
    if (roleOf(e, *parent, &role)) return std::nullopt;
    e.parentRole = role;
    return role;
  }

  // The number of children the application claims, at most kMaxChildren.
  AXError childCount(AtspiElement& e, const ObjectRef& o, int* n) {
    if (AXError c = AtspiBus::before(*e.app)) return c;
    if (o == e.obj && e.ahead.childCount) {
      *n = std::min(*e.ahead.childCount, kMaxChildren);
      return kAXSuccess;
    }
    if (const BulkItem* item = bulkItem(e, o);
        item && item->childCount >= 0 && !item->states.contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
      *n = std::min(item->childCount, kMaxChildren);
      return kAXSuccess;
    }
    Answer a = ask(e, propertyCall(o, kAccessibleIface, "ChildCount"));
    if (a.code) return a.code;
    std::optional<dbus_int32_t> count = decodeProperty<dbus_int32_t>(a.reply, DBUS_TYPE_INT32);
    if (!count) return kAXCannotComplete;
    *n = std::clamp<dbus_int32_t>(*count, 0, kMaxChildren);
    return kAXSuccess;
  }

  // The child at `index`: nothing when the application hands out none there.
  AXError childAt(AtspiElement& e, const ObjectRef& o, int index, std::optional<ObjectRef>* out) {
    Answer a = ask(e, callInt(o, kAccessibleIface, "GetChildAtIndex", index));
    if (a.code) return a.code;
    std::optional<std::optional<ObjectRef>> child = decodeRef(a.reply);
    *out = child ? std::move(*child) : std::nullopt;
    return kAXSuccess;
  }

  // The first `n` children (at most kMaxChildren), one request each; stops at the first failure,
  // and where the application stops handing out children.
  AXError childrenByIndex(AtspiElement& e, const ObjectRef& o, int n,
                          std::vector<ObjectRef>* out) {
    n = std::min(n, kMaxChildren);
    int nulls = 0;
    for (int i = 0; i < n && nulls < kNullsInARow; ++i) {
      std::optional<ObjectRef> child;
      if (AXError c = childAt(e, o, i, &child)) return c;
      // A child that disappeared meanwhile is left out.
      nulls = child ? 0 : nulls + 1;
      if (child) out->push_back(std::move(*child));
    }
    return kAXSuccess;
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
      if (std::optional<StateSet> set = states(e, e.obj, &code)) {
        f.multiLine = set->contains(ATSPI_STATE_MULTI_LINE);
        f.expandable = set->contains(ATSPI_STATE_EXPANDABLE);
      }
    }
    if (f.role == ATSPI_ROLE_PUSH_BUTTON) f.hyperlink = offers(e, e.obj, "Hyperlink");
    if (f.role == ATSPI_ROLE_TEXT && !AtspiBus::before(*e.app)) {
      f.name = e.ahead.name ? *e.ahead.name : nameOf(e, e.obj);
    }
    const bool searchCandidate = f.role == ATSPI_ROLE_TEXT && asciiLower(f.name) == "search";
    if ((roleNeedsChildren(f.role) && f.role != ATSPI_ROLE_TEXT) || searchCandidate) {
      // Every child: the rules look at the roles of all of them.
      if (!ensureRaw(e, SIZE_MAX)) {
        for (const auto& k : e.listing->raw) {
          if (atspiRole(*k)) break;
          f.childRoles.push_back(*k->role);
          if (searchCandidate) {
            if (AtspiBus::before(*e.app)) break;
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
      if (AXResult a = objectAttribute(e, "computed-role"); a.code == kAXSuccess && a.value) {
        if (auto* s = std::get_if<std::string>(&a.value->v)) f.computedRole = *s;
      }
    }
    e.axRole = mapRole(f);
    return kAXSuccess;
  }

  static std::string asciiLower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }

  bool isWindow(AtspiElement& e) {
    return ensureRole(e) == kAXSuccess && e.axRole->role == "AXWindow";
  }

  bool shown(AtspiElement& e, const ObjectRef& o, bool window) {
    AXError code;
    std::optional<StateSet> set = states(e, o, &code);
    if (!set) return false;
    if (set->contains(ATSPI_STATE_SHOWING)) return true;
    return window && set->contains(ATSPI_STATE_ICONIFIED);
  }
  bool shown(AtspiElement& child) {
    if (!child.ahead.states && child.ahead.showing) return *child.ahead.showing;
    return shown(child, child.obj, false);
  }

  // Qt keeps SHOWING on the items of a closed combo box; they have no size.
  bool zeroSized(AtspiElement& e, const ObjectRef& o) {
    if (!offers(e, o, "Component")) return false;
    Answer a = ask(e, extentsCall(o));
    std::optional<Box> rect = a.code ? std::nullopt : decodeRect(a.reply);
    return rect && rect->width == 0 && rect->height == 0;
  }

  // The children as the application lists them, read at least as far as `want` of them (all of
  // them where the toolkit reads ahead: its lists come whole), each with its basic facts read
  // ahead where the toolkit allows it. On a failure the list holds those listed before it.
  AXError ensureRaw(AtspiElement& e, size_t want) {
    if (!e.listing) e.listing.emplace();
    Listing& l = *e.listing;
    if (l.rawDone || l.raw.size() >= want) return AtspiBus::before(*e.app);
    // Children learn their parent's role here, which the menu rules need.
    atspiRole(e);
    const bool menuBar = e.inMenuBar || e.role == ATSPI_ROLE_MENU_BAR;
    if (e.app->toolkit.readAhead || l.claimed < 0) {
      std::vector<ObjectRef> whole;
      bool listed = false;
      if (AXError c = listWhole(e, &whole, &listed)) {
        for (auto& o : whole) l.raw.push_back(wrap(std::move(o), e, menuBar, e.role));
        l.rawDone = true;
        return c;
      }
      if (listed) {
        for (auto& o : whole) l.raw.push_back(wrap(std::move(o), e, menuBar, e.role));
        l.rawDone = true;
        readAheadBelow(e, l.raw);
        return kAXSuccess;
      }
    }
    // One child at a time, no further than wanted.
    while (l.raw.size() < want && l.next < l.claimed && l.nullsInARow < kNullsInARow) {
      std::optional<ObjectRef> child;
      if (AXError c = childAt(e, e.obj, l.next, &child)) {
        l.rawDone = true;
        return c;
      }
      ++l.next;
      l.nullsInARow = child ? 0 : l.nullsInARow + 1;
      if (child) l.raw.push_back(wrap(std::move(*child), e, menuBar, e.role));
    }
    if (l.next >= l.claimed || l.nullsInARow >= kNullsInARow) l.rawDone = true;
    return kAXSuccess;
  }

  // The whole children list at once where that can be had: the ones read ahead, the visible cells
  // of a table that makes them on demand, or one Collection query where the toolkit allows it.
  // Else only the child count is read (into the listing) and `listed` stays false.
  AXError listWhole(AtspiElement& e, std::vector<ObjectRef>* out, bool* listed) {
    Listing& l = *e.listing;
    const bool none = e.ahead.childCount && *e.ahead.childCount == 0;
    if (!none && e.ahead.children && !e.ahead.children->empty()) {
      if (AXError c = AtspiBus::before(*e.app)) return c;
      *out = *e.ahead.children;
      *listed = true;
      return kAXSuccess;
    }
    int n = 0;
    if (AXError c = childCount(e, e.obj, &n)) return c;
    l.claimed = n;
    // Only the count says whether a list is too long to list; it is capped, so ask the states.
    if (n >= kMaxChildren && managesDescendants(e)) {
      *listed = true;
      return visibleCells(e, out);
    }
    if (n > 0 && e.app->toolkit.collection && offers(e, e.obj, "Collection")) {
      Answer a = ask(e, matchCall(e.obj, {}, {}, n));
      if (hungOrGone(a.code)) return a.code;
      std::optional<std::vector<ObjectRef>> kids =
          a.code ? std::nullopt : decodeRefs(a.reply, static_cast<size_t>(n));
      if (kids && !kids->empty()) {
        *out = std::move(*kids);
        *listed = true;
        return kAXSuccess;
      }
      // Unsupported, or an empty answer that the child count contradicts: ask child by child.
    }
    if (e.app->toolkit.readAhead) {
      *listed = true;
      return childrenByIndex(e, e.obj, n, out);
    }
    return kAXSuccess;
  }

  bool managesDescendants(AtspiElement& e) {
    AXError code;
    std::optional<StateSet> set = states(e, e.obj, &code);
    return set && set->contains(ATSPI_STATE_MANAGES_DESCENDANTS);
  }

  // An integer answer of a request to `e`'s application; -1 when it is not one.
  AXError intAnswer(AtspiElement& e, Message request, int* out) {
    *out = -1;
    Answer a = ask(e, std::move(request));
    if (a.code) return a.code;
    *out = decodeInt(a.reply).value_or(-1);
    return kAXSuccess;
  }

  // The cells of a table that makes them on demand, in the part of it on screen: the cells under
  // its top-left and bottom-right corners give the rows and columns, whose cells are then asked
  // for one by one, at most kMaxChildren. Nothing is ever asked of the table as a whole.
  AXError visibleCells(AtspiElement& e, std::vector<ObjectRef>* out) {
    if (!offers(e, e.obj, "Table") || !offers(e, e.obj, "Component")) return kAXSuccess;
    ensureExtents(e);
    if (e.extents->code) return hungOrGone(e.extents->code) ? e.extents->code : kAXSuccess;
    const Rect& r = e.extents->rect;
    if (r.size.width < 1 || r.size.height < 1) return kAXSuccess;
    struct Place {
      int row = -1, column = -1;
    };
    auto cellAt = [&](double x, double y, Place* p) -> AXError {
      Answer hit = ask(e, pointCall(e.obj, static_cast<dbus_int32_t>(x),
                                    static_cast<dbus_int32_t>(y)));
      if (hungOrGone(hit.code)) return hit.code;
      std::optional<std::optional<ObjectRef>> cell =
          hit.code ? std::nullopt : decodeRef(hit.reply);
      if (!cell || !*cell) return kAXSuccess;
      int index = -1;
      AXError c = intAnswer(e, call(**cell, kAccessibleIface, "GetIndexInParent"), &index);
      if (hungOrGone(c)) return c;
      if (index < 0) return kAXSuccess;
      c = intAnswer(e, callInt(e.obj, kTableIface, "GetRowAtIndex", index), &p->row);
      if (hungOrGone(c)) return c;
      c = intAnswer(e, callInt(e.obj, kTableIface, "GetColumnAtIndex", index), &p->column);
      if (hungOrGone(c)) return c;
      return kAXSuccess;
    };
    Place first, last;
    if (AXError c = cellAt(r.origin.x + 1, r.origin.y + 1, &first)) return c;
    if (first.row < 0 || first.column < 0) return kAXSuccess;
    if (AXError c = cellAt(r.origin.x + r.size.width - 2, r.origin.y + r.size.height - 2, &last))
      return c;
    if (last.row < first.row || last.column < first.column) {
      // Past the last row or column there is no cell: take the table's own size.
      auto size = [&](const char* property, int* n) -> AXError {
        *n = -1;
        Answer a = ask(e, propertyCall(e.obj, kTableIface, property));
        if (a.code) return a.code;
        *n = decodeProperty<dbus_int32_t>(a.reply, DBUS_TYPE_INT32).value_or(-1);
        return kAXSuccess;
      };
      int rows = -1, columns = -1;
      if (AXError c = size("NRows", &rows); hungOrGone(c)) return c;
      if (AXError c = size("NColumns", &columns); hungOrGone(c)) return c;
      if (last.row < first.row) last.row = rows > 0 ? rows - 1 : first.row;
      if (last.column < first.column) last.column = columns > 0 ? columns - 1 : first.column;
    }
    int64_t budget = kMaxChildren;
    for (int row = first.row; row <= last.row && budget > 0; ++row) {
      for (int column = first.column; column <= last.column && budget > 0; ++column, --budget) {
        Answer a = ask(e, callInts(e.obj, kTableIface, "GetAccessibleAt", row, column));
        if (a.code) return a.code;
        std::optional<std::optional<ObjectRef>> cell = decodeRef(a.reply);
        if (cell && *cell) out->push_back(std::move(**cell));
      }
    }
    return kAXSuccess;
  }

  static bool hungOrGone(AXError c) { return c == kAXCannotComplete || c == kAXInvalidElement; }

  // The listed children, at least `want` of them where there are that many.
  AXError ensureChildren(AtspiElement& e, size_t want) {
    // A toolkit read ahead lists and classifies whole lists at once.
    if (e.app->toolkit.readAhead) want = SIZE_MAX;
    if (!e.listing) e.listing.emplace();
    if (e.listing->keptDone || e.listing->kept.size() >= want) return kAXSuccess;
    Listing& l = *e.listing;
    const bool menuBar = e.inMenuBar || e.role == ATSPI_ROLE_MENU_BAR;
    const size_t before = l.kept.size();
    std::vector<std::shared_ptr<AtspiElement>> kept;
    while (l.kept.size() < want) {
      if (l.filtered == l.raw.size()) {
        if (l.rawDone) break;
        // A few more than the rest wanted: some will not be on screen.
        const size_t more = want == SIZE_MAX ? SIZE_MAX : l.raw.size() + (want - l.kept.size()) + 16;
        if (AXError c = ensureRaw(e, more)) return c;
        if (l.filtered == l.raw.size()) break;
      }
      std::shared_ptr<AtspiElement> k = l.raw[l.filtered++];
      // Hidden parts (closed popups, unselected pages) stay in AT-SPI's tree; only what is on
      // screen is listed, except below a menu bar, whose closed menus are its contents.
      if (!menuBar) {
        if (!shown(*k)) continue;
        if (e.app->toolkit.qt && zeroSized(e, k->obj)) continue;
      }
      if (e.app->hung || e.app->gone) return e.app->gone ? kAXInvalidElement : kAXCannotComplete;
      l.kept.push_back(k);
      kept.push_back(std::move(k));
    }
    if (l.rawDone && l.filtered == l.raw.size()) l.keptDone = true;
    if (before == 0 && l.keptDone) prefetchDetails(e, kept);
    return kAXSuccess;
  }

  void ensureExtents(AtspiElement& e) {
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
      if (!x.code && !component) x.code = kAXAttributeUnsupported;
      if (!x.code) {
        Answer a = ask(e, extentsCall(e.obj));
        x.code = a.code;
        if (!x.code) {
          rect = decodeRect(a.reply);
          if (!rect) x.code = kAXCannotComplete;
        }
      }
    }
    // GTK reports INT_MIN for a widget that has no place on screen.
    if (!x.code && (rect->x == INT_MIN || rect->y == INT_MIN)) x.code = kAXNoValue;
    if (!x.code)
      x.rect = Rect{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}};
    e.extents = x;
  }

  AXResult parentOf(AtspiElement& e) {
    if (AXError c = AtspiBus::before(*e.app)) return fail(c);
    std::optional<ObjectRef> parent;
    if (AXError c = parentOfObject(e, e.obj, &parent)) return fail(c);
    if (!parent) return fail(kAXNoValue);
    AtspiRole role;
    if (AXError c = roleOf(e, *parent, &role)) return fail(c);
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

  AXResult objectAttribute(AtspiElement& e, const char* key) {
    if (AXError c = AtspiBus::before(*e.app)) return fail(c);
    std::map<std::string, std::string> asked;
    const std::map<std::string, std::string>* attrs = nullptr;
    if (e.ahead.attributes) {
      attrs = &*e.ahead.attributes;
    } else {
      Answer a = ask(e, call(e.obj, kAccessibleIface, "GetAttributes"));
      if (a.code) return fail(a.code);
      std::optional<std::map<std::string, std::string>> got = decodeAttributes(a.reply);
      if (!got) return fail(kAXCannotComplete);
      asked = std::move(*got);
      attrs = &asked;
    }
    auto it = attrs->find(key);
    if (it == attrs->end()) return fail(kAXNoValue);
    return okText(it->second);
  }

  // ---- values ----

  AXResult textOf(AtspiElement& e) {
    // An answer to the text request says the element has text.
    if (e.ahead.text) {
      if (AXError c = aheadCode(e)) return fail(c);
      return okText(*e.ahead.text);
    }
    bool text = false;
    if (!e.ahead.noText) {
      if (AXError c = offers(e, e.obj, "Text", &text)) return fail(c);
    }
    // Qt labels have no Text interface: their name is their text.
    if (!text) return nameRead(e, false);
    Answer a = ask(e, textCall(e.obj));
    if (a.code) return fail(a.code);
    std::optional<std::string> s = decodeString(a.reply);
    if (!s) return fail(kAXCannotComplete);
    return okText(std::move(*s));
  }

  // The current value of the element's Value interface.
  AXError currentValue(AtspiElement& e, const ObjectRef& o, double* out) {
    Answer a = ask(e, propertyCall(o, kValueIface, "CurrentValue"));
    if (a.code) return a.code;
    std::optional<double> d = decodeProperty<double>(a.reply, DBUS_TYPE_DOUBLE);
    if (!d) return kAXCannotComplete;
    *out = *d;
    return kAXSuccess;
  }

  AXResult numberOf(AtspiElement& e) {
    if (e.ahead.number) {
      if (AXError c = aheadCode(e)) return fail(c);
      return okNumber(*e.ahead.number);
    }
    bool value = false;
    if (AXError c = offers(e, e.obj, "Value", &value)) return fail(c);
    if (!value) return fail(kAXAttributeUnsupported);
    double d = 0;
    if (AXError c = currentValue(e, e.obj, &d)) return fail(c);
    return okNumber(d);
  }

  AXResult uriOf(AtspiElement& e) {
    bool link = false;
    if (AXError c = offers(e, e.obj, "Hyperlink", &link)) return fail(c);
    if (!link) return fail(kAXNoValue);
    Answer a = ask(e, callInt(e.obj, kHyperlinkIface, "GetURI", 0));
    if (a.code) return fail(a.code);
    std::optional<std::string> uri = decodeString(a.reply);
    if (!uri || uri->empty()) return fail(kAXNoValue);
    return ok(AXValue{Url{*uri}});
  }

  AXResult valueOf(AtspiElement& e) {
    if (AXError c = ensureRole(e)) return fail(c);
    const std::string& role = e.axRole->role;
    const AtspiRole raw = *e.role;
    if (role == "AXCheckBox" || role == "AXRadioButton" || raw == ATSPI_ROLE_CHECK_MENU_ITEM ||
        raw == ATSPI_ROLE_RADIO_MENU_ITEM) {
      AXError code;
      std::optional<StateSet> set = states(e, e.obj, &code);
      if (!set) return fail(code ? code : kAXCannotComplete);
      if (set->contains(ATSPI_STATE_INDETERMINATE)) return okNumber(2);
      return okNumber(
          set->contains(ATSPI_STATE_CHECKED) || set->contains(ATSPI_STATE_PRESSED) ? 1 : 0);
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

  std::optional<std::vector<Message>> askAll(AtspiElement& e, const std::vector<Message>& m) {
    return bus_->askAll(*e.app, m);
  }

  // What the walk reads of the children of a list, asked of all of them at once when the list is
  // read. First the basics (states, role, name, description, child count) of those whose basics
  // the bulk answer does not give; then, for a short list, what the walk will read of each child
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
        if (!k->ahead.children || k->ahead.children->empty() || k->listing || !k->role) continue;
        if (!willBeListed(*k)) continue;
        const bool menuBar = k->inMenuBar || *k->role == ATSPI_ROLE_MENU_BAR;
        const size_t n = k->ahead.children->size();
        if (n > kAskEverythingUpTo || n > budget) continue;
        budget -= n;
        std::vector<std::shared_ptr<AtspiElement>> list;
        list.reserve(n);
        for (const auto& o : *k->ahead.children) list.push_back(wrap(o, *k, menuBar, k->role));
        next.insert(next.end(), list.begin(), list.end());
        k->listing.emplace();
        k->listing->raw = std::move(list);
        k->listing->rawDone = true;
      }
      level = std::move(next);
    }
  }

  // GTK's bulk answer describes every object it had made when it was asked; those facts need no
  // request of their own. They are this run's answers, so they hold until the first action or
  // write.
  static void basicsFromBulk(AtspiElement& k) {
    const BulkItem* item = bulkItem(k, k.obj);
    if (!item) return;
    if (!k.ahead.states) k.ahead.states = item->states;
    if (!k.role && item->role) k.role = item->role;
    if (!k.ahead.name) k.ahead.name = item->name;
    if (!k.ahead.description) k.ahead.description = item->description;
    // Kept only for objects that do not hand out their descendants on demand.
    if (!k.ahead.childCount && item->childCount >= 0 &&
        !item->states.contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
      k.ahead.childCount = item->childCount;
      // Each object of the answer names its parent and its place there. The children are known
      // only when every place is taken by an object naming this one as its parent: children the
      // application had not made yet leave holes.
      if (!k.ahead.children && item->childCount > 0 && item->childCount <= kMaxChildren) {
        std::vector<ObjectRef> kids(static_cast<size_t>(item->childCount));
        size_t placed = 0;
        auto named = k.app->bulkChildren.find(k.obj.path);
        if (named != k.app->bulkChildren.end()) {
          for (const auto& [index, path] : named->second) {
            if (index >= item->childCount || !kids[index].path.empty()) continue;
            kids[index] = ObjectRef{k.obj.bus, path};
            ++placed;
          }
        }
        if (placed == kids.size()) k.ahead.children = std::move(kids);
      }
    }
  }

  // The basics of every element of `level`, in one exchange for those the bulk answer does not
  // give; false when an exchange was needed and none took place.
  bool readBasics(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level) {
    enum Kind { kStates, kRole, kProperties };
    Batch<Kind> batch;
    for (const auto& k : level) {
      basicsFromBulk(*k);
      // Whether it is on screen may be known from its list; the rest of the states only matter
      // to some roles.
      const bool statesKnownEnough = k->ahead.showing && k->role && statesUnread(*k->role);
      if (!k->ahead.states && !statesKnownEnough) {
        batch.add(k.get(), kStates, call(k->obj, kAccessibleIface, "GetState"));
      }
      if (!k->role) {
        batch.add(k.get(), kRole, call(k->obj, kAccessibleIface, "GetRole"));
      }
      if (!k->ahead.name || !k->ahead.description || !k->ahead.childCount) {
        batch.add(k.get(), kProperties, propertiesCall(k->obj));
      }
    }
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = askAll(parent, batch.requests);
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
    if (k.ahead.states) return k.ahead.states->contains(ATSPI_STATE_SHOWING);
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
      const ObjectRef& o = k->obj;
      const bool known = k->role.has_value();
      if (!known || !neverListed(*k->role)) {
        batch.add(k.get(), kExtents, extentsCall(o));
      }
      if (!known || showsText(*k->role)) {
        batch.add(k.get(), kText, textCall(o));
      }
      const bool unnamed = !k->ahead.name || !k->ahead.description ||
                           (k->ahead.name->empty() && k->ahead.description->empty());
      if (!known || unnamed || roleNeedsAttributes(*k->role)) {
        batch.add(k.get(), kAttributes, call(o, kAccessibleIface, "GetAttributes"));
      }
      if (k->app->toolkit.collection && !k->ahead.children && k->ahead.childCount &&
          *k->ahead.childCount > 0 && *k->ahead.childCount <= kMaxChildren) {
        batch.add(k.get(), kChildren, childrenCall(o));
      }
      if (known && (*k->role == ATSPI_ROLE_SLIDER || *k->role == ATSPI_ROLE_SPIN_BUTTON)) {
        batch.add(k.get(), kNumber, propertyCall(o, kValueIface, "CurrentValue"));
      }
      if (known && roleNeedsActions(*k->role, k->app->toolkit.qt)) {
        // The count, and the names of the first few actions: more are read the ordinary way.
        batch.add(k.get(), kActionCount, propertyCall(o, kActionIface, "NActions"));
        for (dbus_int32_t i = 0; i < kActionsAhead; ++i) {
          batch.add(k.get(), kActionName, actionNameCall(o, i));
        }
      }
    }
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = askAll(parent, batch.requests);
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
        case kChildren: {
          // Only a list that the child count confirms, of this application's objects.
          std::optional<std::vector<ObjectRef>> kids = decodeRefs(m, kMaxChildren);
          if (kids && !kids->empty() &&
              std::all_of(kids->begin(), kids->end(),
                          [&](const ObjectRef& o) { return o.bus == k.obj.bus; }))
            k.ahead.children = std::move(kids);
          break;
        }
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
    if (!parent.app->toolkit.collection || kids.empty()) return false;
    const std::string& bus = parent.obj.bus;
    std::vector<size_t> probes = {0, 1, 2, kids.size() - 1};
    std::vector<Message> first;
    first.push_back(matchCall(parent.obj, {ATSPI_STATE_SHOWING}, {}));
    for (size_t i : probes) first.push_back(call(kids[i]->obj, kAccessibleIface, "GetRole"));
    std::optional<std::vector<Message>> replies = askAll(parent, first);
    if (!replies) return false;
    std::optional<std::unordered_set<std::string>> shownPaths = decodePaths((*replies)[0], bus);
    if (!shownPaths) return false;
    std::vector<AtspiRole> roles;
    for (size_t j = 0; j < probes.size(); ++j) {
      std::optional<AtspiRole> r = decodeRole((*replies)[1 + j]);
      if (r && std::find(roles.begin(), roles.end(), *r) == roles.end()) roles.push_back(*r);
    }
    std::vector<Message> second;
    for (AtspiRole r : roles) second.push_back(matchCall(parent.obj, {}, {static_cast<unsigned>(r)}));
    if (!second.empty()) replies = askAll(parent, second);
    if (!replies) return false;
    std::vector<std::unordered_set<std::string>> alike;
    for (size_t j = 0; j < second.size(); ++j) {
      std::optional<std::unordered_set<std::string>> paths = decodePaths((*replies)[j], bus);
      alike.push_back(paths ? std::move(*paths) : std::unordered_set<std::string>{});
    }
    for (const auto& k : kids) {
      if (k->obj.bus != bus) continue;
      k->ahead.showing = shownPaths->count(k->obj.path) > 0;
      for (size_t j = 0; j < alike.size() && !k->role; ++j) {
        if (alike[j].count(k->obj.path)) k->role = roles[j];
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
      if (AXError c = AtspiBus::before(*e.app)) return fail(c);
      return stringProperty(e, kAccessibleIface, "Name");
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
    if (app.windows) {
      *out = *app.windows;
      return kAXSuccess;
    }
    if (AXError c = AtspiBus::before(*app.app)) return c;
    int n = 0;
    if (AXError c = childCount(app, app.obj, &n)) return c;
    std::vector<ObjectRef> raw;
    if (AXError c = childrenByIndex(app, app.obj, std::min(n, kMaxWindows), &raw)) return c;
    std::vector<ElementRef> wins;
    for (auto& k : raw) {
      AtspiRole role;
      if (AXError c = roleOf(app, k, &role)) return c;
      if (!isWindowRole(role) || !shown(app, k, true)) continue;
      auto el = wrap(std::move(k), app, false, ATSPI_ROLE_APPLICATION);
      cast(el)->role = role;
      wins.push_back(std::move(el));
    }
    if (app.app->hung) return kAXCannotComplete;
    app.windows = wins;
    *out = std::move(wins);
    return kAXSuccess;
  }

  AXResult menuBarOf(AtspiElement& app) {
    std::vector<ElementRef> wins;
    if (AXError c = windowsOf(app, &wins)) return fail(c);
    if (wins.empty()) return fail(kAXNoValue);
    AtspiElement& win = *cast(wins[0]);
    std::optional<ObjectRef> bar = findMenuBar(win);
    if (app.app->hung) return fail(kAXCannotComplete);
    if (!bar) return fail(kAXNoValue);
    auto el = wrap(std::move(*bar), win, true, std::nullopt);
    cast(el)->role = ATSPI_ROLE_MENU_BAR;
    return ok(AXValue{el});
  }

  // The first menu bar inside the window, by a short breadth-first search: menu bars sit near the
  // top. A search by query would make the application match every cell of a table it reaches.
  std::optional<ObjectRef> findMenuBar(AtspiElement& win) {
    constexpr int kExamineAtMost = 400;
    std::vector<ObjectRef> level{win.obj};
    int examined = 0;
    for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
      std::vector<ObjectRef> next;
      for (const ObjectRef& o : level) {
        int n = 0;
        if (childCount(win, o, &n)) return std::nullopt;
        // A list longer than what is left to examine is a table or a list of items, never the
        // way to a menu bar.
        if (n > kExamineAtMost - examined) continue;
        std::vector<ObjectRef> kids;
        if (childrenByIndex(win, o, n, &kids)) return std::nullopt;
        for (auto& k : kids) {
          if (++examined > kExamineAtMost) return std::nullopt;
          AtspiRole role;
          if (roleOf(win, k, &role)) return std::nullopt;
          if (role == ATSPI_ROLE_MENU_BAR) return k;
          next.push_back(std::move(k));
        }
      }
      level = std::move(next);
    }
    return std::nullopt;
  }

  // ---- actions ----

  AXError rawActionNames(AtspiElement& e, std::vector<std::string>* out) {
    if (e.ahead.actionNames) {
      if (AXError c = aheadCode(e)) return c;
      *out = *e.ahead.actionNames;
      return kAXSuccess;
    }
    bool action = false;
    if (AXError c = offers(e, e.obj, "Action", &action)) return c;
    if (!action) return kAXSuccess;
    Answer a = ask(e, propertyCall(e.obj, kActionIface, "NActions"));
    if (a.code) return a.code;
    std::optional<dbus_int32_t> n = decodeProperty<dbus_int32_t>(a.reply, DBUS_TYPE_INT32);
    if (!n) return kAXCannotComplete;
    // An element has a handful of actions; a count beyond this is not asked through.
    const dbus_int32_t count = std::clamp<dbus_int32_t>(*n, 0, kMaxActions);
    for (dbus_int32_t i = 0; i < count; ++i) {
      Answer name = ask(e, actionNameCall(e.obj, i));
      if (name.code) return name.code;
      std::optional<std::string> s = decodeString(name.reply);
      if (!s) return kAXCannotComplete;
      out->push_back(std::move(*s));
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

  // A request answered with a boolean: done when true.
  AXError done(AtspiElement& e, Message request) {
    Answer a = ask(e, std::move(request));
    if (a.code) return a.code;
    return decodeBool(a.reply).value_or(false) ? kAXSuccess : kAXFailure;
  }

  AXError doAction(AtspiElement& e, int index) {
    bool action = false;
    if (AXError c = offers(e, e.obj, "Action", &action)) return c;
    if (!action) return kAXActionUnsupported;
    return done(e, callInt(e.obj, kActionIface, "DoAction", index));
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
    bool component = false;
    if (AXError c = offers(e, e.obj, "Component", &component)) return c;
    if (!component) return kAXAttributeUnsupported;
    return done(e, call(e.obj, kComponentIface, "GrabFocus"));
  }

  static std::optional<double> parseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }

  // Writes a number to a Value interface; the write's answer carries nothing but success.
  AXError writeValue(AtspiElement& e, const ObjectRef& o, double number) {
    Answer a = ask(e, setDoubleCall(o, kValueIface, "CurrentValue", number));
    return a.code;
  }

  AXError setValue(AtspiElement& e, const std::string& text) {
    if (AXError c = ensureRole(e)) return c;
    bool value = false, editable = false;
    if (AXError c = offers(e, e.obj, "Value", &value)) return c;
    if (AXError c = offers(e, e.obj, "EditableText", &editable)) return c;
    std::optional<double> number = parseNumber(text);
    // Numeric controls (sliders, spin buttons) take the number; text takes the text.
    if (value && (number || !editable)) {
      if (!number) return kAXFailure;
      return writeValue(e, e.obj, *number);
    }
    if (!editable) return kAXAttributeUnsupported;
    Message request = setTextCall(e.obj, text);
    if (!request) return kAXFailure;  // not a text D-Bus can carry
    if (AXError c = done(e, std::move(request))) return c;
    return textArrived(e, text) ? kAXSuccess : kAXFailure;
  }

  // Whether the element's text now reads as written. Some toolkits answer a write with success
  // and leave the text as it was (Firefox's web inputs); that is no success. The text may be
  // applied a moment later, so it is read a few times. An element without a readable text is
  // taken at its word.
  bool textArrived(AtspiElement& e, const std::string& wanted) {
    if (!offers(e, e.obj, "Text")) return true;
    constexpr int kReads = 6;
    constexpr auto kBetween = std::chrono::milliseconds(40);
    for (int i = 0; i < kReads; ++i) {
      if (i > 0) std::this_thread::sleep_for(kBetween);
      Answer a = ask(e, textCall(e.obj));
      if (a.code) return true;  // hung or gone: the write's own answer stands
      if (decodeString(a.reply).value_or("") == wanted) return true;
    }
    return false;
  }

  AXError scrollToVisible(AtspiElement& e) {
    bool component = false;
    if (AXError c = offers(e, e.obj, "Component", &component)) return c;
    if (!component) return kAXActionUnsupported;
    Answer a = ask(e, scrollCall(e.obj));
    if (hungOrGone(a.code)) return a.code;
    if (!a.code && decodeBool(a.reply).value_or(false)) return kAXSuccess;
    // GTK3 and Qt5 do not scroll on request; moving the enclosing scroll bars does, without
    // activating the window.
    return scrollByBars(e);
  }

  // Moves the scroll bars of the nearest scroll pane above the element so that it comes into view.
  AXError scrollByBars(AtspiElement& e) {
    ensureExtents(e);
    if (e.extents->code) return kAXFailure;
    const Rect target = e.extents->rect;
    ObjectRef cur = e.obj;
    for (int up = 0; up < 30; ++up) {
      std::optional<ObjectRef> parent;
      if (AXError c = parentOfObject(e, cur, &parent)) return c;
      if (!parent) return kAXFailure;
      AtspiRole role;
      if (AXError c = roleOf(e, *parent, &role)) return c;
      if (role == ATSPI_ROLE_APPLICATION) return kAXFailure;
      if (role == ATSPI_ROLE_SCROLL_PANE) return scrollPane(e, *parent, target);
      cur = std::move(*parent);
    }
    return kAXFailure;
  }

  AXError scrollPane(AtspiElement& e, const ObjectRef& pane, const Rect& target) {
    AtspiElement paneEl(pane, e.app);
    paneEl.generation = e.app->generation;
    int n = 0;
    if (AXError c = childCount(e, pane, &n)) return c;
    std::vector<ObjectRef> kids;
    if (AXError c = childrenByIndex(e, pane, n, &kids)) return c;
    // The viewport is the pane less its bars: use the pane's own extents as the visible area.
    ensureExtents(paneEl);
    if (paneEl.extents->code) return kAXFailure;
    const Rect view = paneEl.extents->rect;
    for (const ObjectRef& k : kids) {
      AtspiRole role;
      if (roleOf(e, k, &role) || role != ATSPI_ROLE_SCROLL_BAR) continue;
      AXError code;
      std::optional<StateSet> set = states(e, k, &code);
      if (!set) continue;
      const bool vertical = set->contains(ATSPI_STATE_VERTICAL);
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
      if (!offers(e, k, "Value")) continue;
      double now = 0;
      if (AXError c = currentValue(e, k, &now)) return c;
      if (AXError c = writeValue(e, k, now + delta)) return c;
    }
    // Already in view counts as done.
    return kAXSuccess;
  }

  // Raising without activating: XRaiseWindow on the application's X window with the same title.
  AXError raiseWindow(AtspiElement& e) {
    AXResult name = stringProperty(e, kAccessibleIface, "Name");
    if (name.code) return name.code;
    const std::string title = std::get<std::string>(name.value->v);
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
