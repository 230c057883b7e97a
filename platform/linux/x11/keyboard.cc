#include "platform/linux/x11/keyboard.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace platform::x11 {
namespace {

struct KeySymName {
  const char* name;  // as in kKeyNames
  KeySym keysym;
};

// The X key of each key a combination can name.
constexpr KeySymName kKeySyms[] = {
    {"a", XK_a},
    {"s", XK_s},
    {"d", XK_d},
    {"f", XK_f},
    {"h", XK_h},
    {"g", XK_g},
    {"z", XK_z},
    {"x", XK_x},
    {"c", XK_c},
    {"v", XK_v},
    {"b", XK_b},
    {"q", XK_q},
    {"w", XK_w},
    {"e", XK_e},
    {"r", XK_r},
    {"y", XK_y},
    {"t", XK_t},
    {"1", XK_1},
    {"2", XK_2},
    {"3", XK_3},
    {"4", XK_4},
    {"6", XK_6},
    {"5", XK_5},
    {"=", XK_equal},
    {"9", XK_9},
    {"7", XK_7},
    {"-", XK_minus},
    {"8", XK_8},
    {"0", XK_0},
    {"]", XK_bracketright},
    {"o", XK_o},
    {"u", XK_u},
    {"[", XK_bracketleft},
    {"i", XK_i},
    {"p", XK_p},
    {"return", XK_Return},
    {"l", XK_l},
    {"j", XK_j},
    {"'", XK_apostrophe},
    {"k", XK_k},
    {";", XK_semicolon},
    {"\\", XK_backslash},
    {",", XK_comma},
    {"/", XK_slash},
    {"n", XK_n},
    {"m", XK_m},
    {".", XK_period},
    {"tab", XK_Tab},
    {"space", XK_space},
    {"`", XK_grave},
    {"delete", XK_BackSpace},
    {"escape", XK_Escape},
    {"left", XK_Left},
    {"right", XK_Right},
    {"down", XK_Down},
    {"up", XK_Up},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"forwarddelete", XK_Delete},
    {"f1", XK_F1},
    {"f2", XK_F2},
    {"f3", XK_F3},
    {"f4", XK_F4},
    {"f5", XK_F5},
    {"f6", XK_F6},
    {"f7", XK_F7},
    {"f8", XK_F8},
    {"f9", XK_F9},
    {"f10", XK_F10},
    {"f11", XK_F11},
    {"f12", XK_F12},
};

// Characters that type as a key of their own rather than as a character keysym.
constexpr std::array<std::pair<char32_t, KeySym>, 6> kControlKeys = {{
    {U'\t', XK_Tab},
    {U'\n', XK_Return},
    {U'\r', XK_Return},
    {U'\b', XK_BackSpace},
    {U'\x1b', XK_Escape},
    {U'\x7f', XK_Delete},
}};

// Keysyms 0x01000100 and up name Unicode characters by code point; below that the Latin-1 range
// has keysyms equal to the code point.
constexpr KeySym kUnicodeKeysymBase = 0x01000000;

}  // namespace

std::optional<KeySym> keysymForKey(Key wanted) {
  for (const KeyName& key : kKeyNames) {
    if (key.key != wanted) continue;
    for (const KeySymName& k : kKeySyms) {
      if (std::string_view(k.name) == key.name) return k.keysym;
    }
  }
  return std::nullopt;
}

unsigned int modifierState(uint64_t flags) {
  unsigned int state = 0;
  if (flags & (kFlagCommand | kFlagControl)) state |= ControlMask;
  if (flags & kFlagAlt) state |= Mod1Mask;
  if (flags & kFlagShift) state |= ShiftMask;
  return state;
}

std::optional<KeySym> keysymForChar(char32_t ch) {
  for (const auto& [c, sym] : kControlKeys) {
    if (c == ch) return sym;
  }
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return std::nullopt;
  if (ch >= 0xD800 && ch <= 0xDFFF) return std::nullopt;
  if (ch > 0x10FFFF) return std::nullopt;
  if (ch < 0x100) return static_cast<KeySym>(ch);
  return kUnicodeKeysymBase + ch;
}

std::u32string decodeUtf16(std::u16string_view text, char16_t& pending) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  if (pending) {
    if (!text.empty() && isLowSurrogate(text[0])) {
      out += 0x10000 + ((static_cast<char32_t>(pending) - 0xD800) << 10) + (text[0] - 0xDC00);
      i = 1;
    }
    pending = 0;
  }
  for (; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (isHighSurrogate(u)) {
      if (i + 1 == text.size()) {
        pending = u;
      } else if (isLowSurrogate(text[i + 1])) {
        out += 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      }
    } else if (!isLowSurrogate(u)) {
      out += u;
    }
  }
  return out;
}

Keymap keymapFrom(int first, int count, int perCode, const KeySym* syms) {
  Keymap map;
  const int levels = std::min(perCode, 2);
  for (int level = 0; level < levels; ++level) {
    for (int i = 0; i < count; ++i) {
      const KeySym sym = syms[i * perCode + level];
      if (sym == NoSymbol) continue;
      map.keys.try_emplace(sym, Keymap::Key{static_cast<KeyCode>(first + i), level == 1});
    }
  }
  for (int i = 0; i < count; ++i) {
    const KeySym* row = syms + i * perCode;
    if (std::all_of(row, row + perCode, [](KeySym s) { return s == NoSymbol; })) {
      map.spare.push_back(static_cast<KeyCode>(first + i));
    }
  }
  return map;
}

std::vector<Round> planStrokes(const Keymap& keymap, const std::vector<KeySym>& keysyms,
                               unsigned int state, size_t* dropped) {
  std::vector<Round> rounds(1);
  size_t lost = 0;
  for (KeySym sym : keysyms) {
    if (auto it = keymap.keys.find(sym); it != keymap.keys.end()) {
      rounds.back().strokes.push_back(
          {it->second.keycode, state | (it->second.shift ? ShiftMask : 0u)});
      continue;
    }
    if (keymap.spare.empty()) {
      ++lost;
      continue;
    }
    Round* round = &rounds.back();
    auto borrowed = std::find_if(round->borrow.begin(), round->borrow.end(),
                                 [&](const auto& b) { return b.second == sym; });
    if (borrowed == round->borrow.end()) {
      if (round->borrow.size() == keymap.spare.size()) {
        rounds.emplace_back();
        round = &rounds.back();
      }
      round->borrow.emplace_back(keymap.spare[round->borrow.size()], sym);
      borrowed = round->borrow.end() - 1;
    }
    round->strokes.push_back({borrowed->first, state});
  }
  if (rounds.back().strokes.empty()) rounds.pop_back();
  if (dropped) *dropped = lost;
  return rounds;
}

}  // namespace platform::x11
