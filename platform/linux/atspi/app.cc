// The application element: its windows and its menu bar.
#include "platform/linux/atspi/app.h"

#include <algorithm>
#include <climits>

#include "platform/vocabulary.h"

namespace platform::linux_ {
namespace {

AXArray elementArray(const std::vector<ElementRef>& els) {
  AXArray out;
  out.reserve(els.size());
  for (const ElementRef& el : els) out.push_back(AXValue{el});
  return out;
}

}  // namespace

AXResult Application::appAttribute(AtspiElement& e, Attr attr) {
  if (attr == Attr::kRole) return okText(kRoleApplication);
  if (attr == Attr::kTitle) {
    if (Outcome c = AtspiBus::before(*e.app); failed(c)) return fail(c);
    return requests_.stringProperty(e, kAccessibleIface, "Name");
  }
  if (attr == Attr::kWindows || attr == Attr::kChildren) {
    std::vector<ElementRef> wins;
    if (Outcome c = windowsOf(e, &wins); failed(c)) return fail(c);
    return ok(AXValue{elementArray(wins)});
  }
  if (attr == Attr::kMenuBar) return menuBarOf(e);
  if (attr == Attr::kParent) return fail(Outcome::kNoValue);
  return fail(Outcome::kNoSuchAttribute);
}

Outcome Application::windowsOf(AtspiElement& app, std::vector<ElementRef>* out) {
  if (app.windows) {
    *out = *app.windows;
    return Outcome::kOk;
  }
  if (Outcome c = AtspiBus::before(*app.app); failed(c)) return c;
  int n = 0;
  if (Outcome c = requests_.childCount(app, app.obj, &n); failed(c)) return c;
  std::vector<ObjectRef> raw;
  if (Outcome c = requests_.childrenByIndex(app, app.obj, std::min(n, kMaxWindows), &raw);
      failed(c))
    return c;
  std::vector<ElementRef> wins;
  std::optional<std::optional<std::vector<Size>>> sizes;
  for (auto& k : raw) {
    AtspiRole role;
    if (Outcome c = requests_.roleOf(app, k, &role); failed(c)) return c;
    if (!children_.shown(app, k, true)) continue;
    // A top level whatever its role, where it has a window's place on screen: Qt gives a plain
    // widget shown as a window the filler role.
    if (!isWindowRole(role) && !framed(app, k)) continue;
    if (phantom(app, k, &sizes)) continue;
    auto el = wrap(std::move(k), app, false, ATSPI_ROLE_APPLICATION);
    cast(el)->role = role;
    if (app.app->toolkit.coverClearsShowing) cast(el)->covered = children_.coveredWindow(*cast(el));
    if (app.app->toolkit.windowRelative || places_.relative(app.app->pid))
      cast(el)->frame = frameOf(*cast(el));
    else
      cast(el)->frame = scaledFrame(*cast(el));
    wins.push_back(std::move(el));
  }
  if (app.app->hung) return Outcome::kNoAnswer;
  // The menu bar is looked for in the window made first (the main window), wherever it stands.
  app.firstMade = wins.empty() ? nullptr : wins.front();
  frontFirst(app, &wins);
  app.windows = wins;
  *out = std::move(wins);
  return Outcome::kOk;
}

bool Application::framed(AtspiElement& app, const ObjectRef& o) {
  if (!requests_.offers(app, o, "Component")) return false;
  std::optional<Box> rect = requests_.rectOf(app, o);
  return rect && rect->width > 0 && rect->height > 0 && rect->x != INT_MIN && rect->y != INT_MIN;
}

void Application::frontFirst(AtspiElement& app, std::vector<ElementRef>* wins) {
  // The toolkit lists its windows in the order it made them; the user sees them stacked, and the
  // window in front (a dialog over its main window) is the one they look at first. Windows the
  // desktop does not stack (popups) follow, in the toolkit's order, so that opening a menu moves
  // no window.
  if (wins->size() < 2) return;
  std::vector<std::string> titles;
  titles.reserve(wins->size());
  for (const ElementRef& w : *wins) titles.push_back(trimmed(requests_.nameOf(app, cast(w)->obj)));
  const std::vector<std::optional<size_t>> rank = places_.frontFirst(app.app->pid, titles);
  std::vector<size_t> order(wins->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rank[a] && rank[b]) return *rank[a] < *rank[b];
    return rank[a].has_value() && !rank[b].has_value();
  });
  std::vector<ElementRef> sorted;
  sorted.reserve(wins->size());
  for (size_t i : order) sorted.push_back((*wins)[i]);
  *wins = std::move(sorted);
}

bool Application::phantom(AtspiElement& app, const ObjectRef& o,
                          std::optional<std::optional<std::vector<Size>>>* sizes) {
  // A popup the application still lists, SHOWING, after closing it (Chromium keeps its address
  // bar's suggestion windows so, with no window of the window system behind them): an unnamed top
  // level is a window only where the window system has a window of the application its size. A
  // named window is believed.
  if (app.app->toolkit.windowRelative || places_.relative(app.app->pid)) return false;
  if (!requests_.nameOf(app, o).empty()) return false;
  std::optional<Box> rect = requests_.rectOf(app, o);
  if (!rect || rect->width <= 0 || rect->height <= 0) return false;
  // Asked once for all the application's top levels.
  if (!*sizes) *sizes = places_.windowSizes(app.app->pid);
  if (!**sizes) return false;
  return std::none_of((**sizes)->begin(), (**sizes)->end(), [&](const Size& x) {
    return sameWindowSize(x.width, x.height, rect->width, rect->height);
  });
}

