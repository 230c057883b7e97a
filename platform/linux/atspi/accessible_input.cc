#include "platform/linux/atspi/accessible_input.h"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/keys.h"
#include "platform/utf16.h"
#include "platform/vocabulary.h"

namespace platform::linux_ {
namespace {

// How much of an application is looked at to find the focused field or the element at a point:
// far more than any window shows, and bounded whatever the application claims.
constexpr int kMaxVisited = 4000;
constexpr size_t kMaxDepth = 64;
constexpr auto kPressGap = std::chrono::milliseconds(300);

std::vector<ElementRef> elements(const AXResult& r) {
  std::vector<ElementRef> out;
  const AXArray* items =
      r.code == Outcome::kOk && r.value ? std::get_if<AXArray>(&r.value->v) : nullptr;
  if (!items) return out;
  for (const AXValue& v : *items) {
    if (const ElementRef* el = std::get_if<ElementRef>(&v.v); el && *el) out.push_back(*el);
  }
  return out;
}

std::optional<Rect> placeOf(Accessibility& ax, const ElementRef& el) {
  AXResult p = ax.copyAttributeValue(el, Attr::kPosition);
  AXResult s = ax.copyAttributeValue(el, Attr::kSize);
  const Point* at = p.code == Outcome::kOk && p.value ? std::get_if<Point>(&p.value->v) : nullptr;
  const Size* size = s.code == Outcome::kOk && s.value ? std::get_if<Size>(&s.value->v) : nullptr;
  if (!at || !size || !(size->width > 0) || !(size->height > 0)) return std::nullopt;
  return Rect{*at, *size};
}

bool contains(const Rect& r, Point p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

bool focused(Accessibility& ax, const ElementRef& el) {
  AXResult r = ax.copyAttributeValue(el, Attr::kFocused);
  const double* on = r.code == Outcome::kOk && r.value ? std::get_if<double>(&r.value->v) : nullptr;
  return on && *on != 0;
}

bool offersAction(Accessibility& ax, const ElementRef& el, Action action) {
  AXResult r = ax.copyActionNames(el);
  const AXArray* names =
      r.code == Outcome::kOk && r.value ? std::get_if<AXArray>(&r.value->v) : nullptr;
  if (!names) return false;
  for (const AXValue& v : *names) {
    if (const std::string* name = std::get_if<std::string>(&v.v);
        name && *name == actionName(action))
      return true;
  }
  return false;
}

// A key's name as toolkits write it, to its key: GTK's key names ("Return", "Page_Up",
// "comma") and Qt's ("Return", "PgUp", ","), through the agent's own names.
std::optional<Key> keyOf(std::string_view written) {
  std::string name = lowerAscii(written);
  static const std::pair<const char*, const char*> kAliases[] = {
      {"page_up", "pageup"},  {"pgup", "pageup"},     {"page_down", "pagedown"},
      {"pgdown", "pagedown"}, {"kp_enter", "return"}, {"comma", ","},
      {"period", "."},        {"slash", "/"},         {"minus", "-"},
      {"equal", "="},         {"semicolon", ";"},     {"apostrophe", "'"},
      {"bracketleft", "["},   {"bracketright", "]"},  {"backslash", "\\"},
      {"grave", "`"},         {"ins", "insert"},      {"del", "forwarddelete"},
  };
  for (const auto& [from, to] : kAliases) {
    if (name == from) name = to;
  }
  for (const KeyName& k : kKeyNames) {
    if (name == k.name) return k.key;
  }
  return std::nullopt;
}

}  // namespace

uint64_t shortcutFlags(uint64_t flags) {
  // On Linux, cmd means Control, as application shortcuts are written there.
  uint64_t out = flags & (kFlagShift | kFlagAlt);
  if (flags & (kFlagCommand | kFlagControl)) out |= kFlagControl;
  return out;
}

std::optional<KeyShortcut> parseKeyBinding(std::string_view binding) {
  if (binding.empty() || binding.size() > 256) return std::nullopt;
  KeyShortcut out;
  std::string_view key;
  if (binding.find(';') != std::string_view::npos || binding.front() == '<') {
    // GTK: "mnemonic;menu path;accelerator", the accelerator as "<Primary><Shift>n".
    std::string_view accel = binding.substr(binding.rfind(';') + 1);
    while (!accel.empty() && accel.front() == '<') {
      const size_t end = accel.find('>');
      if (end == std::string_view::npos) return std::nullopt;
      const std::string mod = lowerAscii(accel.substr(1, end - 1));
      if (mod == "primary" || mod == "control" || mod == "ctrl") {
        out.flags |= kFlagControl;
      } else if (mod == "shift") {
        out.flags |= kFlagShift;
      } else if (mod == "alt" || mod == "mod1") {
        out.flags |= kFlagAlt;
      } else {
        return std::nullopt;  // Super, Hyper, Meta: no combination of the agent's names
      }
      accel.remove_prefix(end + 1);
    }
    key = accel;
  } else {
    // Qt: "Ctrl+Shift+S"; the key itself may be "+".
    std::string_view rest = binding;
    for (;;) {
      const size_t plus = rest.find('+');
      if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
      const std::string mod = lowerAscii(rest.substr(0, plus));
      if (mod == "ctrl") {
        out.flags |= kFlagControl;
      } else if (mod == "shift") {
        out.flags |= kFlagShift;
      } else if (mod == "alt") {
        out.flags |= kFlagAlt;
      } else {
        return std::nullopt;
      }
      rest.remove_prefix(plus + 1);
    }
    key = rest;
  }
  std::optional<Key> named = key.empty() ? std::nullopt : keyOf(key);
  if (!named) return std::nullopt;
  out.key = *named;
  return out;
}

std::optional<Event> AccessibleInput::createMouseEvent(Mouse type, Point position) {
  return mouseEvent(type, position);
}

std::optional<Event> AccessibleInput::createKeyboardEvent(Key key, bool keyDown) {
  return keyboardEvent(key, keyDown);
}

Outcome AccessibleInput::postToPid(int32_t pid, const Event& event) {
  const std::optional<bool> routed = routed_(pid);
  // An application that does not answer would not confirm typed keys either: waiting for it again
  // would only double the wait. Clicks are queued for it as before.
  if (!routed && event.kind == Event::Kind::kKey) return Outcome::kNoAnswer;
  if (!routed.value_or(false)) {
    // The window-system poster builds its own events (it may have none to build).
    std::optional<Event> own = event.kind == Event::Kind::kMouse
                                   ? events_->createMouseEvent(event.type, event.position)
                                   : events_->createKeyboardEvent(event.key, event.keyDown);
    if (!own) return Outcome::kNoWindow;
    own->clickCount = event.clickCount;
    own->window = event.window;
    own->flags = event.flags;
    own->text = event.text;
    return events_->postToPid(pid, *own);
  }
  return event.kind == Event::Kind::kMouse ? click(pid, event) : type(pid, event);
}

Outcome AccessibleInput::type(int32_t pid, const Event& event) {
  // A key named by its code has no text to insert, and no accessibility request presses keys:
  // the menu item or button whose key binding it is gets pressed instead.
  if (!event.text) return shortcut(pid, event);
  // The text travels with the key press; the release has nothing left to do.
  if (!event.keyDown) return Outcome::kOk;
  std::u16string units = pending_ + *event.text;
  pending_.clear();
  if (!units.empty() && isHighSurrogate(units.back())) {
    pending_ = units.back();
    units.pop_back();
  }
  if (units.empty()) return Outcome::kOk;
  const bool first = !field_;
  if (first) {
    field_ = focusedElement(pid);
    if (!field_) return Outcome::kNoTarget;
  }
  const Outcome code = ax_->setAttributeValue(*field_, Attr::kSelectedText, utf8FromUtf16(units));
  if (code == Outcome::kOk) return Outcome::kOk;
  // The focus is on something that takes no text (a button, a list).
  if (first && code == Outcome::kNoSuchAttribute) return Outcome::kNoTarget;
  return Outcome::kNoAnswer;
}

Outcome AccessibleInput::click(int32_t pid, const Event& event) {
  if (isDown(event.type)) {
    targetAction_ = isRight(event.type) ? Action::kShowMenu : Action::kPress;
    target_ = actionableAt(pid, event.position, targetAction_);
    return target_ ? Outcome::kOk : Outcome::kNoTarget;
  }
  if (!target_) return Outcome::kNoTarget;
  const ElementRef target = std::move(*target_);
  target_.reset();
  // A button pressed through its action stays down for a moment and ignores a press meanwhile
  // (GTK: a quarter of a second): the second click of a double click waits for it.
  if (lastPress_) {
    const auto since = std::chrono::steady_clock::now() - *lastPress_;
    if (since < kPressGap) {
      events_->sleepMicros(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(kPressGap - since).count()));
    }
  }
  Outcome code = ax_->performAction(target, targetAction_);
  // No click can be made here: the element's own toggle is the nearest thing to one.
  if (code == Outcome::kPressNeedsClick) code = ax_->performAction(target, Action::kToggleOnly);
  lastPress_ = std::chrono::steady_clock::now();
  return code == Outcome::kOk ? Outcome::kOk : Outcome::kNoAnswer;
}

std::optional<ElementRef> AccessibleInput::firstWhere(
    std::vector<ElementRef> roots, const std::function<bool(const ElementRef&)>& found) {
  int budget = kMaxVisited;
  std::vector<std::pair<ElementRef, size_t>> stack;
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, 0);
  while (!stack.empty() && budget-- > 0) {
    auto [el, depth] = std::move(stack.back());
    stack.pop_back();
    if (found(el)) return el;
    if (depth >= kMaxDepth) continue;
    std::vector<ElementRef> kids =
        elements(ax_->copyAttributeValues(el, Attr::kChildren, 0, budget));
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, depth + 1);
  }
  return std::nullopt;
}

