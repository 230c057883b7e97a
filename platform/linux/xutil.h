// The few X11 reads that the workspace, the session and window raising need: client windows,
// their process ids, names and types. The window list, capture and input live in x11/.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_ {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display of $DISPLAY, or nothing. X errors on it are ignored rather than fatal: a window may
// vanish between two requests.
DisplayPtr openDisplay();

// A property's items of 32-bit format (CARDINAL, WINDOW, ATOM), or empty.
std::vector<unsigned long> longsProperty(Display* d, Window w, const char* name);
// A text property (_NET_WM_NAME as UTF-8, else WM_NAME), or nothing.
std::optional<std::string> windowTitle(Display* d, Window w);
std::optional<std::string> stringProperty(Display* d, Window w, const char* name);

struct WmClass {
  std::string name, cls;  // WM_CLASS instance name and class
};
std::optional<WmClass> wmClass(Display* d, Window w);

// The managed client windows, oldest first: _NET_CLIENT_LIST, or without a window manager the
// root's mapped, non-override-redirect children.
std::vector<Window> clientWindows(Display* d);
// The same in stacking order, bottom first.
std::vector<Window> clientWindowsStacked(Display* d);
bool haveWindowManager(Display* d);

// The process that owns the window: _NET_WM_PID, else what the X server knows of the client.
std::optional<int32_t> windowPid(Display* d, Window w);

// The client window of process `pid` with the title `title` (Qt appends " \u2014 <application>"
// to the X title); with `anyOfThePid`, the first window of the process where none has that title.
std::optional<Window> clientWindowOf(Display* d, int32_t pid, const std::string& title,
                                     bool anyOfThePid);

// The screen corner of what a client-side decorated window shows as its frame, whose content is
// `width` x `height`: the window's own corner past its client-side margins (_GTK_FRAME_EXTENTS, or
// where the toolkit does not say, an even margin round the content).
struct ScreenPoint {
  int x = 0, y = 0;
};
std::optional<ScreenPoint> contentCorner(Display* d, Window w, int width, int height);

// Names of the atoms in _NET_WM_WINDOW_TYPE and _NET_WM_STATE.
std::vector<std::string> atomNames(Display* d, const std::vector<unsigned long>& atoms);

}  // namespace platform::linux_
