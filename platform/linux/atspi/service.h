// The accessibility service on AT-SPI2, in parts: element handles name objects on the accessibility
// bus (AtspiElement) and AtspiAccessibility answers the agent's requests about them.
//
//   service.cc     the service's entry points, memos and requests
//   reads.cc       the reads of one element: role, names, states, parent, place, attributes
//   children.cc    children lists, listed no further than asked, and the on-screen filter
//   read_ahead.cc  what the walk will ask, asked ahead for many elements at once
//   app.cc         the application element: its windows and menu bar
//   actions.cc     values, actions, focus, writes, scrolling and raising
//
// Roles and action names read as the agent's vocabulary in roles.h; failed requests become result
// codes in bus.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/messages.h"
#include "platform/linux/atspi/places.h"
#include "platform/linux/atspi/roles.h"
#include "platform/linux/atspi/unreadable.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/platform.h"

namespace platform::linux_ {

struct Extents {
  Outcome code = Outcome::kOk;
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
// those of them that are listed (on screen). A list that cannot be had whole in one request is
// read child by child, and filtered, no further than the caller asks.
struct Listing {
  std::vector<std::shared_ptr<AtspiElement>> raw;
  bool rawDone = false;
  int claimed = -1;     // the child count, once read (at most kMaxChildren)
  int next = 0;         // the next index to ask for
  int nullsInARow = 0;  // children the application claims and then does not hand out
  std::vector<ElementRef> kept;
  size_t filtered = 0;  // raw children looked at by the on-screen filter
  bool keptDone = false;
};

// A window found covered, of a toolkit that clears SHOWING on what is covered: its content is what
// is VISIBLE in the document it shows (not those of its other tabs), within its rectangle.
struct Covered {
  ObjectRef document;
  Box window;
};

// A window of a toolkit that places its elements relative to it (see Toolkit::windowRelative).
struct WindowFrame {
  Box rect;                   // the window as the toolkit places it (at 0,0)
  std::optional<Box> screen;  // the same on the screen, where the X server tells
};

class AtspiElement final : public Element {
 public:
  AtspiElement(ObjectRef o, std::shared_ptr<AppState> s) : obj(std::move(o)), app(std::move(s)) {}
  std::string identity() const override { return obj.bus + ' ' + obj.path; }

  ObjectRef obj;
  std::shared_ptr<AppState> app;
  bool isApp = false;  // the application element itself
  // In the menu bar's own walk (the application's menu bar, not a window's): closed menus are
  // its contents there, while a window's walk lists only what is on screen.
  bool inMenuBar = false;
  std::optional<AtspiRole> parentRole;
  // Set in a covered window (see Covered), for the window and everything below it.
  std::shared_ptr<const Covered> covered;
  // Set in a window whose toolkit places elements relative to it, for everything below it.
  std::shared_ptr<const WindowFrame> frame;

