// Actions and writes: the element's actions and their key binding, focus, values, text typed in,
// selecting an item in its list, scrolling into view and raising a window.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/atspi/agent_roles.h"
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/places.h"
#include "platform/linux/atspi/reads.h"
#include "platform/linux/atspi/requests.h"
#include "platform/platform.h"

namespace platform::linux_ {

class Actions {
 public:
  Actions(Requests& requests, Reads& reads, AgentRoles& roles, WindowPlaces& places)
      : requests_(requests), reads_(reads), roles_(roles), places_(places) {}

  Outcome ensureActions(AtspiElement& e);
  // The key binding of the element's press action, where it has one.
  AXResult keyBinding(AtspiElement& e);

  Outcome perform(AtspiElement& e, Action action);
  Outcome grabFocus(AtspiElement& e);

  Outcome setValue(AtspiElement& e, const std::string& text);

  // Types `text` into a text field as keys would: it replaces the selection, or goes in at the
  // caret, and the caret ends after it. Done only when the field's length grew by exactly the
  // text's.
  Outcome insertAtCaret(AtspiElement& e, const std::string& text);

 private:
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
  // Success once the item reads as selected (row -1: asked through Selection); Outcome::kNoEffect
  // when it never does.
  Outcome selectionTook(AtspiElement& e, const ItemPlace& place, int index, int row);

  // Writes a number to a Value interface; the write's answer carries nothing but success.
  Outcome writeValue(AtspiElement& e, const ObjectRef& o, double number);

  // Whether the element's text now reads as written. Some toolkits answer a write with success
  // and leave the text as it was (Firefox's web inputs); that is no success. The text may be
  // applied a moment later, so it is read a few times. An element without a readable text is
  // taken at its word.
  bool textArrived(AtspiElement& e, const std::string& wanted);

  Outcome scrollToVisible(AtspiElement& e);

  // Moves the scroll bars of the nearest scroll pane above the element so that it comes into view.
  Outcome scrollByBars(AtspiElement& e);

  Outcome scrollPane(AtspiElement& e, const ObjectRef& pane, const Rect& target);

  // Raising without activating: XRaiseWindow on the application's X window with the same title.
  Outcome raiseWindow(AtspiElement& e);

  Requests& requests_;
  Reads& reads_;
  AgentRoles& roles_;
  WindowPlaces& places_;
};

}  // namespace platform::linux_
