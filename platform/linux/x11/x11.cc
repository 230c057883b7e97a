// The X11 services of the native platform: the window list, window capture and event posting.
#include "platform/linux/x11/x11.h"

#include <time.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/linux/x11/capture.h"
#include "platform/linux/x11/display.h"
#include "platform/linux/x11/events.h"
#include "platform/linux/x11/window_list.h"

namespace platform::x11 {
namespace {

class XWindowServer : public WindowServer {
 public:
  std::optional<std::vector<WindowEntry>> windowList() override {
    std::shared_ptr<Connection> c = connect();
    if (!c) return std::nullopt;
    std::vector<WindowEntry> list;
    for (const TopLevel& t : listTopLevels(*c)) list.push_back(windowEntry(t));
    return list;
  }
};

PlatformError noDisplay() {
  return PlatformError{"X11", 1, "The X display cannot be opened"};
}

// Each call opens its own connection: calls come from worker threads, and an Xlib connection
// belongs to one thread at a time.
class XCapture : public ScreenCapture {
 public:
  Expected<std::vector<ShareableWindow>> shareableWindows() override {
    std::shared_ptr<Connection> c = connect();
    if (!c) return noDisplay();
    std::vector<ShareableWindow> out;
    for (const TopLevel& t : listTopLevels(*c, Detail::kGeometry)) {
      if (t.viewable) out.push_back({static_cast<uint32_t>(t.client), t.bounds});
    }
    return out;
  }
  // X pixels are the agent's points.
  float pointPixelScale(const ShareableWindow&) override { return 1.0f; }
  Expected<Image> screenshot(const ShareableWindow& window, int64_t width,
                             int64_t height) override {
    std::shared_ptr<Connection> c = connect();
    if (!c) return noDisplay();
    return captureWindow(*c, window.windowID, width, height);
  }
};

class XEvents : public EventPoster {
 public:
  std::optional<Event> createMouseEvent(Mouse type, Point position) override {
    if (!ready()) return std::nullopt;
    return mouseEvent(type, position);
  }
  std::optional<Event> createKeyboardEvent(Key key, bool keyDown) override {
    if (!ready()) return std::nullopt;
    return keyboardEvent(key, keyDown);
  }
  Outcome postToPid(int32_t pid, const Event& event) override {
    if (!ready()) return Outcome::kNoWindow;
    Outcome posted;
    if (event.kind == Event::Kind::kMouse) {
      posted = postMouse(*conn_, pid, event) ? Outcome::kOk : Outcome::kNoWindow;
    } else {
      if (!typist_) typist_.emplace(*conn_);
      posted = typist_->post(pid, event);
    }
    // Sent all the same: the program may have been told otherwise where nothing shows it (XTerm's
    // menu), and then what it was sent arrives.
    if (posted != Outcome::kOk) return posted;
    auto [known, fresh] = drops_.try_emplace(pid, false);
    if (fresh) known->second = dropsSentEvents(*conn_, pid);
    return known->second ? Outcome::kDropped : Outcome::kOk;
  }
  void sleepMicros(uint32_t micros) override { pauseMicros(micros); }

 private:
  bool ready() {
    if (!conn_ && !failed_) {
      conn_ = connect();
      failed_ = !conn_;
    }
    return conn_ != nullptr;
  }
  std::shared_ptr<Connection> conn_;
  bool failed_ = false;
  std::optional<Typist> typist_;   // after conn_, so that it goes first
  std::map<int32_t, bool> drops_;  // whether a process drops sent events, asked once a run
};

}  // namespace

std::shared_ptr<WindowServer> makeWindowServer() {
  return std::make_shared<XWindowServer>();
}
std::shared_ptr<ScreenCapture> makeScreenCapture() {
  return std::make_shared<XCapture>();
}
std::shared_ptr<EventPoster> makeEventPoster() {
  return std::make_shared<XEvents>();
}

}  // namespace platform::x11