  // Memos of one generation of the application: cleared by every action or write.
  uint64_t generation = 0;
  std::optional<AtspiRole> role;
  std::optional<AXRoleName> axRole;
  Listing* listing = nullptr;  // shared by every handle of the same object (see listingOf)
  std::optional<std::vector<ElementRef>> windows;
  std::optional<Extents> extents;
  std::optional<std::vector<MappedAction>> actions;
  // Its press is Qt's toggle, which flips a checkable button without running what it is for.
  bool pressNeedsClick = false;
  Ahead ahead;
  // Set while this element's facts wait in its list's backlog, at this position.
  std::shared_ptr<Backlog> backlog;
  size_t backlogIndex = 0;
};

inline AtspiElement* cast(const ElementRef& el) {
  return dynamic_cast<AtspiElement*>(el.get());
}

inline AXResult fail(Outcome code) {
  return {code, std::nullopt};
}
inline AXResult ok(AXValue v) {
  return {Outcome::kOk, std::move(v)};
}
inline AXResult okText(std::string s) {
  return ok(AXValue{std::move(s)});
}
inline AXResult okNumber(double d) {
  return ok(AXValue{d});
}

// No children list is read beyond this many elements: more than any walk examines (4000 Nodes at
// six elements each), whatever count the application claims.
inline constexpr int kMaxChildren = 24000;

// Top-level objects of an application looked at for its windows, at most.
inline constexpr int kMaxWindows = 1000;

// An application that claims children and then hands out this many null ones in a row has no
// more: its count is not believed.
inline constexpr int kNullsInARow = 8;

// Action names read per element at most, whatever count the application claims.
inline constexpr dbus_int32_t kMaxActions = 32;

// Action names read ahead with the count; see readDetails.
inline constexpr dbus_int32_t kActionsAhead = 2;

// Lists up to this long are read ahead level by level below; see readAheadBelow.
inline constexpr size_t kAskEverythingUpTo = 64;
// Elements read ahead below a list, beyond the list itself.
inline constexpr size_t kLookAhead = 256;

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility(std::shared_ptr<AtspiBus> bus, std::shared_ptr<WindowPlaces> places)
      : bus_(std::move(bus)), places_(std::move(places)) {}

  bool isProcessTrusted() override { return bus_->available(); }
  std::string unreadableHint(int32_t pid) override { return linux_::unreadableHint(pid); }
  void forget(const ElementRef& ref) override;
  bool pastDeadline() const override { return bus_->pastDeadline(); }

  ElementRef createApplication(int32_t pid) override;
  void setMessagingTimeout(const ElementRef&, float seconds) override;

  AXResult copyAttributeValue(const ElementRef& ref, Attr attr) override;
  AXResult copyAttributeValues(const ElementRef& ref, Attr attr, int64_t index,
                               int64_t maxValues) override;

  AXResult copyActionNames(const ElementRef& ref) override;
  Outcome performAction(const ElementRef& ref, Action action) override;

  Outcome setAttributeValue(const ElementRef& ref, Attr attr, const AXWrite& value) override;

 private:
  std::shared_ptr<AtspiBus> bus_;
  std::shared_ptr<WindowPlaces> places_;
  // Children lists by object and generation: every handle of one object shares its list, so an
  // application whose children include their own parent costs one listing, not one per visit.
  std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;

  // The children list of `e`'s object, made on first use.
  Listing& listingOf(AtspiElement& e);

  // The children of `e` from `index` on, at most `maxValues` of them.
  AXResult childrenRange(AtspiElement& e, int64_t index, int64_t maxValues);

  // ---- memos and requests ----

  static void refresh(AtspiElement& e);

  // After an action or a write nothing read before can be trusted: the application changed.
  static void changed(AtspiElement& e);

  std::shared_ptr<AtspiElement> wrap(ObjectRef o, const AtspiElement& from, bool inMenuBar,
                                     std::optional<AtspiRole> parentRole);
  static AXArray elementArray(const std::vector<ElementRef>& els);

  Answer ask(AtspiElement& e, Message request) { return bus_->ask(*e.app, std::move(request)); }

  // Whether `o` is an object of e's application: an application may name any object on the bus
  // as its own child or parent, and another application's is treated as absent.
  static bool own(const AtspiElement& e, const ObjectRef& o) { return o.bus == e.app->root.bus; }
  static void dropForeign(const AtspiElement& e, std::vector<ObjectRef>& refs) {
    refs.erase(
        std::remove_if(refs.begin(), refs.end(), [&](const ObjectRef& o) { return !own(e, o); }),
        refs.end());
  }

  // What the application's bulk answer says of `o`, while it still describes the application.
  // libatspi's rule is kept: what is said of a transient or defunct object is not trusted.
  static const BulkItem* bulkItem(const AtspiElement& e, const ObjectRef& o);

  // The interfaces `o` offers when they are known without a request (the bulk answer, or asked
  // before); null otherwise.
  static const std::vector<std::string>* knownInterfaces(const AtspiElement& e, const ObjectRef& o);

