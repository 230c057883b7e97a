// From the agent's keys and characters to X key events: virtual key codes of the US layout and
// modifier flags to keysyms and modifier state, characters to keysyms, and keysyms to the keycodes
// of the server's current keymap, with spare keycodes borrowed for keysyms the keymap lacks.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/keys.h"

namespace platform::x11 {

// The keysym of the key.
std::optional<KeySym> keysymForKey(Key key);

// The X modifier state for these event flags. Command maps to Control, as application shortcuts
// use Control on Linux; Control to Control, Option to Mod1, Shift to Shift.
unsigned int modifierState(uint64_t flags);

// The keysym that types this character, or nothing when no key types it (surrogates, and
// control characters other than tab, line feed, carriage return, backspace, escape and delete).
std::optional<KeySym> keysymForChar(char32_t ch);

// The characters of UTF-16 text. A high surrogate at the end waits in `pending` for the low
// surrogate that may start the next text; an unpaired surrogate is dropped.
std::u32string decodeUtf16(std::u16string_view text, char16_t& pending);

// Where each keysym sits in the keymap, and which keycodes carry no keysym at all.
struct Keymap {
  struct Key {
    KeyCode keycode = 0;
    bool shift = false;  // on the shifted level
  };
  std::unordered_map<KeySym, Key> keys;
  std::vector<KeyCode> spare;
};

// A keymap as XGetKeyboardMapping returns it: `count` keycodes from `first`, `perCode` keysyms
// each. Only the first group's two levels are used to type; the unshifted one wins.
Keymap keymapFrom(int first, int count, int perCode, const KeySym* syms);

// One key press and release.
struct Stroke {
  KeyCode keycode = 0;
  unsigned int state = 0;
};
// Strokes sent while the spare keycodes listed in `borrow` carry these keysyms.
struct Round {
  std::vector<std::pair<KeyCode, KeySym>> borrow;
  std::vector<Stroke> strokes;
};

// The strokes that type these keysyms in order, each with `state` added, in as few rounds as the
// spare keycodes allow. Keysyms that neither the keymap nor a spare keycode can carry are left
// out, and so counted in `dropped` when given.
std::vector<Round> planStrokes(const Keymap& keymap, const std::vector<KeySym>& keysyms,
                               unsigned int state, size_t* dropped = nullptr);

}  // namespace platform::x11
