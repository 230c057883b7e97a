// Where an application's windows stand on the screen, as the AT-SPI layer asks it of the desktop:
// for applications whose accessibility places are relative to their window (GTK 4 under X11, and
// every application under Wayland). The desktop's own layer (window_places) answers it from the X
// server or the compositor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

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
  // The sizes of the application's windows as the window system has them (popups included):
  // nothing where it cannot tell.
  virtual std::optional<std::vector<Size>> windowSizes(int32_t pid) = 0;
  // The scale the application draws its window titled `title` at, whose size in its own units is
  // `size` (see toolkitScale; `whole` for toolkits that scale by whole numbers): nothing where the
  // window system does not tell.
  virtual std::optional<double> scaleOf(int32_t pid, const std::string& title, const Size& size,
                                        bool whole) = 0;
  // The application's windows in the order the desktop stacks them, front-most first, as the
  // index in that order of each of `titles` (nothing for a title no window of that order has;
  // each window is given to one title at most); all nothing where the desktop does not tell.
  virtual std::vector<std::optional<size_t>> frontFirst(int32_t pid,
                                                        const std::vector<std::string>& titles) = 0;
  // Brings the application's window titled `title` (or, where none has that title, its first) to
  // the front: Outcome::kOk, Outcome::kRefused where it is not found, Outcome::kNoAnswer where
  // the desktop does not let it be done.
  virtual Outcome raise(int32_t pid, const std::string& title) = 0;
};

}  // namespace platform::linux_
