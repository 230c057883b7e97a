#include "platform/linux/x11/events.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/linux/x11/window_list.h"

namespace platform::x11 {
namespace {

bool contains(const Rect& r, double x, double y) {
  return x >= r.origin.x && y >= r.origin.y && x < r.origin.x + r.size.width &&
         y < r.origin.y + r.size.height;
}

// The client window that mouse events for `pid` go to.
std::optional<Window> mouseTarget(const Connection& c, int32_t pid, const Event& e) {
  if (const std::optional<int64_t>& number = e.window;
      number && *number > 0 && *number <= UINT32_MAX) {
    auto top = findTopLevel(c, static_cast<Window>(*number));
    // Only that process's own windows: a stale or foreign number gets nothing.
    if (top && top->pid == pid) return top->client;
    if (top) return std::nullopt;
  }
  for (const TopLevel& t : listTopLevels(c)) {
    if (t.pid == pid && t.viewable && contains(t.bounds, e.position.x, e.position.y)) {
      return t.client;
    }
  }
  return std::nullopt;
}

// The window that keyboard events for `pid` go to: the one with input focus when it is that
// process's, else its front-most viewable ordinary window, else any viewable one.
std::optional<Window> keyTarget(const Connection& c, int32_t pid) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.dpy, &focus, &revert);
  if (focus != None && focus != PointerRoot && focus != c.root) {
    if (windowPid(c, focus) == pid) return focus;
  }
  std::optional<Window> anyViewable;
  for (const TopLevel& t : listTopLevels(c)) {
    if (t.pid != pid || !t.viewable) continue;
    if (t.layer == 0) return t.client;
    if (!anyViewable) anyViewable = t.client;
  }
  return anyViewable;
}

// The innermost mapped window below `w` that holds the root point (px, py), with the point in its
// coordinates.
Window deepestAt(const Connection& c, Window w, int px, int py, int& wx, int& wy) {
  for (int depth = 0; depth < 64; ++depth) {
    Window child = None;
    if (!XTranslateCoordinates(c.dpy, c.root, w, px, py, &wx, &wy, &child) || child == None) {
      return w;
    }
    w = child;
  }
  Window ignored = None;
  XTranslateCoordinates(c.dpy, c.root, w, px, py, &wx, &wy, &ignored);
  return w;
}

// Key, button, motion and crossing events begin with the same fields, in the same order.
template <class E>
void fillLeading(E& e, const Connection& c, int type, Window w, Time time, int wx, int wy, int px,
                 int py, unsigned int state) {
  e.type = type;
  e.send_event = True;
  e.display = c.dpy;
  e.window = w;
  e.root = c.root;
  e.subwindow = None;
  e.time = time;
  e.x = wx;
  e.y = wy;
  e.x_root = px;
  e.y_root = py;
  e.state = state;
  e.same_screen = True;
}

XEvent pointerEvent(const Connection& c, int type, Window w, Time time, int wx, int wy, int px,
                    int py, unsigned int state) {
  XEvent ev{};
  fillLeading(ev.xbutton, c, type, w, time, wx, wy, px, py, state);
  if (type == EnterNotify || type == LeaveNotify) {
    ev.xcrossing.mode = NotifyNormal;
    ev.xcrossing.detail = NotifyNonlinear;
    ev.xcrossing.focus = False;
    ev.xcrossing.same_screen = True;
    ev.xcrossing.state = state;
  } else if (type == MotionNotify) {
    ev.xmotion.is_hint = NotifyNormal;
    ev.xmotion.same_screen = True;
  }
  return ev;
}

void send(Display* dpy, XEvent& ev) {
  // An empty event mask delivers to the client that created the window, and to no one else.
  XSendEvent(dpy, ev.xany.window, False, NoEventMask, &ev);
}

// Holds off termination signals while a keycode is borrowed, so that an interrupted run still
// gives it back: a signal that arrives meanwhile is noted, and raised again when this goes. A
// handler rather than a signal mask, because the signal may be delivered to any of the process's
// threads (GLib and the capture pool have their own).
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM};
volatile sig_atomic_t heldSignal = 0;

void noteSignal(int sig) {
  if (heldSignal == 0) heldSignal = sig;
}

class SignalHold {
 public:
  SignalHold() {
    heldSignal = 0;
    struct sigaction note {};
    note.sa_handler = noteSignal;
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
      sigaction(kHeldSignals[i], &note, &saved_[i]);
    }
  }
  ~SignalHold() {
    for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
      sigaction(kHeldSignals[i], &saved_[i], nullptr);
    }
    if (heldSignal != 0) raise(heldSignal);
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  struct sigaction saved_[std::size(kHeldSignals)];
};

