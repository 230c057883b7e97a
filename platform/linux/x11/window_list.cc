#include "platform/linux/x11/window_list.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <unordered_set>

namespace platform::x11 {
namespace {

// Window layers, numbered like the levels the agent's callers know (0 normal, 3 floating, 20
// dock, 25 status, 101 pop-up menu, 500 dragging).
constexpr int kNormalLayer = 0;
constexpr int kFloatingLayer = 3;
constexpr int kBelowLayer = -1;
constexpr int kDockLayer = 20;
constexpr int kStatusLayer = 25;
constexpr int kPopUpLayer = 101;
constexpr int kDraggingLayer = 500;

// Without a window manager's client list, how far below a top-level to look for WM_STATE.
constexpr int kClientSearchDepth = 2;
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

std::vector<Window> childrenOf(Display* dpy, Window w, Window* parent = nullptr) {
  Window root = 0, par = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &par, &kids, &n)) return {};
  std::vector<Window> out(kids, kids + n);
  if (kids) XFree(kids);
  if (parent) *parent = par;
  return out;
}

bool hasWmState(const Connection& c, Window w) {
  return longsProperty(c.dpy, w, c.atoms.wmState, c.atoms.wmState).has_value();
}

// The managed windows the window manager announces, if it announces any.
std::unordered_set<Window> managedClients(const Connection& c) {
  std::unordered_set<Window> out;
  Atom list = XInternAtom(c.dpy, "_NET_CLIENT_LIST", False);
  if (auto ids = longsProperty(c.dpy, c.root, list, XA_WINDOW))
    out.insert(ids->begin(), ids->end());
  return out;
}

// The application window inside a top-level: the one the window manager lists as a client, else
// the first with WM_STATE, else the top-level itself.
Window clientOf(const Connection& c, Window top, const std::unordered_set<Window>& managed) {
  if (managed.count(top)) return top;
  if (!managed.empty()) {
    for (Window kid : childrenOf(c.dpy, top)) {
      if (managed.count(kid)) return kid;
    }
  }
  std::vector<Window> level = {top};
  for (int depth = 0; depth <= kClientSearchDepth && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      if (hasWmState(c, w)) return w;
      if (depth < kClientSearchDepth) {
        std::vector<Window> kids = childrenOf(c.dpy, w);
        next.insert(next.end(), kids.begin(), kids.end());
      }
    }
    level = std::move(next);
  }
  return top;
}

std::optional<WindowType> windowTypeOf(const Connection& c, Window w) {
  auto types = longsProperty(c.dpy, w, c.atoms.netWmWindowType, XA_ATOM);
  if (!types) return std::nullopt;
  // The list is in order of preference; the first one we know wins.
  for (unsigned long t : *types) {
    auto it = std::find(c.atoms.windowTypes.begin(), c.atoms.windowTypes.end(), t);
    if (it != c.atoms.windowTypes.end()) {
      return static_cast<WindowType>(it - c.atoms.windowTypes.begin());
    }
  }
  return std::nullopt;
}

std::optional<unsigned long> currentDesktop(const Connection& c) {
  auto d = longsProperty(c.dpy, c.root, c.atoms.netCurrentDesktop, XA_CARDINAL);
  if (!d || d->empty()) return std::nullopt;
  return (*d)[0];
}

