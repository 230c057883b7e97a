#include "platform/linux/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <iterator>
#include <utility>

namespace platform::x11 {
namespace {

// The first error code seen by this thread's innermost trap; Xlib calls the handler on the thread
// whose request met the error, and each thread has its own connection.
thread_local int tlsFirstError = 0;

int recordError(Display*, XErrorEvent* e) {
  if (tlsFirstError == 0) tlsFirstError = e->error_code;
  return 0;
}

constexpr std::array kTypeNames = {
    "_NET_WM_WINDOW_TYPE_NORMAL",        "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
};

// Each atom the backend reads, by name.
constexpr std::pair<const char*, Atom Atoms::*> kAtomNames[] = {
    {"WM_STATE", &Atoms::wmState},
    {"WM_NAME", &Atoms::wmName},
    {"WM_PROTOCOLS", &Atoms::wmProtocols},
    {"_NET_WM_NAME", &Atoms::netWmName},
    {"UTF8_STRING", &Atoms::utf8String},
    {"_NET_WM_PID", &Atoms::netWmPid},
    {"_NET_WM_PING", &Atoms::netWmPing},
    {"_NET_WM_STATE", &Atoms::netWmState},
    {"_NET_WM_STATE_HIDDEN", &Atoms::netWmStateHidden},
    {"_NET_WM_STATE_ABOVE", &Atoms::netWmStateAbove},
    {"_NET_WM_STATE_BELOW", &Atoms::netWmStateBelow},
    {"_NET_WM_DESKTOP", &Atoms::netWmDesktop},
    {"_NET_CURRENT_DESKTOP", &Atoms::netCurrentDesktop},
    {"_NET_CLIENT_LIST", &Atoms::netClientList},
    {"_NET_WM_WINDOW_TYPE", &Atoms::netWmWindowType},
    {"_GTK_FRAME_EXTENTS", &Atoms::gtkFrameExtents},
    {"_KAVIO_TIME_PROBE", &Atoms::timeProbe},
    {"_NET_SUPPORTING_WM_CHECK", &Atoms::netSupportingWmCheck},
    {"_NET_CLIENT_LIST_STACKING", &Atoms::netClientListStacking},
    {"_NET_ACTIVE_WINDOW", &Atoms::netActiveWindow},
    {"_NET_WM_STATE_SKIP_TASKBAR", &Atoms::netWmStateSkipTaskbar},
    {"_GTK_APPLICATION_ID", &Atoms::gtkApplicationId},
    {"AT_SPI_BUS", &Atoms::atSpiBus},
    {"_NET_FRAME_EXTENTS", &Atoms::netFrameExtents},
};

Atoms internAtoms(Display* dpy) {
  std::vector<const char*> names;
  for (const auto& [name, field] : kAtomNames) names.push_back(name);
  names.insert(names.end(), kTypeNames.begin(), kTypeNames.end());
  std::vector<Atom> atoms(names.size());
  // One round trip for all of them.
  XInternAtoms(dpy, const_cast<char**>(names.data()), static_cast<int>(names.size()), False,
               atoms.data());
  Atoms a;
  const size_t fixed = std::size(kAtomNames);
  for (size_t i = 0; i < fixed; ++i) a.*(kAtomNames[i].second) = atoms[i];
  a.windowTypes.assign(atoms.begin() + fixed, atoms.end());
  return a;
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// Raw bytes of a property of any format, with its type and format; nothing when absent.
struct RawProperty {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

// Reads `length` 32-bit units from `offset` (also in 32-bit units, as the protocol counts).
std::optional<RawProperty> rawProperty(Display* dpy, Window w, Atom property, Atom type,
                                       long offset = 0, long length = kMaxPropertyLongs,
                                       unsigned long* left = nullptr) {
  RawProperty p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // A request with a reply reports its own failure in the status (the trap only keeps Xlib from
  // exiting).
  int status = XGetWindowProperty(dpy, w, property, offset, length, False, type, &p.type, &p.format,
                                  &p.items, &after, &data);
  if (left) *left = after;
  p.data.reset(data);
  if (status != Success || p.type == None || !p.data) return std::nullopt;
  if (type != AnyPropertyType && p.type != type) return std::nullopt;
  return p;
}

}  // namespace

Connection::~Connection() {
  if (!dpy) return;
  if (probe) XDestroyWindow(dpy, probe);
  XCloseDisplay(dpy);
}

std::shared_ptr<Connection> connect() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  auto c = std::make_shared<Connection>();
  c->dpy = dpy;
  c->root = DefaultRootWindow(dpy);
  c->atoms = internAtoms(dpy);
  return c;
}

std::shared_ptr<Connection> threadConnection() {
  thread_local std::shared_ptr<Connection> kept;
  if (!kept) kept = connect();
  return kept;
}

ErrorTrap::ErrorTrap(Display* dpy)
    : dpy_(dpy), previous_(XSetErrorHandler(recordError)), savedError_(tlsFirstError) {
  tlsFirstError = 0;
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  XSetErrorHandler(previous_);
  tlsFirstError = savedError_;
}

int ErrorTrap::sync() {
  XSync(dpy_, False);
  return tlsFirstError;
}

void ErrorTrap::clear() {
  XSync(dpy_, False);
  tlsFirstError = 0;
}

std::optional<std::vector<unsigned long>> longsProperty(Display* dpy, Window w, Atom property,
                                                        Atom type, long maxItems) {
  std::optional<RawProperty> p = rawProperty(dpy, w, property, type, 0, maxItems);
  if (!p || p->format != 32) return std::nullopt;
  // Format-32 items arrive as C longs, whatever the width of long.
  const auto* items = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::vector<unsigned long>(items, items + p->items);
}

std::optional<std::vector<unsigned long>> lastLongs(Display* dpy, Window w, Atom property,
                                                    Atom type, size_t maxItems) {
  // An empty read tells the property's length; then only its end is read.
  unsigned long bytes = 0;
  if (!rawProperty(dpy, w, property, type, 0, 0, &bytes)) return std::nullopt;
  const unsigned long items = bytes / 4;
  const long offset = items > maxItems ? static_cast<long>(items - maxItems) : 0;
  std::optional<RawProperty> p =
      rawProperty(dpy, w, property, type, offset, static_cast<long>(maxItems));
  if (!p || p->format != 32) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::vector<unsigned long>(data, data + std::min<unsigned long>(p->items, maxItems));
}

std::optional<std::string> bytesProperty(Display* dpy, Window w, Atom property, Atom type,
                                         long maxLongs) {
  std::optional<RawProperty> p = rawProperty(dpy, w, property, type, 0, maxLongs);
  if (!p || p->format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p->data.get()), p->items);
}

void pauseMicros(uint32_t micros) {
  timespec t{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char ch : latin1) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(std::min<size_t>(
                                                                  bytes.size(), INT32_MAX))))
      .toUTF8String(out);
  return out;
}

