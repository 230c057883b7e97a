#include "platform/linux/window_places.h"

#include <map>
#include <vector>

#include "platform/linux/atspi/roles.h"
#include "platform/linux/wayland/compositor.h"
#include "platform/linux/x11/clients.h"

namespace platform::linux_ {
namespace {

class X11Places final : public WindowPlaces {
 public:
  bool relative(int32_t) override { return false; }
  std::optional<Point> origin(int32_t pid, const std::string& title, const Rect& rect,
                              const std::function<std::optional<Rect>()>&) override {
    x11::ScopedConnection d;
    if (!d) return std::nullopt;
    // Only the window of that title: another window's place would move every element wrongly.
    std::optional<Window> x = x11::clientWindowOf(*d, pid, title, false);
    if (!x) return std::nullopt;
    std::optional<x11::ScreenPoint> corner = x11::contentCorner(
        *d, *x, static_cast<int>(rect.size.width), static_cast<int>(rect.size.height));
    if (!corner) return std::nullopt;
    return Point{double(corner->x), double(corner->y)};
  }
  std::optional<std::vector<Size>> windowSizes(int32_t pid) override {
    x11::ScopedConnection d;
    if (!d) return std::nullopt;
    std::vector<Size> out;
    for (const x11::WindowSize& w : x11::windowSizes(*d, pid))
      out.push_back(Size{double(w.width), double(w.height)});
    return out;
  }
  std::optional<double> scaleOf(int32_t pid, const std::string& title, const Size& size,
                                bool whole) override {
    x11::ScopedConnection d;
    if (!d) return std::nullopt;
    std::optional<Window> x = x11::clientWindowOf(*d, pid, title, false);
    if (!x) return std::nullopt;
    std::optional<x11::ShownSizes> shown = x11::shownSizes(*d, *x);
    if (!shown) return std::nullopt;
    // A client-decorated window (GTK 4's) gives the size within its shadows.
    return toolkitScale({{shown->width, shown->height},
                         {shown->framedWidth, shown->framedHeight},
                         {shown->contentWidth, shown->contentHeight}},
                        size.width, size.height, whole);
  }
  std::vector<std::optional<size_t>> frontFirst(int32_t pid,
                                                const std::vector<std::string>& titles) override {
    std::vector<std::optional<size_t>> out(titles.size());
    x11::ScopedConnection d;
    if (!d) return out;
    std::vector<std::string> stacked = x11::titlesFrontFirst(*d, pid);
    std::vector<bool> taken(stacked.size(), false);
    for (size_t i = 0; i < titles.size(); ++i) {
      for (size_t k = 0; k < stacked.size(); ++k) {
        if (taken[k] || !x11::titleMatches(stacked[k], titles[i])) continue;
        taken[k] = true;
        out[i] = k;
        break;
      }
    }
    return out;
  }
  Outcome raise(int32_t pid, const std::string& title) override {
    x11::ScopedConnection d;
    if (!d) return Outcome::kNoAnswer;
    std::optional<Window> best = x11::clientWindowOf(*d, pid, title, true);
    if (!best) return Outcome::kRefused;
    XRaiseWindow(d->dpy, *best);
    XSync(d->dpy, False);
    return Outcome::kOk;
  }
};

class WaylandPlaces final : public WindowPlaces {
 public:
  WaylandPlaces(std::shared_ptr<wayland::Compositor> compositor,
                std::shared_ptr<wayland::XWaylandScale> xscale)
      : compositor_(std::move(compositor)), xscale_(std::move(xscale)) {}

  bool relative(int32_t pid) override {
    auto [it, fresh] = relative_.try_emplace(pid, true);
    if (fresh) it->second = !onX11(pid);
    return it->second;
  }

  std::optional<Point> origin(int32_t pid, const std::string& title, const Rect& rect,
                              const std::function<std::optional<Rect>()>& inner) override {
    if (!relative(pid)) {
      // Through XWayland: the X server's pixels, in the compositor's points.
      const double s = xwayland();
      const Rect pixels{{rect.origin.x * s, rect.origin.y * s},
                        {rect.size.width * s, rect.size.height * s}};
      std::optional<Point> at = x11_.origin(pid, title, pixels, inner);
      if (at && s != 1) at = Point{at->x / s, at->y / s};
      return at;
    }
    if (!list()) return Point{0, 0};
    const wayland::CompositorWindow* found = find(pid, title, false);
    if (!found) return std::nullopt;
    std::optional<Rect> box;
    const Size& size = rect.size;
    // The children are looked at only where the sizes differ (a window that draws its shadows)
    // and the desktop does not tell where the surface is.
    auto sameSize = [&](const Rect& r) {
      return size.width == r.size.width && size.height == r.size.height;
    };
    if (!sameSize(found->content) && !(found->surface && sameSize(*found->surface))) box = inner();
    return wayland::surfaceCorner(found->content, size, box, found->surface,
                                  compositor_->decoratesWindows());
  }

