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
  PlatformError e{"Wayland", 1,
                  std::string(name()) +
                      " gives other programs no picture of one window of a Wayland application."};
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
      std::optional<double> scale =
          scaleBetween(x.bounds.size.width, x.bounds.size.height, c.content.size);
      if (scale && *scale >= 0.5 && *scale <= 4) return *scale;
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
                    const std::optional<Rect>& surface) {
  if (surface && about(extents.width, surface->size.width) &&
      about(extents.height, surface->size.height))
    return surface->origin;
  const Point at = content.origin;
  if (about(extents.width, content.size.width) && about(extents.height, content.size.height))
    return at;
  // The children begin where the window does, inside its shadows.
  if (inner && inner->origin.x >= 0 && inner->origin.y >= 0 && inner->origin.x <= kMaxShadow &&
      inner->origin.y <= kMaxShadow) {
    return {at.x - inner->origin.x, at.y - inner->origin.y};
  }
  const double dx = extents.width - content.size.width;
  const double dy = extents.height - content.size.height;
  if (dx > 0 && dy > 0 && dx <= 2 * kMaxShadow && dy <= 2 * kMaxShadow)
    return {at.x - std::floor(dx / 2), at.y - std::floor(dy / 2)};
  // A window larger than its place (a tiled one the compositor cuts) starts at its place.
  return at;
}

}  // namespace platform::wayland
