// The client windows as the workspace, the session and the accessibility layer see them: which
// exist, whose they are, what they are called, which is active, and where a window's content sits.
// The window list, capture and input have their own parts of this folder.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/display.h"

namespace platform::x11 {

// A text property of format 8 as UTF-8 (ill-formed bytes replaced), or nothing.
std::optional<std::string> stringProperty(const Connection& c, Window w, Atom property);

struct WmClass {
  std::string name, cls;  // WM_CLASS instance name and class
};
std::optional<WmClass> wmClass(const Connection& c, Window w);

// At most this many client windows are read from a list (the newest, the top-most).
inline constexpr size_t kMaxClientWindows = 512;

// The managed client windows, oldest first: _NET_CLIENT_LIST, or without a window manager the
// root's mapped, non-override-redirect children.
std::vector<Window> clientWindows(const Connection& c);
// The same in stacking order, bottom first.
std::vector<Window> clientWindowsStacked(const Connection& c);
bool haveWindowManager(const Connection& c);
// The window the window manager calls active, if it says and the X server's keyboard focus is in
// that window.
std::optional<Window> activeWindow(const Connection& c);
// A window a task bar would show: not skipped by it, and untyped, normal or a dialog.
bool regularWindow(const Connection& c, Window w);

// Whether a window's X title is `title` as an application names its window: the same, or with
// " \u2014 <application>" after it (Qt).
bool titleMatches(const std::string& xTitle, const std::string& title);

// The titles of the client windows of process `pid`, front-most first.
std::vector<std::string> titlesFrontFirst(const Connection& c, int32_t pid);

// The client window of process `pid` with the title `title` (Qt appends " \u2014 <application>"
// to the X title); with `anyOfThePid`, the first window of the process where none has that title.
std::optional<Window> clientWindowOf(const Connection& c, int32_t pid, const std::string& title,
                                     bool anyOfThePid);

// The sizes of the windows of process `pid`: those the window manager manages, and its mapped
// popups (which it never lists).
struct WindowSize {
  int width = 0, height = 0;
};
std::vector<WindowSize> windowSizes(const Connection& c, int32_t pid);

// The sizes a window shows itself at: the client window's own, the client widened by the frame
// the window manager draws round it (_NET_FRAME_EXTENTS), and the client within the shadows a
// client-decorated window draws round itself (_GTK_FRAME_EXTENTS); each the client's where there
// is no such frame.
struct ShownSizes {
  int width = 0, height = 0;                // the client's
  int framedWidth = 0, framedHeight = 0;    // with the window manager's frame
  int contentWidth = 0, contentHeight = 0;  // within the client's own shadows
};
std::optional<ShownSizes> shownSizes(const Connection& c, Window w);

// The screen corner of what a client-side decorated window shows as its frame, whose content is
// `width` x `height`: the window's own corner past its client-side margins (_GTK_FRAME_EXTENTS, or
// where the toolkit does not say, an even margin round the content).
struct ScreenPoint {
  int x = 0, y = 0;
};
std::optional<ScreenPoint> contentCorner(const Connection& c, Window w, int width, int height);

}  // namespace platform::x11