  std::optional<std::vector<Size>> windowSizes(int32_t pid) override {
    if (!relative(pid)) return x11_.windowSizes(pid);
    return std::nullopt;
  }

  std::optional<double> scaleOf(int32_t pid, const std::string& title, const Size& size,
                                bool whole) override {
    if (!relative(pid)) {
      // Through XWayland: the toolkit's scale in the X server's pixels, and those in points.
      std::optional<double> scale = x11_.scaleOf(pid, title, size, whole);
      const double s = xwayland();
      if (s == 1) return scale;
      return scale.value_or(1) / s;
    }
    return std::nullopt;
  }

  std::vector<std::optional<size_t>> frontFirst(int32_t pid,
                                                const std::vector<std::string>& titles) override {
    if (!relative(pid)) return x11_.frontFirst(pid, titles);
    std::vector<std::optional<size_t>> out(titles.size());
    if (!list()) return out;
    // The compositor's list is front-most first: each title takes the first of the application's
    // windows of that title not yet taken.
    std::vector<const wayland::CompositorWindow*> stacked;
    for (const wayland::CompositorWindow& w : *windows_) {
      if (w.pid == pid && !w.xwayland) stacked.push_back(&w);
    }
    std::vector<bool> taken(stacked.size(), false);
    for (size_t i = 0; i < titles.size(); ++i) {
      for (size_t k = 0; k < stacked.size(); ++k) {
        if (taken[k] || stacked[k]->title != titles[i]) continue;
        taken[k] = true;
        out[i] = k;
        break;
      }
    }
    return out;
  }

  Outcome raise(int32_t pid, const std::string& title) override {
    if (!relative(pid)) return x11_.raise(pid, title);
    // A desktop that lists no windows lets no other program raise one either.
    if (!list()) return Outcome::kUnavailable;
    const wayland::CompositorWindow* found = find(pid, title, true);
    if (!found) return Outcome::kRefused;
    return compositor_->raise(*found);
  }

 private:
  const std::optional<std::vector<wayland::CompositorWindow>>& list() {
    if (!listed_) {
      listed_ = true;
      windows_ = compositor_->windows();
    }
    return windows_;
  }

  // The window of that title; where the application has only one window (or `anyOfThePid`), that
  // one whatever its title (the compositor may know an older one).
  const wayland::CompositorWindow* find(int32_t pid, const std::string& title, bool anyOfThePid) {
    const wayland::CompositorWindow* found = nullptr;
    const wayland::CompositorWindow* first = nullptr;
    int ofThePid = 0;
    for (const wayland::CompositorWindow& w : *windows_) {
      if (w.pid != pid || w.xwayland) continue;
      ++ofThePid;
      if (!first) first = &w;
      if (!found && w.title == title) found = &w;
    }
    if (!found && (ofThePid == 1 || anyOfThePid)) found = first;
    return found;
  }

  static bool onX11(int32_t pid) {
    x11::ScopedConnection d;
    if (!d) return false;
    return x11::clientWindowOf(*d, pid, "", true).has_value();
  }

  double xwayland() { return xscale_ ? xscale_->scale() : 1; }

  std::shared_ptr<wayland::Compositor> compositor_;
  std::shared_ptr<wayland::XWaylandScale> xscale_;
  X11Places x11_;
  std::map<int32_t, bool> relative_;
  bool listed_ = false;
  std::optional<std::vector<wayland::CompositorWindow>> windows_;
};

}  // namespace

std::shared_ptr<WindowPlaces> makeX11Places() {
  return std::make_shared<X11Places>();
}

std::shared_ptr<WindowPlaces> makeWaylandPlaces(std::shared_ptr<wayland::Compositor> compositor,
                                                std::shared_ptr<wayland::XWaylandScale> xscale) {
  return std::make_shared<WaylandPlaces>(std::move(compositor), std::move(xscale));
}

}  // namespace platform::linux_