namespace {

std::optional<std::string> titleOf(Display* dpy, Window w, Atom netWmName, Atom utf8String,
                                   Atom wmName) {
  if (auto utf8 = bytesProperty(dpy, w, netWmName, utf8String, kTitleLongs)) {
    return validUtf8(*utf8);
  }
  std::optional<RawProperty> p = rawProperty(dpy, w, wmName, AnyPropertyType, 0, kTitleLongs);
  if (!p || p->format != 8) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(p->data.get()), p->items);
  if (p->type == XA_STRING) return latin1ToUtf8(bytes);
  if (p->type == utf8String) return validUtf8(bytes);
  // COMPOUND_TEXT and other encodings: Xlib converts them.
  XTextProperty tp{p->data.get(), p->type, p->format, p->items};
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &count) < Success || !list) {
    return validUtf8(bytes);
  }
  std::string out;
  for (int i = 0; i < count; ++i) out += list[i];
  XFreeStringList(list);
  return validUtf8(out);
}

std::optional<int32_t> pidOf(Display* dpy, Window w, Atom netWmPid) {
  // _NET_WM_PID is whatever the client wrote: any client can claim another's pid.
  std::optional<int32_t> claimed;
  if (auto pid = longsProperty(dpy, w, netWmPid, XA_CARDINAL, 1); pid && !pid->empty()) {
    if ((*pid)[0] > 0 && (*pid)[0] <= INT32_MAX) claimed = static_cast<int32_t>((*pid)[0]);
  }
  int eventBase = 0, errorBase = 0;
  // Without X-Resource the server cannot tell; the claim is all there is.
  if (!XResQueryExtension(dpy, &eventBase, &errorBase)) return claimed;
  XResClientIdSpec clientId{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(dpy, 1, &clientId, &count, &ids) != Success) return std::nullopt;
  std::optional<int32_t> found;
  for (long i = 0; i < count && !found; ++i) {
    pid_t pid = XResGetClientPid(&ids[i]);
    if (pid > 0) found = static_cast<int32_t>(pid);
  }
  XResClientIdsDestroy(count, ids);
  // The process at the other end of the client's connection, as the X server knows it, owns the
  // window, whatever the window claims: an impostor's window stays the impostor's, and a
  // sandboxed application (which writes its pid as its own namespace numbers it) is still
  // found. A client whose process the server does not know (a remote one) is no local
  // process's.
  return found;
}

}  // namespace

std::optional<std::string> windowTitle(const Connection& c, Window w) {
  return titleOf(c.dpy, w, c.atoms.netWmName, c.atoms.utf8String, c.atoms.wmName);
}

std::optional<int32_t> windowPid(const Connection& c, Window w) {
  return pidOf(c.dpy, w, c.atoms.netWmPid);
}

Time serverTime(Connection& c) {
  if (!c.probe) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    attrs.override_redirect = True;
    c.probe = XCreateWindow(c.dpy, c.root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask | CWOverrideRedirect, &attrs);
  }
  // Appending nothing still changes the property and makes the server stamp the event.
  unsigned char none = 0;
  XChangeProperty(c.dpy, c.probe, c.atoms.timeProbe, XA_STRING, 8, PropModeAppend, &none, 0);
  XEvent ev;
  XWindowEvent(c.dpy, c.probe, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

}  // namespace platform::x11
