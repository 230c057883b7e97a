#include "input/commands.h"

#include <algorithm>

#include "front/app.h"
#include "front/geometry.h"
#include "front/text.h"
#include "input/arrival.h"
#include "input/keys.h"
#include "windows/window_list.h"

namespace input {

namespace {

// Pauses after posting, so that the receiver takes each event before the next arrives.
constexpr uint32_t kClickPauseMicros = 25000;  // after every mouse event
constexpr uint32_t kTypePauseMicros = 12000;   // after every chunk of text
constexpr uint32_t kKeyPauseMicros = 15000;    // after each key event

// A keyboard event carries at most this many UTF-16 code units of text.
constexpr size_t kChunkUnits = 16;
// The longest text one run types, in characters: about five seconds of typing, well inside the
// time a controller waits for a reply (100 000 characters took a minute and a half).
constexpr size_t kMaxTypedCharacters = 5000;

// No event at all could reach the application.
front::Reply noInputWindow(const platform::RunningApp& app) {
  return front::fail(front::displayName(app, "The app") +
                     " has no window that can receive background input.");
}

// Another run holds the keyboard map while it types characters the map lacks.
front::Reply keyboardBusy(const platform::RunningApp& app, const char* nothingDone) {
  return front::fail(std::string("Another background typing run is using the keyboard; ") +
                     nothingDone + " " + front::displayName(app, "the app") + ". Try again.");
}

// What was sent went to a program that, by its own settings, drops what other programs send.
front::Reply dropped(const platform::RunningApp& app, const std::string& what) {
  return front::fail(front::displayName(app, "The app") + " drops " + what +
                     " that other programs send unless told to accept them (XTerm: start it with "
                     "-xrm 'XTerm*allowSendEvents: true', or turn on Allow SendEvents in its "
                     "Ctrl+left-click menu), and nothing shows that it was: they were sent, but "
                     "most likely did not arrive.");
}

}  // namespace

front::Reply bgClick(front::Context& cx) {
  const platform::RunningApp& app = cx.app();

  const std::string noWindow = front::displayName(app, "The app") + " has no window.";
  std::optional<platform::WindowEntry> info = windows::pickWindow(cx, app);
  if (!info) return front::fail(noWindow);
  std::optional<int64_t> number = windows::windowNumber(*info, INT64_MIN, INT64_MAX);
  if (!number) return front::fail(noWindow);

  // Offsets that cannot be truncated into an integer cannot be reported either.
  std::optional<double> x = cx.input.num("x"), y = cx.input.num("y");
  std::optional<int64_t> ix = front::toInteger(x), iy = front::toInteger(y);
  if (!ix || !iy) return front::fail("x and y are required (points from the window's top-left)");

  const platform::Rect r = info->bounds;
  // A point outside the window would be clipped to its edge by whatever receives it: a click
  // somewhere the caller did not mean.
  if (*x < 0 || *y < 0 || *x >= front::rectWidth(r) || *y >= front::rectHeight(r)) {
    return front::fail(std::to_string(*ix) + "," + std::to_string(*iy) + " lies outside " +
                       front::displayName(app, "the app") + "'s window (" +
                       windows::truncatedText(front::rectWidth(r)) + "x" +
                       windows::truncatedText(front::rectHeight(r)) +
                       " points); nothing was clicked.");
  }
  const platform::Point at{front::rectMinX(r) + *x, front::rectMinY(r) + *y};
  const bool right = cx.input.str("button") == "right";
  const int clicks = cx.input.flag("double") ? 2 : 1;
  using platform::Mouse;
  const Mouse types[2] = {right ? Mouse::kRightDown : Mouse::kLeftDown,
                          right ? Mouse::kRightUp : Mouse::kLeftUp};

  platform::EventPoster& events = *cx.platform.events;
  bool reached = false, drops = false;
  platform::Outcome refused = platform::Outcome::kOk;
  for (int n = 1; n <= clicks && refused == platform::Outcome::kOk; ++n) {
    for (Mouse type : types) {
      std::optional<platform::Event> e = events.createMouseEvent(type, at);
      if (!e) continue;
      e->clickCount = n;
      e->window = *number;
      const platform::Outcome posted = events.postToPid(app.processIdentifier, *e);
      drops |= posted == platform::Outcome::kDropped;
      reached |= posted == platform::Outcome::kOk || posted == platform::Outcome::kDropped;
      events.sleepMicros(kClickPauseMicros);
      // Where clicks are made by pressing what lies at the point, nothing there to press, or a
      // press the application did not confirm, ends the click.
      if (posted == platform::Outcome::kNoTarget || posted == platform::Outcome::kNoAnswer) {
        refused = posted;
        break;
      }
    }
  }
  const std::string point = std::to_string(*ix) + "," + std::to_string(*iy);
  if (refused == platform::Outcome::kNoTarget) {
    return front::fail("Nothing at " + point + " in " + front::displayName(app, "the app") +
                       "'s window can be clicked in the background. Use ui_act instead.");
  }
  if (refused == platform::Outcome::kNoAnswer) {
    return front::fail(front::displayName(app, "The app") + " did not confirm the click at " +
                       point + ": it may not have happened.");
  }
  // Not one event reached the window: no click happened.
  if (!reached) return front::fail(noWindow);
  if (drops) return dropped(app, "clicks");
  return front::succeed(std::string(clicks == 2 ? "Double-clicked" : "Clicked") + " at " + point +
                        " in " + front::displayName(app) +
                        "'s window (cursor not moved). Some apps ignore background clicks; if "
                        "nothing happened, use ui_act instead.");
}

front::Reply bgType(front::Context& cx) {
  const platform::RunningApp& app = cx.app();

  // The text is typed exactly as given: no trimming.
  const nlohmann::json* raw = cx.input.raw("text");
  if (!raw || !raw->is_string() || raw->get_ref<const std::string&>().empty()) {
    return front::fail("text is required");
  }
  const std::string& text = raw->get_ref<const std::string&>();
  if (text.size() > kMaxTypedCharacters && text::clusterCount(text) > kMaxTypedCharacters) {
    return front::fail("text is longer than the " + std::to_string(kMaxTypedCharacters) +
                       " characters one bg_type types; nothing was typed. Type it in parts, or "
                       "use ui_act set_value.");
  }
  const std::u16string units = text::toUtf16(text);
  // Where the application shows which field has the focus, what it holds is read before and after.
  std::optional<Field> field = focusedField(*cx.platform.ax, app.processIdentifier);

  platform::EventPoster& events = *cx.platform.events;
  bool reached = false, drops = false;
  // Chunks are cut by code units, so a character may be split between two events; the receiver
  // joins the text of consecutive events.
  for (size_t s = 0; s < units.size(); s += kChunkUnits) {
    const std::u16string chunk = units.substr(s, std::min(kChunkUnits, units.size() - s));
    // The text an event carries is typed whatever its key.
    std::optional<platform::Event> down = events.createKeyboardEvent(platform::Key::kA, true);
    std::optional<platform::Event> up =
        down ? events.createKeyboardEvent(platform::Key::kA, false) : std::nullopt;
    if (down && up) {
      down->text = chunk;
      up->text = chunk;
      const platform::Outcome posted = events.postToPid(app.processIdentifier, *down);
      if (posted == platform::Outcome::kOk || posted == platform::Outcome::kDropped) {
        reached = true;
        drops |= posted == platform::Outcome::kDropped;
        events.postToPid(app.processIdentifier, *up);
      } else if (posted == platform::Outcome::kBusy) {
        // Asked for before the first key: nothing has been typed.
        return keyboardBusy(app, "nothing was typed into");
      } else if (posted == platform::Outcome::kNoTarget && !reached) {
        return front::fail(front::displayName(app, "The app") +
                           " shows no focused text field that background typing can reach; "
                           "nothing was typed. Use ui_act to set the field's value instead.");
      } else if (posted == platform::Outcome::kNoAnswer || posted == platform::Outcome::kNoTarget) {
        // What came before this chunk was read by the application; this chunk may not be.
        return front::fail(front::displayName(app, "The app") +
                           " did not confirm in time that it read the typed keys: the first " +
                           std::to_string(text::clusterCount(text::fromUtf16(units.substr(0, s)))) +
                           " of " + std::to_string(text::clusterCount(text)) +
                           " characters were typed, the rest may be missing.");
      } else if (!reached) {
        // The application has no window to type into: nothing was typed, and nothing more is
        // tried.
        return noInputWindow(app);
      }
    }
    events.sleepMicros(kTypePauseMicros);
  }
  // A single chunk lost among typed ones does not make the typing a failure; no chunk typed does.
  if (!reached) return noInputWindow(app);
  if (drops) return dropped(app, "keys");
  const std::string typed = "Typed " + std::to_string(text::clusterCount(text)) +
                            " characters into " + front::displayName(app) + " (in the background)";
  Arrived arrived = Arrived::kUnknown;
  if (field) {
    std::string now;
    arrived = arrival(*cx.platform.ax, events, *field, text, &now);
    const std::string where =
        front::displayName(app, "the app") + "'s focused field" +
        (field->label.empty() ? std::string()
                              : " \"" + text::shown(field->label, text::kNameClusters) + "\"");
    if (arrived == Arrived::kNothing) {
      return front::fail("Typed " + std::to_string(text::clusterCount(text)) + " characters, but " +
                         where + " shows none of them: " + front::displayName(app, "the app") +
                         " may ignore keys that other programs send. Use ui_act set_value "
                         "instead.");
    }
    if (arrived == Arrived::kChanged) {
      return front::fail("Typed " + std::to_string(text::clusterCount(text)) + " characters, but " +
                         where + " does not hold them as typed; it now reads \"" +
                         text::shown(now, text::kValueClusters) +
                         "\" (the application changed or reordered them). Check it before going "
                         "on.");
    }
  }
  // What cannot be read back is not claimed as arrived.
  if (arrived == Arrived::kWhole) return front::succeed(typed + "; its focused field shows them.");
  return front::succeed(typed + "; no focused field of it shows whether they arrived.");
}

front::Reply bgKeys(front::Context& cx) {
  const platform::RunningApp& app = cx.app();

  std::optional<std::string> keys = cx.input.str("keys");
  std::optional<KeyCombo> combo = keys ? parseKeys(*keys) : std::nullopt;
  if (!combo) return front::fail(R"(keys must look like "cmd+s", "return" or "cmd+shift+t")");

  platform::EventPoster& events = *cx.platform.events;
  bool reached = false, drops = false;
  // The modifiers travel only as flags on the key's own events, the key-up included.
  for (bool down : {true, false}) {
    std::optional<platform::Event> e = events.createKeyboardEvent(combo->key, down);
    if (!e) continue;
    e->flags = combo->flags;
    const platform::Outcome posted = events.postToPid(app.processIdentifier, *e);
    if (posted == platform::Outcome::kBusy) return keyboardBusy(app, "nothing was pressed in");
    // Where keys are pressed through the accessibility service, the combination presses the
    // menu item or button whose shortcut it is, and here there is none.
    if (posted == platform::Outcome::kNoTarget && down) {
      return front::fail(front::displayName(app, "The app") +
                         " has no menu item or button whose shortcut is " + *keys +
                         "; nothing was pressed.");
    }
    if (posted == platform::Outcome::kNoAnswer) {
      return front::fail(front::displayName(app, "The app") +
                         " did not confirm in time that it read the key: " + *keys +
                         " may not have been pressed.");
    }
    drops |= posted == platform::Outcome::kDropped;
    reached |= posted == platform::Outcome::kOk || posted == platform::Outcome::kDropped;
    events.sleepMicros(kKeyPauseMicros);
  }
  if (!reached) return noInputWindow(app);
  if (drops) return dropped(app, "keys");
  return front::succeed("Pressed " + *keys + " in " + front::displayName(app) +
                        " (in the background).");
}

}  // namespace input
