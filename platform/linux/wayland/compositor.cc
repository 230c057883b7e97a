#include "platform/linux/wayland/compositor.h"

#include <algorithm>
#include <cmath>

namespace platform::wayland {
namespace {

bool about(double a, double b) {
  return std::fabs(a - b) <= 1;
}

// Shadows are a few dozen pixels wide; anything wider is not a shadow.
constexpr double kMaxShadow = 64;

}  // namespace

Expected<WindowPicture> Compositor::capture(const CompositorWindow&) {
  std::string text = std::string(name()) +
                     " gives other programs no picture of one window of a Wayland application.";
  if (const std::string more = remedy(); !more.empty()) text += " " + more;
  PlatformError e{"Wayland", 1, std::move(text)};
  e.status = Outcome::kUnavailable;
  return e;
}

std::optional<double> scaleBetween(double width, double height, const Size& points) {
  if (!(points.width > 0) || !(points.height > 0) || !(width > 0) || !(height > 0))
    return std::nullopt;
  auto fits = [&](double s) {
    return std::fabs(points.width * s - width) <= 1 && std::fabs(points.height * s - height) <= 1;
  };
  const double s = width / points.width;
  const double step = std::round(s * 120) / 120;
  if (step > 0 && fits(step)) return step;
  if (fits(s)) return s;
  return std::nullopt;
}

double xwaylandScale(const std::vector<CompositorWindow>& listed,
                     const std::vector<WindowEntry>& onX11) {
  for (const CompositorWindow& c : listed) {
    if (!c.x11Id || c.content.size.width < 8 || c.content.size.height < 8) continue;
    for (const WindowEntry& x : onX11) {
      if (x.number != int64_t(c.x11Id)) continue;
      // The X server's window may be the frame with the invisible borders round it that the
      // compositor draws in (mutter's), which is its surface in the compositor's list. A frame a
      // little larger than the content may pass for another scale: a ratio of 1, or the scale
      // the compositor tells for the window, is believed first.
      std::optional<double> likely;
      for (const std::optional<Rect>& r : {std::optional<Rect>(c.content), c.surface}) {
        if (!r) continue;
        std::optional<double> scale =
            scaleBetween(x.bounds.size.width, x.bounds.size.height, r->size);
        if (!scale || *scale < 0.5 || *scale > 4) continue;
        if (std::fabs(*scale - 1) < 0.01 || std::fabs(*scale - c.scale) < 0.01) return *scale;
        if (!likely) likely = scale;
      }
      if (likely) return *likely;
    }
  }
  return 1;
}

double XWaylandScale::scale() {
  if (!scale_) {
    scale_ = 1;
    std::optional<std::vector<CompositorWindow>> listed = compositor_->windows();
    if (listed && std::any_of(listed->begin(), listed->end(),
                              [](const CompositorWindow& w) { return w.x11Id != 0; })) {
      if (std::optional<std::vector<WindowEntry>> x = x11_->windowList())
        scale_ = xwaylandScale(*listed, *x);
    }
  }
  return *scale_;
}

Point surfaceCorner(const Rect& content, const Size& extents, const std::optional<Rect>& inner,
                    const std::optional<Rect>& surface, bool desktopDecorates) {
  if (surface && about(extents.width, surface->size.width) &&
      about(extents.height, surface->size.height))
    return surface->origin;
  const Point at = content.origin;
  if (about(extents.width, content.size.width) && about(extents.height, content.size.height))
    return at;
  // A window smaller than its place on a desktop that decorates no window: the application draws
  // its own title bar and borders round it (Qt's decoration): as wide a border left, right and
  // below, the title bar above.
  const double dx = extents.width - content.size.width;
  const double dy = extents.height - content.size.height;
  if (!desktopDecorates && dx <= 0 && dy < 0 && -dx <= 2 * kMaxShadow && -dy <= 2 * kMaxShadow) {
    const double border = std::floor(-dx / 2);
    if (-dy >= 2 * border) return {at.x + border, at.y + (-dy - border)};
  }
  // The children begin where the window does, inside its shadows.
  if (inner && inner->origin.x >= 0 && inner->origin.y >= 0 && inner->origin.x <= kMaxShadow &&
      inner->origin.y <= kMaxShadow) {
    return {at.x - inner->origin.x, at.y - inner->origin.y};
  }
  if (dx > 0 && dy > 0 && dx <= 2 * kMaxShadow && dy <= 2 * kMaxShadow)
    return {at.x - std::floor(dx / 2), at.y - std::floor(dy / 2)};
  // A window larger than its place (a tiled one the compositor cuts) starts at its place.
  return at;
}

WindowPicture framedPicture(Image image, const Rect& frame, const std::optional<Rect>& surface) {
  // The rectangle the picture covers, and its scale: the one of the two whose size times one
  // scale is the picture's.
  auto scaleFor = [&](const Rect& r) {
    return scaleBetween(double(image.width), double(image.height), r.size);
  };
  // Of the frame and the surface, one may hold the other (the shadows a client-decorated window
  // draws round its frame, or KWin's title bar round the surface): the two may have nearly the
  // same shape, so the larger is tried first.
  const bool shadowed =
      surface && surface->origin.x <= frame.origin.x && surface->origin.y <= frame.origin.y &&
      surface->origin.x + surface->size.width >= frame.origin.x + frame.size.width &&
      surface->origin.y + surface->size.height >= frame.origin.y + frame.size.height &&
      (surface->size.width > frame.size.width || surface->size.height > frame.size.height);
  std::vector<const Rect*> order{&frame};
  if (surface) order.insert(shadowed ? order.begin() : order.end(), &*surface);
  const Rect* covered = nullptr;
  std::optional<double> scale;
  for (const Rect* r : order) {
    scale = scaleFor(*r);
    if (scale) {
      covered = r;
      break;
    }
  }
  if (!covered) {
    // Of nothing the list tells: as it is, at the frame's scale across.
    const double s = frame.size.width > 0 ? image.width / frame.size.width : 1;
    return WindowPicture{std::move(image), s > 0 ? s : 1};
  }
  if (covered == &frame) return WindowPicture{std::move(image), *scale};
  const double s = *scale;
  // The surface, with the shadows a client-decorated window draws round itself: the window is what
  // lies inside them, as the window list places it.
  const int64_t left = std::llround((frame.origin.x - surface->origin.x) * s);
  const int64_t top = std::llround((frame.origin.y - surface->origin.y) * s);
  const int64_t width = std::min<int64_t>(std::llround(frame.size.width * s), image.width - left);
  const int64_t height = std::min<int64_t>(std::llround(frame.size.height * s), image.height - top);
  if (left < 0 || top < 0 || width <= 0 || height <= 0 ||
      (width == image.width && height == image.height))
    return WindowPicture{std::move(image), s};
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* from = image.rgba.data() + (size_t(top + y) * image.width + left) * 4;
    std::copy(from, from + width * 4, out.data() + size_t(y) * width * 4);
  }
  image.width = width;
  image.height = height;
  image.rgba = std::move(out);
  return WindowPicture{std::move(image), s};
}

}  // namespace platform::wayland
