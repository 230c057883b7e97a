// Children lists: listed whole where the toolkit allows one query, else child by child no further
// than asked, and filtered to what is on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/read_ahead.h"
#include "platform/linux/atspi/reads.h"
#include "platform/linux/atspi/requests.h"
#include "platform/platform.h"

namespace platform::linux_ {

class Children {
 public:
  Children(Requests& requests, Reads& reads, ReadAhead& readAhead, Listings& listings)
      : requests_(requests), reads_(reads), readAhead_(readAhead), listings_(listings) {}

  // The label a search looks for (see Accessibility::seek).
  void seek(std::string_view label) { sought_ = std::string(label); }

  // The children list of `e`'s object, made on first use.
  Listing& listingOf(AtspiElement& e) { return listings_.of(e); }

  // The children of `e` from `index` on, at most `maxValues` of them.
  AXResult childrenRange(AtspiElement& e, int64_t index, int64_t maxValues);

  // The children as the application lists them, read at least as far as `want` of them (all of
  // them where the toolkit reads ahead: its lists come whole), each with its basic facts read
  // ahead where the toolkit allows it. On a failure the list holds those listed before it.
  Outcome ensureRaw(AtspiElement& e, size_t want);

  bool shown(AtspiElement& e, const ObjectRef& o, bool window);

  // Whether window `w`, of a toolkit that clears SHOWING on what is covered, is covered: its
  // document VISIBLE and not SHOWING.
  std::shared_ptr<const Covered> coveredWindow(AtspiElement& w);

 private:
  bool shown(AtspiElement& child);
  // Of the pages of `stack` (children without a place of their own, GTK 4), whether `page` is
  // the one shown.
  bool shownPage(AtspiElement& stack, AtspiElement& page);
  std::optional<std::string> findShownPage(AtspiElement& stack);
  bool shownUnderCover(AtspiElement& child);

  // Qt keeps SHOWING on the items of a closed combo box; they have no size.
  bool zeroSized(AtspiElement& e, const ObjectRef& o);

  // The whole children list at once where that can be had: the ones read ahead, the visible cells
  // of a table that makes them on demand, or one Collection query where the toolkit allows it.
  // Else only the child count is read (into the listing) and `listed` stays false.
  Outcome listWhole(AtspiElement& e, std::vector<ObjectRef>* out, bool* listed);

  bool managesDescendants(AtspiElement& e);

  // The cells of a table that makes them on demand, in the part of it on screen: the cells under
  // its top-left and bottom-right corners give the rows and columns, whose cells are then asked
  // for one by one, at most kMaxChildren. Nothing is ever asked of the table as a whole.
  Outcome visibleCells(AtspiElement& e, std::vector<ObjectRef>* out);

  // Of a table that makes its cells on demand and keeps every one (Toolkit::keepsCellsAsked), the
  // one cell the sought label names by reference
  // ("C3", column letters and row number), where the table has it; nothing else: listing the
  // cells on screen would leave megabytes behind in the application on every walk.
  Outcome soughtCell(AtspiElement& e, std::vector<ObjectRef>* out);

  // The list a drop-down opens (a menu, list or list box).
  bool opensAsList(AtspiElement& child);
  // The name a label among `e`'s children would repeat: a control's own, passed on through the
  // boxes inside it; nothing elsewhere.
  std::shared_ptr<const std::string> captionWithin(AtspiElement& e);
  // A label that says the name of the control it lies in.
  bool saysItsLabel(AtspiElement& child);
  // A page of a document, or an item of a table, tree or list, that lies wholly outside the view
  // holding it, or is placed nowhere.
  bool scrolledAway(AtspiElement& view, AtspiElement& child);

  // The listed children, at least `want` of them where there are that many.
  Outcome ensureChildren(AtspiElement& e, size_t want);

  Requests& requests_;
  Reads& reads_;
  ReadAhead& readAhead_;
  Listings& listings_;
  std::string sought_;
};

}  // namespace platform::linux_
