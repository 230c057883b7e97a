// The accessibility service built on AT-SPI2: what native.cc puts together with the rest.
#pragma once

#include <memory>

#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/places.h"
#include "platform/platform.h"

namespace platform::linux_ {

std::shared_ptr<Accessibility> makeAccessibility(std::shared_ptr<AtspiBus> bus,
                                                 std::shared_ptr<WindowPlaces> places);

}  // namespace platform::linux_
