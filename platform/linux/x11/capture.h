// Reading one window's pixels from the X server.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "platform/linux/x11/display.h"
#include "platform/platform.h"

namespace platform::x11 {

// Pixels as the server delivers them in a ZPixmap image.
struct PixelSource {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  int bytesPerLine = 0;
  int bitsPerPixel = 0;  // 16, 24 or 32
  bool msbFirst = false;
  int depth = 24;  // 32: the bits outside the colour masks are premultiplied alpha
  unsigned long redMask = 0, greenMask = 0, blueMask = 0;
};

// Writes the pixels as straight (not premultiplied) RGBA into `dst` with their top-left corner at
// (dx, dy), which must leave room for them; opaque unless the source carries alpha.
void convertInto(const PixelSource& src, Image& dst, int64_t dx, int64_t dy);

// The pixels alone as an RGBA image.
Image toRgba(const PixelSource& src);

// The image resampled to width × height by nearest neighbour; the image itself when sizes agree.
Image resized(Image image, int64_t width, int64_t height);

// True when every pixel is pure black: what the server hands out for a window whose contents
// were never drawn or cannot be read.
bool allBlack(const Image& image);

// The pixels of the window listed under this number, title bar included, width × height: its own
// pixels, covered and off-screen parts included (read from the compositing manager's pixmap, or,
// without one, from a pixmap the window is given for the capture with the Composite extension).
// Only without that extension do covered parts show what covers them and parts outside the
// screen stay transparent. Never moves, raises or focuses anything.
Expected<Image> captureWindow(const Connection& c, Window client, int64_t width, int64_t height);

}  // namespace platform::x11
