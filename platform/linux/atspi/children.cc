// Children lists: listed whole where the toolkit allows one query, else child by child no
// further than asked, and filtered to what is on screen.
#include "platform/linux/atspi/children.h"

#include <algorithm>
#include <climits>

namespace platform::linux_ {

AXResult Children::childrenRange(AtspiElement& e, int64_t index, int64_t maxValues) {
  const int64_t from = std::max<int64_t>(index, 0);
  const int64_t count = std::max<int64_t>(maxValues, 0);
  const size_t want =
      from > kMaxChildren || count > kMaxChildren ? SIZE_MAX : static_cast<size_t>(from + count);
  Outcome code = ensureChildren(e, want);
  if (failed(code)) return fail(code);
  const std::vector<ElementRef>& kept = listingOf(e).kept;
  AXArray out;
  for (size_t i = static_cast<size_t>(std::min<int64_t>(from, kept.size()));
       i < kept.size() && static_cast<int64_t>(out.size()) < count; ++i) {
    out.push_back(AXValue{kept[i]});
  }
  return ok(AXValue{std::move(out)});
}

namespace {

// Roles whose line shows the text runs they hold: as their value (showsText), as their name,
// which the runs make (links, buttons, items, tabs), or as a block of text of their own.
bool showsItsRuns(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
      return true;
    default:
      return showsText(role);
  }
}

// Controls named by the caption they hold.
bool namedByCaption(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_PAGE_TAB:
      return true;
    default:
      return false;
  }
}

bool overlaps(const Rect& r, const Rect& w) {
  return r.origin.x < w.origin.x + w.size.width && r.origin.x + r.size.width > w.origin.x &&
         r.origin.y < w.origin.y + w.size.height && r.origin.y + r.size.height > w.origin.y;
}

bool overlaps(const Rect& r, const Box& w) {
  return overlaps(r, Rect{{double(w.x), double(w.y)}, {double(w.width), double(w.height)}});
}

}  // namespace

bool Children::shown(AtspiElement& e, const ObjectRef& o, bool window) {
  Outcome code;
  std::optional<StateSet> set = requests_.states(e, o, &code);
  if (!set) return false;
  if (set->contains(ATSPI_STATE_SHOWING)) return true;
  return window && set->contains(ATSPI_STATE_ICONIFIED);
}

bool Children::shown(AtspiElement& child) {
  if (!child.ahead.states && child.ahead.showing) return *child.ahead.showing;
  if (child.covered) return shownUnderCover(child);
  if (child.app->toolkit.showingUnset) {
    Outcome code;
    std::optional<StateSet> set = requests_.states(child, child.obj, &code);
    if (!set || !set->contains(ATSPI_STATE_VISIBLE)) return false;
    // A stack's page has no place of its own (GTK 4 gives it no Component): what it holds is
    // judged by its own places, and a page that is not shown places nothing.
    if (!requests_.offers(child, child.obj, "Component")) return true;  // see shownPage
    reads_.ensureExtents(child);
    const Rect& r = child.extents->rect;
    if (failed(child.extents->code) || r.size.width <= 0 || r.size.height <= 0) return false;
    if (child.popup) return overlaps(r, *child.popup);
    if (!child.frame) return true;
    // What lies outside its window (scrolled away) is not seen.
    return overlaps(r, child.frame->shown());
  }
  return shown(child, child.obj, false);
}

bool Children::shownPage(AtspiElement& stack, AtspiElement& page) {
  Listing& l = listingOf(stack);
  if (!l.pageAsked) {
    l.pageAsked = true;
    l.shownPage = findShownPage(stack);
  }
  return !l.shownPage || *l.shownPage == page.obj.path;
}

