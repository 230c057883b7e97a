#include "platform/linux/x11/keyboard.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "platform/platform.h"

namespace platform::x11 {
namespace {

struct KeyName {
  uint16_t code;
  KeySym keysym;
};

// Virtual key codes of the US layout and the key each one names.
constexpr KeyName kKeys[] = {
    {0, XK_a},
    {1, XK_s},
    {2, XK_d},
    {3, XK_f},
    {4, XK_h},
    {5, XK_g},
    {6, XK_z},
    {7, XK_x},
    {8, XK_c},
    {9, XK_v},
    {11, XK_b},
    {12, XK_q},
    {13, XK_w},
    {14, XK_e},
    {15, XK_r},
    {16, XK_y},
    {17, XK_t},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {22, XK_6},
    {23, XK_5},
    {24, XK_equal},
    {25, XK_9},
    {26, XK_7},
    {27, XK_minus},
    {28, XK_8},
    {29, XK_0},
    {30, XK_bracketright},
    {31, XK_o},
    {32, XK_u},
    {33, XK_bracketleft},
    {34, XK_i},
    {35, XK_p},
    {36, XK_Return},
    {37, XK_l},
    {38, XK_j},
    {39, XK_apostrophe},
    {40, XK_k},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {45, XK_n},
    {46, XK_m},
    {47, XK_period},
    {48, XK_Tab},
    {49, XK_space},
    {50, XK_grave},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {55, XK_Control_L},
    {56, XK_Shift_L},
    {57, XK_Caps_Lock},
    {58, XK_Alt_L},
    {59, XK_Control_L},
    {60, XK_Shift_R},
    {61, XK_Alt_R},
    {62, XK_Control_R},
    {65, XK_KP_Decimal},
    {67, XK_KP_Multiply},
    {69, XK_KP_Add},
    {71, XK_Clear},
    {75, XK_KP_Divide},
    {76, XK_KP_Enter},
    {78, XK_KP_Subtract},
    {81, XK_KP_Equal},
    {82, XK_KP_0},
    {83, XK_KP_1},
    {84, XK_KP_2},
    {85, XK_KP_3},
    {86, XK_KP_4},
    {87, XK_KP_5},
    {88, XK_KP_6},
    {89, XK_KP_7},
    {91, XK_KP_8},
    {92, XK_KP_9},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {99, XK_F3},
    {100, XK_F8},
    {101, XK_F9},
    {103, XK_F11},
    {109, XK_F10},
    {111, XK_F12},
    {114, XK_Insert},
    {115, XK_Home},
    {116, XK_Prior},
    {117, XK_Delete},
    {118, XK_F4},
    {119, XK_End},
    {120, XK_F2},
    {121, XK_Next},
    {122, XK_F1},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
    {105, XK_F13},
    {107, XK_F14},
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

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::optional<KeySym> keysymForKeyCode(uint16_t code) {
  for (const KeyName& k : kKeys) {
    if (k.code == code) return k.keysym;
  }
  return std::nullopt;
}

unsigned int modifierState(uint64_t flags) {
  unsigned int state = 0;
  if (flags & (kFlagCommand | kFlagControl)) state |= ControlMask;
  if (flags & kFlagOption) state |= Mod1Mask;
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
