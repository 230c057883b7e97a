// The accessibility service on AT-SPI2: element handles name objects on the accessibility bus
// (AtspiElement) and AtspiAccessibility answers the agent's requests about them, handing each to
// the class that reads or acts. Each class builds only on those listed after it:
//
//   service.h      AtspiAccessibility: the entry points of platform::Accessibility
//   actions.h      Actions: actions and their key binding, focus, values, text typed in,
//                  selection, scrolling and raising
//   app.h          Application: the application element, its windows and menu bar
//   agent_roles.h  AgentRoles: the agent's role of an element, and its value as that role has it
//   children.h     Children: children lists, listed no further than asked, and the on-screen filter
//   read_ahead.h   ReadAhead: what the walk will ask, asked ahead for many elements at once
//   reads.h        Reads: the reads of one element: names, role, states, parent, place, attributes
//   requests.h     Requests: requests to one object: interfaces, properties, role, states, parent,
//                  children, answers that are a number or a yes
//   element.h      AtspiElement and the memos of one generation: what was read ahead, listings
//
// Roles and action names read as the agent's vocabulary in roles.h; failed requests become result
// codes in bus.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/atspi/actions.h"
#include "platform/linux/atspi/agent_roles.h"
#include "platform/linux/atspi/app.h"
#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/children.h"
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/places.h"
#include "platform/linux/atspi/read_ahead.h"
#include "platform/linux/atspi/reads.h"
#include "platform/linux/atspi/requests.h"
#include "platform/linux/atspi/unreadable.h"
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
  void seek(std::string_view label) override { children_.seek(label); }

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
  // The classes that answer, each built on those declared before it.
  Listings listings_;
  Requests requests_{*bus_};
  Reads reads_{requests_};
  ReadAhead readAhead_{requests_, listings_};
  Children children_{requests_, reads_, readAhead_, listings_};
  AgentRoles roles_{requests_, reads_, children_};
  Application app_{requests_, children_, *places_};
  Actions actions_{requests_, reads_, roles_, *places_};
};

}  // namespace platform::linux_
