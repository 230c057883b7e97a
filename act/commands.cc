#include "act/commands.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>
#include <vector>

#include "ax/commands.h"
#include "ax/describe.h"
#include "ax/element.h"
#include "ax/walk.h"
#include "front/app.h"
#include "front/text.h"
#include "platform/vocabulary.h"
#include "search/match.h"
#include "search/resolve.h"
#include "windows/window_list.h"

namespace act {

namespace {

// A press that the element itself cannot take is tried on this many ancestors: a label inside a
// button, or a cell inside a row, is usually what a caller points at.
constexpr int kPressAncestors = 4;

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::shown(names[i], text::kNameClusters);  // the application's own words
  }
  return out;
}

// The rank position "nth" asks for. Absent or not a number: 0. A number that no position can
// be (NaN, infinite, beyond int64) reads as -1, which finds nothing, as a negative one does.
int64_t rankPosition(const front::Params& input) {
  std::optional<double> n = input.num("nth");
  if (!n) return 0;
  return front::toInteger(n).value_or(-1);
}

// The status of the one request that decides the press, or the reply when nothing is pressable.
std::variant<platform::Outcome, front::Reply> press(platform::Accessibility& ax,
                                                    const platform::ElementRef& el) {
  std::vector<std::string> own = ax::actions(ax, el);
  for (platform::Action action :
       {platform::Action::kPress, platform::Action::kConfirm, platform::Action::kOpen}) {
    if (has(own, platform::actionName(action))) return ax.performAction(el, action);
  }
  platform::ElementRef current = el;
  for (int level = 0; level < kPressAncestors; ++level) {
    std::optional<platform::ElementRef> parent =
        ax::elementAttr(ax, current, platform::Attr::kParent);
    if (!parent) break;
    current = std::move(*parent);
    if (has(ax::actions(ax, current), platform::actionName(platform::Action::kPress)))
      return ax.performAction(current, platform::Action::kPress);
  }
  return front::fail("That element can't be pressed (actions: " + joined(own) + ").");
}

// Elements whose value is text the user typed: their empty text is their value, not a reason to
// answer with their label.
bool holdsTypedText(const std::string& role) {
  return role == platform::kRoleTextField || role == platform::kRoleTextArea ||
         role == platform::kRoleSearchField || role == platform::kRoleSecureTextField ||
         role == platform::kRoleComboBox;
}

// What did not happen, when an action word is refused before anything is sent.
const char* nothingDone(const std::string& action) {
  if (action == "focus") return "it was not focused";
  if (action == "set_value" || action == "type") return "its value was not changed";
  if (action == "show_menu") return "no menu was opened";
  return "nothing was pressed";
}

// The actions that a disabled element does not take; raising a window and scrolling something into
// view do not depend on it.
bool needsEnabled(const std::string& action) {
  return action == "press" || action == "click" || action == "focus" || action == "set_value" ||
         action == "type" || action == "show_menu";
}

// Why the application did not do it, in the words of what it answered.
std::string refusalReason(const std::string& action, platform::Outcome status) {
  const bool writes = action == "set_value" || action == "type";
  if (status == platform::Outcome::kNoSuchAttribute) {
    if (action == "focus") return "it cannot take the keyboard focus";
    if (writes) return "it holds no text or number that can be set";
    return "it does not offer that";
  }
  if (status == platform::Outcome::kNoSuchAction) {
    if (action == "raise") return "only a window can be raised";
    if (action == "show_menu") return "it has no menu to show";
    if (action == "scroll_to_visible") return "it cannot be scrolled into view";
    return "it does not offer that action";
  }
  if (writes) {
    return "the field does not hold the new value afterwards: it may be read-only, or not accept "
           "that value";
  }
  if (action == "focus") return "it did not take the keyboard focus";
  if (action == "scroll_to_visible") return "it could not be scrolled into view";
  if (action == "raise") {
    return status == platform::Outcome::kUnavailable
               ? "this desktop lets no other program raise its windows"
               : "the window could not be raised";
  }
  return "it answered that it could not do it";
}

front::Reply refused(const platform::RunningApp& app, const std::string& action,
                     const std::string& target, platform::Outcome status,
                     const std::string& remedy = "") {
  const std::string name = front::displayName(app, "The app");
  if (status == platform::Outcome::kNoAnswer) {
    return front::fail(name + " did not answer " + action + " on " + target + " within " +
                       std::to_string(static_cast<int>(ax::kMessagingTimeoutSeconds)) +
                       " s; it may still happen. Check before trying again.");
  }
  if (status == platform::Outcome::kGone) {
    return front::fail("Element " + target + " is gone from " + front::displayName(app, "the app") +
                       "; nothing was done. Run ui_inspect again; the window has changed.");
  }
  if (status == platform::Outcome::kPressNeedsClick) {
    return front::fail(name + " offers no press on " + target +
                       " that runs its command (its accessible action only changes how it looks), "
                       "and no click could be posted at its place; nothing was pressed. Use the "
                       "menu item with the same name, or bg_click.");
  }
  if (status == platform::Outcome::kNoEffect) {
    return front::fail(name + " answered that it did " + action + " on " + target +
                       ", but nothing changed. Use bg_click at the element's place instead.");
  }
  return front::fail(name + " refused " + action + " on " + target + " (" +
                     refusalReason(action, status) + ")." + (remedy.empty() ? "" : " " + remedy));
}

