#include "platform/linux/wayland/compositor.h"

#include <stdlib.h>

#include <cmath>

#include "platform/linux/wayland/kwin.h"
#include "platform/linux/wayland/sway.h"

namespace platform::wayland {
namespace {

// A Wayland desktop that tells other programs nothing of its windows (mutter alone, weston, a
// GNOME Shell outside its unsafe mode).
class Silent final : public Compositor {
 public:
  explicit Silent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::optional<std::vector<CompositorWindow>> windows() override { return std::nullopt; }

 private:
  std::string name_;
};

std::string environment(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool about(double a, double b) {
  return std::fabs(a - b) <= 1;
}

// Shadows are a few dozen pixels wide; anything wider is not a shadow.
constexpr double kMaxShadow = 64;

}  // namespace

Expected<Image> Compositor::capture(const CompositorWindow&, int64_t, int64_t) {
  PlatformError e{"Wayland", 1,
                  std::string(name()) +
                      " gives other programs no picture of one window of a Wayland application."};
  e.unavailable = true;
  return e;
}

std::shared_ptr<Compositor> probeCompositor() {
  if (environment("WAYLAND_DISPLAY").empty()) return nullptr;
  if (std::string sway = environment("SWAYSOCK"); !sway.empty()) {
    if (std::shared_ptr<Compositor> c = makeSway(sway)) return c;
  }
  if (std::shared_ptr<Compositor> c = makeKWin()) return c;
  // The desktop's own name where the session says it ("GNOME", "KDE"; the first of a list).
  std::string desktop = environment("XDG_CURRENT_DESKTOP");
  desktop = desktop.substr(0, desktop.find(':'));
  const bool plain = !desktop.empty() && desktop.size() <= 32 &&
                     desktop.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789-_. ") == std::string::npos;
  return std::make_shared<Silent>(plain ? desktop : "This Wayland desktop");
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
