// Which compositor runs this session, asked of the desktops the agent has an adapter for.
#pragma once

#include <memory>

#include "platform/linux/wayland/compositor.h"

namespace platform::wayland {

// The compositor of this session, found by its own services; nullptr outside a Wayland session
// (no WAYLAND_DISPLAY). A Wayland session whose desktop offers no list gets an adapter whose
// windows() is always nothing.
std::shared_ptr<Compositor> probeCompositor();

}  // namespace platform::wayland