// How long a click's effect is waited for, and how often it is looked at meanwhile.
constexpr int kClickEffectReads = 100;
constexpr uint32_t kClickEffectPauseMicros = 50000;
constexpr uint32_t kClickPauseMicros = 25000;

// Presses by a click posted at the element's centre, into the window of the application that holds
// that point, where the element's accessible press would skip its command. Done only when the
// element's value (a toggle's checked state) changes afterwards; Outcome::kNoEffect when it does
// not; Outcome::kPressNeedsClick again when no click could be posted.
platform::Outcome clickPress(front::Context& cx, const platform::ElementRef& el) {
  platform::Accessibility& ax = *cx.platform.ax;
  const int32_t pid = cx.app().processIdentifier;
  std::optional<platform::Rect> r = ax::frame(ax, el);
  if (!r || !(r->size.width > 0) || !(r->size.height > 0))
    return platform::Outcome::kPressNeedsClick;
  const platform::Point at{r->origin.x + r->size.width / 2, r->origin.y + r->size.height / 2};
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return platform::Outcome::kPressNeedsClick;
  std::optional<int64_t> number;
  for (const platform::WindowEntry& info : windows::appWindows(*cx.platform.windowServer, pid)) {
    const platform::Rect& w = info.bounds;
    if (at.x >= w.origin.x && at.y >= w.origin.y && at.x < w.origin.x + w.size.width &&
        at.y < w.origin.y + w.size.height) {
      number = windows::windowNumber(info, INT64_MIN, INT64_MAX);
      break;
    }
  }
  if (!number) return platform::Outcome::kPressNeedsClick;
  // Only a state read before the click and read differently after shows that it pressed: without
  // the first read nothing is clicked.
  const std::optional<std::string> before = ax::attrStr(ax, el, platform::Attr::kValue);
  if (!before) return platform::Outcome::kPressNeedsClick;
  platform::EventPoster& events = *cx.platform.events;
  for (platform::Mouse type : {platform::Mouse::kLeftDown, platform::Mouse::kLeftUp}) {
    std::optional<platform::Event> e = events.createMouseEvent(type, at);
    if (!e) return platform::Outcome::kPressNeedsClick;
    e->clickCount = 1;
    e->window = *number;
    const platform::Outcome posted = events.postToPid(pid, *e);
    events.sleepMicros(kClickPauseMicros);
    if (posted == platform::Outcome::kNoAnswer) return platform::Outcome::kNoAnswer;
    if (posted != platform::Outcome::kOk) return platform::Outcome::kPressNeedsClick;
  }
  // A read that fails shows nothing.
  for (int i = 0; i < kClickEffectReads && !ax.pastDeadline(); ++i) {
    ax.forget(el);
    const std::optional<std::string> now = ax::attrStr(ax, el, platform::Attr::kValue);
    if (now && *now != *before) return platform::Outcome::kOk;
    events.sleepMicros(kClickEffectPauseMicros);
  }
  return platform::Outcome::kNoEffect;
}

std::string shownAs(const std::string& role, const std::string& label) {
  std::string s = text::shown(platform::roleWord(role), text::kNameClusters);
  if (!label.empty()) s += " \"" + text::shown(label, text::kNameClusters) + "\"";
  return s;
}

// In a server, an id acts only on what it was listed as: positions shift when a tree changes, and
// the element now at the old path is someone else's button.
std::optional<front::Reply> changedSinceListed(front::Context& cx, const std::string& id,
                                               const platform::ElementRef& el) {
  if (!cx.served || cx.served->listedBefore.empty()) return std::nullopt;
  const int32_t pid = cx.app().processIdentifier;
  const front::ListedElement* listed = nullptr;
  const front::ListedElement* sameName = nullptr;
  const std::string name = front::displayName(cx.app());
  for (const front::ListedElement& l : cx.served->listedBefore) {
    if (l.pid == pid) listed = &l;
    if (l.pid != pid && text::equal(l.app, name)) sameName = &l;
  }
  if (!listed) {
    // Listed of another application only: this one's ids were never handed out, and the id is
    // taken as the place it names.
    if (!sameName) return std::nullopt;
    return front::fail(id + " was listed from process " + std::to_string(sameName->pid) + ", and " +
                       name + " is now process " + std::to_string(pid) + "; inspect again.");
  }
  platform::Accessibility& ax = *cx.platform.ax;
  const std::string role = ax::attrStr(ax, el, platform::Attr::kRole).value_or("?");
  const std::string label = front::listedLabel(ax::label(ax, el));
  if (role == listed->role && text::equal(label, listed->label)) return std::nullopt;
  return front::fail(id + " changed since it was listed (it was " +
                     shownAs(listed->role, listed->label) + ", it is " + shownAs(role, label) +
                     "); inspect again.");
}

}  // namespace

