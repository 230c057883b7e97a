#include "platform/linux/x11/clients.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/linux/x11/window_list.h"

namespace platform::x11 {
namespace {

std::vector<unsigned long> longs(const Connection& c, Window w, Atom property) {
  return longsProperty(c.dpy, w, property, AnyPropertyType).value_or(std::vector<unsigned long>{});
}

std::vector<Window> unmanagedTopLevels(const Connection& c) {
  Window root = c.root, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (!XQueryTree(c.dpy, root, &root, &parent, &kids, &n)) return out;
  // The top-most ones (the list is bottom first), however many windows clients make.
  for (unsigned int i = n > kMaxClientWindows ? n - kMaxClientWindows : 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.dpy, kids[i], &a)) continue;
    if (a.override_redirect || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

// Any client may write the window manager's lists on the root: only their ends are read (the
// newest, the top-most windows).
std::vector<Window> listedClients(const Connection& c, Atom list) {
  std::vector<unsigned long> v = lastLongs(c.dpy, c.root, list, XA_WINDOW, kMaxClientWindows)
                                     .value_or(std::vector<unsigned long>{});
  return std::vector<Window>(v.begin(), v.end());
}

}  // namespace

std::optional<std::string> stringProperty(const Connection& c, Window w, Atom property) {
  std::optional<std::string> bytes = bytesProperty(c.dpy, w, property, AnyPropertyType);
  if (!bytes) return std::nullopt;
  return validUtf8(*bytes);
}

std::optional<WmClass> wmClass(const Connection& c, Window w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(c.dpy, w, &hint)) return std::nullopt;
  WmClass out{validUtf8(hint.res_name ? hint.res_name : ""),
              validUtf8(hint.res_class ? hint.res_class : "")};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool haveWindowManager(const Connection& c) {
  return !longs(c, c.root, c.atoms.netSupportingWmCheck).empty();
}

std::vector<Window> clientWindows(const Connection& c) {
  if (haveWindowManager(c)) return listedClients(c, c.atoms.netClientList);
  return unmanagedTopLevels(c);
}

std::vector<Window> clientWindowsStacked(const Connection& c) {
  if (haveWindowManager(c)) return listedClients(c, c.atoms.netClientListStacking);
  return unmanagedTopLevels(c);  // XQueryTree lists bottom first
}

std::optional<Window> activeWindow(const Connection& c) {
  std::vector<unsigned long> active = longs(c, c.root, c.atoms.netActiveWindow);
  if (active.empty() || active[0] == 0) return std::nullopt;
  const Window claimed = static_cast<Window>(active[0]);
  // Any client may write _NET_ACTIVE_WINDOW: the claim holds only where the X server's own
  // keyboard focus lies, in the window or inside it.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.dpy, &focus, &revert);
  for (Window w = focus; w != None && w != PointerRoot && w != c.root;) {
    if (w == claimed) return claimed;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.dpy, w, &root, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    w = parent;
  }
  return std::nullopt;
}

bool regularWindow(const Connection& c, Window w) {
  std::vector<unsigned long> states = longs(c, w, c.atoms.netWmState);
  if (std::count(states.begin(), states.end(), c.atoms.netWmStateSkipTaskbar)) return false;
  std::vector<unsigned long> types = longs(c, w, c.atoms.netWmWindowType);
  if (types.empty()) return true;  // untyped managed windows are normal ones
  const auto& known = c.atoms.windowTypes;
  return types[0] == known[static_cast<size_t>(WindowType::kNormal)] ||
         types[0] == known[static_cast<size_t>(WindowType::kDialog)];
}

bool titleMatches(const std::string& xTitle, const std::string& title) {
  return xTitle == title || (!title.empty() && xTitle.rfind(title + " \xE2\x80\x94 ", 0) == 0);
}

std::vector<std::string> titlesFrontFirst(const Connection& c, int32_t pid) {
  std::vector<std::string> out;
  std::vector<Window> stacked = clientWindowsStacked(c);
  for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
    if (windowPid(c, *it) != pid) continue;
    out.push_back(windowTitle(c, *it).value_or(""));
  }
  return out;
}

std::optional<Window> clientWindowOf(const Connection& c, int32_t pid, const std::string& title,
                                     bool anyOfThePid) {
  std::optional<Window> first;
  for (Window w : clientWindows(c)) {
    if (windowPid(c, w) != pid) continue;
    std::optional<std::string> t = windowTitle(c, w);
    if (t && titleMatches(*t, title)) return w;
    if (!first) first = w;
  }
  return anyOfThePid ? first : std::nullopt;
}

std::vector<WindowSize> windowSizes(const Connection& c, int32_t pid) {
  std::vector<Window> candidates = clientWindows(c);
  Window root = c.root, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(c.dpy, root, &root, &parent, &kids, &n)) {
    for (unsigned int i = n > kMaxClientWindows ? n - kMaxClientWindows : 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(c.dpy, kids[i], &a)) continue;
      if (a.override_redirect && a.map_state == IsViewable && a.c_class != InputOnly)
        candidates.push_back(kids[i]);
    }
    if (kids) XFree(kids);
  }
  std::vector<WindowSize> out;
  for (Window w : candidates) {
    if (windowPid(c, w) != pid) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.dpy, w, &a) || a.width <= 0 || a.height <= 0) continue;
    out.push_back({a.width, a.height});
  }
  return out;
}

std::optional<ShownSizes> shownSizes(const Connection& c, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.dpy, w, &a) || a.width <= 0 || a.height <= 0) return std::nullopt;
  ShownSizes out{a.width, a.height, a.width, a.height};
  std::vector<unsigned long> ext = longs(c, w, c.atoms.netFrameExtents);
  // Left, right, top, bottom; a window manager's frame is never wider than this on a side.
  constexpr unsigned long kAtMost = 512;
  if (ext.size() == 4 && ext[0] <= kAtMost && ext[1] <= kAtMost && ext[2] <= kAtMost &&
      ext[3] <= kAtMost) {
    out.framedWidth += static_cast<int>(ext[0] + ext[1]);
    out.framedHeight += static_cast<int>(ext[2] + ext[3]);
  }
  out.contentWidth = a.width;
  out.contentHeight = a.height;
  ext = longs(c, w, c.atoms.gtkFrameExtents);
  if (ext.size() == 4 && ext[0] + ext[1] < unsigned(a.width) &&
      ext[2] + ext[3] < unsigned(a.height)) {
    out.contentWidth -= static_cast<int>(ext[0] + ext[1]);
    out.contentHeight -= static_cast<int>(ext[2] + ext[3]);
  }
  return out;
}

std::optional<ScreenPoint> contentCorner(const Connection& c, Window w, int width, int height) {
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned int ww = 0, wh = 0, border = 0, depth = 0;
  if (!XGetGeometry(c.dpy, w, &root, &x, &y, &ww, &wh, &border, &depth)) return std::nullopt;
  if (!XTranslateCoordinates(c.dpy, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
  std::vector<unsigned long> ext = longs(c, w, c.atoms.gtkFrameExtents);
  int left = 0, top = 0;
  if (ext.size() == 4 && ext[0] < ww && ext[2] < wh) {
    left = static_cast<int>(ext[0]);
    top = static_cast<int>(ext[2]);
  } else if (width > 0 && height > 0 && ww >= unsigned(width) && wh >= unsigned(height)) {
    left = static_cast<int>((ww - unsigned(width)) / 2);
    top = static_cast<int>((wh - unsigned(height)) / 2);
  }
  return ScreenPoint{x + left, y + top};
}

}  // namespace platform::x11
