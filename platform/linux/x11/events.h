// Background input: synthetic X events sent to the windows of one process with XSendEvent.
//
// XTest is never used: it moves the real pointer and types into whichever window has focus.
// XSendEvent delivers to the client that owns the target window alone, so the pointer stays where
// it is and the active window does not change. Toolkits that read the pointer from the server, or
// ignore synthetic events (xterm unless allowSendEvents is set, Qt while inactive), may not act.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "platform/linux/x11/display.h"
#include "platform/linux/x11/keyboard.h"
#include "platform/platform.h"

namespace platform::x11 {

// A borrowed keycode keeps its keysym until the target has handled the strokes that use it: the
// target reads the keymap when it handles a stroke, which may be well after the send. A target
// that answers _NET_WM_PING says when (waiting at most kPingCapMicros). For one that does not, the
// wait grows with the keycodes borrowed: each one sent the target a keymap change to digest
// first (xterm was measured at tens of milliseconds each).
inline constexpr uint32_t kPingCapMicros = 500000;
inline constexpr uint32_t kSettleMicros = 60000;
inline constexpr uint32_t kSettleMicrosPerKeycode = 40000;

// Clicks: pointer entry and motion, then the button press (down types); the button release, then
// pointer exit (up types); to the deepest window of the target under the point. The target is the
// window numbered in field 91 when that window belongs to `pid`, else the front-most viewable
// window of `pid` that contains the point. False when there is no such window: nothing is sent.
bool postMouse(Connection& c, int32_t pid, const Event& event);

// Keys, to `pid`'s focused window, else its front-most viewable window. A key-down event with a
// text types that text (the key-up event's copy is ignored); without a text the event presses or
// releases its key with its modifiers. Borrowed keycodes are given back before this returns,
// whatever happens, with termination signals held off until then. `pending` carries a high
// surrogate from one text to the next. False when `pid` has no window to send to: nothing is sent.
bool postKey(Connection& c, const Keymap& keymap, int32_t pid, const Event& event,
             char16_t& pending);

// The server's current keymap.
Keymap readKeymap(Display* dpy);

}  // namespace platform::x11
