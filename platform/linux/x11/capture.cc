#include "platform/linux/x11/capture.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <memory>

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

}  // namespace

Image toRgba(const PixelSource& src) {
  Image out;
  out.width = src.width;
  out.height = src.height;
  out.rgba.resize(static_cast<size_t>(src.width) * src.height * 4);
  const int bytes = src.bitsPerPixel / 8;
  if (bytes < 2 || bytes > 4) return out;
  const uint32_t colourBits = static_cast<uint32_t>(src.redMask | src.greenMask | src.blueMask);
  // Only a 32-bit visual keeps alpha in the bits the colours leave free.
  const uint32_t alphaMask = src.depth == 32 && bytes == 4 ? ~colourBits : 0;
  const bool common = bytes == 4 && !src.msbFirst && src.redMask == 0xFF0000 &&
                      src.greenMask == 0xFF00 && src.blueMask == 0xFF;
  uint8_t* o = out.rgba.data();
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = src.data + static_cast<size_t>(y) * src.bytesPerLine;
    for (int x = 0; x < src.width; ++x, o += 4) {
      const uint8_t* p = row + x * bytes;
      if (common) {
        // The usual TrueColor layout, bytes B G R X: no per-channel arithmetic.
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = alphaMask ? p[3] : 255;
      } else {
        const uint32_t v = readPixel(p, bytes, src.msbFirst);
        o[0] = channel(v, src.redMask);
        o[1] = channel(v, src.greenMask);
        o[2] = channel(v, src.blueMask);
        o[3] = alphaMask ? channel(v, alphaMask) : 255;
      }
      if (alphaMask && o[3] != 255) {
        // Premultiplied in the server; straight in a PNG.
        const uint8_t a = o[3];
        for (int i = 0; i < 3; ++i) o[i] = a == 0 ? 0 : std::min(255, o[i] * 255 / a);
      }
    }
  }
  return out;
}

Image resized(const Image& image, int64_t width, int64_t height) {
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
  std::optional<TopLevel> top = findTopLevel(c, client);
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
  // The listed bounds in the frame's own coordinates (which start inside its border).
  const int bx = static_cast<int>(top->bounds.origin.x);
  const int by = static_cast<int>(top->bounds.origin.y);
  const int bw = static_cast<int>(top->bounds.size.width);
  const int bh = static_cast<int>(top->bounds.size.height);
  const int originX = frame.x + frame.border_width, originY = frame.y + frame.border_width;
  if (bw <= 0 || bh <= 0) return captureError(kBadMatch, "The window has no area");

  // When the desktop composites, the frame has pixels of its own, covered or off-screen parts
  // included, and one read gets them all. Otherwise the server reads the screen, and only the part
  // of the window on the screen can be read.
  int rx = bx, ry = by, rw = bw, rh = bh;
  ImagePtr img(
      XGetImage(c.dpy, top->frame, bx - originX, by - originY, bw, bh, AllPlanes, ZPixmap));
  if (!img) {
    XWindowAttributes root;
    if (!XGetWindowAttributes(c.dpy, c.root, &root)) {
      return captureError(kBadMatch, "The screen could not be read");
    }
    rx = std::max(bx, 0);
    ry = std::max(by, 0);
    rw = std::min(bx + bw, root.width) - rx;
    rh = std::min(by + bh, root.height) - ry;
    if (rw <= 0 || rh <= 0) return captureError(kBadMatch, "The window lies entirely off screen");
    img.reset(XGetImage(c.dpy, top->frame, rx - originX, ry - originY, rw, rh, AllPlanes, ZPixmap));
    if (!img) return captureError(kBadMatch, "The X server could not read the window's pixels");
  }

  Image part = toRgba(sourceOf(*img));
  Image whole;
  if (rw == bw && rh == bh) {
    whole = std::move(part);
  } else {
    // What the server could not read stays transparent, so that pixels keep their place.
    whole.width = bw;
    whole.height = bh;
    whole.rgba.assign(static_cast<size_t>(bw) * bh * 4, 0);
    for (int y = 0; y < rh; ++y) {
      std::copy_n(&part.rgba[static_cast<size_t>(y) * rw * 4], static_cast<size_t>(rw) * 4,
                  &whole.rgba[(static_cast<size_t>(ry - by + y) * bw + (rx - bx)) * 4]);
    }
  }
  if (allBlack(whole)) {
    return captureError(kBadMatch,
                        "The window's pixels are not available (the X server gave an "
                        "all-black image)");
  }
  return resized(whole, width, height);
}

}  // namespace platform::x11
