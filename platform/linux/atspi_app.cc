// The application element: its windows and its menu bar.
#include "platform/linux/atspi_service.h"

#include <climits>

#include "platform/linux/x11/clients.h"
#include "platform/vocabulary.h"

namespace platform::linux_ {

AXResult AtspiAccessibility::appAttribute(AtspiElement& e, std::string_view attr) {
  if (attr == kAttrRole) return okText(kRoleApplication);
  if (attr == kAttrTitle) {
    if (AXError c = AtspiBus::before(*e.app)) return fail(c);
    return stringProperty(e, kAccessibleIface, "Name");
  }
  if (attr == kAttrWindows || attr == kAttrChildren) {
    std::vector<ElementRef> wins;
    if (AXError c = windowsOf(e, &wins)) return fail(c);
    return ok(AXValue{elementArray(wins)});
  }
  if (attr == kAttrMenuBar) return menuBarOf(e);
  if (attr == kAttrParent) return fail(kAXNoValue);
  return fail(kAXAttributeUnsupported);
}

AXError AtspiAccessibility::windowsOf(AtspiElement& app, std::vector<ElementRef>* out) {
  if (app.windows) {
    *out = *app.windows;
    return kAXSuccess;
  }
  if (AXError c = AtspiBus::before(*app.app)) return c;
  int n = 0;
  if (AXError c = childCount(app, app.obj, &n)) return c;
  std::vector<ObjectRef> raw;
  if (AXError c = childrenByIndex(app, app.obj, std::min(n, kMaxWindows), &raw)) return c;
  std::vector<ElementRef> wins;
  for (auto& k : raw) {
    AtspiRole role;
    if (AXError c = roleOf(app, k, &role)) return c;
    if (!shown(app, k, true)) continue;
    // A top level whatever its role, where it has a window's place on screen: Qt gives a plain
    // widget shown as a window the filler role.
    if (!isWindowRole(role) && !framed(app, k)) continue;
    auto el = wrap(std::move(k), app, false, ATSPI_ROLE_APPLICATION);
    cast(el)->role = role;
    if (app.app->toolkit.coverClearsShowing) cast(el)->covered = coveredWindow(*cast(el));
    if (app.app->toolkit.windowRelative) cast(el)->frame = frameOf(*cast(el));
    wins.push_back(std::move(el));
  }
  if (app.app->hung) return kAXCannotComplete;
  app.windows = wins;
  *out = std::move(wins);
  return kAXSuccess;
}

bool AtspiAccessibility::framed(AtspiElement& app, const ObjectRef& o) {
  if (!offers(app, o, "Component")) return false;
  std::optional<Box> rect = rectOf(app, o);
  return rect && rect->width > 0 && rect->height > 0 && rect->x != INT_MIN && rect->y != INT_MIN;
}

std::shared_ptr<const WindowFrame> AtspiAccessibility::frameOf(AtspiElement& w) {
  std::optional<Box> rect = rectOf(w, w.obj);
  if (!rect || rect->width <= 0 || rect->height <= 0) return nullptr;
  auto frame = std::make_shared<WindowFrame>();
  frame->rect = *rect;
  const std::string title = nameOf(w, w.obj);
  if (x11::ScopedConnection d; d) {
    // Only the window of that title: another window's place would move every element wrongly.
    if (std::optional<Window> x = x11::clientWindowOf(*d, w.app->pid, title, false)) {
      if (std::optional<x11::ScreenPoint> corner =
              x11::contentCorner(*d, *x, rect->width, rect->height))
        frame->screen = Box{corner->x, corner->y, rect->width, rect->height};
    }
  }
  return frame;
}

AXResult AtspiAccessibility::menuBarOf(AtspiElement& app) {
  std::vector<ElementRef> wins;
  if (AXError c = windowsOf(app, &wins)) return fail(c);
  if (wins.empty()) return fail(kAXNoValue);
  AtspiElement& win = *cast(wins[0]);
  std::optional<ObjectRef> bar = findMenuBar(win);
  if (app.app->hung) return fail(kAXCannotComplete);
  if (!bar) return fail(kAXNoValue);
  auto el = wrap(std::move(*bar), win, true, std::nullopt);
  cast(el)->role = ATSPI_ROLE_MENU_BAR;
  return ok(AXValue{el});
}

std::optional<ObjectRef> AtspiAccessibility::findMenuBar(AtspiElement& win) {
  constexpr int kExamineAtMost = 400;
  std::vector<ObjectRef> level{win.obj};
  int examined = 0;
  for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
    std::vector<ObjectRef> next;
    for (const ObjectRef& o : level) {
      int n = 0;
      if (childCount(win, o, &n)) return std::nullopt;
      // A list longer than what is left to examine is a table or a list of items, never the
      // way to a menu bar.
      if (n > kExamineAtMost - examined) continue;
      std::vector<ObjectRef> kids;
      if (childrenByIndex(win, o, n, &kids)) return std::nullopt;
      for (auto& k : kids) {
        if (++examined > kExamineAtMost) return std::nullopt;
        AtspiRole role;
        if (roleOf(win, k, &role)) return std::nullopt;
        if (role == ATSPI_ROLE_MENU_BAR) return k;
        next.push_back(std::move(k));
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

}  // namespace platform::linux_
