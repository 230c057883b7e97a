// The accessibility service on AT-SPI2, in parts: element handles name objects on the accessibility
// bus (AtspiElement) and AtspiAccessibility answers the agent's requests about them.
//
//   element.h      element handles and the memos of one generation
//   requests.h     requests to one object: interfaces, properties, role, states, parent, children
//   service.cc     the service's entry points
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
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/messages.h"
#include "platform/linux/atspi/places.h"
#include "platform/linux/atspi/requests.h"
#include "platform/linux/atspi/roles.h"
#include "platform/linux/atspi/unreadable.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/platform.h"

namespace platform::linux_ {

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
  Listings listings_;
  Requests requests_{*bus_};

  // The children list of `e`'s object, made on first use.
  Listing& listingOf(AtspiElement& e) { return listings_.of(e); }

  // The children of `e` from `index` on, at most `maxValues` of them.
  AXResult childrenRange(AtspiElement& e, int64_t index, int64_t maxValues);

  static AXArray elementArray(const std::vector<ElementRef>& els);

  // The name, or with `description` the description.
  AXResult nameRead(AtspiElement& e, bool description);

  // The name, or for a control without one, the name of the label that labels it.
  AXResult titleRead(AtspiElement& e);

  // A name as GTK 4.8 gives it, made what its user sees: a class name ("GtkButton") is no name,
  // and a button's label said twice ("7 7") is said once.
  void unrepeatedName(AtspiElement& e, std::string* name);

  Outcome atspiRole(AtspiElement& e);
  // The list a drop-down opens (a menu, list or list box).
  bool opensAsList(AtspiElement& child);

  AXResult stateNumber(AtspiElement& e, AtspiStateType state);

  std::optional<AtspiRole> parentRoleOf(AtspiElement& e);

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

  // The cells of a table that makes them on demand, in the part of it on screen: the cells under
  // its top-left and bottom-right corners give the rows and columns, whose cells are then asked
  // for one by one, at most kMaxChildren. Nothing is ever asked of the table as a whole.
  Outcome visibleCells(AtspiElement& e, std::vector<ObjectRef>* out);

  // The listed children, at least `want` of them where there are that many.
  Outcome ensureChildren(AtspiElement& e, size_t want);

  void ensureExtents(AtspiElement& e);

  AXResult parentOf(AtspiElement& e);
  AXResult objectAttribute(AtspiElement& e, const char* key);

  // ---- values ----

  AXResult textOf(AtspiElement& e);

  AXResult numberOf(AtspiElement& e);

  AXResult uriOf(AtspiElement& e);
  AXResult valueOf(AtspiElement& e);

  // ---- reading ahead ----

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