std::optional<std::string> Children::findShownPage(AtspiElement& stack) {
  // GTK 4 keeps every page of a stack VISIBLE, placed where it was last shown; only the page shown
  // is mapped, and the element at a point is looked up among what is mapped. So the page shown
  // is the one on the way from the element at a point of the stack up to the stack.
  if (!stack.frame) return std::nullopt;
  reads_.ensureExtents(stack);
  if (failed(stack.extents->code)) return std::nullopt;
  const Rect& r = stack.extents->rect;
  if (r.size.width < 2 || r.size.height < 2) return std::nullopt;
  // The middle first; a point may fall on nothing of any page (a gap, a floating bar).
  constexpr double kPoints[][2] = {{0.5, 0.5}, {0.25, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
  constexpr int kUpAtMost = 64;
  for (const auto& p : kPoints) {
    // Back from the screen to the window's own terms, where the extents were moved.
    const Point point = stack.frame->own(
        Point{r.origin.x + r.size.width * p[0], r.origin.y + r.size.height * p[1]});
    Answer hit = requests_.ask(stack, pointCall(stack.obj, static_cast<dbus_int32_t>(point.x),
                                                static_cast<dbus_int32_t>(point.y), true));
    if (failed(hit.code)) return std::nullopt;
    std::optional<std::optional<ObjectRef>> at = decodeRef(hit.reply);
    if (!at || !*at) continue;
    ObjectRef o = **at;
    for (int up = 0; up < kUpAtMost && o.bus == stack.obj.bus; ++up) {
      std::optional<ObjectRef> parent;
      if (failed(requests_.parentOfObject(stack, o, &parent)) || !parent) break;
      if (parent->path == stack.obj.path) {
        // A child of the stack with a place of its own (a bar over the pages) tells nothing.
        if (!requests_.offers(stack, o, "Component")) return o.path;
        break;
      }
      o = std::move(*parent);
    }
  }
  return std::nullopt;
}

bool Children::shownUnderCover(AtspiElement& child) {
  Outcome code;
  std::optional<StateSet> set = requests_.states(child, child.obj, &code);
  if (!set) return false;
  if (set->contains(ATSPI_STATE_SHOWING)) return true;
  if (!set->contains(ATSPI_STATE_VISIBLE)) return false;
  // Every tab's document is VISIBLE; the window shows one of them.
  if (failed(reads_.atspiRole(child))) return false;
  if (*child.role == ATSPI_ROLE_DOCUMENT_WEB || *child.role == ATSPI_ROLE_DOCUMENT_FRAME)
    return child.obj == child.covered->document;
  // The toolkit no longer tells what is hidden (closed popups, a collapsed menu bar, what is
  // scrolled away), only what has a place: what has one in the window is what the user sees.
  reads_.ensureExtents(child);
  const Rect& r = child.extents->rect;
  if (failed(child.extents->code) || r.size.width <= 0 || r.size.height <= 0) return false;
  return overlaps(r, child.covered->window);
}

std::shared_ptr<const Covered> Children::coveredWindow(AtspiElement& w) {
  Answer a = requests_.ask(w, call(w.obj, kAccessibleIface, "GetRelationSet"));
  if (failed(a.code)) return nullptr;
  std::optional<std::vector<ObjectRef>> shows = decodeRelation(a.reply, ATSPI_RELATION_EMBEDS, 1);
  if (!shows || shows->empty()) return nullptr;
  Outcome code;
  std::optional<StateSet> set = requests_.states(w, shows->front(), &code);
  if (!set || set->contains(ATSPI_STATE_SHOWING) || !set->contains(ATSPI_STATE_VISIBLE))
    return nullptr;
  std::optional<Box> box = requests_.rectOf(w, w.obj);
  if (!box || box->width <= 0 || box->height <= 0) return nullptr;
  return std::make_shared<const Covered>(Covered{std::move(shows->front()), *box});
}

bool Children::zeroSized(AtspiElement& e, const ObjectRef& o) {
  if (!requests_.offers(e, o, "Component")) return false;
  std::optional<Box> rect = requests_.rectOf(e, o);
  return rect && rect->width == 0 && rect->height == 0;
}

Outcome Children::ensureRaw(AtspiElement& e, size_t want) {
  Listing& l = listingOf(e);
  if (l.rawDone || l.raw.size() >= want) return AtspiBus::before(*e.app);
  // Children learn their parent's role here, which the menu rules need.
  reads_.atspiRole(e);
  const bool menuBar = e.inMenuBar;
  if (l.claimed < 0) {
    std::vector<ObjectRef> whole;
    bool listed = false;
    if (Outcome c = listWhole(e, &whole, &listed); failed(c)) {
      for (auto& o : whole) l.raw.push_back(wrap(std::move(o), e, menuBar, e.role));
      l.rawDone = true;
      return c;
    }
    if (listed) {
      for (auto& o : whole) l.raw.push_back(wrap(std::move(o), e, menuBar, e.role));
      l.rawDone = true;
      readAhead_.readAheadBelow(e, l.raw);
      return Outcome::kOk;
    }
  }
  // Child by child, no further than wanted: where the toolkit reads ahead, the children wanted
  // are asked all at once (a chunk at most), and their basics with them.
  const size_t before = l.raw.size();
  while (l.raw.size() < want && l.next < l.claimed && l.nullsInARow < kNullsInARow) {
    std::vector<std::optional<ObjectRef>> got;
    Outcome c = Outcome::kOk;
    if (e.app->toolkit.readAhead) {
      const size_t wanted = std::min<size_t>(want - l.raw.size(), ReadAhead::kChunk);
      const int n = static_cast<int>(std::min<size_t>(wanted, size_t(l.claimed - l.next)));
      c = requests_.childrenAt(e, e.obj, l.next, n, &got);
    } else {
      got.emplace_back();
      c = requests_.childAt(e, e.obj, l.next, &got.back());
      if (failed(c)) got.clear();
    }
    size_t used = 0;
    for (auto& child : got) {
      if (l.raw.size() >= want || l.nullsInARow >= kNullsInARow) break;
      ++used;
      ++l.next;
      l.nullsInARow = child ? 0 : l.nullsInARow + 1;
      if (child) l.raw.push_back(wrap(std::move(*child), e, menuBar, e.role));
    }
    // A failure counts where one request at a time would have met it: at the index after the
    // last child taken, while more were wanted (a hung or vanished application always counts).
    const bool reached = used == got.size() && l.raw.size() < want && l.nullsInARow < kNullsInARow;
    if (failed(c) && (reached || hungOrGone(c))) {
      l.rawDone = true;
      return c;
    }
    if (failed(c)) break;
  }
  if (l.next >= l.claimed || l.nullsInARow >= kNullsInARow) l.rawDone = true;
  if (l.raw.size() > before && e.app->toolkit.readAhead && !e.app->toolkit.collection) {
    readAhead_.readBasicsOf(
        e, std::vector<std::shared_ptr<AtspiElement>>(l.raw.begin() + before, l.raw.end()));
  }
  return Outcome::kOk;
}

Outcome Children::listWhole(AtspiElement& e, std::vector<ObjectRef>* out, bool* listed) {
  Listing& l = listingOf(e);
  const bool none = e.ahead.childCount && *e.ahead.childCount == 0;
  if (!none && e.ahead.children && !e.ahead.children->empty()) {
    if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
    *out = *e.ahead.children;
    *listed = true;
    return Outcome::kOk;
  }
  int n = 0;
  if (Outcome c = requests_.childCount(e, e.obj, &n); failed(c)) return c;
  l.claimed = n;
  // Only the count says whether a list is too long to list; it is capped, so ask the states.
  if (n >= kMaxChildren && managesDescendants(e)) {
    *listed = true;
    return e.app->toolkit.keepsCellsAsked ? soughtCell(e, out) : visibleCells(e, out);
  }
  if (n > 0 && e.app->toolkit.collection && requests_.offers(e, e.obj, "Collection")) {
    Answer a = requests_.ask(e, matchCall(e.obj, {}, {}, n));
    if (hungOrGone(a.code)) return a.code;
    std::optional<std::vector<ObjectRef>> kids =
        failed(a.code) ? std::nullopt : decodeRefs(a.reply, static_cast<size_t>(n));
    if (kids) dropForeign(e, *kids);
    if (kids && !kids->empty()) {
      *out = std::move(*kids);
      *listed = true;
      return Outcome::kOk;
    }
    // Unsupported, or an empty answer that the child count contradicts: ask child by child.
  }
  // A short list is read whole, so that reading ahead can go on below it; a long one is read
  // child by child as far as the walk goes.
  if (e.app->toolkit.readAhead && n > 0 && n <= static_cast<int>(kAskEverythingUpTo)) {
    *listed = true;
    if (e.app->toolkit.childrenAtOnce && !managesDescendants(e)) {
      Answer a = requests_.ask(e, wholeChildrenCall(e.obj));
      if (hungOrGone(a.code)) return a.code;
      if (std::optional<std::vector<ObjectRef>> kids =
              failed(a.code) ? std::nullopt : wholeChildren(e, a.reply, n)) {
        *out = std::move(*kids);
        return Outcome::kOk;
      }
    }
    std::vector<std::optional<ObjectRef>> got;
    Outcome c = requests_.childrenAt(e, e.obj, 0, n, &got);
    // A child that disappeared meanwhile is left out, as are the rest after too many of those;
    // a failure counts only where one request at a time would have met it.
    int nulls = 0;
    for (auto& child : got) {
      if (nulls >= kNullsInARow) break;
      nulls = child ? 0 : nulls + 1;
      if (child) out->push_back(std::move(*child));
    }
    return failed(c) && nulls >= kNullsInARow && !hungOrGone(c) ? Outcome::kOk : c;
  }
  return Outcome::kOk;
}

bool Children::managesDescendants(AtspiElement& e) {
  Outcome code;
  std::optional<StateSet> set = requests_.states(e, e.obj, &code);
  return set && set->contains(ATSPI_STATE_MANAGES_DESCENDANTS);
}

Outcome Children::soughtCell(AtspiElement& e, std::vector<ObjectRef>* out) {
  const std::optional<CellPlace> place = cellReference(sought_);
  if (!place || !requests_.offers(e, e.obj, "Table")) return Outcome::kOk;
  dbus_int32_t rows = -1, columns = -1;
  if (Outcome c = requests_.property(e, e.obj, kTableIface, "NRows", DBUS_TYPE_INT32, &rows);
      hungOrGone(c))
    return c;
  if (Outcome c = requests_.property(e, e.obj, kTableIface, "NColumns", DBUS_TYPE_INT32, &columns);
      hungOrGone(c))
    return c;
  if (place->row >= rows || place->column >= columns) return Outcome::kOk;
  Answer a =
      requests_.ask(e, callInts(e.obj, kTableIface, "GetAccessibleAt", place->row, place->column));
  if (hungOrGone(a.code)) return a.code;
  std::optional<std::optional<ObjectRef>> cell = failed(a.code) ? std::nullopt : decodeRef(a.reply);
  if (cell && *cell && own(e, **cell)) out->push_back(std::move(**cell));
  return Outcome::kOk;
}

Outcome Children::visibleCells(AtspiElement& e, std::vector<ObjectRef>* out) {
  if (!requests_.offers(e, e.obj, "Table") || !requests_.offers(e, e.obj, "Component"))
    return Outcome::kOk;
  reads_.ensureExtents(e);
  if (failed(e.extents->code)) return hungOrGone(e.extents->code) ? e.extents->code : Outcome::kOk;
  const Rect& r = e.extents->rect;
  if (r.size.width < 1 || r.size.height < 1) return Outcome::kOk;
  struct Place {
    int row = -1, column = -1;
  };
  auto cellAt = [&](double x, double y, Place* p) -> Outcome {
    Answer hit = requests_.ask(
        e, pointCall(e.obj, static_cast<dbus_int32_t>(x), static_cast<dbus_int32_t>(y)));
    if (hungOrGone(hit.code)) return hit.code;
    std::optional<std::optional<ObjectRef>> cell =
        failed(hit.code) ? std::nullopt : decodeRef(hit.reply);
    if (!cell || !*cell) return Outcome::kOk;
    int index = -1;
    Outcome c = requests_.intAnswer(e, call(**cell, kAccessibleIface, "GetIndexInParent"), &index);
    if (hungOrGone(c)) return c;
    if (index < 0) return Outcome::kOk;
    c = requests_.intAnswer(e, callInt(e.obj, kTableIface, "GetRowAtIndex", index), &p->row);
    if (hungOrGone(c)) return c;
    c = requests_.intAnswer(e, callInt(e.obj, kTableIface, "GetColumnAtIndex", index), &p->column);
    if (hungOrGone(c)) return c;
    return Outcome::kOk;
  };
  Place first, last;
  if (Outcome c = cellAt(r.origin.x + 1, r.origin.y + 1, &first); failed(c)) return c;
  if (first.row < 0 || first.column < 0) return Outcome::kOk;
  if (Outcome c = cellAt(r.origin.x + r.size.width - 2, r.origin.y + r.size.height - 2, &last);
      failed(c))
    return c;
  if (last.row < first.row || last.column < first.column) {
    // Past the last row or column there is no cell: take the table's own size.
    dbus_int32_t rows = -1, columns = -1;
    if (Outcome c = requests_.property(e, e.obj, kTableIface, "NRows", DBUS_TYPE_INT32, &rows);
        hungOrGone(c))
      return c;
    if (Outcome c =
            requests_.property(e, e.obj, kTableIface, "NColumns", DBUS_TYPE_INT32, &columns);
        hungOrGone(c))
      return c;
    if (last.row < first.row) last.row = rows > 0 ? rows - 1 : first.row;
    if (last.column < first.column) last.column = columns > 0 ? columns - 1 : first.column;
  }
  int64_t budget = kMaxChildren;
  for (int row = first.row; row <= last.row && budget > 0; ++row) {
    for (int column = first.column; column <= last.column && budget > 0; ++column, --budget) {
      Answer a = requests_.ask(e, callInts(e.obj, kTableIface, "GetAccessibleAt", row, column));
      if (failed(a.code)) return a.code;
      std::optional<std::optional<ObjectRef>> cell = decodeRef(a.reply);
      if (cell && *cell && own(e, **cell)) out->push_back(std::move(**cell));
    }
  }
  return Outcome::kOk;
}

bool Children::scrolledAway(AtspiElement& view, AtspiElement& child) {
  // Views mark what they hold showing however far it is scrolled: a document viewer every page,
  // a GTK tree view every row (placed nowhere) and the column headers beyond its right edge. What
  // such a view holds is seen where it meets the view.
  if (failed(reads_.atspiRole(view)) || failed(reads_.atspiRole(child))) return false;
  const AtspiRole r = *view.role;
  const bool items = r == ATSPI_ROLE_TABLE || r == ATSPI_ROLE_TREE_TABLE || r == ATSPI_ROLE_TREE ||
                     r == ATSPI_ROLE_LIST || r == ATSPI_ROLE_LIST_BOX;
  if (!items && child.role != ATSPI_ROLE_PAGE) return false;
  reads_.ensureExtents(view);
  if (failed(view.extents->code)) return false;
  reads_.ensureExtents(child);
  if (child.extents->code == Outcome::kNoValue) return true;  // placed nowhere on the screen
  if (failed(child.extents->code)) return false;
  const Rect& v = view.extents->rect;
  const Box box{static_cast<int32_t>(v.origin.x), static_cast<int32_t>(v.origin.y),
                static_cast<int32_t>(v.size.width), static_cast<int32_t>(v.size.height)};
  return !overlaps(child.extents->rect, box);
}

std::shared_ptr<const std::string> Children::captionWithin(AtspiElement& e) {
  if (failed(reads_.atspiRole(e))) return nullptr;
  // The boxes a control lays its caption out in pass its name on.
  if (e.role == ATSPI_ROLE_PANEL || e.role == ATSPI_ROLE_FILLER) return e.caption;
  if (!namedByCaption(*e.role)) return nullptr;
  AXResult title = reads_.titleRead(e);
  const std::string* s =
      !failed(title.code) && title.value ? std::get_if<std::string>(&title.value->v) : nullptr;
  if (!s || trimmed(*s).empty()) return nullptr;
  return std::make_shared<const std::string>(trimmed(*s));
}

bool Children::saysItsLabel(AtspiElement& child) {
  // A control's caption inside it (GTK 4's label in a button) is the control's own name: a line
  // of its own would say the name twice.
  if (!child.caption || failed(reads_.atspiRole(child)) ||
      (child.role != ATSPI_ROLE_LABEL && child.role != ATSPI_ROLE_STATIC))
    return false;
  return trimmed(requests_.nameOf(child, child.obj)) == *child.caption;
}

bool Children::opensAsList(AtspiElement& child) {
  if (!child.role && failed(reads_.atspiRole(child))) return false;
  const AtspiRole r = *child.role;
  return r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_LIST || r == ATSPI_ROLE_LIST_BOX;
}

Outcome Children::ensureChildren(AtspiElement& e, size_t want) {
  Listing& l = listingOf(e);
  if (l.keptDone || l.kept.size() >= want) return Outcome::kOk;
  // A menu bar's titles are on screen whether or not a menu is open.
  const bool everything = e.inMenuBar || e.role == ATSPI_ROLE_MENU_BAR;
  if (!e.inMenuBar && e.role == ATSPI_ROLE_MENU_BAR) {
    // Unless the bar has no room on screen (LibreOffice's own, of no height, beside GTK's).
    reads_.ensureExtents(e);
    const Rect& r = e.extents->rect;
    if (!failed(e.extents->code) && (r.size.width <= 0 || r.size.height <= 0)) {
      l.keptDone = true;
      return Outcome::kOk;
    }
  }
  // A closed drop-down shows its choice as its own value; the list it opens is not on screen,
  // although Gecko marks the chosen item as showing.
  bool closedDropDown = false;
  if (!everything && e.role == ATSPI_ROLE_COMBO_BOX) {
    Outcome code;
    std::optional<StateSet> set = requests_.states(e, e.obj, &code);
    // GTK 3 never says whether its drop-down is open: only one that says so counts as closed.
    closedDropDown =
        set && (set->contains(ATSPI_STATE_COLLAPSED) ||
                (set->contains(ATSPI_STATE_EXPANDABLE) && !set->contains(ATSPI_STATE_EXPANDED)));
  }
  // What a popover holds is seen within the popover, which may reach beyond its window.
  std::shared_ptr<const Box> popup;
  if (!everything && e.app->toolkit.showingUnset && !failed(reads_.atspiRole(e)) &&
      (e.role == ATSPI_ROLE_MENU || e.role == ATSPI_ROLE_POPUP_MENU)) {
    reads_.ensureExtents(e);
    const Rect& r = e.extents->rect;
    if (!failed(e.extents->code) && r.size.width > 0 && r.size.height > 0) {
      popup = std::make_shared<const Box>(
          Box{static_cast<int32_t>(r.origin.x), static_cast<int32_t>(r.origin.y),
              static_cast<int32_t>(r.size.width), static_cast<int32_t>(r.size.height)});
    }
  }
  // Where every run of text is also an object of its own, a run inside an element whose line
  // shows that text (a paragraph, a heading, a link, a cell) would be a second line of it.
  const bool leavesRepeat =
      e.app->toolkit.textLeaves && !failed(reads_.atspiRole(e)) && showsItsRuns(*e.role);
  const std::shared_ptr<const std::string> caption = captionWithin(e);
  std::vector<std::shared_ptr<AtspiElement>> kept;
  while (l.kept.size() < want) {
    if (l.filtered == l.raw.size()) {
      if (l.rawDone) break;
      // A few more than the rest wanted: some will not be on screen.
      const size_t more = want == SIZE_MAX ? SIZE_MAX : l.raw.size() + (want - l.kept.size()) + 16;
      if (Outcome c = ensureRaw(e, more); failed(c)) return c;
      if (l.filtered == l.raw.size()) break;
    }
    std::shared_ptr<AtspiElement> k = l.raw[l.filtered++];
    if (popup) k->popup = popup;
    // Hidden parts (closed popups and menus, unselected pages) stay in AT-SPI's tree; only what
    // is on screen is listed, except in the menu bar's own walk, whose closed menus are its
    // contents.
    if (!everything) {
      if (!shown(*k)) continue;
      if (e.app->toolkit.showingUnset && !requests_.offers(*k, k->obj, "Component") &&
          !shownPage(e, *k))
        continue;
      if (e.app->toolkit.qt && zeroSized(e, k->obj)) continue;
      if (closedDropDown && opensAsList(*k)) continue;
    }
    if (leavesRepeat && !failed(reads_.atspiRole(*k)) && k->role == ATSPI_ROLE_STATIC) continue;
    k->caption = caption;
    if (saysItsLabel(*k)) continue;
    if (!everything && scrolledAway(e, *k)) continue;
    if (e.app->hung || e.app->gone) return e.app->gone ? Outcome::kGone : Outcome::kNoAnswer;
    l.kept.push_back(k);
    kept.push_back(std::move(k));
  }
  if (l.rawDone && l.filtered == l.raw.size()) l.keptDone = true;
  if (!kept.empty()) readAhead_.prefetchDetails(e, kept);
  return Outcome::kOk;
}

}  // namespace platform::linux_