// Where the keycodes a run has borrowed are written down on the X server while it holds them: a
// run killed outright (SIGKILL) cannot give them back, and the next one does.
Atom borrowedRecord(Display* dpy) {
  return XInternAtom(dpy, "_KAVIO_BORROWED_KEYCODES", False);
}

// Gives borrowed keycodes back their keysyms (none: they were spare) when it goes. Every change of
// the keymap makes every client of the display (the window manager too) read it again, so
// neighbouring keycodes change in one request.
class Borrowing {
 public:
  Borrowing(Display* dpy, const Round& round) : dpy_(dpy), borrowed_(round.borrow) {
    std::sort(borrowed_.begin(), borrowed_.end());
    std::vector<long> codes;
    for (const auto& [code, sym] : borrowed_) codes.push_back(code);
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), borrowedRecord(dpy_), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(codes.data()),
                    static_cast<int>(codes.size()));
    // Both levels, so that no shift state or case rule turns the keysym into another.
    change([](KeySym sym) { return sym; });
  }
  ~Borrowing() {
    change([](KeySym) { return KeySym{NoSymbol}; });
    XDeleteProperty(dpy_, DefaultRootWindow(dpy_), borrowedRecord(dpy_));
    XSync(dpy_, False);
  }
  Borrowing(const Borrowing&) = delete;
  Borrowing& operator=(const Borrowing&) = delete;

 private:
  template <class Sym>
  void change(Sym symFor) {
    for (size_t start = 0; start < borrowed_.size();) {
      size_t end = start + 1;
      while (end < borrowed_.size() && borrowed_[end].first == borrowed_[end - 1].first + 1) ++end;
      std::vector<KeySym> syms;
      for (size_t i = start; i < end; ++i) {
        syms.push_back(symFor(borrowed_[i].second));
        syms.push_back(symFor(borrowed_[i].second));
      }
      XChangeKeyboardMapping(dpy_, borrowed_[start].first, 2, syms.data(),
                             static_cast<int>(end - start));
      start = end;
    }
  }

  Display* dpy_;
  std::vector<std::pair<KeyCode, KeySym>> borrowed_;  // by keycode
};

enum class Ping { kAnswered, kNotOffered, kTimedOut };

