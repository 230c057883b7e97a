#include "platform/linux/wayland/wayland.h"

#include <string>
#include <vector>

namespace platform::wayland {
namespace {

std::vector<CompositorWindow> nativeWindows(Compositor& compositor) {
  std::vector<CompositorWindow> out;
  for (CompositorWindow& w : compositor.windows().value_or(std::vector<CompositorWindow>{})) {
    if (!w.xwayland) out.push_back(std::move(w));
  }
  return out;
}

class Windows final : public WindowServer {
 public:
  Windows(std::shared_ptr<Compositor> compositor, std::shared_ptr<WindowServer> x11)
      : compositor_(std::move(compositor)), x11_(std::move(x11)) {}
  std::optional<nlohmann::json> copyWindowInfo() override {
    nlohmann::json list = nlohmann::json::array();
    for (const CompositorWindow& w : nativeWindows(*compositor_)) {
      WindowEntry e;
      e.ownerPid = w.pid;
      e.bounds = w.content;
      e.onscreen = w.visible;
      e.name = w.title;
      e.number = w.id;
      list.push_back(encodeWindowInfo(e));
    }
    if (std::optional<nlohmann::json> x = x11_->copyWindowInfo(); x && x->is_array()) {
      for (auto& entry : *x) list.push_back(std::move(entry));
    }
    return list;
  }

 private:
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<WindowServer> x11_;
};

// Capture codes of this session's own.
constexpr int64_t kNoWindowCapture = 1;

class Capture final : public ScreenCapture {
 public:
  Capture(std::shared_ptr<Compositor> compositor, std::shared_ptr<ScreenCapture> x11)
      : compositor_(std::move(compositor)), x11_(std::move(x11)) {}
  Expected<std::vector<ShareableWindow>> shareableWindows() override {
    std::vector<ShareableWindow> out;
    for (const CompositorWindow& w : nativeWindows(*compositor_)) {
      out.push_back({w.id, w.content});
      native_.push_back(w.id);
    }
    Expected<std::vector<ShareableWindow>> x = x11_->shareableWindows();
    if (auto* list = std::get_if<std::vector<ShareableWindow>>(&x)) {
      out.insert(out.end(), list->begin(), list->end());
    }
    return out;
  }
  float pointPixelScale(const ShareableWindow& window) override {
    return isNative(window) ? 1.0f : x11_->pointPixelScale(window);
  }
  Expected<Image> screenshot(const ShareableWindow& window, int64_t width,
                             int64_t height) override {
    if (!isNative(window)) return x11_->screenshot(window, width, height);
    PlatformError e{"Wayland", kNoWindowCapture,
                    std::string(compositor_->name()) +
                        " gives other programs no picture of one window of a Wayland "
                        "application."};
    e.unavailable = true;
    return e;
  }

 private:
  bool isNative(const ShareableWindow& w) const {
    for (uint32_t id : native_) {
      if (id == w.windowID) return true;
    }
    return false;
  }
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<ScreenCapture> x11_;
  std::vector<uint32_t> native_;  // the compositor's windows among those listed
};

}  // namespace

std::shared_ptr<WindowServer> makeWindowServer(std::shared_ptr<Compositor> compositor,
                                               std::shared_ptr<WindowServer> x11) {
  return std::make_shared<Windows>(std::move(compositor), std::move(x11));
}

std::shared_ptr<ScreenCapture> makeScreenCapture(std::shared_ptr<Compositor> compositor,
                                                 std::shared_ptr<ScreenCapture> x11) {
  return std::make_shared<Capture>(std::move(compositor), std::move(x11));
}

}  // namespace platform::wayland
