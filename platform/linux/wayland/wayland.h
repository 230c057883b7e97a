// The window list and capture of a Wayland session: the compositor's windows, and beside them
// XWayland's, which the X11 services (`x11`, whose display may be absent) go on serving.
#pragma once

#include <memory>

#include "platform/linux/wayland/compositor.h"
#include "platform/platform.h"

namespace platform::wayland {

std::shared_ptr<WindowServer> makeWindowServer(std::shared_ptr<Compositor> compositor,
                                               std::shared_ptr<WindowServer> x11);
std::shared_ptr<ScreenCapture> makeScreenCapture(std::shared_ptr<Compositor> compositor,
                                                 std::shared_ptr<ScreenCapture> x11);

}  // namespace platform::wayland
