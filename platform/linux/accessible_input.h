// Input for applications that drop window-system events sent by another client: typed text is
// inserted at the caret of the application's focused text field and a click presses the element
// at the point, both through the accessibility service, so that neither the pointer nor the
// active window moves. Which applications take this route is the caller's rule (their toolkit);
// every other application's events go to the window-system poster unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::linux_ {

class AccessibleInput final : public EventPoster {
 public:
  // For an application: true when its input goes through the accessibility service, false when
  // through window events, nothing when it did not answer in time to tell.
  using Rule = std::function<std::optional<bool>(int32_t pid)>;
  AccessibleInput(std::shared_ptr<EventPoster> events, std::shared_ptr<Accessibility> ax,
                  Rule routed)
      : events_(std::move(events)), ax_(std::move(ax)), routed_(std::move(routed)) {}

  std::optional<Event> createMouseEvent(int type, Point position, int button) override;
  std::optional<Event> createKeyboardEvent(uint16_t keyCode, bool keyDown) override;
  Posted postToPid(int32_t pid, const Event& event) override;
  void sleepMicros(uint32_t micros) override { events_->sleepMicros(micros); }

 private:
  Posted type(int32_t pid, const Event& event);
  Posted click(int32_t pid, const Event& event);
  std::optional<ElementRef> focusedElement(int32_t pid);
  // The deepest element at the point that offers `action`, or its nearest ancestor that does.
  std::optional<ElementRef> actionableAt(int32_t pid, Point at, const std::string& action);

  std::shared_ptr<EventPoster> events_;
  std::shared_ptr<Accessibility> ax_;
  Rule routed_;
  // One run types into one field, in order; a character split between two events (a surrogate
  // pair) waits for its second half.
  std::optional<ElementRef> field_;
  std::u16string pending_;
  // What a button press found, for its release to press.
  std::optional<ElementRef> target_;
  std::string targetAction_;
  std::optional<std::chrono::steady_clock::time_point> lastPress_;
};

}  // namespace platform::linux_
