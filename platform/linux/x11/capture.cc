#include "platform/linux/x11/capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <time.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/x11/window_list.h"

namespace platform::x11 {
namespace {

constexpr const char* kDomain = "X11";
// X protocol error codes, reused as our error codes where they say what happened.
constexpr int kBadWindow = 3;
constexpr int kBadMatch = 8;

PlatformError captureError(int code, std::string text) {
  return PlatformError{kDomain, code, std::move(text)};
}

// An 8-bit channel from the bits under `mask`, scaled to the full 0-255 range.
uint8_t channel(uint32_t pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
}

uint32_t readPixel(const uint8_t* p, int bytes, bool msbFirst) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const int at = msbFirst ? i : bytes - 1 - i;
    v = (v << 8) | p[at];
  }
  return v;
}

struct ImageDeleter {
  void operator()(XImage* img) const {
    if (img) XDestroyImage(img);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

PixelSource sourceOf(const XImage& img) {
  PixelSource s;
  s.data = reinterpret_cast<const uint8_t*>(img.data);
  s.width = img.width;
  s.height = img.height;
  s.bytesPerLine = img.bytes_per_line;
  s.bitsPerPixel = img.bits_per_pixel;
  s.msbFirst = img.byte_order == MSBFirst;
  s.depth = img.depth;
  s.redMask = img.red_mask;
  s.greenMask = img.green_mask;
  s.blueMask = img.blue_mask;
  return s;
}

// A rectangle in root coordinates.
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

// Reads areas of one top-level window. Through shared memory when the server offers it (one copy
// instead of the pixels crossing the socket), else with a plain GetImage.
class Reader {
 public:
  Reader(const Connection& c, Window window, const XWindowAttributes& frame)
      : c_(c), window_(window), frame_(frame), shm_(XShmQueryExtension(c.dpy)) {}

  // Reads `area` into `dst`, whose top-left corner is at `dstOrigin`'s; false when the server
  // cannot (the area is partly off screen on a desktop that does not composite, or gone).
  bool read(const Area& area, Image& dst, const Area& dstOrigin) {
    // The frame's own coordinates start inside its border.
    const int x = area.x - frame_.x - frame_.border_width;
    const int y = area.y - frame_.y - frame_.border_width;
    const int64_t dx = area.x - dstOrigin.x, dy = area.y - dstOrigin.y;
    if (shm_) {
      std::optional<bool> done = readShared(x, y, area, dst, dx, dy);
      if (done == true) return true;
      // The shared-memory read holds every window to the screen's bounds; a plain one holds a
      // window the desktop composites only to its own pixmap, so it may still succeed.
      if (!done) shm_ = false;  // no shared memory here after all: plain reads from now on
    }
    ErrorTrap trap(c_.dpy);
    ImagePtr img(XGetImage(c_.dpy, window_, x, y, area.w, area.h, AllPlanes, ZPixmap));
    if (!img) return false;
    convertInto(sourceOf(*img), dst, dx, dy);
    return true;
  }

 private:
  // Nothing when shared memory cannot be set up at all.
  std::optional<bool> readShared(int x, int y, const Area& area, Image& dst, int64_t dx,
                                 int64_t dy) {
    XShmSegmentInfo seg{};
    ImagePtr img(XShmCreateImage(c_.dpy, frame_.visual, frame_.depth, ZPixmap, nullptr, &seg,
                                 area.w, area.h));
    if (!img) return std::nullopt;
    seg.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height,
                       IPC_CREAT | 0600);
    if (seg.shmid < 0) return std::nullopt;
    seg.shmaddr = img->data = static_cast<char*>(shmat(seg.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when both sides have let go, even if we die.
    shmctl(seg.shmid, IPC_RMID, nullptr);
    if (seg.shmaddr == reinterpret_cast<char*>(-1)) {
      img->data = nullptr;
      return std::nullopt;
    }
    seg.readOnly = False;
    ErrorTrap trap(c_.dpy);
    std::optional<bool> result;
    if (XShmAttach(c_.dpy, &seg) && trap.sync() == 0) {
      const bool ok = XShmGetImage(c_.dpy, window_, img.get(), x, y, AllPlanes) && trap.sync() == 0;
      if (ok) convertInto(sourceOf(*img), dst, dx, dy);
      result = ok;
      XShmDetach(c_.dpy, &seg);
      XSync(c_.dpy, False);
    }
    shmdt(seg.shmaddr);
    img->data = nullptr;  // not XDestroyImage's to free
    return result;
  }

  const Connection& c_;
  Window window_;
  const XWindowAttributes& frame_;
  bool shm_;
};

// Whether a compositing manager runs on the screen: it keeps every window's pixels off screen.
bool compositingManager(const Connection& c) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(c.dpy));
  return XGetSelectionOwner(c.dpy, XInternAtom(c.dpy, name.c_str(), False)) != None;
}

// Whether some part of `top` cannot be read from the screen: another viewable window above it
// overlaps it, or it reaches past the screen's edges.
bool hiddenInPart(const Connection& c, const TopLevel& top) {
  XWindowAttributes root;
  if (!XGetWindowAttributes(c.dpy, c.root, &root)) return true;
  const Rect& b = top.bounds;
  if (b.origin.x < 0 || b.origin.y < 0 || b.origin.x + b.size.width > root.width ||
      b.origin.y + b.size.height > root.height) {
    return true;
  }
  for (const TopLevel& t : listTopLevels(c, Detail::kGeometry)) {  // front-most first
    if (t.frame == top.frame) return false;
    if (!t.viewable) continue;
    const Rect& o = t.bounds;
    if (o.origin.x < b.origin.x + b.size.width && o.origin.x + o.size.width > b.origin.x &&
        o.origin.y < b.origin.y + b.size.height && o.origin.y + o.size.height > b.origin.y) {
      return true;
    }
  }
  return false;
}

bool haveNamedPixmaps(Display* dpy) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(dpy, &event, &error)) return false;
  if (!XCompositeQueryVersion(dpy, &major, &minor)) return false;
  return major > 0 || minor >= 2;
}

