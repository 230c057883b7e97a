// Element handles of the AT-SPI service (AtspiElement), naming objects on the accessibility bus,
// and the memos they keep of one generation of their application: what was read of them, read
// ahead of need, or listed as their children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/messages.h"
#include "platform/linux/atspi/roles.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/platform.h"

namespace platform::linux_ {

struct Extents {
  Outcome code = Outcome::kOk;
  Rect rect;
};

// Answers read ahead of need: when a children list is read, the facts a walk asks of every child
// are requested for all children at once (see ReadAhead::readAheadBelow). Each is used in place
// of the request that would have read it, and only a clean answer is kept: anything else is asked
// again the ordinary way, which turns it into the same result code as before.
struct Ahead {
  std::optional<StateSet> states;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> childCount;
  std::optional<std::map<std::string, std::string>> attributes;
  std::optional<Box> extents;       // screen coordinates, as the application answered
  std::optional<std::string> text;  // the whole text
  bool noText = false;              // the text request was refused: there is no text to read
  std::optional<double> number;     // the current value of a slider or spin button
  std::optional<std::vector<std::string>> actionNames;
  std::optional<std::vector<ObjectRef>> children;
  bool detailed = false;        // what the walk will read of it beyond the basics was asked for
  std::optional<bool> showing;  // on screen, from a query over its whole list (see classify)
};

class AtspiElement;

// Requests to send together, each remembered with the element it is for and what it asks.
template <class Kind>
struct Batch {
  std::vector<Message> requests;
  std::vector<std::pair<AtspiElement*, Kind>> wanted;
  void add(AtspiElement* element, Kind kind, Message request) {
    requests.push_back(std::move(request));
    wanted.emplace_back(element, kind);
  }
};

// The listed children of a long list, whose facts are read a chunk at a time as the walk reaches
// them: a walk cut short by its cap never asks about the rest.
struct Backlog {
  std::vector<std::weak_ptr<AtspiElement>> items;
};

// A children list as far as it has been read: the children as the application lists them, and
// those of them that are listed (on screen). A list that cannot be had whole in one request is
// read child by child, and filtered, no further than the caller asks.
struct Listing {
  std::vector<std::shared_ptr<AtspiElement>> raw;
  bool rawDone = false;
  int claimed = -1;     // the child count, once read (at most kMaxChildren)
  int next = 0;         // the next index to ask for
  int nullsInARow = 0;  // children the application claims and then does not hand out
  std::vector<ElementRef> kept;
  size_t filtered = 0;  // raw children looked at by the on-screen filter
  bool keptDone = false;
  // Of a stack whose pages have no place of their own: the page shown, once asked (nothing when
  // it could not be told).
  bool pageAsked = false;
  std::optional<std::string> shownPage;
};

// A window found covered, of a toolkit that clears SHOWING on what is covered: its content is what
// is VISIBLE in the document it shows (not those of its other tabs), within its rectangle.
struct Covered {
  ObjectRef document;
  Box window;
};

// A window whose toolkit places its elements relative to it (see Toolkit::windowRelative), or in
// units of its own.
struct WindowFrame {
  Box rect;  // the window as the toolkit places it (at 0,0 where relative to it)
  // Where the window system tells, the window's origin on the screen (for a toolkit that places
  // relative to its window), and its size there (the toolkit's times the scale).
  std::optional<Box> screen;
  // The toolkit's own scale, where it places in units of its own (Qt's QT_SCALE_FACTOR or dots per
  // inch, GDK_SCALE): its places times this are the X server's pixels.
  double scale = 1;

  // A place the toolkit gives in the window, on the screen.
  Rect onScreen(double x, double y, double width, double height) const {
    if (screen)
      return Rect{{screen->x + (x - rect.x) * scale, screen->y + (y - rect.y) * scale},
                  {width * scale, height * scale}};
    return Rect{{x * scale, y * scale}, {width * scale, height * scale}};
  }
  // The window itself, on the screen.
  Rect shown() const { return onScreen(rect.x, rect.y, rect.width, rect.height); }
  // A point of the screen, in the toolkit's own terms.
  Point own(Point p) const {
    if (screen)
      return Point{rect.x + (p.x - screen->x) / scale, rect.y + (p.y - screen->y) / scale};
    return Point{p.x / scale, p.y / scale};
  }
};

class AtspiElement final : public Element {
 public:
  AtspiElement(ObjectRef o, std::shared_ptr<AppState> s) : obj(std::move(o)), app(std::move(s)) {}
  std::string identity() const override { return obj.bus + ' ' + obj.path; }