std::optional<ElementRef> AccessibleInput::focusedElement(int32_t pid) {
  return firstWhere(elements(ax_->copyAttributeValue(ax_->createApplication(pid), Attr::kWindows)),
                    [&](const ElementRef& el) { return focused(*ax_, el); });
}

Outcome AccessibleInput::shortcut(int32_t pid, const Event& event) {
  if (!event.keyDown) {
    if (!shortcutPressed_) return Outcome::kNoTarget;
    shortcutPressed_ = false;
    return Outcome::kOk;
  }
  shortcutPressed_ = false;
  // The menu bar's items (of closed menus too), then what the windows show.
  ElementRef app = ax_->createApplication(pid);
  std::vector<ElementRef> roots;
  AXResult bar = ax_->copyAttributeValue(app, Attr::kMenuBar);
  if (bar.code == Outcome::kOk && bar.value) {
    if (const ElementRef* el = std::get_if<ElementRef>(&bar.value->v); el && *el)
      roots.push_back(*el);
  }
  for (ElementRef& w : elements(ax_->copyAttributeValue(app, Attr::kWindows)))
    roots.push_back(std::move(w));
  const uint64_t wanted = shortcutFlags(event.flags);
  std::optional<ElementRef> target = firstWhere(roots, [&](const ElementRef& el) {
    AXResult r = ax_->copyAttributeValue(el, Attr::kKeyShortcut);
    const std::string* text =
        r.code == Outcome::kOk && r.value ? std::get_if<std::string>(&r.value->v) : nullptr;
    if (!text) return false;
    std::optional<KeyShortcut> s = parseKeyBinding(*text);
    return s && s->key == event.key && s->flags == wanted;
  });
  if (!target) return Outcome::kNoTarget;
  Outcome code = ax_->performAction(*target, Action::kPress);
  if (code == Outcome::kNoSuchAction) {
    // A wrapper that names the shortcut around the button that does it (GTK 4's menu button).
    for (const ElementRef& k : elements(ax_->copyAttributeValues(*target, Attr::kChildren, 0, 4))) {
      code = ax_->performAction(k, Action::kPress);
      if (code != Outcome::kNoSuchAction) break;
    }
  }
  if (code != Outcome::kOk) return Outcome::kNoAnswer;
  shortcutPressed_ = true;
  return Outcome::kOk;
}

