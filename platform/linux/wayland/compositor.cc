#include "platform/linux/wayland/compositor.h"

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
