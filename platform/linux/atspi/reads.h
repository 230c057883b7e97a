// The reads of one element: its names, title, AT-SPI role, states, parent, place, object
// attributes, action names and the values that need no role of the agent's to read, each from
// what was read ahead, the bulk answer or the application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/requests.h"
#include "platform/platform.h"

namespace platform::linux_ {

class Reads {
 public:
  explicit Reads(Requests& requests) : requests_(requests) {}

  // The name, or with `description` the description.
  AXResult nameRead(AtspiElement& e, bool description);

  // The name, or for a control without one, the name of the label that labels it.
  AXResult titleRead(AtspiElement& e);

  Outcome atspiRole(AtspiElement& e);

  std::optional<AtspiRole> parentRoleOf(AtspiElement& e);

  AXResult stateNumber(AtspiElement& e, AtspiStateType state);

  void ensureExtents(AtspiElement& e);

  AXResult parentOf(AtspiElement& e);
  AXResult objectAttribute(AtspiElement& e, const char* key);

  AXResult textOf(AtspiElement& e);
  AXResult numberOf(AtspiElement& e);
  AXResult uriOf(AtspiElement& e);
  // The item a drop-down shows, by name.
  AXResult shownChoice(AtspiElement& e);

  Outcome rawActionNames(AtspiElement& e, std::vector<std::string>* out);

 private:
  // A name as GTK 4.8 gives it, made what its user sees: a class name ("GtkButton") is no name,
  // and a button's label said twice ("7 7") is said once.
  void unrepeatedName(AtspiElement& e, std::string* name);

  // The text of an element whose request for the whole text was answered with "".
  AXResult counted(AtspiElement& e);

  Requests& requests_;
};

}  // namespace platform::linux_