  // Whether `o` offers the interface of this short name ("Component", "Text"); the interfaces
  // are asked once per object and run. A code when they could not be read because the
  // application hung or went away.
  Outcome offers(AtspiElement& e, const ObjectRef& o, std::string_view name, bool* yes);

  bool offers(AtspiElement& e, const ObjectRef& o, std::string_view name);

  // A property holding a value of the D-Bus type `type`: Outcome::kNoAnswer when it holds another.
  template <class T>
  Outcome property(AtspiElement& e, const ObjectRef& o, const char* iface, const char* name,
                   int type, T* out) {
    Answer a = ask(e, propertyCall(o, iface, name));
    if (failed(a.code)) return a.code;
    std::optional<T> v = decodeProperty<T>(a.reply, type);
    if (!v) return Outcome::kNoAnswer;
    *out = *v;
    return Outcome::kOk;
  }

  // A string-valued property read.
  AXResult stringProperty(AtspiElement& e, const char* iface, const char* property);

  // The result code of an answer read ahead, as the request itself would have given it: the
  // application may have been found hung or gone since.
  static Outcome aheadCode(const AtspiElement& e) { return AtspiBus::before(*e.app); }

  // The name, or with `description` the description.
  AXResult nameRead(AtspiElement& e, bool description);

  // The name, or for a control without one, the name of the label that labels it.
  AXResult titleRead(AtspiElement& e);

  // A name as GTK 4.8 gives it, made what its user sees: a class name ("GtkButton") is no name,
  // and a button's label said twice ("7 7") is said once.
  void unrepeatedName(AtspiElement& e, std::string* name);

  // The name of `o` as text; empty when it could not be read.
  std::string nameOf(AtspiElement& e, const ObjectRef& o);

  Outcome roleOf(AtspiElement& e, const ObjectRef& o, AtspiRole* out);

  Outcome atspiRole(AtspiElement& e);
  // The list a drop-down opens (a menu, list or list box).
  bool opensAsList(AtspiElement& child);

  // The state set; nothing when it could not be read (`code` says why).
  std::optional<StateSet> states(AtspiElement& e, const ObjectRef& o, Outcome* code);

  AXResult stateNumber(AtspiElement& e, AtspiStateType state);

  // The parent of `o`: nothing for none; a code when it could not be read.
  Outcome parentOfObject(AtspiElement& e, const ObjectRef& o, std::optional<ObjectRef>* out);

  std::optional<AtspiRole> parentRoleOf(AtspiElement& e);

  // The number of children the application claims, at most kMaxChildren.
  Outcome childCount(AtspiElement& e, const ObjectRef& o, int* n);

  // The child at `index`: nothing when the application hands out none there.
  Outcome childAt(AtspiElement& e, const ObjectRef& o, int index, std::optional<ObjectRef>* out);

  // The first `n` children (at most kMaxChildren), one request each; stops at the first failure,
  // and where the application stops handing out children.
  Outcome childrenByIndex(AtspiElement& e, const ObjectRef& o, int n, std::vector<ObjectRef>* out);

  Outcome ensureRole(AtspiElement& e);

  static std::string asciiLower(std::string s);
  bool isWindow(AtspiElement& e);

  bool shown(AtspiElement& e, const ObjectRef& o, bool window);
  bool shown(AtspiElement& child);
  bool shownUnderCover(AtspiElement& child);

  // Whether window `w`, of a toolkit that clears SHOWING on what is covered, is covered: its
  // document VISIBLE and not SHOWING.
  std::shared_ptr<const Covered> coveredWindow(AtspiElement& w);

  // Qt keeps SHOWING on the items of a closed combo box; they have no size.
  bool zeroSized(AtspiElement& e, const ObjectRef& o);

  // The children as the application lists them, read at least as far as `want` of them (all of
  // them where the toolkit reads ahead: its lists come whole), each with its basic facts read
  // ahead where the toolkit allows it. On a failure the list holds those listed before it.
  Outcome ensureRaw(AtspiElement& e, size_t want);

