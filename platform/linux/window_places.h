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

#include "platform/platform.h"

namespace platform::wayland {
class Compositor;
}

namespace platform::linux_ {

class WindowPlaces {
 public:
  virtual ~WindowPlaces() = default;
  // Whether every place this application gives is relative to its window, whatever its toolkit.
  virtual bool relative(int32_t pid) = 0;
  // The screen point of the origin of the application's window titled `title`, whose own extents
  // are `rect`; `inner` gives the box around the window's placed children, asked only where
  // needed. Nothing where the window's place is not known.
  virtual std::optional<Point> origin(int32_t pid, const std::string& title, const Rect& rect,
                                      const std::function<std::optional<Rect>()>& inner) = 0;
  // Brings the application's window titled `title` (or, where none has that title, its first) to
  // the front: kAXSuccess, kAXFailure where it is not found, kAXCannotComplete where the desktop
  // does not let it be done.
  virtual AXError raise(int32_t pid, const std::string& title) = 0;
};

// Under X11: the X server tells each window's place.
std::shared_ptr<WindowPlaces> makeX11Places();
// In a Wayland session: the compositor tells, as far as it does; an application with a window on
// X11 (through XWayland) is placed as under X11. A window the compositor does not place stands at
// the screen's corner.
std::shared_ptr<WindowPlaces> makeWaylandPlaces(std::shared_ptr<wayland::Compositor> compositor);

}  // namespace platform::linux_
