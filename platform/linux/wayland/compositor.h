// What a Wayland compositor tells other programs of its windows. Under Wayland no client sees
// another's windows, so each desktop answers in its own way, if at all (sway over its IPC socket;
// others through their own services). Each adapter gives the same facts, and nothing where its
// desktop tells nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform::wayland {

struct CompositorWindow {
  uint32_t id = 0;     // a number for the window list
  std::string handle;  // the compositor's own name for it, where it has one (KWin's UUID)
  int32_t pid = 0;
  std::string title;
  std::string appId;
  // What the application draws, on the screen: without the desktop's title bar and borders, and
  // without the shadows a client-decorated window draws around itself.
  Rect content;
  // The application's own surface on the screen, shadows included, where the desktop tells.
  std::optional<Rect> surface;
  bool focused = false;
  bool visible = false;
  bool xwayland = false;  // shown through XWayland: the X11 path reaches it
  uint32_t x11Id = 0;     // its window's number on the X server, where the desktop tells
  bool floating = false;  // above the tiled windows (sway)
  // Pixels per point of its picture: the greatest scale of the outputs it stands on, as the
  // desktop draws it there (where the desktop tells before capturing; 1 otherwise).
  double scale = 1;
};

struct WindowPicture {
  Image image;
  double scale = 1;  // pixels per point
};

class Compositor {
 public:
  virtual ~Compositor() = default;
  // The desktop's name, for replies ("sway").
  virtual std::string_view name() const = 0;
  // Its windows, front-most first as far as it tells; nothing where it gives no list or did not
  // answer in time.
  virtual std::optional<std::vector<CompositorWindow>> windows() = 0;
  // Brings the window to the front, as the user would (making it the active one): kOk once done;
  // kUnavailable where the desktop lets no other program do so, kRefused where it would not,
  // kGone where the window has gone, kNoAnswer where it did not answer in time.
  virtual Outcome raise(const CompositorWindow&) { return Outcome::kUnavailable; }
  // Whether it gives other programs the pixels of one window.
  virtual bool capturesWindows() const { return false; }
  // One window's own pixels, at the scale the desktop pictures it (pixels per point); by default
  // the refusal of a desktop that gives none.
  virtual Expected<WindowPicture> capture(const CompositorWindow& window);
  // What the user can do to have this desktop tell the agent more (enable its extension), for the
  // replies that refuse; empty where nothing would.
  virtual std::string remedy() const { return {}; }
  // Whether it draws title bars and borders round the windows of applications that ask it to
  // (sway and KWin do; GNOME Shell leaves every application to draw its own).
  virtual bool decoratesWindows() const { return true; }
};

// A window's picture, as a desktop gives it at the scale it draws the window at, covering its
// `frame` (the window list's place) or, for a client-decorated window, its `surface` with the
// shadows round it: the scale told by the picture's size, and the picture cut to the frame.
WindowPicture framedPicture(Image image, const Rect& frame, const std::optional<Rect>& surface);

// The scale at which a size in points (`points`) is `width` x `height` pixels: the same across and
// down within a pixel of rounding, a step of 1/120 (as compositors set fractional scales) where
// one fits; nothing where no one scale fits.
std::optional<double> scaleBetween(double width, double height, const Size& points);

// XWayland's windows stand in the X server's pixels, which a compositor that scales may make other
// than its own logical points (KWin 5.27 at scale 2 gives XWayland a screen twice the size of its
// own). The X pixels per point: the ratio of an XWayland window's size on the X server to its size
// in the compositor's list (matched by the X window's number the compositor gives; the same
// across and down within a pixel, a step of 1/120 where one fits); 1 where no window tells.
double xwaylandScale(const std::vector<CompositorWindow>& listed,
                     const std::vector<WindowEntry>& onX11);

// The same for one run, asked once of the compositor and the X server, where it is first needed.
class XWaylandScale {
 public:
  XWaylandScale(std::shared_ptr<Compositor> compositor, std::shared_ptr<WindowServer> x11)
      : compositor_(std::move(compositor)), x11_(std::move(x11)) {}
  double scale();

 private:
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<WindowServer> x11_;
  std::optional<double> scale_;
};

// Where a window's own origin (the corner its accessibility places are relative to) stands on the
// screen. `content` is the compositor's place of the window, `extents` the size the application
// gives its window, and `inner` the box around the window's placed children, relative to the
// window, where known. An application that draws shadows around its window (GTK 3's client
// decoration) gives a larger window than the compositor places: its origin lies up and left of the
// content by the shadow's width, which is where its children begin. Where the desktop tells where
// the application's `surface` stands and it has the window's size, that is the origin. On a desktop
// that draws no title bars (`desktopDecorates` false: GNOME), an application may draw its own
// round a smaller window (Qt): the origin then lies inside them.
Point surfaceCorner(const Rect& content, const Size& extents, const std::optional<Rect>& inner,
                    const std::optional<Rect>& surface = std::nullopt,
                    bool desktopDecorates = true);

}  // namespace platform::wayland
