// The services of the operating system that the agent relies on.
//
// This header must contain only operating-system independent declarations. Nothing outside
// platform/ includes AT-SPI, X11, GLib or any other system header; the logic folders (front/, ax/,
// search/, windows/, input/) speak to the desktop only through the interfaces below.
// platform/sim/ and platform/linux/ each implement them, and the build chooses which.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keys.h"
#include "platform/vocabulary.h"

namespace platform {

// What became of one request to a platform service: an accessibility read, write or action, or an
// event handed to an application. Every caller treats anything but kOk as failure, and a reply says
// in words what it means.
enum class Outcome : uint8_t {
  kOk,               // done; for an event, handed over (not that the application acted on it)
  kRefused,          // the application refused
  kGone,             // the element or its application is gone
  kNoAnswer,         // no answer in time
  kNoSuchAttribute,  // the element has no such attribute
  kNoSuchAction,     // the element offers no such action
  kNoValue,          // the attribute holds nothing
  // The application said it did it, and reading back shows nothing changed (a selection that did
  // not take, a toggle that flipped its look without running its command).
  kNoEffect,
  // Nothing was done: the element's only accessible press changes how it looks, not what it does
  // (Qt's toggle of a checkable button, which skips the command behind it). A click at its place
  // presses it.
  kPressNeedsClick,
  // Events: nothing sent, the process has no window that takes such events.
  kNoWindow,
  // Events: nothing sent, another run is setting up the keyboard for its own text.
  kBusy,
  // Events: nothing sent, nothing there takes it (no focused text field for typed text, nothing at
  // the point that can be pressed).
  kNoTarget,
  // Events: handed over, to a program whose settings say it drops what other programs send (XTerm
  // without allowSendEvents): it most likely did not arrive.
  kDropped,
  // Capture: the session offers no such service at all; no permission would help.
  kUnavailable,
  // Capture: the service failed (PlatformError says how).
  kFailed,
};

inline bool failed(Outcome status) {
  return status != Outcome::kOk;
}

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
// A rectangle in screen points of the global display space: origin at the top-left of the main
// display, y growing downward. Never normalised here; a negative size is passed on as reported.
struct Rect {
  Point origin;
  Size size;
};

// An opaque, shared handle to one element of another application's interface (an application root,
// a window, a button, ...). Each backend subclasses it. Copying the shared_ptr shares the element;
// a handle is meaningful only within the run that obtained it.
class Element {
 public:
  virtual ~Element() = default;
  // What names the object itself: equal for two handles of one object, so that a walk can tell an
  // element it meets again below itself (an application may list an element among its own
  // descendants). Empty when the service cannot tell.
  virtual std::string identity() const { return {}; }
};
using ElementRef = std::shared_ptr<Element>;

struct Url {
  std::string text;  // the URL's full text
};
// A value of a kind the agent does not convert (a range, styled text, ...).
struct OtherValue {
  std::string kind;
};

struct AXValue;
using AXArray = std::vector<AXValue>;

// One attribute value as the service delivers it. Booleans arrive as numbers (1 and 0).
struct AXValue {
  std::variant<std::string, double, Url, ElementRef, Point, Size, OtherValue, AXArray> v;
};

// The answer to an attribute read or an action-name copy: a code, and on success possibly a value.
struct AXResult {
  Outcome code = Outcome::kOk;
  std::optional<AXValue> value;  // absent: the read succeeded with no value, or failed
};

// What may be written to an attribute: the platform's boolean true, or a text.
using AXWrite = std::variant<bool, std::string>;

// The accessibility service. Every request is made from the main thread and blocks until the
// application answers or the request times out; a timed-out request yields Outcome::kNoAnswer.
// None of these moves the pointer; an action or a focus write may change the application's own
// focus (and on some toolkits raise its window), as the same request from a screen reader would.
// However quickly an application answers each request, a run asks it nothing after this long:
// the bound on every command, as on a capture.
inline constexpr int kRunDeadlineSeconds = 20;

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // True when this process may use the service. Never prompts the user.
  virtual bool isProcessTrusted() = 0;
  // The root element of the application with this process id. Always a handle, never tested.
  virtual ElementRef createApplication(int32_t pid) = 0;
  // Later requests to elements of this application give up after `seconds` with kNoAnswer.
  virtual void setMessagingTimeout(const ElementRef& app, float seconds) = 0;
  // Reads one attribute. The caller owns the value it receives.
  virtual AXResult copyAttributeValue(const ElementRef& el, Attr attr) = 0;
  // Reads at most `maxValues` items of an array attribute, from `index` on. A service that lists
  // on demand reads no further than that; the default reads the whole array and keeps the part.
  virtual AXResult copyAttributeValues(const ElementRef& el, Attr attr, int64_t index,
                                       int64_t maxValues) {
    AXResult r = copyAttributeValue(el, attr);
    if (r.code != Outcome::kOk || !r.value) return r;
    if (AXArray* items = std::get_if<AXArray>(&r.value->v)) {
      const int64_t n = static_cast<int64_t>(items->size());
      const int64_t from = std::clamp<int64_t>(index, 0, n);
      const int64_t to = maxValues < 0 ? from : from + std::min(maxValues, n - from);
      items->erase(items->begin() + to, items->end());
      items->erase(items->begin(), items->begin() + from);
    }
    return r;
  }
  // Copies the element's action names, normally as an array of strings.
  virtual AXResult copyActionNames(const ElementRef& el) = 0;
  // Performs one action; kOk when done.
  virtual Outcome performAction(const ElementRef& el, Action action) = 0;
  // Writes one attribute (boolean true for Attr::kFocused, a text for Attr::kValue, or a text for
  // Attr::kSelectedText, which replaces the selection or goes in at the caret, as typing does);
  // kOk when done.
  virtual Outcome setAttributeValue(const ElementRef& el, Attr attr, const AXWrite& value) = 0;
  // True once the run's own time limit (kRunDeadlineSeconds) cut requests short: what the command
  // read is incomplete and it must not reply as if it were whole.
  virtual bool pastDeadline() const { return false; }
  // Input went to the element's application by another way (events): what was read of it may
  // have changed, and is read afresh from now on.
  virtual void forget(const ElementRef& el) { (void)el; }
  // Why the application with this process id shows nothing to the service, where what it is
  // built with tells (a toolkit that needs a switch to be readable): one sentence naming what
  // makes it readable. Empty when nothing is known. Reads nothing of the application's own
  // answers.
  virtual std::string unreadableHint(int32_t pid) {
    (void)pid;
    return {};
  }
  // The label a search of this run looks for. Some tables make an object for a cell whenever one
  // is asked for and never let it go (a spreadsheet), so their cells are not listed by a walk; a
  // search reaches the one cell its label names by reference ("C3").
  virtual void seek(std::string_view label) { (void)label; }
};

