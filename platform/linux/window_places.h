// Where an application's windows stand on the screen (and bringing one to the front), for
// applications whose accessibility places are relative to their window: GTK 4 under X11, which
// places its elements so whatever is asked, and every application that shows its windows through
// Wayland, where no client knows where its own windows are. Elements are moved by their window's
// origin on the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/atspi/places.h"
#include "platform/platform.h"

namespace platform::wayland {
class Compositor;
class XWaylandScale;
}  // namespace platform::wayland

namespace platform::linux_ {

// Under X11: the X server tells each window's place.
std::shared_ptr<WindowPlaces> makeX11Places();
// In a Wayland session: the compositor tells, as far as it does; an application with a window on
// X11 (through XWayland) is placed as under X11. A window the compositor does not place stands at
// the screen's corner. XWayland's places are turned into the compositor's points by `xscale`.
std::shared_ptr<WindowPlaces> makeWaylandPlaces(std::shared_ptr<wayland::Compositor> compositor,
                                                std::shared_ptr<wayland::XWaylandScale> xscale);

}  // namespace platform::linux_
