// The agent's role of an element, made out by the rules of roles.h from the facts they look at
// (its AT-SPI role, its parent's, its children's roles, its actions, attributes and text), and
// what is read as that role has it: its value, and whether it is a window. Above the children
// lists: some roles are told by their children.
#pragma once

#include "platform/linux/atspi/children.h"
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/reads.h"
#include "platform/linux/atspi/requests.h"
#include "platform/platform.h"

namespace platform::linux_ {

class AgentRoles {
 public:
  AgentRoles(Requests& requests, Reads& reads, Children& children)
      : requests_(requests), reads_(reads), children_(children) {}

  Outcome ensureRole(AtspiElement& e);

  bool isWindow(AtspiElement& e);

  AXResult valueOf(AtspiElement& e);

 private:
  Requests& requests_;
  Reads& reads_;
  Children& children_;
};

}  // namespace platform::linux_
