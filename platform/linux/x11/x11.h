// The X11 half of the native platform: the window server's list, window capture and event posting.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::x11 {

std::shared_ptr<WindowServer> makeWindowServer();
std::shared_ptr<ScreenCapture> makeScreenCapture();
std::shared_ptr<EventPoster> makeEventPoster();

}  // namespace platform::x11
