// The desktop's own services of the native platform: the workspace (the AT-SPI applications and
// the X11 clients together) and the session. The accessibility service is atspi/'s, the window
// list, capture and input x11/'s and wayland/'s. makeNativePlatform() in native.cc puts them
// together.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::wayland {
class Compositor;
}

namespace platform::linux_ {

class AtspiBus;

// `compositor` is null outside a Wayland session.
std::shared_ptr<Workspace> makeWorkspace(std::shared_ptr<AtspiBus> bus,
                                         std::shared_ptr<wayland::Compositor> compositor);
std::shared_ptr<Session> makeSession(std::shared_ptr<wayland::Compositor> compositor);

// Whether what this command learns may be kept for the next (see platform::keepAcrossCommands).
bool keptAcrossCommands();

}  // namespace platform::linux_