std::optional<ElementRef> AccessibleInput::actionableAt(int32_t pid, Point at, Action action) {
  int budget = kMaxVisited;
  // The elements containing the point, outermost first: at each level the last child that
  // contains it, which is drawn over its earlier siblings. A child without a place of its own
  // (a container the toolkit does not place) is looked into as well.
  std::vector<ElementRef> chain;
  std::vector<ElementRef> level =
      elements(ax_->copyAttributeValue(ax_->createApplication(pid), Attr::kWindows));
  while (!level.empty() && chain.size() < kMaxDepth) {
    std::optional<ElementRef> hit;
    std::vector<ElementRef> unplaced;
    for (auto el = level.rbegin(); el != level.rend() && budget > 0; ++el, --budget) {
      std::optional<Rect> r = placeOf(*ax_, *el);
      if (r && contains(*r, at)) {
        hit = *el;
        break;
      }
      if (!r) unplaced.push_back(*el);
    }
    if (hit) {
      chain.push_back(*hit);
      level = elements(ax_->copyAttributeValues(*hit, Attr::kChildren, 0, budget));
      continue;
    }
    // Below an element without a place: its children, in its stead.
    std::vector<ElementRef> below;
    for (auto el = unplaced.rbegin(); el != unplaced.rend() && budget > 0; ++el) {
      std::vector<ElementRef> kids =
          elements(ax_->copyAttributeValues(*el, Attr::kChildren, 0, budget));
      below.insert(below.end(), kids.begin(), kids.end());
    }
    level = std::move(below);
  }
  for (auto el = chain.rbegin(); el != chain.rend(); ++el) {
    if (offersAction(*ax_, *el, action)) return *el;
  }
  return std::nullopt;
}

}  // namespace platform::linux_