// Activation policies of a running application.
enum class ActivationPolicy : int { kRegular = 0, kAccessory = 1, kProhibited = 2 };

// One running application as the workspace reports it. Absent texts are values the platform has
// not got.
struct RunningApp {
  std::optional<std::string> localizedName;     // display name
  std::optional<std::string> bundleIdentifier;  // e.g. org.gtk.WidgetFactory
  std::optional<std::string> bundlePath;        // file-system path of the application's bundle
  ActivationPolicy activationPolicy = ActivationPolicy::kRegular;
  int32_t processIdentifier = 0;
  // Other words users know it by (a generic name such as "Terminal Emulator", keywords), matched
  // only where no name does.
  std::vector<std::string> otherNames;
};

// The workspace: running applications and which one has focus. Reads only.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Every running application, in the workspace's order.
  virtual std::vector<RunningApp> runningApplications() = 0;
  // The application that currently has focus, if any.
  virtual std::optional<RunningApp> frontmostApplication() = 0;
};

// The desktop the agent runs on, in words for a person setting it up.
struct DesktopFacts {
  std::string display;  // the display server and its address: "X11 (DISPLAY=:0)"
  std::string desktop;  // the desktop or window manager: "sway", "GNOME"
  std::string capture;  // how one window's pixels are had here, or why they are not
  std::string input;    // how background input reaches applications here
  std::string remedy;   // what the user can do to let the agent see and do more here, if anything
};

// The login session and the screen-capture permission. Reads only; never prompts.
class Session {
 public:
  virtual ~Session() = default;
  // True when this process may capture the screen.
  virtual bool preflightScreenCaptureAccess() = 0;
  // Whether the screen is locked; nothing when the session cannot tell.
  virtual std::optional<bool> screenLocked() = 0;
  // The desktop in words; nothing where the platform does not describe it.
  virtual std::optional<DesktopFacts> desktopFacts() { return std::nullopt; }
};

// One window as a window server describes it.
struct WindowEntry {
  std::optional<int32_t> ownerPid;  // none when the window server does not know it
  int64_t layer = 0;                // 0 for ordinary windows
  Rect bounds;                      // points, as listed (the size may be negative)
  std::optional<bool> onscreen;
  std::optional<std::string> name;  // the title, raw
  std::optional<int64_t> number;    // the window server's number for the window
};

// The window server's list of windows.
class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Every window of the user's desktop (on screen and off screen) without desktop elements, in
  // stacking order, front-most first. Nothing when the window server cannot be asked.
  virtual std::optional<std::vector<WindowEntry>> windowList() = 0;
};

// A failure delivered by a platform service or raised by the agent's capture task, in the words
// of the service that failed.
struct PlatformError {
  std::string domain;
  int64_t code = 0;
  std::string description;            // may be empty: the caller then words a generic description
  Outcome status = Outcome::kFailed;  // kUnavailable where no permission would help
};

