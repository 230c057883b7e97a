#include "platform/linux/wayland/wayland.h"

#include <set>
#include <string>
#include <vector>

#include "platform/vocabulary.h"

namespace platform::wayland {
namespace {

// Windows read from the accessibility tree, where the desktop lists none: a window's title and
// size, placed at the screen's corner since nothing tells where it is.
constexpr size_t kMaxTreeWindows = 1000;
// Each application is asked this long at most: `windows` reads every application's windows, and
// one that hangs must not cost the run a time-out for each.
constexpr float kTreeTimeoutSeconds = 1.0f;
// Numbers of windows read from the tree: the process, and the window's place in its list.
constexpr uint32_t kWindowsPerApp = 64;

// The value of a read, where it succeeded with a value of that kind.
template <class T>
std::optional<T> valueOf(AXResult r) {
  if (r.code != Outcome::kOk || !r.value) return std::nullopt;
  if (T* v = std::get_if<T>(&r.value->v)) return std::move(*v);
  return std::nullopt;
}

// The windows of every application the accessibility tree shows, but those with X11 windows.
std::vector<CompositorWindow> treeWindows(Accessibility& ax, Workspace& workspace,
                                          const std::set<int32_t>& onX11) {
  std::vector<CompositorWindow> out;
  for (const RunningApp& app : workspace.runningApplications()) {
    const int32_t pid = app.processIdentifier;
    if (app.activationPolicy != ActivationPolicy::kRegular || onX11.count(pid) || pid <= 0)
      continue;
    ElementRef el = ax.createApplication(pid);
    if (!el) continue;
    ax.setMessagingTimeout(el, kTreeTimeoutSeconds);
    std::optional<AXArray> wins = valueOf<AXArray>(ax.copyAttributeValue(el, Attr::kWindows));
    if (!wins) continue;
    uint32_t index = 0;
    for (const AXValue& v : *wins) {
      const ElementRef* w = std::get_if<ElementRef>(&v.v);
      if (!w || !*w || index >= kWindowsPerApp || out.size() >= kMaxTreeWindows) break;
      std::optional<Size> size = valueOf<Size>(ax.copyAttributeValue(*w, Attr::kSize));
      std::optional<Point> at = valueOf<Point>(ax.copyAttributeValue(*w, Attr::kPosition));
      if (!size || !at) continue;
      CompositorWindow c;
      c.id = static_cast<uint32_t>(pid) * kWindowsPerApp + index++;
      c.pid = pid;
      c.title = valueOf<std::string>(ax.copyAttributeValue(*w, Attr::kTitle)).value_or("");
      c.content = Rect{*at, *size};
      c.visible = true;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The Wayland applications' windows: the compositor's list, or where it gives none the
// accessibility tree's.
class NativeWindows {
 public:
  NativeWindows(std::shared_ptr<Compositor> compositor, std::shared_ptr<Accessibility> ax,
                std::shared_ptr<Workspace> workspace)
      : compositor_(std::move(compositor)), ax_(std::move(ax)), workspace_(std::move(workspace)) {}

  std::vector<CompositorWindow> list(const std::set<int32_t>& onX11) {
    std::optional<std::vector<CompositorWindow>> listed = compositor_->windows();
    if (!listed) return treeWindows(*ax_, *workspace_, onX11);
    std::vector<CompositorWindow> out;
    for (CompositorWindow& w : *listed) {
      // XWayland's windows are the X server's to list (not every desktop marks them).
      if (!w.xwayland && !onX11.count(w.pid)) out.push_back(std::move(w));
    }
    return out;
  }
  Compositor& compositor() { return *compositor_; }

 private:
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<Accessibility> ax_;
  std::shared_ptr<Workspace> workspace_;
};

std::set<int32_t> ownersOf(const std::vector<WindowEntry>& list) {
  std::set<int32_t> out;
  for (const WindowEntry& entry : list) {
    if (entry.ownerPid) out.insert(*entry.ownerPid);
  }
  return out;
}

// A rectangle of the X server's pixels in the compositor's points.
Rect toPoints(const Rect& r, double scale) {
  if (scale == 1) return r;
  return Rect{{r.origin.x / scale, r.origin.y / scale},
              {r.size.width / scale, r.size.height / scale}};
}

class Windows final : public WindowServer {
 public:
  Windows(std::shared_ptr<NativeWindows> native, std::shared_ptr<WindowServer> x11,
          std::shared_ptr<XWaylandScale> xscale)
      : native_(std::move(native)), x11_(std::move(x11)), xscale_(std::move(xscale)) {}
  std::optional<std::vector<WindowEntry>> windowList() override {
    std::vector<WindowEntry> list;
    std::optional<std::vector<WindowEntry>> x = x11_->windowList();
    if (!x) x.emplace();
    for (const CompositorWindow& w : native_->list(ownersOf(*x))) {
      WindowEntry e;
      e.ownerPid = w.pid;
      e.bounds = w.content;
      e.onscreen = w.visible;
      e.name = w.title;
      e.number = w.id;
      list.push_back(std::move(e));
    }
    // XWayland's windows in the compositor's points, as every other place.
    const double scale = x->empty() ? 1 : xscale_->scale();
    for (auto& entry : *x) {
      entry.bounds = toPoints(entry.bounds, scale);
      list.push_back(std::move(entry));
    }
    return list;
  }

 private:
  std::shared_ptr<NativeWindows> native_;
  std::shared_ptr<WindowServer> x11_;
  std::shared_ptr<XWaylandScale> xscale_;
};

class Capture final : public ScreenCapture {
 public:
  Capture(std::shared_ptr<NativeWindows> native, std::shared_ptr<ScreenCapture> x11,
          std::shared_ptr<XWaylandScale> xscale)
      : native_(std::move(native)), x11_(std::move(x11)), xscale_(std::move(xscale)) {}
  Expected<std::vector<ShareableWindow>> shareableWindows() override {
    std::vector<ShareableWindow> out;
    Expected<std::vector<ShareableWindow>> x = x11_->shareableWindows();
    auto* onX11 = std::get_if<std::vector<ShareableWindow>>(&x);
    if (onX11 && !onX11->empty()) {
      const double scale = xscale_->scale();
      for (ShareableWindow& w : *onX11) w.frame = toPoints(w.frame, scale);
    }
    // The X windows' owners are not known here; the window numbers of the two lists differ.
    for (CompositorWindow& w : native_->list({})) {
      out.push_back({w.id, w.content});
      shown_.push_back(std::move(w));
    }
    if (onX11) out.insert(out.end(), onX11->begin(), onX11->end());
    return out;
  }
  // A desktop may tell the scale of a window's picture only with the picture (KWin), so the picture
  // is taken when its scale is asked, and handed over when the screenshot is.
  float pointPixelScale(const ShareableWindow& window) override {
    const CompositorWindow* w = find(window);
    // An XWayland window's picture is of the X server's pixels.
    if (!w) return x11_->pointPixelScale(window) * static_cast<float>(xscale_->scale());
    const Expected<WindowPicture>& shot = pictureOf(*w);
    if (const auto* p = std::get_if<WindowPicture>(&shot)) return static_cast<float>(p->scale);
    return static_cast<float>(w->scale);
  }
  Expected<Image> screenshot(const ShareableWindow& window, int64_t width,
                             int64_t height) override {
    const CompositorWindow* w = find(window);
    if (!w) return x11_->screenshot(window, width, height);
    const Expected<WindowPicture>& shot = pictureOf(*w);
    if (const auto* err = std::get_if<PlatformError>(&shot)) return *err;
    return std::get<WindowPicture>(shot).image;
  }

 private:
  const CompositorWindow* find(const ShareableWindow& w) const {
    for (const CompositorWindow& c : shown_) {
      if (c.id == w.windowID) return &c;
    }
    return nullptr;
  }
  const Expected<WindowPicture>& pictureOf(const CompositorWindow& w) {
    if (!picture_ || picturedId_ != w.id) {
      picture_ = native_->compositor().capture(w);
      picturedId_ = w.id;
    }
    return *picture_;
  }

  std::shared_ptr<NativeWindows> native_;
  std::shared_ptr<ScreenCapture> x11_;
  std::vector<CompositorWindow> shown_;  // the Wayland windows among those listed
  std::optional<Expected<WindowPicture>> picture_;
  uint32_t picturedId_ = 0;
  std::shared_ptr<XWaylandScale> xscale_;
};

// Clicks into XWayland's windows at points of the compositor, sent in the X server's pixels.
class XWaylandInput final : public EventPoster {
 public:
  XWaylandInput(std::shared_ptr<EventPoster> x11, std::shared_ptr<XWaylandScale> xscale)
      : x11_(std::move(x11)), xscale_(std::move(xscale)) {}
  std::optional<Event> createMouseEvent(Mouse type, Point position) override {
    return x11_->createMouseEvent(type, position);
  }
  std::optional<Event> createKeyboardEvent(Key key, bool keyDown) override {
    return x11_->createKeyboardEvent(key, keyDown);
  }
  Outcome postToPid(int32_t pid, const Event& event) override {
    if (event.kind != Event::Kind::kMouse) return x11_->postToPid(pid, event);
    Event scaled = event;
    const double s = xscale_->scale();
    scaled.position = Point{event.position.x * s, event.position.y * s};
    return x11_->postToPid(pid, scaled);
  }
  void sleepMicros(uint32_t micros) override { x11_->sleepMicros(micros); }

 private:
  std::shared_ptr<EventPoster> x11_;
  std::shared_ptr<XWaylandScale> xscale_;
};

// Where the desktop tells nothing, the front-most application is the one whose window its toolkit
// marks active.
class ActiveFromTree final : public Workspace {
 public:
  ActiveFromTree(std::shared_ptr<Workspace> inner, std::shared_ptr<Compositor> compositor,
                 std::shared_ptr<Accessibility> ax)
      : inner_(std::move(inner)), compositor_(std::move(compositor)), ax_(std::move(ax)) {}
  std::vector<RunningApp> runningApplications() override { return inner_->runningApplications(); }
  std::optional<RunningApp> frontmostApplication() override {
    if (std::optional<RunningApp> front = inner_->frontmostApplication()) return front;
    if (compositor_->windows()) return std::nullopt;
    for (const RunningApp& app : inner_->runningApplications()) {
      if (app.activationPolicy != ActivationPolicy::kRegular || app.processIdentifier <= 0)
        continue;
      ElementRef el = ax_->createApplication(app.processIdentifier);
      if (!el) continue;
      ax_->setMessagingTimeout(el, kTreeTimeoutSeconds);
      std::optional<AXArray> wins = valueOf<AXArray>(ax_->copyAttributeValue(el, Attr::kWindows));
      size_t looked = 0;
      for (const AXValue& v : wins.value_or(AXArray{})) {
        const ElementRef* w = std::get_if<ElementRef>(&v.v);
        if (!w || !*w || ++looked > kWindowsPerApp) break;
        if (valueOf<double>(ax_->copyAttributeValue(*w, Attr::kMain)).value_or(0) != 0) return app;
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<Workspace> inner_;
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<Accessibility> ax_;
};

}  // namespace

void useWaylandWindows(Platform& p, std::shared_ptr<Compositor> compositor,
                       std::shared_ptr<XWaylandScale> xscale) {
  if (!xscale) xscale = std::make_shared<XWaylandScale>(compositor, p.windowServer);
  p.workspace = std::make_shared<ActiveFromTree>(p.workspace, compositor, p.ax);
  auto native = std::make_shared<NativeWindows>(std::move(compositor), p.ax, p.workspace);
  p.windowServer = std::make_shared<Windows>(native, p.windowServer, xscale);
  p.capture = std::make_shared<Capture>(native, p.capture, xscale);
  if (p.events) p.events = std::make_shared<XWaylandInput>(p.events, std::move(xscale));
}

}  // namespace platform::wayland
