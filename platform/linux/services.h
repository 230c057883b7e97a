// The services of the native platform built on AT-SPI2 and X11 (besides x11/: the window list,
// capture and input). makeNativePlatform() in native.cc puts them together.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::wayland {
class Compositor;
}

namespace platform::linux_ {

class AtspiBus;
class WindowPlaces;

std::shared_ptr<Accessibility> makeAccessibility(std::shared_ptr<AtspiBus> bus,
                                                 std::shared_ptr<WindowPlaces> places);
// `compositor` is null outside a Wayland session.
std::shared_ptr<Workspace> makeWorkspace(std::shared_ptr<AtspiBus> bus,
                                         std::shared_ptr<wayland::Compositor> compositor);
std::shared_ptr<Session> makeSession(std::shared_ptr<wayland::Compositor> compositor);

}  // namespace platform::linux_