  // The whole children list at once where that can be had: the ones read ahead, the visible cells
  // of a table that makes them on demand, or one Collection query where the toolkit allows it.
  // Else only the child count is read (into the listing) and `listed` stays false.
  Outcome listWhole(AtspiElement& e, std::vector<ObjectRef>* out, bool* listed);

  bool managesDescendants(AtspiElement& e);

  // An integer answer of a request to `e`'s application; -1 when it is not one.
  Outcome intAnswer(AtspiElement& e, Message request, int* out);

  // The cells of a table that makes them on demand, in the part of it on screen: the cells under
  // its top-left and bottom-right corners give the rows and columns, whose cells are then asked
  // for one by one, at most kMaxChildren. Nothing is ever asked of the table as a whole.
  Outcome visibleCells(AtspiElement& e, std::vector<ObjectRef>* out);

  static bool hungOrGone(Outcome c) { return c == Outcome::kNoAnswer || c == Outcome::kGone; }

  // The listed children, at least `want` of them where there are that many.
  Outcome ensureChildren(AtspiElement& e, size_t want);

  void ensureExtents(AtspiElement& e);

  AXResult parentOf(AtspiElement& e);
  AXResult objectAttribute(AtspiElement& e, const char* key);

  // ---- values ----

  AXResult textOf(AtspiElement& e);

  // The current value of the element's Value interface.
  Outcome currentValue(AtspiElement& e, const ObjectRef& o, double* out);

  AXResult numberOf(AtspiElement& e);

  AXResult uriOf(AtspiElement& e);
  AXResult valueOf(AtspiElement& e);

  // ---- reading ahead ----

  std::optional<std::vector<Message>> askAll(AtspiElement& e, const std::vector<Message>& m);

