#include "platform/linux/xutil.h"

#include "platform/linux/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace platform::linux_ {
namespace {

int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

Atom atom(Display* d, const char* name) {
  return XInternAtom(d, name, False);
}

}  // namespace

void DisplayCloser::operator()(Display* d) const {
  if (d) XCloseDisplay(d);
}

DisplayPtr openDisplay() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  // A window that goes away between our requests gives BadWindow; the default handler would end
  // the process.
  XSetErrorHandler(ignoreXError);
  return DisplayPtr(d);
}

std::vector<unsigned long> longsProperty(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &n, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands out 32-bit items as longs.
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> stringProperty(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &n, &after, &data) == Success &&
      data && format == 8) {
    out = x11::validUtf8(std::string_view(reinterpret_cast<const char*>(data), n));
  }
  if (data) XFree(data);
  return out;
}

// Titles and owners are read as the window list reads them, so that both agree.
std::optional<std::string> windowTitle(Display* d, Window w) {
  return x11::windowTitle(d, w);
}

std::optional<WmClass> wmClass(Display* d, Window w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  WmClass out{x11::validUtf8(hint.res_name ? hint.res_name : ""),
              x11::validUtf8(hint.res_class ? hint.res_class : "")};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool haveWindowManager(Display* d) {
  return !longsProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty();
}

namespace {

std::vector<Window> unmanagedTopLevels(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a)) continue;
    if (a.override_redirect || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

std::vector<Window> asWindows(const std::vector<unsigned long>& v) {
  return std::vector<Window>(v.begin(), v.end());
}

}  // namespace

std::vector<Window> clientWindows(Display* d) {
  if (haveWindowManager(d))
    return asWindows(longsProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST"));
  return unmanagedTopLevels(d);
}

std::vector<Window> clientWindowsStacked(Display* d) {
  if (haveWindowManager(d)) {
    return asWindows(longsProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING"));
  }
  return unmanagedTopLevels(d);  // XQueryTree lists bottom first
}

std::optional<int32_t> windowPid(Display* d, Window w) {
  return x11::windowPid(d, w);
}

std::optional<Window> clientWindowOf(Display* d, int32_t pid, const std::string& title,
                                     bool anyOfThePid) {
  std::optional<Window> first;
  for (Window w : clientWindows(d)) {
    if (windowPid(d, w) != pid) continue;
    std::optional<std::string> t = windowTitle(d, w);
    if (t && (*t == title || (!title.empty() && t->rfind(title + " \xE2\x80\x94 ", 0) == 0)))
      return w;
    if (!first) first = w;
  }
  return anyOfThePid ? first : std::nullopt;
}

std::optional<ScreenPoint> contentCorner(Display* d, Window w, int width, int height) {
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned int ww = 0, wh = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, w, &root, &x, &y, &ww, &wh, &border, &depth)) return std::nullopt;
  if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
  std::vector<unsigned long> ext = longsProperty(d, w, "_GTK_FRAME_EXTENTS");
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

std::vector<std::string> atomNames(Display* d, const std::vector<unsigned long>& atoms) {
  std::vector<std::string> out;
  for (unsigned long a : atoms) {
    char* n = XGetAtomName(d, static_cast<Atom>(a));
    if (n) {
      out.emplace_back(n);
      XFree(n);
    }
  }
  return out;
}

}  // namespace platform::linux_