// Sends the window's owner a _NET_WM_PING and waits, at most `capMicros`, for its answer. A client
// answers in the order of its events, so the answer means it has handled every event sent to it
// before, keys included.
Ping pingAndWait(Connection& c, Window w, uint32_t capMicros) {
  auto protocols = longsProperty(c.dpy, w, c.atoms.wmProtocols, XA_ATOM);
  if (!protocols ||
      std::find(protocols->begin(), protocols->end(), c.atoms.netWmPing) == protocols->end()) {
    return Ping::kNotOffered;
  }
  // The answer goes to the root window, to the clients that listen to its substructure (GTK's
  // answer) or to its structure (Qt's).
  XWindowAttributes root;
  if (!XGetWindowAttributes(c.dpy, c.root, &root)) return Ping::kNotOffered;
  XSelectInput(c.dpy, c.root, root.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);
  const Time stamp = serverTime(c);
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = w;
  ping.xclient.message_type = c.atoms.wmProtocols;
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(c.atoms.netWmPing);
  ping.xclient.data.l[1] = static_cast<long>(stamp);
  ping.xclient.data.l[2] = static_cast<long>(w);
  XSendEvent(c.dpy, w, False, NoEventMask, &ping);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(capMicros);
  for (;;) {
    XEvent answer;
    while (XCheckTypedWindowEvent(c.dpy, c.root, ClientMessage, &answer)) {
      const XClientMessageEvent& m = answer.xclient;
      if (m.message_type == c.atoms.wmProtocols &&
          static_cast<Atom>(m.data.l[0]) == c.atoms.netWmPing &&
          static_cast<Time>(m.data.l[1]) == stamp && static_cast<Window>(m.data.l[2]) == w) {
        return Ping::kAnswered;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Ping::kTimedOut;
    pollfd fd{ConnectionNumber(c.dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 20)) + 1);
  }
}

XEvent keyEvent(const Connection& c, int type, Window w, Time time, const Stroke& s) {
  XEvent ev{};
  fillLeading(ev.xkey, c, type, w, time, 1, 1, 1, 1, s.state);
  ev.xkey.keycode = s.keycode;
  return ev;
}

// Sends one round's strokes (press and release each, or only `onlyType` when given) with its
// keycodes borrowed for exactly as long as the target needs them. False when the target did not
// confirm in time that it read them: the keycodes are given back all the same, as the keyboard map
// is the user's.
bool sendRound(Connection& c, Window target, const Round& round, std::optional<int> onlyType) {
  std::optional<SignalHold> hold;
  std::optional<Borrowing> borrowing;
  if (!round.borrow.empty()) {
    hold.emplace();
    borrowing.emplace(c.dpy, round);
  }
  const Time time = serverTime(c);
  for (const Stroke& s : round.strokes) {
    for (int type : {KeyPress, KeyRelease}) {
      if (onlyType && type != *onlyType) continue;
      XEvent ev = keyEvent(c, type, target, time, s);
      send(c.dpy, ev);
    }
  }
  XSync(c.dpy, False);
  if (!borrowing) return true;
  // On the way out ~Borrowing gives the keycodes back, then ~SignalHold lets signals through.
  switch (pingAndWait(c, target, kPingCapMicros)) {
    case Ping::kAnswered:
      return true;
    case Ping::kNotOffered:
      pauseMicros(kSettleMicros +
                  kSettleMicrosPerKeycode * static_cast<uint32_t>(round.borrow.size()));
      return true;
    case Ping::kTimedOut:
      break;
  }
  return false;
}

Atom lockSelection(Display* dpy) {
  return XInternAtom(dpy, "_KAVIO_KEYBOARD_MAP", False);
}

// Under the keymap's hold: the keycodes an earlier run borrowed and never gave back (it was
// killed) are spare again. Only keycodes that still look borrowed are cleared (one keysym on both
// levels, as a run sets them), whatever else the record names: any client can write it.
void giveBackLeftovers(Connection& c) {
  const Atom record = borrowedRecord(c.dpy);
  std::optional<std::vector<unsigned long>> codes =
      longsProperty(c.dpy, c.root, record, XA_CARDINAL, 256);
  if (!codes) return;
  int first = 0, last = 0;
  XDisplayKeycodes(c.dpy, &first, &last);
  for (unsigned long code : *codes) {
    if (code < static_cast<unsigned long>(first) || code > static_cast<unsigned long>(last)) {
      continue;
    }
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(c.dpy, static_cast<KeyCode>(code), 1, &perCode);
    const bool looksBorrowed = syms && perCode >= 2 && syms[0] != NoSymbol && syms[0] == syms[1];
    if (syms) XFree(syms);
    if (!looksBorrowed) continue;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(c.dpy, static_cast<int>(code), 2, none, 1);
  }
  XDeleteProperty(c.dpy, c.root, record);
  XSync(c.dpy, False);
}

}  // namespace

