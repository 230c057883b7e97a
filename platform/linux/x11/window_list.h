// The top-level windows of the X display as the agent's window list sees them.
//
// Each top-level is a child of the root window. Under a window manager it is the manager's frame
// and the application's own window (the client, which carries WM_STATE) sits inside it; without
// one, the root's children are the clients themselves. The window number the agent hands out is
// the client's X id, the bounds are the frame's (title bar included).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/x11/display.h"
#include "platform/platform.h"

namespace platform::x11 {

// _NET_WM_WINDOW_TYPE values, in the order of Atoms::windowTypes.
enum class WindowType {
  kNormal,
  kDialog,
  kUtility,
  kToolbar,
  kMenu,
  kSplash,
  kDock,
  kDesktop,
  kDropdownMenu,
  kPopupMenu,
  kTooltip,
  kNotification,
  kCombo,
  kDnd,
};

// The window layer for these traits, numbered as the agent's callers expect: 0 for ordinary
// application windows (normal and dialog, neither above nor below the others), higher for
// floating panels, docks and popups. Nothing for a desktop element, which is never listed.
std::optional<int> layerOf(bool overrideRedirect, std::optional<WindowType> type, bool above,
                           bool below);

struct TopLevel {
  Window frame = 0;   // the root's child
  Window client = 0;  // the application's window: the window number
  Rect bounds;        // root coordinates, frame included, client-side shadows excluded
  int layer = 0;
  bool viewable = false;  // mapped, with every ancestor mapped
  bool onscreen = false;  // viewable, not hidden, on the current desktop
  std::optional<std::string> title;
  std::optional<int32_t> pid;
};

// How much of each TopLevel to read: everything, or (fewer round trips, for capture) only frame,
// client, bounds and viewable, the rest left at its default.
enum class Detail { kAll, kGeometry };

// Every top-level window, front-most first. Empty when the tree cannot be read.
std::vector<TopLevel> listTopLevels(const Connection& c, Detail detail = Detail::kAll);

// The top-level whose client is `client` (or whose frame is, for an unmanaged window), read
// afresh; nothing when that window is gone or is not a top-level's client.
std::optional<TopLevel> findTopLevel(const Connection& c, Window client,
                                     Detail detail = Detail::kAll);

// Its entry in the window server's list.
WindowEntry windowEntry(const TopLevel& w);

}  // namespace platform::x11