void sleepMillis(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

// The window's pixels in a pixmap of its own for as long as this lives: the server paints the
// screen from it as before, and the application draws into it, covered and off-screen parts
// included. Undone when it goes, or by the server if the agent dies first.
class Redirection {
 public:
  Redirection(Display* dpy, Window w) : dpy_(dpy), w_(w) {
    ErrorTrap trap(dpy_);
    XCompositeRedirectWindow(dpy_, w_, CompositeRedirectAutomatic);
    done_ = trap.sync() == 0;
  }
  ~Redirection() {
    if (!done_) return;
    ErrorTrap trap(dpy_);
    XCompositeUnredirectWindow(dpy_, w_, CompositeRedirectAutomatic);
    XSync(dpy_, False);
  }
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;
  bool done() const { return done_; }

 private:
  Display* dpy_;
  Window w_;
  bool done_ = false;
};

// Two reads of one window that differ in at most 1 of 100 pixels: what an animation (a spinner,
// a blinking caret) changes between reads, not a part repainted after the redirection.
bool nearlySame(const Image& a, const Image& b) {
  if (a.rgba.size() != b.rgba.size()) return false;
  size_t differing = 0;
  const size_t allowed = a.rgba.size() / 4 / 100;
  for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    if (std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0 && ++differing > allowed) return false;
  }
  return true;
}

// `area` (root coordinates) of the top-level `frame` from its own pixmap, once the application has
// drawn into it: the new pixmap starts empty and fills as the application repaints, so it is read
// until two reads nearly agree on something that is not all black (at most about a second). Nothing
// when the pixels cannot be had this way.
std::optional<Image> redirectedPixels(const Connection& c, Window frameWindow,
                                      const XWindowAttributes& frame, const Area& area) {
  Redirection redirection(c.dpy, frameWindow);
  if (!redirection.done()) return std::nullopt;
  // The pixmap holds the frame with its border.
  const int x = area.x - frame.x, y = area.y - frame.y;
  if (x < 0 || y < 0 || x + area.w > frame.width + 2 * frame.border_width ||
      y + area.h > frame.height + 2 * frame.border_width) {
    return std::nullopt;
  }
  constexpr int kPauseMillis = 60;
  constexpr int kReadsAtMost = 16;
  std::optional<Image> previous;
  for (int read = 0; read < kReadsAtMost; ++read) {
    sleepMillis(kPauseMillis);
    ErrorTrap trap(c.dpy);
    const Pixmap pixmap = XCompositeNameWindowPixmap(c.dpy, frameWindow);
    if (trap.sync() != 0) return std::nullopt;
    ImagePtr img(XGetImage(c.dpy, pixmap, x, y, area.w, area.h, AllPlanes, ZPixmap));
    XFreePixmap(c.dpy, pixmap);
    if (!img) return std::nullopt;
    // A pixmap has no visual: its colour masks are the window's.
    img->red_mask = frame.visual->red_mask;
    img->green_mask = frame.visual->green_mask;
    img->blue_mask = frame.visual->blue_mask;
    Image now;
    now.width = area.w;
    now.height = area.h;
    now.rgba.resize(static_cast<size_t>(area.w) * area.h * 4);
    convertInto(sourceOf(*img), now, 0, 0);
    if (previous && nearlySame(*previous, now) && !allBlack(now)) return now;
    previous = std::move(now);
  }
  return previous;
}

}  // namespace