// One window the capture service is able to capture.
struct ShareableWindow {
  uint32_t windowID = 0;  // same numbering as WindowEntry::number
  Rect frame;             // points
};

// Captured pixels, 8-bit RGBA, row after row, top row first.
struct Image {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

template <class T>
using Expected = std::variant<T, PlatformError>;

// The screen-capture service. Called from a worker thread, never from the main thread; each call
// blocks until the service completes. Capturing never moves the pointer or changes focus.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The windows that can be captured, off-screen and desktop windows not excluded.
  virtual Expected<std::vector<ShareableWindow>> shareableWindows() = 0;
  // Pixels per point for this window alone.
  virtual float pointPixelScale(const ShareableWindow& window) = 0;
  // The pixels of this window alone, scaled to width × height pixels, without cursor or shadow.
  virtual Expected<Image> screenshot(const ShareableWindow& window, int64_t width,
                                     int64_t height) = 0;
};

// The words of a synthetic event, shared by the commands that post events and every poster.
// What a mouse event does: a button pressed or released.
enum class Mouse : uint8_t { kLeftDown, kLeftUp, kRightDown, kRightUp };

inline bool isRight(Mouse type) {
  return type == Mouse::kRightDown || type == Mouse::kRightUp;
}
inline bool isDown(Mouse type) {
  return type == Mouse::kLeftDown || type == Mouse::kRightDown;
}

// Modifier flags of a keyboard event. Command is the word callers use for the main shortcut
// modifier; each poster says what it holds down for it.
inline constexpr uint64_t kFlagShift = 1;
inline constexpr uint64_t kFlagControl = 2;
inline constexpr uint64_t kFlagAlt = 4;
inline constexpr uint64_t kFlagCommand = 8;

// One synthetic event, built by EventPoster::create*, filled in by the caller, then posted.
struct Event {
  enum class Kind { kMouse, kKey } kind = Kind::kMouse;
  // Mouse: what it does; position in global screen points; the click count, where set; and the
  // window (the window list's number) the event is meant for, where set.
  Mouse type = Mouse::kLeftDown;
  Point position;
  std::optional<int64_t> clickCount;
  std::optional<int64_t> window;
  // Keyboard: the key, down or up, modifier flags (kFlagShift ...), and an optional text of at
  // most 16 UTF-16 code units that the event types whatever its key.
  Key key = Key::kA;
  bool keyDown = false;
  uint64_t flags = 0;
  std::optional<std::u16string> text;
};

// A mouse event and a keyboard event as posters create them, the rest of their fields unset.
inline Event mouseEvent(Mouse type, Point position) {
  Event e;
  e.kind = Event::Kind::kMouse;
  e.type = type;
  e.position = position;
  return e;
}
inline Event keyboardEvent(Key key, bool keyDown) {
  Event e;
  e.kind = Event::Kind::kKey;
  e.key = key;
  e.keyDown = keyDown;
  return e;
}

// Event posting to one process. Posting never moves the real pointer and never changes which
// application is active.
class EventPoster {
 public:
  virtual ~EventPoster() = default;
  // A mouse event of this type at this global point, or nothing.
  virtual std::optional<Event> createMouseEvent(Mouse type, Point position) = 0;
  // A keyboard event for this key, or nothing.
  virtual std::optional<Event> createKeyboardEvent(Key key, bool keyDown) = 0;
  // Delivers the event to that process only. kOk says only that it was handed over, not that the
  // application acted on it; kNoAnswer that it was sent, or not, without the application
  // confirming in time that it read what it needed first: nothing more is sent in this run.
  virtual Outcome postToPid(int32_t pid, const Event& event) = 0;
  // A pause of at least this many microseconds.
  virtual void sleepMicros(uint32_t micros) = 0;
};

// All services of one desktop. Shared, so that a capture task that outlives its command (after a
// time-out) still holds what it uses.
struct Platform {
  std::shared_ptr<Accessibility> ax;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Session> session;
  std::shared_ptr<WindowServer> windowServer;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<EventPoster> events;
};

// The platform of the machine the agent runs on. Defined once per platform; the build chooses.
std::shared_ptr<Platform> makeNativePlatform();

// For a process that runs one command after another, each on a platform of its own: what is
// costly to set up and can be re-checked cheaply (bus connections, the desktop's entries) is
// kept for the next platform made, and handed to it only after the check. Off by default.
void keepAcrossCommands(bool on);

// Called when a service is lost in the middle of a request beyond any recovery (the display's
// connection closed under a library that cannot go on without it). It must end the run itself,
// with the command's one reply, and never return. Set by the front end of the native agent.
using ServiceLostHandler = void (*)(const char* service);
void setServiceLostHandler(ServiceLostHandler handler);

}  // namespace platform
