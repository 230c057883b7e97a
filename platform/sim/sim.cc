/*
 * Plays a whole desktop out of one JSON description, answering requests about applications,
 * elements, windows, captures and input events from that data and recording them in a shared log.
 * makeSimPlatform copies the description, readDesktop checks it and fills a Desktop, and the
 * services then share that Desktop as read-only data together with the one Log. An element handle
 * is a SimElement that points at a JSON node inside the copy; a read looks up a value in that node
 * and convert turns it into a typed result, making new handles for nested objects. Outcomes become
 * numbers only at the edges, where the description is read and the log is written. The copy must
 * be in place before it is checked, because handles and application entries keep raw pointers into
 * it.
 */
#include "platform/sim/sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/utf16.h"
#include "platform/vocabulary.h"

namespace sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::Attr;
using platform::AXResult;
using platform::AXValue;
using platform::ElementRef;
using platform::Outcome;

// Log lines are written as JSON even when a text carries invalid UTF-8, so one bad byte never
// costs a line.
std::string logLine(const ordered_json& entry) {
  // An indent of -1 keeps the entry on one line, and the false leaves non-ASCII text as UTF-8
  // instead of escaping it. The replace handler writes U+FFFD where the default one would throw.
  return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The file is opened before the lock is taken and before the old one is given up, so a path that
// cannot be opened leaves the current recording as it was. Entries added earlier are not copied
// into the new file.
bool Log::recordTo(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Swapped under the lock that add holds while writing, so a line is never sent to a descriptor
  // that has just been closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

// Takes no lock, since destruction requires that no other thread still uses the log; the services
// hold it by shared pointer, so it outlives them.
Log::~Log() {
  if (fd_ >= 0) ::close(fd_);
}

void Log::add(nlohmann::ordered_json entry) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) {
    // Written now, whole, in one call where possible: the process ends with _Exit, so nothing may
    // wait for a destructor, and O_APPEND keeps lines from interleaving.
    std::string line = logLine(entry) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      // A write may take only part of the line. If 60 of 100 bytes go out, p moves on by 60 and
      // the loop sends the remaining 40.
      ssize_t n = ::write(fd_, p, left);
      // A failed write gives up the rest of this line in the file only; the entry is still kept in
      // memory below, and the caller is not told.
      if (n < 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Moving the entry has to come after it was turned into text above, because the move empties it.
  entries_.push_back(std::move(entry));
}

// Converts the entries to the plain json type, whose objects sort their keys, so a comparison does
// not depend on the order in which the fields were added.
std::vector<nlohmann::json> Log::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<nlohmann::json>(entries_.begin(), entries_.end());
}

// Hands out a copy made under the lock, with the fields in the order they were written, so the
// caller can walk it while other threads go on adding.
std::vector<nlohmann::ordered_json> Log::orderedEntries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

namespace {

// A desktop file gives the result of a read, a write or an action as a number, and the request log
// writes it so: the numbers its authors know (0 is success).
constexpr std::pair<Outcome, int> kResultNumbers[] = {
    {Outcome::kOk, 0},
    {Outcome::kRefused, -25200},
    {Outcome::kGone, -25202},
    {Outcome::kNoAnswer, -25204},
    {Outcome::kNoSuchAttribute, -25205},
    {Outcome::kNoSuchAction, -25206},
    {Outcome::kNoValue, -25212},
    {Outcome::kNoEffect, -25290},
    {Outcome::kPressNeedsClick, -25291},
};

}  // namespace

int resultNumber(Outcome status) {
  for (const auto& [s, n] : kResultNumbers) {
    if (s == status) return n;
  }
  // Row 1 is kRefused, so an outcome without a row is logged as -25200. Reordering the table would
  // change this fallback.
  return kResultNumbers[1].second;
}

namespace {

// The answer for a handle that leads to no running process; the log shows it as -25202.
constexpr Outcome kNoApplication = platform::Outcome::kGone;

// The request log writes a key as the number its desktop files' authors know it by (the virtual
// key code of the US layout).
constexpr std::pair<platform::Key, int> kKeyNumbers[] = {
    {platform::Key::kA, 0},
    {platform::Key::kB, 11},
    {platform::Key::kC, 8},
    {platform::Key::kD, 2},
    {platform::Key::kE, 14},
    {platform::Key::kF, 3},
    {platform::Key::kG, 5},
    {platform::Key::kH, 4},
    {platform::Key::kI, 34},
    {platform::Key::kJ, 38},
    {platform::Key::kK, 40},
    {platform::Key::kL, 37},
    {platform::Key::kM, 46},
    {platform::Key::kN, 45},
    {platform::Key::kO, 31},
    {platform::Key::kP, 35},
    {platform::Key::kQ, 12},
    {platform::Key::kR, 15},
    {platform::Key::kS, 1},
    {platform::Key::kT, 17},
    {platform::Key::kU, 32},
    {platform::Key::kV, 9},
    {platform::Key::kW, 13},
    {platform::Key::kX, 7},
    {platform::Key::kY, 16},
    {platform::Key::kZ, 6},
    {platform::Key::k0, 29},
    {platform::Key::k1, 18},
    {platform::Key::k2, 19},
    {platform::Key::k3, 20},
    {platform::Key::k4, 21},
    {platform::Key::k5, 23},
    {platform::Key::k6, 22},
    {platform::Key::k7, 26},
    {platform::Key::k8, 28},
    {platform::Key::k9, 25},
    {platform::Key::kEqual, 24},
    {platform::Key::kMinus, 27},
    {platform::Key::kLeftBracket, 33},
    {platform::Key::kRightBracket, 30},
    {platform::Key::kQuote, 39},
    {platform::Key::kSemicolon, 41},
    {platform::Key::kBackslash, 42},
    {platform::Key::kComma, 43},
    {platform::Key::kSlash, 44},
    {platform::Key::kPeriod, 47},
    {platform::Key::kGrave, 50},
    {platform::Key::kReturn, 36},
    {platform::Key::kTab, 48},
    {platform::Key::kSpace, 49},
    {platform::Key::kBackspace, 51},
    {platform::Key::kEscape, 53},
    {platform::Key::kLeft, 123},
    {platform::Key::kRight, 124},
    {platform::Key::kDown, 125},
    {platform::Key::kUp, 126},
    {platform::Key::kHome, 115},
    {platform::Key::kEnd, 119},
    {platform::Key::kPageUp, 116},
    {platform::Key::kPageDown, 121},
    {platform::Key::kForwardDelete, 117},
    {platform::Key::kF1, 122},
    {platform::Key::kF2, 120},
    {platform::Key::kF3, 99},
    {platform::Key::kF4, 118},
    {platform::Key::kF5, 96},
    {platform::Key::kF6, 97},
    {platform::Key::kF7, 98},
    {platform::Key::kF8, 100},
    {platform::Key::kF9, 101},
    {platform::Key::kF10, 109},
    {platform::Key::kF11, 103},
    {platform::Key::kF12, 111},
};

int keyNumber(platform::Key key) {
  for (const auto& [k, n] : kKeyNumbers) {
    if (k == key) return n;
  }
  // Zero cannot mean "no number" here, because it is the number of kA.
  return -1;
}

// The request log numbers mouse events and modifier flags as its readers know them.
int mouseNumber(platform::Mouse type) {
  switch (type) {
    case platform::Mouse::kLeftDown:
      return 1;
    case platform::Mouse::kLeftUp:
      return 2;
    case platform::Mouse::kRightDown:
      return 3;
    case platform::Mouse::kRightUp:
      return 4;
  }
  // The four cases count from 1, which leaves 0 for a value that is none of them.
  return 0;
}

// Translates bit by bit and drops flags that have no row. Shift with Command, for example, gives
// 0x20000 | 0x100000 = 0x120000.
uint64_t flagsNumber(uint64_t flags) {
  constexpr std::pair<uint64_t, uint64_t> kFlagNumbers[] = {{platform::kFlagShift, 0x20000},
                                                            {platform::kFlagControl, 0x40000},
                                                            {platform::kFlagAlt, 0x80000},
                                                            {platform::kFlagCommand, 0x100000}};
  uint64_t out = 0;
  for (const auto& [flag, n] : kFlagNumbers) {
    if (flags & flag) out |= n;
  }
  return out;
}

// A desktop file names an element's attributes as its authors know them, and the request log
// writes them so.
constexpr std::pair<Attr, const char*> kAttributeKeys[] = {
    {Attr::kChildren, "AXChildren"},
    {Attr::kRole, "AXRole"},
    {Attr::kSubrole, "AXSubrole"},
    {Attr::kTitle, "AXTitle"},
    {Attr::kDescription, "AXDescription"},
    {Attr::kPlaceholderValue, "AXPlaceholderValue"},
    {Attr::kHelp, "AXHelp"},
    {Attr::kValue, "AXValue"},
    {Attr::kPosition, "AXPosition"},
    {Attr::kSize, "AXSize"},
    {Attr::kParent, "AXParent"},
    {Attr::kFocused, "AXFocused"},
    {Attr::kEnabled, "AXEnabled"},
    {Attr::kWindows, "AXWindows"},
    {Attr::kMenuBar, "AXMenuBar"},
    {Attr::kSelectedText, "AXSelectedText"},
    {Attr::kMain, "AXMain"},
    {Attr::kKeyShortcut, "AXKeyShortcut"},
};

const char* attributeKey(Attr attr) {
  for (const auto& [a, key] : kAttributeKeys) {
    if (a == attr) return key;
  }
  // This text does not begin with "AX" and matches no derived attribute, so a read under it that
  // reaches the node ends in kNoSuchAttribute.
  return "?";
}

// A number the desktop file gives as a result; any other value, or a number of no known result,
// is the application's refusal.
Outcome resultOf(const json& v) {
  if (v.is_number()) {
    for (const auto& [s, n] : kResultNumbers) {
      // Compared as doubles, so a description may write -25204 or -25204.0 and get kNoAnswer
      // either way.
      if (v.get<double>() == n) return s;
    }
  }
  return Outcome::kRefused;
}

// Only written to the log, for an unresponsive application on which no time-out was set; nothing
// here waits that long.
constexpr double kDefaultTimeoutSeconds = 6.0;
// Larger captures are refused rather than allocated: no real window comes near it.
constexpr int64_t kMaxCapturePixels = int64_t{1} << 27;
// One pixel, repeated over the whole image in screenshot; the last byte is full alpha, so the
// result is opaque.
constexpr uint8_t kCaptureColour[4] = {0x3d, 0x7a, 0xb8, 0xff};

// What a capture of one window does, from "capture".
struct CaptureSetup {
  // Returned by pointPixelScale; readCapture accepts only values above 0.
  double scale = 1.0;
  // When present, a screenshot of the window fails with this text, whatever size was asked for.
  std::optional<std::string> error;
  // How long screenshot really sleeps before it answers, unlike sleepMicros, which returns at
  // once.
  double delayMs = 0;
};

// The description, checked and read once. Shared by every service and every element handle, and
// never changed after it is made, so the capture task may read it from its own thread.
struct Desktop {
  // Must stay in place and unchanged once readDesktop has run, because appNodes and the element
  // handles point into it. A copied Desktop would still point into the first one's document.
  json doc;
  bool accessibility = true;
  bool screenRecording = true;
  // Stays empty when the description has no session or a null one, which screenLocked reports as
  // unknown, not as unlocked.
  std::optional<json> session;
  // An index into apps, checked against its size when it is read, so it can be used without
  // another test.
  std::optional<size_t> frontmost;
  std::vector<platform::RunningApp> apps;
  // Runs parallel to apps and unresponsive: one index gives the same application in all three, so
  // they must grow together.
  std::vector<const json*> appNodes;
  std::vector<bool> unresponsive;
  // Empty when the description gives no array of windows, which differs from an empty array: the
  // first means no answer, the second no windows.
  std::optional<json> windows;
  // Once readShareable succeeds, exactly one of this and shareableError is set; shareableWindows
  // relies on that when it dereferences the list.
  std::optional<std::vector<platform::ShareableWindow>> shareable;
  std::optional<std::string> shareableError;
  // Keyed by window number; a window without an entry gets the defaults of CaptureSetup.
  std::map<uint32_t, CaptureSetup> capture;
  // Positions in the count of created events, starting at 0.
  std::set<int64_t> eventFailures;
};

// Per application element: the messaging time-out set on it, shared by everything reached from it.
struct AppState {
  std::shared_ptr<const Desktop> desk;  // keeps the nodes that handles point into alive
  std::optional<size_t> index;          // into the description's "apps"; absent: no such process
  // Empty until setMessagingTimeout is called on the application element; it affects the log, not
  // the time a call takes.
  std::optional<float> timeout;
};

struct SimElement : platform::Element {
  // Null when the process asked for is not in the description; refusal tests for this before the
  // node is used.
  const json* node = nullptr;  // the ELEMENT, or the APP object for the application element
  std::string name;            // its name in the log
  ElementRef parent;           // the default "AXParent"; null for the application element
  bool isApp = false;
  // Shared with the application element, so a time-out set there also holds for elements that were
  // reached earlier.
  std::shared_ptr<AppState> app;
  // Separate reads of one node make separate handles, so the node's address is what shows that two
  // handles mean the same element.
  std::string identity() const override {
    return std::to_string(reinterpret_cast<uintptr_t>(node)) + (isApp ? " app" : "");
  }
};

// Shortest decimal of a float, as a double: a time-out of 0.1 is logged as 0.1, not as the
// float's exact binary value.
double decimal(float f) {
  char buf[32];
  // One byte of the buffer is held back for the terminating zero, which to_chars does not write
  // and strtod needs. Widening 0.1f directly would give about 0.10000000149 instead of 0.1.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, f);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

// The type is tested first because get<double> throws on a text or an object; a mistyped number
// thus becomes the fallback.
double number(const json& v, double fallback = 0) {
  return v.is_number() ? v.get<double>() : fallback;
}

// Accepts 7 and 7.0 but not 7.5. The finite test is needed because an infinity equals its own
// floor.
bool isWhole(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

// A missing key, a null and a value that is not a text all come back as nothing; a caller that
// must tell them apart has to check beforehand, as readApps does.
std::optional<std::string> optText(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool startsWithAX(std::string_view s) {
  return s.size() >= 2 && s[0] == 'A' && s[1] == 'X';
}

// Where a value sits in the description: an element found there gets `name` (an array's items get
// name + sep + index), and `parent` when it names none of its own.
struct Place {
  // With name "w" and an empty sep, the first item of an array becomes "w0". The children of that
  // element are then placed with the separator ".", giving "w0.0", "w0.1" and so on.
  std::string name;
  std::string sep;
  ElementRef parent;
};

// Makes a new handle on each call but shares the state, so the index and time-out are the same
// through all of an application's handles.
ElementRef appElement(const std::shared_ptr<AppState>& state,
                      const std::shared_ptr<const Desktop>& desk) {
  auto e = std::make_shared<SimElement>();
  e->name = "app";
  e->isApp = true;
  e->app = state;
  // For a process that is not listed the node stays null, and refusal turns later calls on the
  // handle into kNoApplication.
  if (state->index) e->node = desk->appNodes[*state->index];
  return e;
}

// The value kinds written as a one-key object; any other object is an element.
const char* valueKind(const json& v) {
  // The size must be exactly 1: {"url": "x"} is a URL, while an object holding "url" and another
  // key is taken as an element.
  if (!v.is_object() || v.size() != 1) return nullptr;
  for (const char* k : {"url", "point", "size", "other", "error"}) {
    if (v.contains(k)) return k;
  }
  return nullptr;
}

// Turns one JSON value into a result, calling itself for array items. The holder supplies the
// application state that new element handles share, while the place supplies their name and
// parent.
AXResult convert(const json& v, const Place& at, const SimElement& holder) {
  AXResult r;
  // A null in the description is a read that succeeds without a value; inside an array it makes
  // the item disappear.
  if (v.is_null()) return r;
  if (v.is_string()) {
    r.value = AXValue{v.get<std::string>()};
  } else if (v.is_boolean()) {
    // Truth values are handed out as 1.0 and 0.0, so a reader sees the same kind of value for a
    // boolean and a number.
    r.value = AXValue{v.get<bool>() ? 1.0 : 0.0};
  } else if (v.is_number()) {
    r.value = AXValue{v.get<double>()};
  } else if (v.is_array()) {
    platform::AXArray items;
    for (size_t i = 0; i < v.size(); ++i) {
      // The index is the position in the description, so a null item that is left out still uses
      // up its number: in [a, null, b] under "w" the elements are "w0" and "w2". Items of a nested
      // array are joined with ".", whatever separator the outer one used.
      AXResult item = convert(v[i], {at.name + at.sep + std::to_string(i), ".", at.parent}, holder);
      // An item that fails fails the whole read; an item without a value is left out.
      if (item.code != platform::Outcome::kOk) return {item.code, std::nullopt};
      if (item.value) items.push_back(std::move(*item.value));
    }
    r.value = AXValue{std::move(items)};
  } else if (const char* kind = valueKind(v)) {
    const json& x = v.at(kind);
    std::string_view k = kind;
    if (k == "error") {
      // Lets a description make a single read fail: {"error": -25212} gives kNoValue, and an
      // unknown number gives kRefused.
      r.code = resultOf(x);
    } else if (k == "url") {
      // A value that is not a text is kept as its JSON form, since get<std::string> would throw on
      // it.
      r.value = AXValue{platform::Url{x.is_string() ? x.get<std::string>() : x.dump()}};
    } else if (k == "other") {
      r.value = AXValue{platform::OtherValue{x.is_string() ? x.get<std::string>() : x.dump()}};
    } else {
      // A missing or non-numeric coordinate counts as 0, so {"point": [5]} is the point (5, 0).
      double a = x.is_array() && x.size() > 0 ? number(x[0]) : 0;
      double b = x.is_array() && x.size() > 1 ? number(x[1]) : 0;
      if (k == "point") {
        r.value = AXValue{platform::Point{a, b}};
      } else {
        r.value = AXValue{platform::Size{a, b}};
      }
    }
  } else {
    auto e = std::make_shared<SimElement>();
    // Keeps the address of the value itself, so v must be part of the Desktop's document and never
    // a temporary. The shared application state keeps that document alive for as long as the
    // handle exists.
    e->node = &v;
    e->name = at.name;
    e->parent = at.parent;
    e->app = holder.app;
    r.value = AXValue{ElementRef(std::move(e))};
  }
  return r;
}

// The calls on an element share one course: refusal decides whether the node may be looked at, the
// node gives the result, and finish logs the call with its code. A write or an action is logged
// and answered but changes nothing in the description, so a later read gives the same value as
// before.
class SimAccessibility : public platform::Accessibility {
 public:
  SimAccessibility(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}

  bool isProcessTrusted() override {
    log_->add({{"op", "trust"}});
    return desk_->accessibility;
  }

  // An unknown process id still yields a handle instead of null; the failure shows only when the
  // handle is used.
  ElementRef createApplication(int32_t pid) override {
    log_->add({{"op", "app_element"}, {"pid", pid}});
    auto state = std::make_shared<AppState>();
    state->desk = desk_;
    for (size_t i = 0; i < desk_->apps.size(); ++i) {
      if (desk_->apps[i].processIdentifier == pid) {
        state->index = i;
        // If two entries carry the same process id, the first one answers for it.
        break;
      }
    }
    return appElement(state, desk_);
  }

  void setMessagingTimeout(const ElementRef& el, float seconds) override {
    // A null handle, or one made by another implementation, gives null here; it is logged as "?"
    // instead of being dereferenced.
    auto* e = dynamic_cast<SimElement*>(el.get());
    log_->add({{"op", "set_timeout"}, {"el", e ? e->name : "?"}, {"seconds", decimal(seconds)}});
    // Only the application element's time-out is modelled: no element of an application that
    // never answers can be reached to set one of its own.
    if (e && e->isApp) e->app->timeout = seconds;
  }

  AXResult copyAttributeValue(const ElementRef& el, Attr attr) override {
    return readKey(el, attributeKey(attr));
  }

  // An attribute by the name the desktop file gives it.
  AXResult readKey(const ElementRef& el, std::string_view key) {
    auto* e = dynamic_cast<SimElement*>(el.get());
    ordered_json entry = {{"op", "read"}, {"el", e ? e->name : "?"}, {"attr", key}};
    AXResult r;
    // Refusal comes first because read dereferences the node and the application index without
    // testing them.
    if (std::optional<Outcome> refused = refusal(e)) {
      r.code = *refused;
    } else {
      // The handle is passed along with the element it holds, because children found by the read
      // need it as their parent.
      r = read(*e, el, std::string(key));
      // Keeps the rule that a failed read carries no value.
      if (r.code != platform::Outcome::kOk) r.value.reset();
    }
    finish(entry, r.code, e);
    return r;
  }

  AXResult copyActionNames(const ElementRef& el) override {
    auto* e = dynamic_cast<SimElement*>(el.get());
    ordered_json entry = {{"op", "actions"}, {"el", e ? e->name : "?"}};
    AXResult r;
    if (std::optional<Outcome> refused = refusal(e)) {
      r.code = *refused;
    } else {
      auto it = e->node->find("actions");
      if (it == e->node->end()) {
        // An element without "actions" fails the read, whereas an empty array there succeeds with
        // an empty list.
        r.code = platform::Outcome::kNoSuchAttribute;
      } else {
        // The list goes through convert like an attribute, so {"error": n} in its place makes this
        // call fail with that result.
        r = convert(*it, {e->name + ".actions", ".", el}, *e);
        if (r.code != platform::Outcome::kOk) r.value.reset();
      }
    }
    finish(entry, r.code, e);
    return r;
  }

  Outcome performAction(const ElementRef& el, platform::Action which) override {
    // A desktop file names actions as an element's list of actions does.
    const std::string_view action = platform::actionName(which);
    auto* e = dynamic_cast<SimElement*>(el.get());
    ordered_json entry = {{"op", "perform"}, {"el", e ? e->name : "?"}, {"action", action}};
    Outcome code;
    if (std::optional<Outcome> refused = refusal(e)) {
      code = *refused;
    } else {
      // An entry in "perform" outranks the list of actions: a listed action can be made to fail
      // with -25204, and an unlisted one to succeed with 0. The list decides only when there is no
      // entry.
      code = resultFor(
          *e->node, "perform", action,
          hasAction(*e->node, action) ? platform::Outcome::kOk : platform::Outcome::kNoSuchAction);
    }
    finish(entry, code, e);
    return code;
  }

  Outcome setAttributeValue(const ElementRef& el, Attr attr,
                            const platform::AXWrite& value) override {
    return writeKey(el, attributeKey(attr), value);
  }

  Outcome writeKey(const ElementRef& el, std::string_view key, const platform::AXWrite& value) {
    auto* e = dynamic_cast<SimElement*>(el.get());
    ordered_json entry = {{"op", "set"}, {"el", e ? e->name : "?"}, {"attr", key}};
    // The value is logged with its own JSON type, true or a text; the second branch relies on
    // AXWrite holding a string whenever it does not hold a bool.
    if (const bool* b = std::get_if<bool>(&value)) {
      entry["value"] = *b;
    } else {
      entry["value"] = std::get<std::string>(value);
    }
    Outcome code;
    if (std::optional<Outcome> refused = refusal(e)) {
      code = *refused;
    } else {
      // Success is the default even for an attribute the node does not have; a description that
      // wants a failure must name the key in "set".
      code = resultFor(*e->node, "set", key, platform::Outcome::kOk);
    }
    finish(entry, code, e);
    return code;
  }

 private:
  // The answer given at once, before the element is looked at: a foreign handle or a process that
  // is not running is gone, and an unresponsive application never answers.
  std::optional<Outcome> refusal(const SimElement* e) const {
    // The order of the tests matters: the handle must be known to exist before its node and state
    // are read, and the index must be present before the next line uses it.
    if (!e || !e->node || !e->app->index) return kNoApplication;
    if (desk_->unresponsive[*e->app->index]) return platform::Outcome::kNoAnswer;
    return std::nullopt;
  }

  // Completes and sends off the entry. It moves the entry into the log, so the caller must not use
  // it afterwards.
  void finish(ordered_json& entry, Outcome code, const SimElement* e) {
    entry["code"] = resultNumber(code);
    if (e && e->app->index && desk_->unresponsive[*e->app->index]) {
      // The time-out appears only in entries for an unresponsive application: the one set on it,
      // such as 0.1, or else 6.0.
      entry["timeout"] = e->app->timeout ? decimal(*e->app->timeout) : kDefaultTimeoutSeconds;
    }
    log_->add(std::move(entry));
  }

  // Returns false when "actions" is missing or is not an array, and passes over items that are not
  // texts, so an odd description cannot throw here.
  static bool hasAction(const json& node, std::string_view action) {
    auto it = node.find("actions");
    if (it == node.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const json& a) {
      return a.is_string() && a.get<std::string>() == action;
    });
  }

  // A missing table, a table that is not an object and a missing name all give the fallback. A
  // name that is present goes through resultOf, so a value it does not know becomes kRefused, not
  // the fallback.
  static Outcome resultFor(const json& node, const char* table, std::string_view name,
                           Outcome fallback) {
    auto t = node.find(table);
    if (t == node.end() || !t->is_object()) return fallback;
    auto it = t->find(std::string(name));
    if (it == t->end()) return fallback;
    return resultOf(*it);
  }

  AXResult read(const SimElement& e, const ElementRef& self, const std::string& key) {
    const json& node = *e.node;
    // Only keys that begin with "AX" are attributes; "frame", "actions" and the rest describe the
    // element to the simulator.
    if (startsWithAX(key)) {
      // What the description spells out wins over what is derived below: an "AXPosition" in the
      // node is used even when there is a "frame", and an "AXParent" replaces the parent the
      // element was reached through.
      auto it = node.find(key);
      if (it != node.end()) return convert(*it, placeOf(e, self, key), e);
    }
    if (e.isApp) return readApplication(e, key);
    if (key == attributeKey(Attr::kParent)) return {platform::Outcome::kOk, AXValue{e.parent}};
    if (key == attributeKey(Attr::kPosition) || key == attributeKey(Attr::kSize)) {
      auto f = node.find("frame");
      // A frame of [10, 20, 300, 40] gives the position (10, 20) and the size (300, 40). One that
      // does not have four items is ignored, and the read ends in kNoSuchAttribute.
      if (f != node.end() && f->is_array() && f->size() == 4) {
        const json& fr = *f;
        if (key == attributeKey(Attr::kPosition)) {
          return {platform::Outcome::kOk, AXValue{platform::Point{number(fr[0]), number(fr[1])}}};
        }
        return {platform::Outcome::kOk, AXValue{platform::Size{number(fr[2]), number(fr[3])}}};
      }
    }
    return {platform::Outcome::kNoSuchAttribute, std::nullopt};
  }

  // Derives the attributes that the application's node does not state itself; read has already
  // looked there. The index is used untested because refusal has checked it.
  AXResult readApplication(const SimElement& e, const std::string& key) {
    const json& node = *e.node;
    const platform::RunningApp& app = desk_->apps[*e.app->index];
    // A handle to the same application, used as the parent of its windows and menu bar so that a
    // walk upward from them arrives here.
    ElementRef root = appElement(e.app, desk_);
    if (key == attributeKey(Attr::kRole))
      return {platform::Outcome::kOk, AXValue{std::string(platform::kRoleApplication)}};
    if (key == attributeKey(Attr::kTitle)) {
      AXResult r;
      // An application without a name has a title read that succeeds without a value, not one that
      // fails.
      if (app.localizedName) r.value = AXValue{*app.localizedName};
      return r;
    }
    if (key == attributeKey(Attr::kWindows) || key == attributeKey(Attr::kMenuBar)) {
      const char* field = key == attributeKey(Attr::kWindows) ? "windows" : "menubar";
      auto it = node.find(field);
      if (it == node.end()) return {};
      // Windows in an array become "w0", "w1" and so on, because the separator is empty; a menu
      // bar given as a single object is simply "m".
      return convert(*it, {key == attributeKey(Attr::kWindows) ? "w" : "m", "", root}, e);
    }
    // Ends a walk upward: the application is the top, which is told apart from an attribute that
    // does not exist.
    if (key == attributeKey(Attr::kParent)) return {platform::Outcome::kNoValue, std::nullopt};
    return {platform::Outcome::kNoSuchAttribute, std::nullopt};
  }

  Place placeOf(const SimElement& e, const ElementRef& self, const std::string& key) {
    // Children get short names by position: the third child of "w0" is "w0.2". An element found
    // under another attribute carries the key as well, as in "w0.AXTitle", or "w0.AXTitle.1" for
    // an item of an array.
    if (key == attributeKey(Attr::kChildren)) return {e.name, ".", self};
    // Reached some other way, an element's own parent is unknown; the application element keeps a
    // walk upward finite.
    return {e.name + "." + key, ".", appElement(e.app, desk_)};
  }

  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
};

class SimWorkspace : public platform::Workspace {
 public:
  SimWorkspace(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}
  std::vector<platform::RunningApp> runningApplications() override {
    log_->add({{"op", "workspace"}});
    return desk_->apps;
  }
  std::optional<platform::RunningApp> frontmostApplication() override {
    log_->add({{"op", "frontmost"}});
    if (!desk_->frontmost) return std::nullopt;
    // No bounds test is needed, because readDesktop refuses an index that is not below the number
    // of applications.
    return desk_->apps[*desk_->frontmost];
  }

 private:
  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
};

class SimSession : public platform::Session {
 public:
  SimSession(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}
  bool preflightScreenCaptureAccess() override {
    log_->add({{"op", "screen_capture_access"}});
    return desk_->screenRecording;
  }
  // A desktop file's session says its lock as a boolean or a number (non-zero is locked); any
  // other value is no lock.
  std::optional<bool> screenLocked() override {
    log_->add({{"op", "session"}});
    // No session at all is reported as unknown, while a session that lacks the lock key is
    // reported as unlocked.
    if (!desk_->session) return std::nullopt;
    auto it = desk_->session->find("CGSSessionScreenIsLocked");
    if (it == desk_->session->end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
  }

 private:
  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
};

class SimWindowServer : public platform::WindowServer {
 public:
  SimWindowServer(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}
  std::optional<std::vector<platform::WindowEntry>> windowList() override {
    log_->add({{"op", "window_list"}});
    // Passes a missing list on as no answer; an empty array would come back as an empty list.
    if (!desk_->windows) return std::nullopt;
    return decodeWindowList(*desk_->windows);
  }

 private:
  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
};

// Runs on the capture task's thread: reads only the unchanging description and writes only the
// log, which locks. It holds both, so a capture abandoned by its command finishes harmlessly.
class SimCapture : public platform::ScreenCapture {
 public:
  SimCapture(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}

  platform::Expected<std::vector<platform::ShareableWindow>> shareableWindows() override {
    log_->add({{"op", "shareable"}});
    if (desk_->shareableError) return platform::PlatformError{"sim", 1, *desk_->shareableError};
    // With no error text the list is certain to be set, because readShareable fills one or the
    // other.
    return *desk_->shareable;
  }

  float pointPixelScale(const platform::ShareableWindow& window) override {
    return static_cast<float>(setup(window.windowID).scale);
  }

  platform::Expected<platform::Image> screenshot(const platform::ShareableWindow& window,
                                                 int64_t width, int64_t height) override {
    // The reference stays valid through the sleep: it leads either into the Desktop this object
    // holds or to the static default.
    const CaptureSetup& s = setup(window.windowID);
    if (s.delayMs > 0) {
      // The sleep comes before the log entry, so the log shows a slow capture at the point where
      // it finishes, not where it was asked for.
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(s.delayMs));
    }
    std::optional<std::string> error = s.error;
    // Dividing the limit avoids an overflow that width * height could cause, and testing width > 0
    // first avoids dividing by zero. The limit is 134217728 pixels, so at a width of 20000 the
    // greatest height is 6710. A width or height of 0 passes and gives an empty image.
    if (!error && (width < 0 || height < 0 || (width > 0 && height > kMaxCapturePixels / width))) {
      error = "cannot capture an image of " + std::to_string(width) + " x " +
              std::to_string(height) + " pixels";
    }
    log_->add({{"op", "screenshot"},
               {"window", window.windowID},
               {"width", width},
               {"height", height},
               {"code", error ? 1 : 0}});
    if (error) return platform::PlatformError{"sim", 1, *error};
    platform::Image img;
    img.width = width;
    img.height = height;
    // The test above bounds the product, so at most 2^27 * 4 = 536870912 bytes are asked for.
    img.rgba.resize(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      std::copy(std::begin(kCaptureColour), std::end(kCaptureColour), img.rgba.begin() + i);
    }
    return img;
  }

 private:
  const CaptureSetup& setup(uint32_t windowID) const {
    // Static so that a reference to it can be returned for windows the description does not
    // mention.
    static const CaptureSetup kDefault;
    auto it = desk_->capture.find(windowID);
    return it == desk_->capture.end() ? kDefault : it->second;
  }

  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
};

// Creating an event can be made to fail by its number, and posting one only logs it. The events
// themselves are built by the platform's own functions, so what is logged is what a caller would
// really have posted.
class SimEvents : public platform::EventPoster {
 public:
  SimEvents(std::shared_ptr<const Desktop> desk, std::shared_ptr<Log> log)
      : desk_(std::move(desk)), log_(std::move(log)) {}

  std::optional<platform::Event> createMouseEvent(platform::Mouse type,
                                                  platform::Point position) override {
    if (!created()) return std::nullopt;
    return platform::mouseEvent(type, position);
  }

  std::optional<platform::Event> createKeyboardEvent(platform::Key key, bool keyDown) override {
    if (!created()) return std::nullopt;
    return platform::keyboardEvent(key, keyDown);
  }

  // Succeeds for any process id, listed or not; the log entry is the whole effect.
  platform::Outcome postToPid(int32_t pid, const platform::Event& ev) override {
    ordered_json entry = {{"op", "event"}, {"pid", pid}};
    if (ev.kind == platform::Event::Kind::kMouse) {
      entry["type"] = mouseNumber(ev.type);
      entry["x"] = ev.position.x;
      entry["y"] = ev.position.y;
      entry["button"] = platform::isRight(ev.type) ? 1 : 0;
      // The log numbers an event's fields: 1 the click count, 91 and 92 the window.
      ordered_json fields = ordered_json::object();
      // Fields that were not set on the event are left out, so the log tells an unset click count
      // from a count of 0. The object is written even when it is empty.
      if (ev.clickCount) fields["1"] = *ev.clickCount;
      if (ev.window) {
        fields["91"] = *ev.window;
        fields["92"] = *ev.window;
      }
      entry["fields"] = std::move(fields);
    } else {
      entry["key"] = keyNumber(ev.key);
      entry["down"] = ev.keyDown;
      entry["flags"] = flagsNumber(ev.flags);
      // The event holds its text as UTF-16, while the log's JSON needs UTF-8.
      if (ev.text) entry["text"] = platform::utf8FromUtf16(*ev.text);
    }
    log_->add(std::move(entry));
    return platform::Outcome::kOk;
  }

  // Returns at once, so a run does not spend the pauses it asks for; the log still shows their
  // length and place.
  void sleepMicros(uint32_t micros) override { log_->add({{"op", "sleep"}, {"us", micros}}); }

 private:
  // Counts every creation, mouse and keyboard alike; the numbers in "event_failures" fail.
  bool created() {
    // The number is used up whether or not the creation succeeds. With "event_failures": [1] the
    // second creation fails, and the next attempt is number 2 and goes through.
    int64_t n = next_++;
    if (!desk_->eventFailures.count(n)) return true;
    log_->add({{"op", "event_failed"}, {"n", n}});
    return false;
  }

  std::shared_ptr<const Desktop> desk_;
  std::shared_ptr<Log> log_;
  int64_t next_ = 0;
};

// ---- Reading and checking the description ----

using Fault = std::optional<std::string>;

// Unsigned numbers are tested first because is_number_integer is true for them too, and one above
// the int64 range would wrap when read as signed. A float such as 5.0 is not accepted.
bool isInt32(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t{INT32_MAX};
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    return i >= INT32_MIN && i <= INT32_MAX;
  }
  return false;
}

bool isNonNegativeInteger(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// A missing key is no fault and leaves the default that out already holds; the result is empty
// when all is well and otherwise a text naming the key.
Fault readBool(const json& doc, const char* key, bool& out) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (!it->is_boolean()) return std::string(key) + " must be true or false";
  out = it->get<bool>();
  return std::nullopt;
}

Fault readApps(const json& doc, Desktop& d) {
  auto apps = doc.find("apps");
  if (apps == doc.end()) return std::nullopt;
  if (!apps->is_array()) return std::string("apps must be an array");
  for (size_t i = 0; i < apps->size(); ++i) {
    // Must be a reference into the document, since its address is stored in appNodes below.
    const json& a = (*apps)[i];
    const std::string where = "apps[" + std::to_string(i) + "]";
    if (!a.is_object()) return where + " must be an object";
    platform::RunningApp app;
    auto pid = a.find("pid");
    if (pid == a.end() || !isInt32(*pid)) return where + ".pid must be an integer";
    app.processIdentifier = pid->get<int32_t>();
    auto policy = a.find("policy");
    if (policy != a.end()) {
      // The range is checked before the cast, so the enum cannot receive a number outside 0 to 2.
      if (!policy->is_number_integer() || policy->get<int64_t>() < 0 ||
          policy->get<int64_t>() > 2) {
        return where + ".policy must be 0, 1 or 2";
      }
      app.activationPolicy = static_cast<platform::ActivationPolicy>(policy->get<int>());
    }
    for (const char* key : {"name", "bundle_id", "bundle_path"}) {
      auto it = a.find(key);
      // optText below treats a mistyped value like a missing one, so the mistake has to be
      // reported here; null is allowed as a way of saying there is none.
      if (it != a.end() && !it->is_string() && !it->is_null()) {
        return where + "." + key + " must be a text or null";
      }
    }
    app.localizedName = optText(a, "name");
    app.bundleIdentifier = optText(a, "bundle_id");
    app.bundlePath = optText(a, "bundle_path");
    if (auto others = a.find("other_names"); others != a.end()) {
      if (!others->is_array()) return where + ".other_names must be a list of texts";
      for (const json& word : *others) {
        if (!word.is_string()) return where + ".other_names must be a list of texts";
        app.otherNames.push_back(word.get<std::string>());
      }
    }
    bool unresponsive = false;
    auto u = a.find("unresponsive");
    if (u != a.end()) {
      if (!u->is_boolean()) return where + ".unresponsive must be true or false";
      unresponsive = u->get<bool>();
    }
    // The three lists are extended together, and only after the whole entry has passed, which
    // keeps their indexes matched.
    d.apps.push_back(std::move(app));
    d.appNodes.push_back(&a);
    d.unresponsive.push_back(unresponsive);
  }
  return std::nullopt;
}

// Relies on d.windows having been read already, as the list is derived from it when the
// description has no "shareable".
Fault readShareable(const json& doc, Desktop& d) {
  auto sh = doc.find("shareable");
  if (sh == doc.end()) {
    // One per window-list entry that has a whole window number, framed by its bounds.
    std::vector<platform::ShareableWindow> out;
    if (d.windows) {
      for (const json& w : *d.windows) {
        if (!w.is_object()) continue;
        auto num = w.find(kWindowNumber);
        // Negative and oversized numbers are turned away before the cast to 32 bits, which is
        // undefined for a double out of range. A number written as 7.0 is taken; an entry that
        // fails is skipped without a fault.
        if (num == w.end() || !isWhole(*num) || num->get<double>() < 0 ||
            num->get<double>() > UINT32_MAX) {
          continue;
        }
        platform::ShareableWindow sw;
        sw.windowID = static_cast<uint32_t>(num->get<double>());
        auto b = w.find(kWindowBounds);
        if (b != w.end() && b->is_object()) {
          // A missing side comes back as null, which number turns into 0, so incomplete bounds
          // still give a frame.
          sw.frame = {{number(b->value("X", json())), number(b->value("Y", json()))},
                      {number(b->value("Width", json())), number(b->value("Height", json()))}};
        }
        out.push_back(sw);
      }
    }
    d.shareable = std::move(out);
    return std::nullopt;
  }
  const std::string kShape = "shareable must be an array of {windowID, frame} or {\"error\": text}";
  if (sh->is_object()) {
    auto e = sh->find("error");
    // Exactly one key is allowed, so an object that mixes "error" with anything else is refused.
    if (sh->size() != 1 || e == sh->end() || !e->is_string()) return kShape;
    d.shareableError = e->get<std::string>();
    return std::nullopt;
  }
  if (!sh->is_array()) return kShape;
  std::vector<platform::ShareableWindow> out;
  for (size_t i = 0; i < sh->size(); ++i) {
    const json& w = (*sh)[i];
    const std::string where = "shareable[" + std::to_string(i) + "]";
    if (!w.is_object()) return where + " must be an object {windowID, frame}";
    auto id = w.find("windowID");
    // The sign is settled first, because reading a negative number as unsigned would wrap to a
    // huge one.
    if (id == w.end() || !isNonNegativeInteger(*id) || id->get<uint64_t>() > UINT32_MAX) {
      return where + ".windowID must be a window number";
    }
    auto f = w.find("frame");
    if (f == w.end() || !f->is_array() || f->size() != 4 ||
        !std::all_of(f->begin(), f->end(), [](const json& x) { return x.is_number(); })) {
      return where + ".frame must be [x, y, w, h]";
    }
    const json& fr = *f;
    out.push_back(
        {static_cast<uint32_t>(id->get<uint64_t>()),
         {{fr[0].get<double>(), fr[1].get<double>()}, {fr[2].get<double>(), fr[3].get<double>()}}});
  }
  d.shareable = std::move(out);
  return std::nullopt;
}

Fault readCapture(const json& doc, Desktop& d) {
  auto cap = doc.find("capture");
  if (cap == doc.end()) return std::nullopt;
  if (!cap->is_object()) return std::string("capture must be an object of objects");
  for (auto it = cap->begin(); it != cap->end(); ++it) {
    const std::string where = "capture[\"" + it.key() + "\"]";
    const std::string& key = it.key();
    uint32_t id = 0;
    // The whole key must be used up: "12" is window 12, and "12x" stops early and is refused. An
    // empty key, "-1" and "4294967296" give an error from from_chars itself.
    auto r = std::from_chars(key.data(), key.data() + key.size(), id);
    if (r.ec != std::errc() || r.ptr != key.data() + key.size()) {
      return where + ": the key must be a window number";
    }
    const json& c = it.value();
    if (!c.is_object()) return where + " must be an object";
    CaptureSetup s;
    if (auto v = c.find("scale"); v != c.end()) {
      // The negated form also turns away a NaN, for which a plain test for <= 0 would be false.
      if (!v->is_number() || !(v->get<double>() > 0))
        return where + ".scale must be a number above 0";
      s.scale = v->get<double>();
    }
    if (auto v = c.find("error"); v != c.end()) {
      if (!v->is_string()) return where + ".error must be a text";
      s.error = v->get<std::string>();
    }
    if (auto v = c.find("delay_ms"); v != c.end()) {
      if (!v->is_number() || v->get<double>() < 0) {
        return where + ".delay_ms must be a number of at least 0";
      }
      s.delayMs = v->get<double>();
    }
    d.capture[id] = std::move(s);
  }
  return std::nullopt;
}

// Stops at the first fault, leaving d partly filled, so the caller must then drop it. The order
// matters: applications come before "frontmost", which is checked against their number, and
// windows before the shareable list, which may be derived from them.
Fault readDesktop(const json& doc, Desktop& d) {
  if (!doc.is_object()) return std::string("the desktop must be a JSON object");
  if (Fault f = readBool(doc, "accessibility", d.accessibility)) return f;
  if (Fault f = readBool(doc, "screen_recording", d.screenRecording)) return f;
  if (auto s = doc.find("session"); s != doc.end()) {
    if (!s->is_object() && !s->is_null()) return std::string("session must be an object or null");
    if (s->is_object()) d.session = *s;
  }
  if (Fault f = readApps(doc, d)) return f;
  if (auto fm = doc.find("frontmost"); fm != doc.end() && !fm->is_null()) {
    // With no applications any index is refused, and only null or leaving the key out passes.
    if (!isNonNegativeInteger(*fm) || fm->get<uint64_t>() >= d.apps.size()) {
      return std::string("frontmost must be null or an index into apps");
    }
    d.frontmost = fm->get<size_t>();
  }
  // A "windows" of another type leaves the list unset instead of giving a fault, so a description
  // can play a window server that gives no list.
  if (auto w = doc.find("windows"); w != doc.end() && w->is_array()) d.windows = *w;
  if (Fault f = readShareable(doc, d)) return f;
  if (Fault f = readCapture(doc, d)) return f;
  if (auto ef = doc.find("event_failures"); ef != doc.end()) {
    if (!ef->is_array() || !std::all_of(ef->begin(), ef->end(), isNonNegativeInteger)) {
      return std::string("event_failures must be an array of non-negative integers");
    }
    for (const json& n : *ef) d.eventFailures.insert(n.get<int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// Returns the finished platform, or the text of the first fault found in the description.
std::variant<std::shared_ptr<platform::Platform>, std::string> makeSimPlatform(
    const nlohmann::json& desktop, std::shared_ptr<Log> log) {
  auto d = std::make_shared<Desktop>();
  // The elements point into this copy, which lives as long as any handle or service does.
  d->doc = desktop;
  // Reads the copy and not the argument, as the pointers taken here would otherwise lead into the
  // caller's document.
  if (Fault f = readDesktop(d->doc, *d)) return *f;
  std::shared_ptr<const Desktop> desk = d;
  auto p = std::make_shared<platform::Platform>();
  // The services receive the same log, so their entries stand in one common order.
  p->ax = std::make_shared<SimAccessibility>(desk, log);
  p->workspace = std::make_shared<SimWorkspace>(desk, log);
  p->session = std::make_shared<SimSession>(desk, log);
  p->windowServer = std::make_shared<SimWindowServer>(desk, log);
  p->capture = std::make_shared<SimCapture>(desk, log);
  p->events = std::make_shared<SimEvents>(desk, log);
  return p;
}

namespace {

// The value when it is a number that is exactly a whole number within [lo, hi].
std::optional<int64_t> exactInteger(const json& v, int64_t lo, int64_t hi) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // A negative hi must be caught first, because its cast to unsigned would turn it into a huge
    // limit.
    if (hi < 0 || u > static_cast<uint64_t>(hi)) return std::nullopt;
    const auto i = static_cast<int64_t>(u);
    if (i < lo) return std::nullopt;
    return i;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    const auto d = v.get<double>();
    // Compared as doubles first so that nothing out of range is ever converted.
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The upper test uses 2^63 itself, since INT64_MAX has no exact double and would round up to
    // that value. Excluding it keeps the cast below defined.
    if (d < static_cast<double>(lo) || d >= 9223372036854775808.0) return std::nullopt;
    const auto i = static_cast<int64_t>(d);
    // The exact bounds are applied after the cast: 3000000000.0 fits in 64 bits and passes the
    // tests above, but is refused here when hi is INT32_MAX.
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// Booleans are not numbers here: the window server never uses them for sizes.
std::optional<double> numberAt(const json& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_number()) return std::nullopt;
  const auto d = it->get<double>();
  // An infinity or NaN is treated as missing, so the callers' own fallback applies to it.
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<platform::WindowEntry> decodeWindow(const json& info) {
  auto layer = info.find(kWindowLayer);
  auto bounds = info.find(kWindowBounds);
  if (layer == info.end() || bounds == info.end() || !bounds->is_object()) return std::nullopt;
  std::optional<int64_t> layerNumber = exactInteger(*layer, INT64_MIN, INT64_MAX);
  std::optional<double> height = numberAt(*bounds, "Height");
  // Layer and height are the two numbers an entry cannot do without; X, Y and width fall back to
  // 0.
  if (!layerNumber || !height) return std::nullopt;
  platform::WindowEntry w;
  w.layer = *layerNumber;
  w.bounds = {{numberAt(*bounds, "X").value_or(0), numberAt(*bounds, "Y").value_or(0)},
              {numberAt(*bounds, "Width").value_or(0), *height}};
  if (auto owner = info.find(kWindowOwnerPID); owner != info.end()) {
    std::optional<int64_t> pid = exactInteger(*owner, INT32_MIN, INT32_MAX);
    // An owner that is not a whole number in the 32-bit range leaves the field at its default and
    // keeps the window.
    if (pid) w.ownerPid = static_cast<int32_t>(*pid);
  }
  if (auto number = info.find(kWindowNumber); number != info.end()) {
    w.number = exactInteger(*number, INT64_MIN, INT64_MAX);
  }
  // Only a real boolean counts; a 1 in its place leaves the field at its default.
  if (auto onscreen = info.find(kWindowIsOnscreen);
      onscreen != info.end() && onscreen->is_boolean()) {
    w.onscreen = onscreen->get<bool>();
  }
  if (auto name = info.find(kWindowName); name != info.end() && name->is_string()) {
    w.name = name->get<std::string>();
  }
  return w;
}

}  // namespace

std::optional<std::vector<platform::WindowEntry>> decodeWindowList(const json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<platform::WindowEntry> out;
  for (const json& info : list) {
    // One item that is not an object empties the whole result, whereas an object without usable
    // layer or bounds is merely skipped below. Checking all items first means no partial list is
    // ever returned.
    if (!info.is_object()) return std::vector<platform::WindowEntry>{};
  }
  for (const json& info : list) {
    if (std::optional<platform::WindowEntry> w = decodeWindow(info)) out.push_back(std::move(*w));
  }
  return out;
}

std::string elementName(const platform::ElementRef& el) {
  auto* e = dynamic_cast<const SimElement*>(el.get());
  // A null handle or one from another implementation has no name here and gives an empty text.
  return e ? e->name : std::string();
}

AXResult readKey(platform::Accessibility& ax, const ElementRef& el, std::string_view key) {
  auto* sim = dynamic_cast<SimAccessibility*>(&ax);
  // Another implementation cannot look up a key by its text, so the call is refused before
  // anything is logged.
  if (!sim) return {Outcome::kRefused, std::nullopt};
  return sim->readKey(el, key);
}

Outcome writeKey(platform::Accessibility& ax, const ElementRef& el, std::string_view key,
                 const platform::AXWrite& value) {
  auto* sim = dynamic_cast<SimAccessibility*>(&ax);
  // Refused in the same way as in readKey, with nothing logged.
  if (!sim) return Outcome::kRefused;
  return sim->writeKey(el, key, value);
}

}  // namespace sim
