// The application element: its windows, each found covered or placed relative to itself where
// its toolkit does so, and its menu bar.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/atspi/children.h"
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/places.h"
#include "platform/linux/atspi/requests.h"
#include "platform/platform.h"

namespace platform::linux_ {

class Application {
 public:
  Application(Requests& requests, Children& children, WindowPlaces& places)
      : requests_(requests), children_(children), places_(places) {}

  AXResult appAttribute(AtspiElement& e, Attr attr);

 private:
  Outcome windowsOf(AtspiElement& app, std::vector<ElementRef>* out);

  // Whether a top-level object has a place on screen of its own, as a window has.
  bool framed(AtspiElement& app, const ObjectRef& o);

  // The windows in the order the desktop stacks them, front-most first, where it tells.
  void frontFirst(AtspiElement& app, std::vector<ElementRef>* wins);

  // Whether a top-level object claims to be on screen where the window system has no window of
  // the application.
  // `sizes` keeps the window system's answer for the next one.
  bool phantom(AtspiElement& app, const ObjectRef& o,
               std::optional<std::optional<std::vector<Size>>>* sizes);

  // The frame of window `w` where its toolkit draws it at a scale of its own; nothing at scale 1.
  std::shared_ptr<const WindowFrame> scaledFrame(AtspiElement& w);

  // Where window `w` is, for a toolkit that places elements relative to their window.
  std::shared_ptr<const WindowFrame> frameOf(AtspiElement& w);
  AXResult menuBarOf(AtspiElement& app);

  // The first menu bar inside the window, by a short breadth-first search: menu bars sit near the
  // top. A search by query would make the application match every cell of a table it reaches.
  std::optional<ObjectRef> findMenuBar(AtspiElement& win);

  Requests& requests_;
  Children& children_;
  WindowPlaces& places_;
};

}  // namespace platform::linux_
