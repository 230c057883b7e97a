// One connection to the X server, and the few reads every part of the X11 backend shares: atoms,
// properties, error trapping and the server's clock.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The atoms the backend reads, interned once per connection in a single request.
struct Atoms {
  Atom wmState, wmName, wmProtocols, netWmName, utf8String, netWmPid, netWmPing, netWmState,
      netWmStateHidden, netWmStateAbove, netWmStateBelow, netWmDesktop, netCurrentDesktop,
      netClientList, netWmWindowType, gtkFrameExtents, timeProbe, netSupportingWmCheck,
      netClientListStacking, netActiveWindow, netWmStateSkipTaskbar, gtkApplicationId, atSpiBus,
      netFrameExtents;
  // _NET_WM_WINDOW_TYPE_* in the order of WindowType (window_list.h), from kNormal on.
  std::vector<Atom> windowTypes;
};

struct Connection {
  Display* dpy = nullptr;
  Window root = 0;
  Atoms atoms;
  // A small unmapped window of our own: property changes on it give us server timestamps.
  Window probe = 0;
  Connection() = default;
  ~Connection();
  // It owns the display: one owner only.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// A new connection to $DISPLAY, or nothing when no X server answers.
std::shared_ptr<Connection> connect();

// Collects the X errors raised by requests made while it lives instead of letting Xlib's default
// handler end the process. Every request of this backend is made under one. Requests with a reply
// also report failure in their status; the errors of the others are seen by sync(). Errors are
// tied to this thread's traps only: each thread uses its own connection. When the trap goes, it
// waits for its requests to be answered and puts the previous handler back.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for every request so far to be answered; the first error code seen since the trap was
  // set (or since the last clear), or 0.
  int sync();
  void clear();

 private:
  Display* dpy_;
  XErrorHandler previous_;
  int savedError_;
};

// This thread's connection to $DISPLAY, made on first use and kept for the run: opening one costs
// about half a millisecond, and a run reads window facts in several places. Nothing when no X
// server answers.
std::shared_ptr<Connection> threadConnection();

// The reads of one scope on this thread's connection, all of them under one error trap: a window
// that vanishes between two requests reads as absent instead of ending the process. What the
// scopes read is property and tree queries, no events: nothing one scope leaves reaches another.
class ScopedConnection {
 public:
  ScopedConnection() : c_(threadConnection()) {
    if (c_) trap_.emplace(c_->dpy);
  }
  explicit operator bool() const { return c_ != nullptr; }
  const Connection& operator*() const { return *c_; }
  const Connection* operator->() const { return c_.get(); }

 private:
  std::shared_ptr<Connection> c_;
  std::optional<ErrorTrap> trap_;  // after c_, so that it goes first
};

// The reads below are made under an ErrorTrap; a window that is gone reads as absent.

// How much of a property is read at most, in 32-bit units: far beyond any list or text a
// window carries; a title, at most 16 KiB (more than a reply shows of it).
inline constexpr long kMaxPropertyLongs = 1 << 20;
inline constexpr long kTitleLongs = 4096;

// A property's items when it exists with this type (AnyPropertyType accepts any) and format, at
// most `maxItems` of them (from its start).
std::optional<std::vector<unsigned long>> longsProperty(Display* dpy, Window w, Atom property,
                                                        Atom type,
                                                        long maxItems = kMaxPropertyLongs);
// The last `maxItems` items of a list of format 32, read without the rest: a list another
// client wrote can be of any length.
std::optional<std::vector<unsigned long>> lastLongs(Display* dpy, Window w, Atom property,
                                                    Atom type, size_t maxItems);
std::optional<std::string> bytesProperty(Display* dpy, Window w, Atom property, Atom type,
                                         long maxLongs = kMaxPropertyLongs);

// The window's title: _NET_WM_NAME as UTF-8, else WM_NAME converted to UTF-8.
std::optional<std::string> windowTitle(const Connection& c, Window w);

// The process id that owns the window: the process of the client that created it, as the
// X-Resource extension tells (whatever _NET_WM_PID claims); only where the server lacks that
// extension, _NET_WM_PID.
std::optional<int32_t> windowPid(const Connection& c, Window w);

// The X server's current time, read from a property change on our own window.
Time serverTime(Connection& c);

// A pause of at least this many microseconds, whatever signals arrive meanwhile.
void pauseMicros(uint32_t micros);

// Latin-1 bytes as UTF-8 (WM_NAME of type STRING is Latin-1).
std::string latin1ToUtf8(std::string_view latin1);

// Text that another client set and that should be UTF-8: ill-formed sequences become U+FFFD, so
// that nothing raw reaches a reply.
std::string validUtf8(std::string_view bytes);

}  // namespace platform::x11
