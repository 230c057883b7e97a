// Until the X server is reached for real: no windows, nothing to capture, no events.
#include "platform/linux/x11/x11.h"

namespace platform::x11 {
namespace {

class NoWindowServer : public WindowServer {
 public:
  std::optional<nlohmann::json> copyWindowInfo() override { return std::nullopt; }
};

class NoCapture : public ScreenCapture {
 public:
  Expected<std::vector<ShareableWindow>> shareableWindows() override {
    return PlatformError{"kavio", 1, "Window not available to capture"};
  }
  float pointPixelScale(const ShareableWindow&) override { return 1.0f; }
  Expected<Image> screenshot(const ShareableWindow&, int64_t, int64_t) override {
    return PlatformError{"kavio", 1, "Window not available to capture"};
  }
};

class NoEvents : public EventPoster {
 public:
  std::optional<Event> createMouseEvent(int, Point, int) override { return std::nullopt; }
  std::optional<Event> createKeyboardEvent(uint16_t, bool) override { return std::nullopt; }
  void postToPid(int32_t, const Event&) override {}
  void sleepMicros(uint32_t) override {}
};

}  // namespace

std::shared_ptr<WindowServer> makeWindowServer() {
  return std::make_shared<NoWindowServer>();
}
std::shared_ptr<ScreenCapture> makeScreenCapture() {
  return std::make_shared<NoCapture>();
}
std::shared_ptr<EventPoster> makeEventPoster() {
  return std::make_shared<NoEvents>();
}

}  // namespace platform::x11
