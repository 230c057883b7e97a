// The window list and capture of a Wayland session: the compositor's windows, and beside them
// XWayland's, which the X11 services (whose display may be absent) go on serving.
#pragma once

#include <memory>

#include "platform/linux/wayland/compositor.h"
#include "platform/platform.h"

namespace platform::wayland {

// Puts the Wayland applications' windows beside the X11 ones in `p`'s window list and capture.
// Where the compositor lists no windows, they are read from the accessibility tree (`p.ax`, for
// the applications of `p.workspace`), placed at the screen's corner, and the front-most
// application is the one whose window is marked active there.
// XWayland's windows are listed, captured and clicked in the compositor's points (`xscale`, made
// from `p.windowServer` where not given, converts the X server's pixels); `p.events` is the X11
// poster, where set.
void useWaylandWindows(Platform& p, std::shared_ptr<Compositor> compositor,
                       std::shared_ptr<XWaylandScale> xscale = nullptr);

}  // namespace platform::wayland