std::optional<TopLevel> describe(const Connection& c, Window top, Window client,
                                 std::optional<unsigned long> desktopNow, Detail detail) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.dpy, top, &a) || a.c_class == InputOnly) return std::nullopt;
  TopLevel t;
  t.frame = top;
  t.client = client;
  t.bounds = {{static_cast<double>(a.x), static_cast<double>(a.y)},
              {static_cast<double>(a.width + 2 * a.border_width),
               static_cast<double>(a.height + 2 * a.border_width)}};
  if (client == top) {
    // A client-side decorated window drawn without a frame includes its own shadows; the window
    // is what lies inside them.
    auto ext = longsProperty(c.dpy, client, c.atoms.gtkFrameExtents, XA_CARDINAL);
    if (ext && ext->size() == 4) {
      const double l = (*ext)[0], r = (*ext)[1], tp = (*ext)[2], b = (*ext)[3];
      if (l + r < t.bounds.size.width && tp + b < t.bounds.size.height) {
        t.bounds.origin.x += l;
        t.bounds.origin.y += tp;
        t.bounds.size.width -= l + r;
        t.bounds.size.height -= tp + b;
      }
    }
  }

  t.viewable = a.map_state == IsViewable;
  if (detail == Detail::kGeometry) {
    // Desktop elements are left out here too, so that both lists hold the same windows.
    if (windowTypeOf(c, client) == WindowType::kDesktop) return std::nullopt;
    return t;
  }

  bool hidden = false, above = false, below = false;
  if (auto states = longsProperty(c.dpy, client, c.atoms.netWmState, XA_ATOM)) {
    for (unsigned long s : *states) {
      hidden |= s == c.atoms.netWmStateHidden;
      above |= s == c.atoms.netWmStateAbove;
      below |= s == c.atoms.netWmStateBelow;
    }
  }
  // A managed client sits in a frame; only an unmanaged top-level can be override-redirect.
  const bool overrideRedirect = client == top && a.override_redirect;
  std::optional<int> layer = layerOf(overrideRedirect, windowTypeOf(c, client), above, below);
  if (!layer) return std::nullopt;
  t.layer = *layer;

  bool onDesktop = true;
  if (auto desk = longsProperty(c.dpy, client, c.atoms.netWmDesktop, XA_CARDINAL);
      desk && !desk->empty() && desktopNow) {
    onDesktop = (*desk)[0] == *desktopNow || (*desk)[0] == kAllDesktops;
  }
  t.onscreen = t.viewable && !hidden && onDesktop;
  t.title = windowTitle(c, client);
  t.pid = windowPid(c, client);
  return t;
}

}  // namespace

std::optional<int> layerOf(bool overrideRedirect, std::optional<WindowType> type, bool above,
                           bool below) {
  if (type == WindowType::kDesktop) return std::nullopt;
  if (type == WindowType::kDnd) return kDraggingLayer;
  if (overrideRedirect) return kPopUpLayer;
  switch (type.value_or(WindowType::kNormal)) {
    case WindowType::kNormal:
    case WindowType::kDialog:
      if (above) return kFloatingLayer;
      if (below) return kBelowLayer;
      return kNormalLayer;
    case WindowType::kUtility:
    case WindowType::kToolbar:
    case WindowType::kMenu:
    case WindowType::kSplash:
      return kFloatingLayer;
    case WindowType::kDock:
      return kDockLayer;
    case WindowType::kNotification:
      return kStatusLayer;
    case WindowType::kDropdownMenu:
    case WindowType::kPopupMenu:
    case WindowType::kTooltip:
    case WindowType::kCombo:
      return kPopUpLayer;
    case WindowType::kDesktop:
    case WindowType::kDnd:
      break;  // handled above
  }
  return kNormalLayer;
}

std::vector<TopLevel> listTopLevels(const Connection& c, Detail detail) {
  ErrorTrap trap(c.dpy);
  std::vector<Window> tops = childrenOf(c.dpy, c.root);
  const std::unordered_set<Window> managed = managedClients(c);
  const std::optional<unsigned long> desktopNow = currentDesktop(c);
  std::vector<TopLevel> out;
  // XQueryTree lists the root's children bottom first.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    if (auto t = describe(c, *it, clientOf(c, *it, managed), desktopNow, detail)) {
      out.push_back(*t);
    }
  }
  return out;
}

std::optional<TopLevel> findTopLevel(const Connection& c, Window client, Detail detail) {
  ErrorTrap trap(c.dpy);
  // Climb to the root's child that holds the client.
  Window top = client;
  for (;;) {
    Window parent = 0;
    childrenOf(c.dpy, top, &parent);
    if (parent == 0) return std::nullopt;  // gone (or the root itself)
    if (parent == c.root) break;
    top = parent;
  }
  if (top != client && clientOf(c, top, managedClients(c)) != client) return std::nullopt;
  return describe(c, top, client, detail == Detail::kAll ? currentDesktop(c) : std::nullopt,
                  detail);
}

WindowEntry windowEntry(const TopLevel& w) {
  return {w.pid, w.layer, w.bounds, w.onscreen, w.title, static_cast<int64_t>(w.client)};
}

}  // namespace platform::x11