  ObjectRef obj;
  std::shared_ptr<AppState> app;
  bool isApp = false;  // the application element itself
  // In the menu bar's own walk (the application's menu bar, not a window's): closed menus are
  // its contents there, while a window's walk lists only what is on screen.
  bool inMenuBar = false;
  std::optional<AtspiRole> parentRole;
  // Set in a covered window (see Covered), for the window and everything below it.
  std::shared_ptr<const Covered> covered;
  // Set in a window whose toolkit places elements relative to it, for everything below it.
  std::shared_ptr<const WindowFrame> frame;
  // Set below a popup of such a toolkit, on the screen: a popover reaches beyond its window, and
  // what lies within it is seen there.
  std::shared_ptr<const Box> popup;
  // Set below a control named by the caption it holds, down through the boxes that lay it out:
  // that name (see Children::captionWithin).
  std::shared_ptr<const std::string> caption;

  // Memos of one generation of the application: cleared by every action or write.
  uint64_t generation = 0;
  std::optional<AtspiRole> role;
  std::optional<AXRoleName> axRole;
  Listing* listing = nullptr;  // shared by every handle of the same object (see Listings)
  std::optional<std::vector<ElementRef>> windows;
  ElementRef firstMade;  // of the windows, the first the application lists
  std::optional<Extents> extents;
  std::optional<std::vector<MappedAction>> actions;
  // Its press is Qt's toggle, which flips a checkable button without running what it is for.
  bool pressNeedsClick = false;
  Ahead ahead;
  // Set while this element's facts wait in its list's backlog, at this position.
  std::shared_ptr<Backlog> backlog;
  size_t backlogIndex = 0;
};

inline AtspiElement* cast(const ElementRef& el) {
  return dynamic_cast<AtspiElement*>(el.get());
}

inline AXResult fail(Outcome code) {
  return {code, std::nullopt};
}
inline AXResult ok(AXValue v) {
  return {Outcome::kOk, std::move(v)};
}
inline AXResult okText(std::string s) {
  return ok(AXValue{std::move(s)});
}
inline AXResult okNumber(double d) {
  return ok(AXValue{d});
}

// No children list is read beyond this many elements: more than any walk examines (4000 Nodes at
// six elements each), whatever count the application claims.
inline constexpr int kMaxChildren = 24000;

// Top-level objects of an application looked at for its windows, at most.
inline constexpr int kMaxWindows = 1000;

// An application that claims children and then hands out this many null ones in a row has no
// more: its count is not believed.
inline constexpr int kNullsInARow = 8;

// Action names read per element at most, whatever count the application claims.
inline constexpr dbus_int32_t kMaxActions = 32;

// Action names read ahead with the count; see ReadAhead::readDetails.
inline constexpr dbus_int32_t kActionsAhead = 2;

// Lists up to this long are read ahead level by level below; see ReadAhead::readAheadBelow.
inline constexpr size_t kAskEverythingUpTo = 64;
// Elements read ahead below a list, beyond the list itself.
inline constexpr size_t kLookAhead = 256;

// Drops the element's memos when its application has changed since they were read.
void refresh(AtspiElement& e);

// After an action or a write nothing read before can be trusted: the application changed.
void changed(AtspiElement& e);

// A handle of `o`, found from `from`: of the same application and generation, and in the same
// covered window and window frame.
std::shared_ptr<AtspiElement> wrap(ObjectRef o, const AtspiElement& from, bool inMenuBar,
                                   std::optional<AtspiRole> parentRole);

// Children lists by object and generation: every handle of one object shares its list, so an
// application whose children include their own parent costs one listing, not one per visit.
class Listings {
 public:
  // The children list of `e`'s object, made on first use.
  Listing& of(AtspiElement& e);

 private:
  std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
};

}  // namespace platform::linux_