  // Sends a batch in one exchange and hands each request's element and kind to `take`, with the
  // answers and the request's place among them. False when the application may not be asked.
  template <class Kind, class Take>
  bool askBatch(AtspiElement& parent, const Batch<Kind>& batch, Take take) {
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = askAll(parent, batch.requests);
    if (!replies) return false;
    for (size_t i = 0; i < batch.wanted.size(); ++i)
      take(*batch.wanted[i].first, batch.wanted[i].second, *replies, i);
    return true;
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
  void readAheadBelow(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // GTK's bulk answer describes every object it had made when it was asked; those facts need no
  // request of their own. They are this run's answers, so they hold until the first action or
  // write.
  static void basicsFromBulk(AtspiElement& k);

  // The basics of every element of `level`, in one exchange for those the bulk answer does not
  // give; false when an exchange was needed and none took place.
  bool readBasics(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level);

  // Whether the walk will list this element: on screen, a menu bar's title, or anything in the
  // menu bar's own walk. Elements
  // whose basics are missing count as listed, so that nothing is left out for want of an answer.
  static bool willBeListed(const AtspiElement& k);

  // What the walk will read of the listed elements of `level` beyond their basics, in one
  // exchange; false when an exchange was needed and none took place.
  bool readDetails(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level);

  // For a long list, which children are on screen and what role most of them have, from a few
  // Collection queries over the whole list instead of two requests per child: the roles of a few
  // children are asked, then which children have each of those roles. The rest is read as the
  // walk reaches the children. False when the application did not answer.
  bool classify(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // Elements read ahead together once the walk reaches the first of them.
  static constexpr size_t kChunk = 256;

  // The rest for the listed children of a long list: at once for a short one, else a chunk at a
  // time as the walk reaches them (catchUp).
  void prefetchDetails(AtspiElement& parent,
                       const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // Reads the facts of `e` and of the next elements of its list's backlog.
  void catchUp(AtspiElement& e);

  // ---- the application element ----

  AXResult appAttribute(AtspiElement& e, Attr attr);
  Outcome windowsOf(AtspiElement& app, std::vector<ElementRef>* out);

  // Whether a top-level object has a place on screen of its own, as a window has.
  bool framed(AtspiElement& app, const ObjectRef& o);

  // The rectangle request for `o`, in the coordinates its toolkit answers truly.
  static Message extentsRequest(const AtspiElement& e, const ObjectRef& o) {
    return extentsCall(o, e.app->toolkit.windowRelative);
  }

  // The rectangle of `o` as its toolkit answers it; nothing when it could not be read.
  std::optional<Box> rectOf(AtspiElement& e, const ObjectRef& o) {
    Answer a = ask(e, extentsRequest(e, o));
    return failed(a.code) ? std::nullopt : decodeRect(a.reply);
  }

  // Where window `w` is, for a toolkit that places elements relative to their window.
  std::shared_ptr<const WindowFrame> frameOf(AtspiElement& w);
  AXResult menuBarOf(AtspiElement& app);

  // The first menu bar inside the window, by a short breadth-first search: menu bars sit near the
  // top. A search by query would make the application match every cell of a table it reaches.
  std::optional<ObjectRef> findMenuBar(AtspiElement& win);

  // ---- actions ----

  Outcome rawActionNames(AtspiElement& e, std::vector<std::string>* out);
  Outcome ensureActions(AtspiElement& e);
  // The key binding of the element's press action, where it has one.
  AXResult keyBinding(AtspiElement& e);

  // A request answered with a boolean: done when true.
  Outcome done(AtspiElement& e, Message request);

  Outcome doAction(AtspiElement& e, int index);

  // The list or table that `e`, an item, is selected in, with the item as that list holds it: a
  // cell inside a cell (an icon beside a name) stands for the outer one. Nothing where no
  // container offers a way to select.
  struct ItemPlace {
    ObjectRef list;
    ObjectRef item;
  };
  std::optional<ItemPlace> selectableIn(AtspiElement& e);

  // Selects the item in its list: Selection.SelectChild, else the row through the Table interface
  // (GTK's tree views select only through their rows where they have more than one column).
  Outcome selectItem(AtspiElement& e);
  // False where a text that reads empty still counts characters (GTK 4.8's entries).
  bool emptyText(AtspiElement& e);
  // The item a drop-down shows, by name.
  AXResult shownChoice(AtspiElement& e);
  // Success once the item reads as selected (row -1: asked through Selection); Outcome::kNoEffect
  // when it never does.
  Outcome selectionTook(AtspiElement& e, const ItemPlace& place, int index, int row);

  Outcome perform(AtspiElement& e, Action action);
  Outcome grabFocus(AtspiElement& e);

  static std::optional<double> parseNumber(const std::string& s);

  // Writes a number to a Value interface; the write's answer carries nothing but success.
  Outcome writeValue(AtspiElement& e, const ObjectRef& o, double number);

  Outcome setValue(AtspiElement& e, const std::string& text);

  // Whether the element's text now reads as written. Some toolkits answer a write with success
  // and leave the text as it was (Firefox's web inputs); that is no success. The text may be
  // applied a moment later, so it is read a few times. An element without a readable text is
  // taken at its word.
  bool textArrived(AtspiElement& e, const std::string& wanted);

  // Types `text` into a text field as keys would: it replaces the selection, or goes in at the
  // caret, and the caret ends after it. Done only when the field's length grew by exactly the
  // text's.
  Outcome insertAtCaret(AtspiElement& e, const std::string& text);

  Outcome scrollToVisible(AtspiElement& e);

  // Moves the scroll bars of the nearest scroll pane above the element so that it comes into view.
  Outcome scrollByBars(AtspiElement& e);

  Outcome scrollPane(AtspiElement& e, const ObjectRef& pane, const Rect& target);

  // Raising without activating: XRaiseWindow on the application's X window with the same title.
  Outcome raiseWindow(AtspiElement& e);
};

}  // namespace platform::linux_
