// Values, actions, focus, writes, scrolling into view and raising a window.
#include "platform/linux/atspi/actions.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/ascii.h"
#include "platform/linux/atspi/accessible_input.h"
#include "platform/vocabulary.h"

namespace platform::linux_ {
namespace {

// Characters as AT-SPI counts its offsets: code points.
int32_t codePoints(const std::string& utf8) {
  // Counts the bytes that do not continue a character (continuation bytes have the form 10xxxxxx).
  // "é" is the two bytes C3 A9 and counts as 1.
  return static_cast<int32_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Accepts a text only if strtod consumes it to the end: "12" is a number, "12px" is not. The empty
// text is turned away first, because there strtod stops at the end too and would pass as 0. "nan",
// "inf" and an overflowing "1e999" fail the finiteness check.
std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

// Fills e.actions once; later calls return at the top. The role comes first because the mapping
// depends on it. When a request fails before the list is set, e.actions stays empty and the next
// call tries again.
Outcome Actions::ensureActions(AtspiElement& e) {
  if (e.actions) return Outcome::kOk;
  if (Outcome c = roles_.ensureRole(e); failed(c)) return c;
  std::vector<std::string> names;
  if (Outcome c = reads_.rawActionNames(e, &names); failed(c)) return c;
  e.actions = mapActions(*e.role, e.axRole->role, names);
  // Qt's accessible toggle of a checkable button calls QAbstractButton::toggle(): the button shows
  // the new state, but neither its clicked signal nor the action behind a tool button fires (the
  // sidebar that a "Show Sidebar" button is for stays as it was). A click does both.
  if (e.app->toolkit.qt &&
      (*e.role == ATSPI_ROLE_CHECK_BOX || *e.role == ATSPI_ROLE_TOGGLE_BUTTON ||
       *e.role == ATSPI_ROLE_PUSH_BUTTON)) {
    // a.index is a position in names, the application's own list, and is checked against its size
    // before use.
    for (const MappedAction& a : *e.actions) {
      if (a.name == actionName(Action::kPress) && a.index >= 0 &&
          static_cast<size_t>(a.index) < names.size() && lowerAscii(names[a.index]) == "toggle") {
        // From here on perform() answers kPressNeedsClick to a press, and the toggle itself is
        // reached only through kToggleOnly.
        e.pressNeedsClick = true;
      }
    }
  }
  // A tab with no press of its own is chosen through its tab list, as a click on it would.
  if (isItemRole(*e.role) || *e.role == ATSPI_ROLE_PAGE_TAB) {
    // selectableIn() sends requests to the application, so it is asked only when no press was
    // found. kSelectItem marks the added press as a selection by selectItem() instead of an action
    // number.
    const bool pressable =
        std::any_of(e.actions->begin(), e.actions->end(),
                    [](const MappedAction& a) { return a.name == actionName(Action::kPress); });
    if (!pressable && selectableIn(e))
      e.actions->insert(e.actions->begin(), {actionName(Action::kPress), kSelectItem});
  }
  return Outcome::kOk;
}

// Finds the list an element can be selected in, and the ancestor (or the element itself) that is
// the list's direct child. Enclosing table cells are stepped through, two at most. For a label in
// cell A in cell B in table T, the item becomes A, then B, and the result is T with B. A third
// cell, a missing parent or a failed request gives nothing.
std::optional<Actions::ItemPlace> Actions::selectableIn(AtspiElement& e) {
  constexpr int kCellsInACell = 2;
  ObjectRef item = e.obj;
  for (int level = 0; level <= kCellsInACell; ++level) {
    std::optional<ObjectRef> parent;
    if (failed(requests_.parentOfObject(e, item, &parent)) || !parent) return std::nullopt;
    AtspiRole role;
    if (failed(requests_.roleOf(e, *parent, &role))) return std::nullopt;
    if (role == ATSPI_ROLE_TABLE_CELL) {
      item = std::move(*parent);
      continue;
    }
    if (!requests_.offers(e, *parent, "Selection") && !requests_.offers(e, *parent, "Table"))
      return std::nullopt;
    return ItemPlace{std::move(*parent), std::move(item)};
  }
  return std::nullopt;
}

Outcome Actions::selectItem(AtspiElement& e) {
  std::optional<ItemPlace> place = selectableIn(e);
  // selectableIn() gives nothing for a failed request as well as for an item without a list, so
  // this check can report a failure before the answer becomes kNoSuchAction.
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
  if (!place) return Outcome::kNoSuchAction;
  // The index is that of place->item, which may be an enclosing cell rather than e itself. A
  // negative one means the item is no longer among its parent's children.
  int index = -1;
  if (Outcome c =
          requests_.intAnswer(e, call(place->item, kAccessibleIface, "GetIndexInParent"), &index);
      failed(c))
    return c;
  if (index < 0) return Outcome::kGone;
  if (requests_.offers(e, place->list, "Selection")) {
    // Only a refusal goes on to the table calls below; another failure is returned as it is.
    Outcome c = requests_.done(e, callInt(place->list, kSelectionIface, "SelectChild", index));
    if (c == Outcome::kOk) return selectionTook(e, *place, index, -1);
    if (c != Outcome::kRefused) return c;
  }
  if (!requests_.offers(e, place->list, "Table")) return Outcome::kRefused;
  // index counts the list's children while AddRowSelection wants a row, so the table translates it
  // first.
  int row = -1;
  if (Outcome c =
          requests_.intAnswer(e, callInt(place->list, kTableIface, "GetRowAtIndex", index), &row);
      failed(c))
    return c;
  if (row < 0) return Outcome::kRefused;
  if (Outcome c = requests_.done(e, callInt(place->list, kTableIface, "AddRowSelection", row));
      failed(c))
    return c;
  return selectionTook(e, *place, index, row);
}

Outcome Actions::selectionTook(AtspiElement& e, const ItemPlace& place, int index, int row) {
  // Some views answer yes and select nothing (a file manager's own item view); the item's state
  // and the list's own account are both asked, for up to a second, since a busy view may select
  // a moment after it answers.
  constexpr int kReads = 20;
  // Twenty reads have nineteen pauses between them, 950 ms plus the time the requests take.
  constexpr auto kBetween = std::chrono::milliseconds(50);
  for (int i = 0; i < kReads; ++i) {
    if (i > 0) std::this_thread::sleep_for(kBetween);
    Answer a = requests_.ask(e, call(place.item, kAccessibleIface, "GetState"));
    // A hung or gone application ends the wait at once; any other failure only means that this
    // read tells nothing.
    if (hungOrGone(a.code)) return a.code;
    std::optional<StateSet> set = failed(a.code) ? std::nullopt : decodeStates(a.reply);
    if (set && set->contains(ATSPI_STATE_SELECTED)) return Outcome::kOk;
    // A row of -1 says the item was selected through Selection, so the list is asked by child
    // index; otherwise the table is asked by row.
    Message request = row >= 0 ? callInt(place.list, kTableIface, "IsRowSelected", row)
                               : callInt(place.list, kSelectionIface, "IsChildSelected", index);
    Answer listed = requests_.ask(e, std::move(request));
    if (hungOrGone(listed.code)) return listed.code;
    if (!failed(listed.code) && decodeBool(listed.reply).value_or(false)) return Outcome::kOk;
  }
  return Outcome::kNoEffect;
}

// index is the application's own action number, as kept in MappedAction::index, not a position in
// e.actions.
Outcome Actions::doAction(AtspiElement& e, int index) {
  bool action = false;
  if (Outcome c = requests_.offers(e, e.obj, "Action", &action); failed(c)) return c;
  if (!action) return Outcome::kNoSuchAction;
  return requests_.done(e, callInt(e.obj, kActionIface, "DoAction", index));
}

Outcome Actions::perform(AtspiElement& e, Action action) {
  if (Outcome c = ensureActions(e); failed(c)) return c;
  // Raising is decided by the role alone, without consulting the action list.
  if (action == Action::kRaise) return roles_.isWindow(e) ? raiseWindow(e) : Outcome::kNoSuchAction;
  if (action == Action::kPress && e.pressNeedsClick) return Outcome::kPressNeedsClick;
  if (action == Action::kToggleOnly) {
    // Toggling alone exists only where the press was withheld in favour of a click; elsewhere an
    // ordinary press does the work.
    if (!e.pressNeedsClick) return Outcome::kNoSuchAction;
    for (const MappedAction& a : *e.actions) {
      if (a.name == actionName(Action::kPress)) return doAction(e, a.index);
    }
  }
  // The first entry with the name decides. A press added for a list item carries kSelectItem,
  // which must not reach DoAction as a number.
  for (const MappedAction& a : *e.actions) {
    if (a.name == actionName(action))
      return a.index == kSelectItem ? selectItem(e) : doAction(e, a.index);
  }
  // Reached only when the element lists no such action of its own.
  if (action == Action::kScrollToVisible) return scrollToVisible(e);
  return Outcome::kNoSuchAction;
}

namespace {

// The shortcut written in parentheses at the end of a text ("New tab (Ctrl+T)").
std::optional<std::string> writtenShortcut(std::string_view text) {
  // In "New tab (Ctrl+T)" the last parenthesis opens at 8 and the size is 16, so 6 characters are
  // taken from 9: "Ctrl+T". The result is only a candidate; keyBinding() still has to parse it.
  if (text.size() < 4 || text.back() != ')') return std::nullopt;
  const size_t open = text.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  // A modifier and a key at least; "(beta)" is not a shortcut.
  if (inner.size() < 3 || inner.size() > 40 || inner.find('+') == std::string_view::npos)
    return std::nullopt;
  return std::string(inner);
}

}  // namespace

// Answers the first of three sources that parseKeyBinding() can read: the press action's own
// binding, the description, then the name. The text is returned as written, so a caller can parse
// it again.
AXResult Actions::keyBinding(AtspiElement& e) {
  if (Outcome c = ensureActions(e); failed(c)) return fail(c);
  for (const MappedAction& a : *e.actions) {
    // An entry with a negative index is not an action of the application and has no binding to ask
    // for.
    if (a.name != actionName(Action::kPress) || a.index < 0) continue;
    Answer answer = requests_.ask(e, callInt(e.obj, kActionIface, "GetKeyBinding", a.index));
    if (failed(answer.code)) return fail(answer.code);
    std::optional<std::string> binding = decodeString(answer.reply);
    if (!binding) return fail(Outcome::kNoAnswer);
    if (parseKeyBinding(*binding)) return okText(*binding);
    break;
  }
  // GTK 4 gives every button the binding "<Space>" and keeps its shortcuts to itself; GNOME
  // writes a control's shortcut at the end of its tooltip, which is its description ("New tab
  // (Ctrl+T)"), or of its name.
  for (bool description : {true, false}) {
    // A hung or gone application ends the search; after any other failure the next text is still
    // tried.
    AXResult text = reads_.nameRead(e, description);
    if (failed(text.code)) {
      if (hungOrGone(text.code)) return text;
      continue;
    }
    const std::string* s = text.value ? std::get_if<std::string>(&text.value->v) : nullptr;
    if (!s) continue;
    if (std::optional<std::string> written = writtenShortcut(*s);
        written && parseKeyBinding(*written)) {
      return okText(*written);
    }
  }
  return fail(Outcome::kNoValue);
}

Outcome Actions::grabFocus(AtspiElement& e) {
  bool component = false;
  if (Outcome c = requests_.offers(e, e.obj, "Component", &component); failed(c)) return c;
  if (!component) return Outcome::kNoSuchAttribute;
  return requests_.done(e, call(e.obj, kComponentIface, "GrabFocus"));
}

// The answer says only how the request went; the value is not read back. o may be another object
// than e's own: scrollPane() writes scroll bars this way.
Outcome Actions::writeValue(AtspiElement& e, const ObjectRef& o, double number) {
  Answer a = requests_.ask(e, setDoubleCall(o, kValueIface, "CurrentValue", number));
  return a.code;
}

// An element with both a value and editable text takes "12" as a number and "abc" as text. With a
// value alone, "abc" is refused. Text is read back through textArrived(), a number is not.
Outcome Actions::setValue(AtspiElement& e, const std::string& text) {
  if (Outcome c = roles_.ensureRole(e); failed(c)) return c;
  bool value = false, editable = false;
  if (Outcome c = requests_.offers(e, e.obj, "Value", &value); failed(c)) return c;
  if (Outcome c = requests_.offers(e, e.obj, "EditableText", &editable); failed(c)) return c;
  std::optional<double> number = parseNumber(text);
  // Numeric controls (sliders, spin buttons) take the number; text takes the text.
  if (value && (number || !editable)) {
    if (!number) return Outcome::kRefused;
    return writeValue(e, e.obj, *number);
  }
  if (!editable) return Outcome::kNoSuchAttribute;
  Message request = setTextCall(e.obj, text);
  if (!request) return Outcome::kRefused;  // not a text D-Bus can carry
  if (Outcome c = requests_.done(e, std::move(request)); failed(c)) return c;
  return textArrived(e, text) ? Outcome::kOk : Outcome::kRefused;
}

// Reads the text up to six times, 40 ms apart, until it equals what was written. Where it cannot
// be checked, because there is no Text interface or a read fails, the write counts as done. False
// means the reads worked but never showed the wanted text.
bool Actions::textArrived(AtspiElement& e, const std::string& wanted) {
  if (!requests_.offers(e, e.obj, "Text")) return true;
  constexpr int kReads = 6;
  constexpr auto kBetween = std::chrono::milliseconds(40);
  for (int i = 0; i < kReads; ++i) {
    if (i > 0) std::this_thread::sleep_for(kBetween);
    Answer a = requests_.ask(e, textCall(e.obj));
    if (failed(a.code)) return true;  // hung or gone: the write's own answer stands
    std::optional<std::string> text = decodeString(a.reply);
    // GTK 4.8 answers "" for the whole text whatever it holds; up to its count it answers.
    dbus_int32_t count = -1;
    // An empty answer is doubted only when something was written and the count is above zero: a
    // field holding "hello" that answers "" is read again up to 5.
    if (text && text->empty() && !wanted.empty() &&
        !failed(
            requests_.property(e, e.obj, kTextIface, "CharacterCount", DBUS_TYPE_INT32, &count)) &&
        count > 0) {
      Answer counted = requests_.ask(e, textCall(e.obj, count));
      if (failed(counted.code)) return true;
      text = decodeString(counted.reply);
    }
    if (text == wanted) return true;
  }
  return false;
}

// Replaces the selection, if there is one, inserts at the caret, puts the caret after the new text
// and checks the count. With "hello", 1 to 3 selected and "é" typed, the deletion leaves count 3
// and caret 1; the caret then goes to 2 and the final count must be 4.
Outcome Actions::insertAtCaret(AtspiElement& e, const std::string& text) {
  bool editable = false, hasText = false;
  if (Outcome c = requests_.offers(e, e.obj, "EditableText", &editable); failed(c)) return c;
  if (Outcome c = requests_.offers(e, e.obj, "Text", &hasText); failed(c)) return c;
  if (!editable || !hasText) return Outcome::kNoSuchAttribute;
  dbus_int32_t count = -1, caret = -1;
  if (Outcome c =
          requests_.property(e, e.obj, kTextIface, "CharacterCount", DBUS_TYPE_INT32, &count);
      failed(c))
    return c;
  if (Outcome c = requests_.property(e, e.obj, kTextIface, "CaretOffset", DBUS_TYPE_INT32, &caret);
      failed(c))
    return c;
  // The offsets computed below rely on 0 <= caret <= count.
  if (count < 0 || caret < 0 || caret > count) return Outcome::kRefused;
  int selections = 0;
  if (Outcome c = requests_.intAnswer(e, call(e.obj, kTextIface, "GetNSelections"), &selections);
      failed(c))
    return c;
  // Only the first selection is replaced. An empty range deletes nothing and leaves the caret
  // where it was.
  if (selections > 0) {
    Answer a = requests_.ask(e, callInt(e.obj, kTextIface, "GetSelection", 0));
    if (failed(a.code)) return a.code;
    std::optional<std::pair<dbus_int32_t, dbus_int32_t>> range = decodeRange(a.reply);
    if (!range || range->first < 0 || range->first > range->second || range->second > count)
      return Outcome::kRefused;
    if (range->first < range->second) {
      if (Outcome c = requests_.done(
              e, callInts(e.obj, kEditableTextIface, "DeleteText", range->first, range->second));
          failed(c)) {
        return c;
      }
      // Both are adjusted here rather than read again; the insertion point and the final check
      // build on them.
      count -= range->second - range->first;
      caret = range->first;
    }
  }
  const int32_t length = codePoints(text);
  // Since caret is at most count, this keeps caret + length in range as well as count + length.
  if (length > INT32_MAX - count) return Outcome::kRefused;
  // Toolkits differ in the unit of the length argument: for "é" it is 2 in bytes and 1 in
  // characters. Offsets stay in characters either way.
  const int32_t sent =
      e.app->toolkit.insertLengthInBytes ? static_cast<int32_t>(text.size()) : length;
  if (sent < 0 || text.size() > size_t(INT32_MAX)) return Outcome::kRefused;
  Message request = insertTextCall(e.obj, caret, text, sent);
  if (!request) return Outcome::kRefused;  // not a text D-Bus can carry
  if (Outcome c = requests_.done(e, std::move(request)); failed(c)) return c;
  // GTK 4 leaves the caret before what it inserted; the next piece of typing must follow this one.
  dbus_int32_t now = -1;
  if (Outcome c = requests_.property(e, e.obj, kTextIface, "CaretOffset", DBUS_TYPE_INT32, &now);
      failed(c))
    return c;
  if (now != caret + length) {
    if (Outcome c = requests_.done(e, callInt(e.obj, kTextIface, "SetCaretOffset", caret + length));
        failed(c))
      return c;
  }
  dbus_int32_t after = -1;
  if (Outcome c =
          requests_.property(e, e.obj, kTextIface, "CharacterCount", DBUS_TYPE_INT32, &after);
      failed(c))
    return c;
  // A field that filters or limits its input ends with another count and is reported as refusing,
  // even if part of the text went in.
  return after == count + length ? Outcome::kOk : Outcome::kRefused;
}

Outcome Actions::scrollToVisible(AtspiElement& e) {
  bool component = false;
  if (Outcome c = requests_.offers(e, e.obj, "Component", &component); failed(c)) return c;
  if (!component) return Outcome::kNoSuchAction;
  Answer a = requests_.ask(e, scrollCall(e.obj));
  if (hungOrGone(a.code)) return a.code;
  // A plain "no" and a failure other than hung or gone both lead on to the scroll bars.
  if (!failed(a.code) && decodeBool(a.reply).value_or(false)) return Outcome::kOk;
  // GTK3 and Qt5 do not scroll on request; moving the enclosing scroll bars does, without
  // activating the window.
  return scrollByBars(e);
}

// Looks for the nearest enclosing scroll pane and moves that one only. The climb stops at the
// application or after 30 ancestors, so a tree whose parents form a loop cannot hold it.
Outcome Actions::scrollByBars(AtspiElement& e) {
  reads_.ensureExtents(e);
  if (failed(e.extents->code)) return Outcome::kRefused;
  const Rect target = e.extents->rect;
  ObjectRef cur = e.obj;
  for (int up = 0; up < 30; ++up) {
    std::optional<ObjectRef> parent;
    if (Outcome c = requests_.parentOfObject(e, cur, &parent); failed(c)) return c;
    if (!parent) return Outcome::kRefused;
    AtspiRole role;
    if (Outcome c = requests_.roleOf(e, *parent, &role); failed(c)) return c;
    if (role == ATSPI_ROLE_APPLICATION) return Outcome::kRefused;
    if (role == ATSPI_ROLE_SCROLL_PANE) return scrollPane(e, *parent, target);
    cur = std::move(*parent);
  }
  return Outcome::kRefused;
}

Outcome Actions::scrollPane(AtspiElement& e, const ObjectRef& pane, const Rect& target) {
  // The pane is wrapped as an element of the same application so that its extents can be read like
  // any other's.
  AtspiElement paneEl(pane, e.app);
  paneEl.generation = e.app->generation;
  int n = 0;
  if (Outcome c = requests_.childCount(e, pane, &n); failed(c)) return c;
  std::vector<ObjectRef> kids;
  if (Outcome c = requests_.childrenByIndex(e, pane, n, &kids); failed(c)) return c;
  // The viewport is the pane less its bars: use the pane's own extents as the visible area.
  reads_.ensureExtents(paneEl);
  if (failed(paneEl.extents->code)) return Outcome::kRefused;
  const Rect view = paneEl.extents->rect;
  for (const ObjectRef& k : kids) {
    AtspiRole role;
    if (failed(requests_.roleOf(e, k, &role)) || role != ATSPI_ROLE_SCROLL_BAR) continue;
    Outcome code;
    std::optional<StateSet> set = requests_.states(e, k, &code);
    if (!set) continue;
    // A bar that is not marked vertical is treated as horizontal; each bar corrects its own axis.
    const bool vertical = set->contains(ATSPI_STATE_VERTICAL);
    double lo = vertical ? target.origin.y : target.origin.x;
    double len = vertical ? target.size.height : target.size.width;
    double vlo = vertical ? view.origin.y : view.origin.x;
    double vlen = vertical ? view.size.height : view.size.width;
    double delta = 0;
    if (lo < vlo) {
      delta = lo - vlo;
    } else if (lo + len > vlo + vlen) {
      // With a view from 100 to 300, an element at 350 of height 30 needs min(80, 250) = 80. One
      // of height 500 needs min(550, 250) = 250, which stops with its start at the view's edge
      // instead of scrolling past it. Above the view, an element at 60 gives -40.
      delta = std::min(lo + len - (vlo + vlen), lo - vlo);
    }
    if (delta == 0) continue;
    if (!requests_.offers(e, k, "Value")) continue;
    double now = 0;
    if (Outcome c = requests_.currentValue(e, k, &now); failed(c)) return c;
    // The distance is added unchanged, so the bar's value is taken to count in the same units as
    // the extents. A failure here returns at once, with any earlier bar already moved.
    if (Outcome c = writeValue(e, k, now + delta); failed(c)) return c;
  }
  // Already in view counts as done.
  return Outcome::kOk;
}

// The process id and the window's accessible name are all that places_ gets to find the window by.
Outcome Actions::raiseWindow(AtspiElement& e) {
  AXResult name = requests_.stringProperty(e, kAccessibleIface, "Name");
  if (failed(name.code)) return name.code;
  return places_.raise(e.app->pid, std::get<std::string>(name.value->v));
}

}  // namespace platform::linux_
