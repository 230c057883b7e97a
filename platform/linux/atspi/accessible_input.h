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
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform::linux_ {

// A key combination as an element's key binding names it: a key code of the agent's key names and
// the modifier flags kFlagControl, kFlagShift and kFlagAlt.
struct KeyShortcut {
  Key key = Key::kA;
  uint64_t flags = 0;
};
// Reads a key binding as GTK ("n;<Alt>f:n;<Primary>n": the accelerator after the last ';') or Qt
// ("Ctrl+Shift+S") writes it; nothing where it names no combination the agent can name.
std::optional<KeyShortcut> parseKeyBinding(std::string_view binding);
// A key event's flags as a key binding would hold them: cmd and ctrl both mean Control.
uint64_t shortcutFlags(uint64_t flags);

class AccessibleInput final : public EventPoster {
 public:
  // For an application: true when its input goes through the accessibility service, false when
  // through window events, nothing when it did not answer in time to tell.
  using Rule = std::function<std::optional<bool>(int32_t pid)>;
  AccessibleInput(std::shared_ptr<EventPoster> events, std::shared_ptr<Accessibility> ax,
                  Rule routed)
      : events_(std::move(events)), ax_(std::move(ax)), routed_(std::move(routed)) {}

  std::optional<Event> createMouseEvent(Mouse type, Point position) override;
  std::optional<Event> createKeyboardEvent(Key key, bool keyDown) override;
  Outcome postToPid(int32_t pid, const Event& event) override;
  void sleepMicros(uint32_t micros) override { events_->sleepMicros(micros); }

 private:
  Outcome type(int32_t pid, const Event& event);
  Outcome click(int32_t pid, const Event& event);
  // A key combination presses the menu item or button whose key binding it is.
  Outcome shortcut(int32_t pid, const Event& event);
  // The first element below `roots` (depth first, bounded) for which `found` holds.
  std::optional<ElementRef> firstWhere(std::vector<ElementRef> roots,
                                       const std::function<bool(const ElementRef&)>& found);
  std::optional<ElementRef> focusedElement(int32_t pid);
  // The deepest element at the point that offers `action`, or its nearest ancestor that does.
  std::optional<ElementRef> actionableAt(int32_t pid, Point at, Action action);

  std::shared_ptr<EventPoster> events_;
  std::shared_ptr<Accessibility> ax_;
  Rule routed_;
  // One run types into one field, in order; a character split between two events (a surrogate
  // pair) waits for its second half.
  std::optional<ElementRef> field_;
  std::u16string pending_;
  // What a button press found, for its release to press.
  std::optional<ElementRef> target_;
  Action targetAction_ = Action::kPress;
  std::optional<std::chrono::steady_clock::time_point> lastPress_;
  bool shortcutPressed_ = false;  // the key's press found and pressed its element
};

}  // namespace platform::linux_
