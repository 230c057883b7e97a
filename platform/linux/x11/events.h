// Background input: synthetic X events sent to the windows of one process with XSendEvent.
//
// XTest is never used: it moves the real pointer and types into whichever window has focus.
// XSendEvent delivers to the client that owns the target window alone, so the pointer stays where
// it is and the active window does not change. Toolkits that read the pointer from the server, or
// ignore synthetic events (xterm unless allowSendEvents is set, Qt while inactive), may not act.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/x11/display.h"
#include "platform/linux/x11/keyboard.h"
#include "platform/platform.h"

namespace platform::x11 {

// A borrowed keycode keeps its keysym until the target has read the strokes that use it: a client
// looks the keymap up again when it gets round to the change, so a change made before it has
// read the strokes sent earlier retypes them. A target that answers _NET_WM_PING says when it has
// read them; one that does not answer within kPingCapMicros is sent nothing more (a stopped or
// very busy application), and the run says so. For a target that does not take part in the
// protocol nothing can prove it; the wait grows with the keycodes borrowed (xterm was measured
// at tens of milliseconds each).
inline constexpr uint32_t kPingCapMicros = 3000000;
inline constexpr uint32_t kSettleMicros = 60000;
inline constexpr uint32_t kSettleMicrosPerKeycode = 40000;

// Runs that type at once would borrow the same spare keycodes: each run holds the keyboard map
// (the ownership of a selection on the X server, which the server gives up when the run's
// connection closes) from before it reads the map until it is done, waiting at most this long for
// another run to finish.
inline constexpr uint32_t kKeymapWaitMicros = 10000000;

class KeymapLock {
 public:
  // The hold, or nothing when another run keeps the map longer than `capMicros`.
  static std::unique_ptr<KeymapLock> take(Connection& c, uint32_t capMicros);
  ~KeymapLock();
  KeymapLock(const KeymapLock&) = delete;
  KeymapLock& operator=(const KeymapLock&) = delete;

 private:
  KeymapLock(Connection& c, Atom selection) : c_(c), selection_(selection) {}
  Connection& c_;
  Atom selection_;
};

// Clicks: pointer entry and motion, then the button press (down types); the button release, then
// pointer exit (up types); to the deepest window of the target under the point. The target is the
// window numbered in field 91 when that window belongs to `pid`, else the front-most viewable
// window of `pid` that contains the point. False when there is no such window: nothing is sent.
bool postMouse(Connection& c, int32_t pid, const Event& event);

// Keys, to `pid`'s focused window, else its front-most viewable window. A key-down event with a
// text types that text (the key-up event's copy is ignored); without a text the event presses or
// releases its key with its modifiers. One Typist serves one run: it holds the keyboard map from
// its first key on, and gives borrowed keycodes back after each round of strokes, with
// termination signals held off until then.
class Typist {
 public:
  explicit Typist(Connection& c) : c_(c) {}
  Outcome post(int32_t pid, const Event& event);

 private:
  Connection& c_;
  std::unique_ptr<KeymapLock> lock_;
  Keymap keymap_;
  bool stopped_ = false;  // the target did not confirm a round: nothing more is sent
  char16_t pending_ = 0;  // a high surrogate waiting for the next text
};

// The server's current keymap.
Keymap readKeymap(Display* dpy);

// Whether a resource line or command-line argument turns XTerm's allowSendEvents on
// ("XTerm*allowSendEvents: true").
bool allowsSentEvents(std::string_view line);

// True when the process is XTerm and neither its command line nor the server's resources turn
// allowSendEvents on: XTerm then drops every key and click that another client sends.
bool dropsSentEvents(Connection& c, int32_t pid);

}  // namespace platform::x11
