// The native platform: AT-SPI2 for the accessibility tree, the workspace and the session, X11 for
// the window list, capture and input.
#include "platform/linux/atspi_bus.h"
#include "platform/linux/services.h"
#include "platform/linux/x11/x11.h"
#include "platform/platform.h"

namespace platform {

std::shared_ptr<Platform> makeNativePlatform() {
  auto p = std::make_shared<Platform>();
  // One bus connection: a time-out seen by the workspace also spares the element requests.
  auto bus = std::make_shared<linux_::AtspiBus>();
  p->ax = linux_::makeAccessibility(bus);
  p->workspace = linux_::makeWorkspace(bus);
  p->session = linux_::makeSession();
  p->windowServer = x11::makeWindowServer();
  p->capture = x11::makeScreenCapture();
  p->events = x11::makeEventPoster();
  return p;
}

}  // namespace platform