std::unique_ptr<KeymapLock> KeymapLock::take(Connection& c, uint32_t capMicros) {
  ErrorTrap trap(c.dpy);
  const Atom selection = lockSelection(c.dpy);
  // Also makes the window of ours that owns the selection.
  Time time = serverTime(c);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(capMicros);
  for (;;) {
    // Looked at and taken under a grab, so that two runs cannot both see it free.
    XGrabServer(c.dpy);
    const bool free = XGetSelectionOwner(c.dpy, selection) == None;
    if (free) XSetSelectionOwner(c.dpy, selection, c.probe, time);
    XUngrabServer(c.dpy);
    // Sent now: a grab left in the output buffer would stop every other client while we wait.
    XFlush(c.dpy);
    if (free && XGetSelectionOwner(c.dpy, selection) == c.probe) {
      return std::unique_ptr<KeymapLock>(new KeymapLock(c, selection));
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    pauseMicros(20000);
    time = serverTime(c);
  }
}

KeymapLock::~KeymapLock() {
  ErrorTrap trap(c_.dpy);
  if (XGetSelectionOwner(c_.dpy, selection_) == c_.probe) {
    XSetSelectionOwner(c_.dpy, selection_, None, CurrentTime);
  }
  XSync(c_.dpy, False);
}

bool postMouse(Connection& c, int32_t pid, const Event& e) {
  ErrorTrap trap(c.dpy);
  std::optional<Window> client = mouseTarget(c, pid, e);
  if (!client) return false;
  if (!std::isfinite(e.position.x) || !std::isfinite(e.position.y)) return false;
  const int px = static_cast<int>(std::clamp(std::trunc(e.position.x), -32768.0, 32767.0));
  const int py = static_cast<int>(std::clamp(std::trunc(e.position.y), -32768.0, 32767.0));
  int wx = 0, wy = 0;
  Window w = deepestAt(c, *client, px, py, wx, wy);
  const unsigned int button = isRight(e.type) ? Button3 : Button1;
  const unsigned int buttonMask = isRight(e.type) ? Button3Mask : Button1Mask;
  const unsigned int mods = modifierState(e.flags);
  const Time time = serverTime(c);
  auto emit = [&](int type, unsigned int state) {
    XEvent ev = pointerEvent(c, type, w, time, wx, wy, px, py, state);
    if (type == ButtonPress || type == ButtonRelease) ev.xbutton.button = button;
    send(c.dpy, ev);
  };
  if (isDown(e.type)) {
    emit(EnterNotify, mods);
    emit(MotionNotify, mods);
    emit(ButtonPress, mods);
  } else {
    emit(ButtonRelease, mods | buttonMask);
    emit(LeaveNotify, mods);
  }
  XFlush(c.dpy);
  return true;
}

Outcome Typist::post(int32_t pid, const Event& e) {
  ErrorTrap trap(c_.dpy);
  // The key-down types the whole text; its key-up has nothing left to send.
  if (e.text && !e.keyDown) return Outcome::kOk;
  if (stopped_) return Outcome::kNoAnswer;
  std::vector<KeySym> syms;
  unsigned int state = 0;
  if (e.text) {
    for (char32_t ch : decodeUtf16(*e.text, pending_)) {
      if (auto sym = keysymForChar(ch)) syms.push_back(*sym);
    }
  } else {
    std::optional<KeySym> sym = keysymForKey(e.key);
    if (!sym) return Outcome::kNoWindow;
    syms.push_back(*sym);
    state = modifierState(e.flags);
  }
  std::optional<Window> target = keyTarget(c_, pid);
  if (!target) return Outcome::kNoWindow;
  if (!lock_) {
    // Read under the hold: another run's borrowed keycodes are not the keymap's own.
    lock_ = KeymapLock::take(c_, kKeymapWaitMicros);
    if (!lock_) return Outcome::kBusy;
    giveBackLeftovers(c_);
    keymap_ = readKeymap(c_.dpy);
  }
  std::optional<int> onlyType;
  if (!e.text) onlyType = e.keyDown ? KeyPress : KeyRelease;
  for (const Round& round : planStrokes(keymap_, syms, state)) {
    if (!sendRound(c_, *target, round, onlyType)) {
      stopped_ = true;
      return Outcome::kNoAnswer;
    }
  }
  return Outcome::kOk;
}

Keymap readKeymap(Display* dpy) {
  int first = 0, last = 0, perCode = 0;
  XDisplayKeycodes(dpy, &first, &last);
  const int count = last - first + 1;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(first), count, &perCode);
  if (!syms) return {};
  Keymap map = keymapFrom(first, count, perCode, syms);
  XFree(syms);
  return map;
}

bool allowsSentEvents(std::string_view line) {
  // The resource by its name or class, after any binding ("*", "XTerm.vt100.").
  for (std::string_view name : {"allowSendEvents", "AllowSendEvents"}) {
    for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
      if (at > 0 && line[at - 1] != '*' && line[at - 1] != '.') continue;
      size_t i = at + name.size();
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size() || line[i] != ':') continue;
      ++i;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t end = i;
      while (end < line.size() && line[end] != '\n' && line[end] != ' ' && line[end] != '\t') {
        ++end;
      }
      std::string value(line.substr(i, end - i));
      for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return value == "true" || value == "on" || value == "yes";
    }
  }
  return false;
}

bool dropsSentEvents(Connection& c, int32_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink(proc + "/exe", ec).filename().string();
  if (ec || (program != "xterm" && program != "uxterm")) return false;
  // A command line is a few hundred bytes; more than this is not read.
  constexpr size_t kMaxCommandLine = 64 * 1024;
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::string arg;
  size_t read = 0;
  while (read < kMaxCommandLine && std::getline(in, arg, '\0')) {
    read += arg.size() + 1;
    if (allowsSentEvents(arg)) return false;
  }
  const char* resources = XResourceManagerString(c.dpy);
  return !(resources && allowsSentEvents(resources));
}

}  // namespace platform::x11