void convertInto(const PixelSource& src, Image& dst, int64_t dx, int64_t dy) {
  const int bytes = src.bitsPerPixel / 8;
  if (bytes < 2 || bytes > 4) return;
  const uint32_t colourBits = static_cast<uint32_t>(src.redMask | src.greenMask | src.blueMask);
  // Only a 32-bit visual keeps alpha in the bits the colours leave free.
  const uint32_t alphaMask = src.depth == 32 && bytes == 4 ? ~colourBits : 0;
  const bool common = bytes == 4 && !src.msbFirst && src.redMask == 0xFF0000 &&
                      src.greenMask == 0xFF00 && src.blueMask == 0xFF;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* p = src.data + static_cast<size_t>(y) * src.bytesPerLine;
    uint8_t* o = &dst.rgba[static_cast<size_t>(((dy + y) * dst.width + dx) * 4)];
    if (common && !alphaMask) {
      // The usual TrueColor layout, bytes B G R X: a plain shuffle, kept branch-free.
      for (int x = 0; x < src.width; ++x, p += 4, o += 4) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = 255;
      }
      continue;
    }
    for (int x = 0; x < src.width; ++x, p += bytes, o += 4) {
      const uint32_t v = readPixel(p, bytes, src.msbFirst);
      o[0] = channel(v, src.redMask);
      o[1] = channel(v, src.greenMask);
      o[2] = channel(v, src.blueMask);
      o[3] = alphaMask ? channel(v, alphaMask) : 255;
      if (alphaMask && o[3] != 255) {
        // Premultiplied in the server; straight in a PNG.
        const uint8_t a = o[3];
        for (int i = 0; i < 3; ++i) o[i] = a == 0 ? 0 : std::min(255, o[i] * 255 / a);
      }
    }
  }
}

Image toRgba(const PixelSource& src) {
  Image out;
  out.width = src.width;
  out.height = src.height;
  out.rgba.resize(static_cast<size_t>(src.width) * src.height * 4);
  convertInto(src, out, 0, 0);
  return out;
}

Image resized(Image image, int64_t width, int64_t height) {
  if (width == image.width && height == image.height) return image;
  Image out;
  out.width = std::max<int64_t>(width, 0);
  out.height = std::max<int64_t>(height, 0);
  out.rgba.assign(static_cast<size_t>(out.width * out.height * 4), 0);
  if (image.width <= 0 || image.height <= 0) return out;
  for (int64_t y = 0; y < out.height; ++y) {
    const int64_t sy = y * image.height / out.height;
    for (int64_t x = 0; x < out.width; ++x) {
      const int64_t sx = x * image.width / out.width;
      std::copy_n(&image.rgba[static_cast<size_t>((sy * image.width + sx) * 4)], 4,
                  &out.rgba[static_cast<size_t>((y * out.width + x) * 4)]);
    }
  }
  return out;
}

bool allBlack(const Image& image) {
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    if (image.rgba[i] || image.rgba[i + 1] || image.rgba[i + 2]) return false;
  }
  return true;
}

Expected<Image> captureWindow(const Connection& c, Window client, int64_t width, int64_t height) {
  std::optional<TopLevel> top = findTopLevel(c, client, Detail::kGeometry);
  if (!top) return captureError(kBadWindow, "The window no longer exists");
  if (!top->viewable) {
    return captureError(kBadMatch,
                        "The window is not on screen (minimised, hidden or on another desktop)");
  }
  ErrorTrap trap(c.dpy);
  XWindowAttributes frame;
  if (!XGetWindowAttributes(c.dpy, top->frame, &frame)) {
    return captureError(kBadWindow, "The window no longer exists");
  }
  const Area bounds{static_cast<int>(top->bounds.origin.x), static_cast<int>(top->bounds.origin.y),
                    static_cast<int>(top->bounds.size.width),
                    static_cast<int>(top->bounds.size.height)};
  if (bounds.w <= 0 || bounds.h <= 0) return captureError(kBadMatch, "The window has no area");
  Image whole;
  whole.width = bounds.w;
  whole.height = bounds.h;
  whole.rgba.resize(static_cast<size_t>(bounds.w) * bounds.h * 4);

  // When the desktop composites, the frame has pixels of its own, covered or off-screen parts
  // included, and one read gets them all. Otherwise the window is given a pixmap of its own for
  // the capture (the Composite extension) when something covers it or it lies past the screen's
  // edge, so that those parts are the window's own. Otherwise, or without that extension, the
  // server reads the screen, and only the part of the window on the screen can be read; the rest
  // stays transparent, so that pixels keep their place.
  Reader reader(c, top->frame, frame);
  std::optional<Image> own;
  if (!compositingManager(c) && hiddenInPart(c, *top) && haveNamedPixmaps(c.dpy)) {
    own = redirectedPixels(c, top->frame, frame, bounds);
  }
  if (own) {
    whole = std::move(*own);
  } else if (!reader.read(bounds, whole, bounds)) {
    XWindowAttributes root;
    if (!XGetWindowAttributes(c.dpy, c.root, &root)) {
      return captureError(kBadMatch, "The screen could not be read");
    }
    const int x = std::max(bounds.x, 0), y = std::max(bounds.y, 0);
    const Area visible{x, y, std::min(bounds.x + bounds.w, root.width) - x,
                       std::min(bounds.y + bounds.h, root.height) - y};
    if (visible.w <= 0 || visible.h <= 0) {
      return captureError(kBadMatch, "The window lies entirely off screen");
    }
    if (!reader.read(visible, whole, bounds)) {
      return captureError(kBadMatch, "The X server could not read the window's pixels");
    }
  }
  if (allBlack(whole)) {
    return captureError(kBadMatch,
                        "The window's pixels are not available (the X server gave an "
                        "all-black image)");
  }
  return resized(std::move(whole), width, height);
}

}  // namespace platform::x11