front::Reply uiAct(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  platform::Accessibility& ax = *cx.platform.ax;
  const std::string action = text::lower(cx.input.str("action").value_or("press"));

  platform::ElementRef el;
  std::string target;
  if (std::optional<std::string> id = cx.input.str("id")) {
    if (!search::wellFormedId(*id)) {
      return front::fail("Element id " + text::shown(*id, text::kNameClusters) +
                         " is malformed: ids are written as ui_inspect prints them (w0.3.1, "
                         "m.2).");
    }
    std::optional<platform::ElementRef> found = search::resolve(ax, app, *id);
    if (!found) {
      if (!ax::hasReadableWindow(ax, app)) return ax::unreadable(ax, app);
      return front::fail("Element " + *id +
                         " no longer exists. Run ui_inspect again; the window has changed.");
    }
    el = std::move(*found);
    target = *id;
    if (std::optional<front::Reply> changed = changedSinceListed(cx, *id, el)) return *changed;
  } else {
    std::optional<std::string> query = cx.input.str("label");
    if (!query) return front::fail("Pass id (from ui_inspect) or label.");
    std::optional<std::string> role = cx.input.str("role");
    if (front::toInteger(cx.input.num("nth")).value_or(0) < 0) {
      return front::fail("nth must be 0 or more (0 is the best match).");
    }
    std::optional<ax::Node> node = search::findBest(ax, app, *query, role, rankPosition(cx.input));
    if (!node) {
      if (!ax::hasReadableWindow(ax, app)) return ax::unreadable(ax, app);
      return front::fail("No element matching \"" + *query + "\" in " + front::displayName(app) +
                         ". Try ui_find or ui_inspect.");
    }
    el = node->el;
    target = ax::describe(*node);
  }

  if (action == "read") {
    // The text the caller asked for keeps its lines; nothing in it can reorder what is read.
    platform::AXResult value = ax.copyAttributeValue(el, platform::Attr::kValue);
    const std::string* typed = value.code == platform::Outcome::kOk && value.value
                                   ? std::get_if<std::string>(&value.value->v)
                                   : nullptr;
    if (typed && typed->empty() &&
        holdsTypedText(ax::attrStr(ax, el, platform::Attr::kRole).value_or(""))) {
      return front::succeed("");  // an empty field reads empty, not as its label
    }
    if (std::optional<std::string> text = ax::valueText(value)) {
      return front::succeed(text::shown(*text, SIZE_MAX, /*keepLineBreaks=*/true));
    }
    return front::succeed(text::shown(ax::label(ax, el), SIZE_MAX, /*keepLineBreaks=*/true));
  }
  if (needsEnabled(action) && ax::attrStr(ax, el, platform::Attr::kEnabled) == "0") {
    return front::fail(target + " is disabled; " + nothingDone(action) + ".");
  }
  platform::Outcome status;
  if (action == "press" || action == "click") {
    auto pressed = press(ax, el);
    if (front::Reply* r = std::get_if<front::Reply>(&pressed)) return std::move(*r);
    status = std::get<platform::Outcome>(pressed);
    if (status == platform::Outcome::kPressNeedsClick) {
      status = clickPress(cx, el);
      if (status == platform::Outcome::kNoEffect) {
        return front::fail(front::displayName(app, "The app") + " shows no change after a click " +
                           "at the place of " + target +
                           ": the click may not have pressed it. Check before trying again.");
      }
    }
  } else if (action == "focus") {
    status = ax.setAttributeValue(el, platform::Attr::kFocused, true);
  } else if (action == "set_value" || action == "type") {
    // Focus first so that the application treats the new text as typed; whether it took the focus
    // does not matter, the value write decides.
    (void)ax.setAttributeValue(el, platform::Attr::kFocused, true);
    status = ax.setAttributeValue(el, platform::Attr::kValue, cx.input.str("value").value_or(""));
  } else if (action == "show_menu") {
    status = ax.performAction(el, platform::Action::kShowMenu);
  } else if (action == "raise") {
    status = ax.performAction(el, platform::Action::kRaise);
  } else if (action == "scroll_to_visible") {
    status = ax.performAction(el, platform::Action::kScrollToVisible);
  } else {
    return front::fail("Unknown action " + action +
                       ". Use press, focus, set_value, show_menu, raise, scroll_to_visible or "
                       "read.");
  }
  if (status == platform::Outcome::kUnavailable && action == "raise" && cx.platform.session) {
    // What would let the agent raise it, where the desktop has a way.
    if (std::optional<platform::DesktopFacts> facts = cx.platform.session->desktopFacts();
        facts && !facts->remedy.empty())
      return refused(app, action, target, status, facts->remedy);
  }
  if (status != platform::Outcome::kOk) return refused(app, action, target, status);
  return front::succeed(action + " done on " + target);
}

}  // namespace act