std::shared_ptr<const WindowFrame> Application::scaledFrame(AtspiElement& w) {
  // Under X11 the X server's pixels are the one frame every toolkit shares; a toolkit drawing at a
  // scale of its own places in its own units, the whole screen divided by that scale.
  std::optional<Box> rect = requests_.rectOf(w, w.obj);
  if (!rect || rect->width <= 0 || rect->height <= 0) return nullptr;
  std::optional<double> scale = places_.scaleOf(w.app->pid, requests_.nameOf(w, w.obj),
                                                Size{double(rect->width), double(rect->height)},
                                                !w.app->toolkit.fractionalScales);
  if (!scale || *scale == 1) return nullptr;
  auto frame = std::make_shared<WindowFrame>();
  frame->rect = *rect;
  frame->scale = *scale;
  return frame;
}

std::shared_ptr<const WindowFrame> Application::frameOf(AtspiElement& w) {
  std::optional<Box> rect = requests_.rectOf(w, w.obj);
  if (!rect || rect->width <= 0 || rect->height <= 0) return nullptr;
  auto frame = std::make_shared<WindowFrame>();
  frame->rect = *rect;
  const std::string title = requests_.nameOf(w, w.obj);
  // GTK 4 under X11 at GDK_SCALE: relative to the window and in its own units, so the window's
  // place is looked for at its size in the X server's pixels.
  frame->scale = places_
                     .scaleOf(w.app->pid, title, Size{double(rect->width), double(rect->height)},
                              !w.app->toolkit.fractionalScales)
                     .value_or(1);
  const double s = frame->scale;
  auto asRect = [s](const Box& b) { return Rect{{b.x * s, b.y * s}, {b.width * s, b.height * s}}; };
  // The box round the window's placed children, relative to the window.
  auto inner = [&]() -> std::optional<Rect> {
    int n = 0;
    std::vector<ObjectRef> kids;
    if (failed(requests_.childCount(w, w.obj, &n)) ||
        failed(requests_.childrenByIndex(w, w.obj, std::min(n, kMaxWindows), &kids)))
      return std::nullopt;
    std::optional<Box> box;
    for (const ObjectRef& k : kids) {
      std::optional<Box> r = requests_.rectOf(w, k);
      if (!r || r->width <= 0 || r->height <= 0 || r->x == INT_MIN || r->y == INT_MIN) continue;
      if (!box) {
        box = r;
        continue;
      }
      const int64_t right =
          std::max<int64_t>(int64_t(box->x) + box->width, int64_t(r->x) + r->width);
      const int64_t bottom =
          std::max<int64_t>(int64_t(box->y) + box->height, int64_t(r->y) + r->height);
      box->x = std::min(box->x, r->x);
      box->y = std::min(box->y, r->y);
      box->width = static_cast<int32_t>(std::min<int64_t>(right - box->x, INT32_MAX));
      box->height = static_cast<int32_t>(std::min<int64_t>(bottom - box->y, INT32_MAX));
    }
    if (!box) return std::nullopt;
    box->x -= rect->x;
    box->y -= rect->y;
    return asRect(*box);
  };
  if (std::optional<Point> at = places_.origin(w.app->pid, title, asRect(*rect), inner))
    frame->screen =
        Box{static_cast<int32_t>(at->x), static_cast<int32_t>(at->y),
            static_cast<int32_t>(rect->width * s), static_cast<int32_t>(rect->height * s)};
  return frame;
}

AXResult Application::menuBarOf(AtspiElement& app) {
  std::vector<ElementRef> wins;
  if (Outcome c = windowsOf(app, &wins); failed(c)) return fail(c);
  if (wins.empty() || !app.firstMade) return fail(Outcome::kNoValue);
  AtspiElement& win = *cast(app.firstMade);
  std::optional<ObjectRef> bar = findMenuBar(win);
  if (app.app->hung) return fail(Outcome::kNoAnswer);
  if (!bar) return fail(Outcome::kNoValue);
  auto el = wrap(std::move(*bar), win, true, std::nullopt);
  cast(el)->role = ATSPI_ROLE_MENU_BAR;
  return ok(AXValue{el});
}

std::optional<ObjectRef> Application::findMenuBar(AtspiElement& win) {
  constexpr int kExamineAtMost = 400;
  std::vector<ObjectRef> level{win.obj};
  int examined = 0;
  for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
    std::vector<ObjectRef> next;
    for (const ObjectRef& o : level) {
      int n = 0;
      if (failed(requests_.childCount(win, o, &n))) return std::nullopt;
      // A list longer than what is left to examine is a table or a list of items, never the
      // way to a menu bar.
      if (n > kExamineAtMost - examined) continue;
      std::vector<ObjectRef> kids;
      if (failed(requests_.childrenByIndex(win, o, n, &kids))) return std::nullopt;
      for (auto& k : kids) {
        if (++examined > kExamineAtMost) return std::nullopt;
        AtspiRole role;
        if (failed(requests_.roleOf(win, k, &role))) return std::nullopt;
        if (role == ATSPI_ROLE_MENU_BAR) {
          // LibreOffice keeps a menu bar of its own, of no height, beside GTK's.
          std::optional<Box> rect = requests_.rectOf(win, k);
          if (!rect || (rect->width > 0 && rect->height > 0)) return k;
          continue;
        }
        next.push_back(std::move(k));
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

}  // namespace platform::linux_
