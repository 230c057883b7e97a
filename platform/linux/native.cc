// The native platform: AT-SPI2 for the accessibility tree, the workspace and the session; X11
// for the window list, capture and input, and in a Wayland session the compositor beside it.
#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/linux/atspi/accessibility.h"
#include "platform/linux/atspi/accessible_input.h"
#include "platform/linux/atspi/bus.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/services.h"
#include "platform/linux/wayland/probe.h"
#include "platform/linux/wayland/wayland.h"
#include "platform/linux/window_places.h"
#include "platform/linux/x11/x11.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Without a session bus address, D-Bus clients autolaunch a session bus
// and an accessibility bus of their own, which outlive the run and would make the agent report a
// bus nobody else uses. The agent only reports what the session has: it takes the session's
// conventional socket when there is one, and otherwise an address that fails at once.
void keepToTheSessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
      return;
    }
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::atomic<ServiceLostHandler> serviceLost{nullptr};
bool keepingAcross = false;

// Xlib calls this when the X server's connection breaks (the server ended or was killed) and ends
// the process when it returns; the run must still end with its one reply.
int displayLost(Display*) {
  if (ServiceLostHandler h = serviceLost.load()) h("display");
  _exit(1);  // only without a handler, as Xlib itself would
}

}  // namespace

void keepAcrossCommands(bool on) {
  keepingAcross = on;
  linux_::keepConnections(on);
}

namespace linux_ {
bool keptAcrossCommands() {
  return keepingAcross;
}
}  // namespace linux_

void setServiceLostHandler(ServiceLostHandler handler) {
  serviceLost.store(handler);
  XSetIOErrorHandler(handler ? displayLost : nullptr);
}

std::shared_ptr<Platform> makeNativePlatform() {
  keepToTheSessionBus();
  auto p = std::make_shared<Platform>();
  // One bus connection: a time-out seen by the workspace also spares the element requests.
  auto bus = std::make_shared<linux_::AtspiBus>();
  // In a Wayland session the compositor places the windows of Wayland applications and lists
  // them (as far as it tells); XWayland's windows are still the X server's.
  std::shared_ptr<wayland::Compositor> compositor = wayland::probeCompositor();
  p->windowServer = x11::makeWindowServer();
  // XWayland's pixels in the compositor's points, for its windows' places, pictures and clicks.
  std::shared_ptr<wayland::XWaylandScale> xscale =
      compositor ? std::make_shared<wayland::XWaylandScale>(compositor, p->windowServer) : nullptr;
  std::shared_ptr<linux_::WindowPlaces> places =
      compositor ? linux_::makeWaylandPlaces(compositor, xscale) : linux_::makeX11Places();
  p->ax = linux_::makeAccessibility(bus, places);
  p->workspace = linux_::makeWorkspace(bus, compositor);
  p->session = linux_::makeSession(compositor);
  p->capture = x11::makeScreenCapture();
  p->events = x11::makeEventPoster();
  if (compositor) wayland::useWaylandWindows(*p, compositor, xscale);
  // Applications whose toolkit drops the events other clients send, and every Wayland
  // application (no client can send another input under Wayland), take input through the
  // accessibility service; the rest through X.
  p->events = std::make_shared<linux_::AccessibleInput>(
      p->events, p->ax, [bus, places](int32_t pid) -> std::optional<bool> {
        if (!bus->available()) return false;
        std::shared_ptr<linux_::AppState> state = bus->app(pid);
        if (!state) return false;
        if (places->relative(pid)) return true;
        bus->learnToolkit(*state);
        if (state->hung) return std::nullopt;
        return state->toolkit.sentEventsIgnored;
      });
  return p;
}

}  // namespace platform
