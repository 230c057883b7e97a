// The parts of the X11 backend that need no X server: pixel conversion, key and character
// translation, stroke planning with borrowed keycodes, and window layers. What needs a server is
// exercised end to end by tests/e2e/test_x11.py.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/x11/capture.h"
#include "platform/linux/x11/events.h"
#include "platform/linux/x11/keyboard.h"
#include "platform/linux/x11/window_list.h"

namespace platform::x11 {
namespace {

std::vector<uint8_t> rgba(const Image& img) {
  return img.rgba;
}

// ---- Pixels ---------------------------------------------------------------------------------

struct FormatCase {
  const char* name;
  PixelSource src;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> want;  // RGBA of every pixel
};

TEST(PixelsTest, ConvertsEachServerLayoutToStraightRgba) {
  std::vector<FormatCase> cases = {
      // Two pixels, little-endian B G R X, with two padding bytes after the row.
      {"32-bit TrueColor",
       {nullptr, 2, 1, 10, 32, false, 24, 0xFF0000, 0xFF00, 0xFF},
       {0x30, 0x20, 0x10, 0x99, 0xFF, 0x00, 0x80, 0x00, 0xEE, 0xEE},
       {0x10, 0x20, 0x30, 255, 0x80, 0x00, 0xFF, 255}},
      {"32-bit big-endian",
       {nullptr, 1, 1, 4, 32, true, 24, 0xFF0000, 0xFF00, 0xFF},
       {0x00, 0x10, 0x20, 0x30},
       {0x10, 0x20, 0x30, 255}},
      // RGB565: full-scale channels must come out as 255, not 248 or 252.
      {"16-bit 565",
       {nullptr, 2, 1, 4, 16, false, 16, 0xF800, 0x07E0, 0x001F},
       {0xFF, 0xFF, 0x1F, 0x00},
       {255, 255, 255, 255, 0, 0, 255, 255}},
      // Premultiplied alpha: half-transparent grey 0x40 is straight 0x80; clear is 0.
      {"32-bit with alpha",
       {nullptr, 2, 1, 8, 32, false, 32, 0xFF0000, 0xFF00, 0xFF},
       {0x40, 0x40, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00},
       {0x7F, 0x7F, 0x7F, 0x80, 0, 0, 0, 0}},
      // Two rows, so the stride is honoured.
      {"rows",
       {nullptr, 1, 2, 8, 32, false, 24, 0xFF0000, 0xFF00, 0xFF},
       {1, 2, 3, 0, 9, 9, 9, 9, 4, 5, 6, 0},
       {3, 2, 1, 255, 6, 5, 4, 255}},
  };
  for (FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.src.data = c.bytes.data();
    Image img = toRgba(c.src);
    EXPECT_EQ(img.width, c.src.width);
    EXPECT_EQ(img.height, c.src.height);
    EXPECT_EQ(rgba(img), c.want);
  }
}

TEST(PixelsTest, ResizesByNearestNeighbourAndKeepsSameSizeUntouched) {
  Image two{2, 1, {1, 1, 1, 255, 2, 2, 2, 255}};
  EXPECT_EQ(rgba(resized(two, 2, 1)), two.rgba);
  Image wide = resized(two, 4, 2);
  ASSERT_EQ(wide.width, 4);
  ASSERT_EQ(wide.height, 2);
  std::vector<uint8_t> row = {1, 1, 1, 255, 1, 1, 1, 255, 2, 2, 2, 255, 2, 2, 2, 255};
  std::vector<uint8_t> want = row;
  want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(wide.rgba, want);
  EXPECT_TRUE(resized(two, 0, 0).rgba.empty());
}

TEST(PixelsTest, AllBlackSeesAnyColourButIgnoresAlpha) {
  EXPECT_TRUE(allBlack(Image{2, 1, {0, 0, 0, 255, 0, 0, 0, 0}}));
  EXPECT_FALSE(allBlack(Image{2, 1, {0, 0, 0, 255, 0, 0, 1, 255}}));
}

// ---- Keys and characters --------------------------------------------------------------------

// Titles and class names are whatever another client wrote: ill-formed UTF-8 never passes raw.
TEST(TextTest, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(validUtf8("Caf\xC3\xA9 \xE2\x9C\x93"), "Caf\xC3\xA9 \xE2\x9C\x93");
  EXPECT_EQ(validUtf8("a\xFFz"), "a" + fffd + "z");
  EXPECT_EQ(validUtf8("cut \xE2\x82"), "cut " + fffd);
  EXPECT_EQ(validUtf8(std::string("nul\0in", 6)), std::string("nul\0in", 6));
  EXPECT_EQ(validUtf8(""), "");
  EXPECT_EQ(latin1ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
}

// XTerm takes what other clients send only where its resources say so, by name or class, bound
// loosely or tightly; anything else, the word in a comment or another resource, does not count.
TEST(SentEventsTest, AllowSendEventsIsReadAsXTermReadsIt) {
  struct Case {
    const char* line;
    bool allows;
  };
  const std::vector<Case> cases = {
      {"XTerm*allowSendEvents: true", true},
      {"*allowSendEvents:on", true},
      {"XTerm.vt100.allowSendEvents:\tYes", true},
      {"xterm*AllowSendEvents: TRUE", true},
      {"XTerm*allowSendEvents: false", false},
      {"XTerm*allowSendEventsX: true", false},
      {"XTerm*notallowSendEvents: true", false},
      {"XTerm*allowSendEvents true", false},
      {"-title allowSendEvents", false},
      {"Xft.dpi: 96\nXTerm*allowSendEvents: true\nXTerm*faceName: Mono", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(allowsSentEvents(c.line), c.allows);
  }
}

TEST(KeysTest, EveryKeyHasItsKeysym) {
  // The keys that are easy to get wrong: Backspace ("delete") is BackSpace, forward delete is
  // Delete, page keys are Prior and Next.
  const std::vector<std::pair<Key, KeySym>> cases = {
      {Key::kA, XK_a},
      {Key::kS, XK_s},
      {Key::kReturn, XK_Return},
      {Key::kBackspace, XK_BackSpace},
      {Key::kForwardDelete, XK_Delete},
      {Key::k6, XK_6},
      {Key::k5, XK_5},
      {Key::kEscape, XK_Escape},
      {Key::kPageUp, XK_Prior},
      {Key::kPageDown, XK_Next},
      {Key::kLeft, XK_Left},
      {Key::kUp, XK_Up},
      {Key::kF1, XK_F1},
      {Key::kF12, XK_F12},
      {Key::kSpace, XK_space},
      {Key::kGrave, XK_grave},
  };
  for (auto [key, sym] : cases) {
    SCOPED_TRACE(static_cast<int>(key));
    EXPECT_EQ(keysymForKey(key), sym);
  }
  for (const KeyName& k : kKeyNames) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(keysymForKey(k.key).has_value());
  }
}

TEST(KeysTest, ModifierFlagsBecomeXState) {
  const std::vector<std::pair<uint64_t, unsigned int>> cases = {
      {0, 0},
      {kFlagCommand, ControlMask},
      {kFlagControl, ControlMask},
      {kFlagCommand | kFlagControl, ControlMask},  // both are one Control
      {kFlagAlt, Mod1Mask},
      {kFlagShift, ShiftMask},
      {kFlagCommand | kFlagControl | kFlagAlt | kFlagShift, ControlMask | Mod1Mask | ShiftMask},
      {0x100, 0},  // bits that are no modifier
  };
  for (auto [flags, state] : cases) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(modifierState(flags), state);
  }
}

TEST(KeysTest, CharactersBecomeKeysyms) {
  const std::vector<std::pair<char32_t, std::optional<KeySym>>> cases = {
      {U'a', XK_a},
      {U'Z', XK_Z},
      {U' ', XK_space},
      {U'~', XK_asciitilde},
      {U'\u00e9', XK_eacute},
      {U'\u00a0', XK_nobreakspace},
      {U'\u0436', 0x1000436},  // Cyrillic zhe, by code point
      {U'\u20ac', 0x10020ac},  // euro sign
      {U'\U0001F600', 0x101F600},
      {U'\n', XK_Return},
      {U'\r', XK_Return},
      {U'\t', XK_Tab},
      {U'\x01', std::nullopt},
      {U'\u0085', std::nullopt},
      {0xD800, std::nullopt},
      {0x110000, std::nullopt},
  };
  for (auto [ch, sym] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(ch));
    EXPECT_EQ(keysymForChar(ch), sym);
  }
}

TEST(KeysTest, Utf16DecodingKeepsPairsSplitAcrossTexts) {
  struct Case {
    const char* name;
    std::vector<std::u16string> texts;
    std::u32string want;
  };
  // Surrogates spelled out: a hex escape would swallow the letters after it.
  const char16_t hi = 0xD83D, lo = 0xDE00;
  const std::vector<Case> cases = {
      {"plain", {u"ab"}, U"ab"},
      {"pair", {u"x\U0001F600y"}, U"x\U0001F600y"},
      {"pair split between texts", {{u'a', u'b', hi}, {lo, u'z'}}, U"ab\U0001F600z"},
      {"lone low surrogate dropped", {{u'a', lo, u'b'}}, U"ab"},
      {"high surrogate before a non-surrogate dropped", {{u'a', hi, u'b'}}, U"ab"},
      {"pending high surrogate not completed", {{u'a', hi}, {u'b'}}, U"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t pending = 0;
    std::u32string got;
    for (const std::u16string& t : c.texts) got += decodeUtf16(t, pending);
    EXPECT_EQ(got, c.want);
  }
}

// ---- Keymap and stroke planning -------------------------------------------------------------

// Keycodes 10 to 15, two keysyms each: a/A, 1/!, Return, two spare keycodes, and é on a shifted
// level only.
Keymap smallKeymap() {
  const KeySym syms[] = {XK_a,     XK_A,     XK_1,     XK_exclam, XK_Return, NoSymbol,
                         NoSymbol, NoSymbol, NoSymbol, NoSymbol,  NoSymbol,  XK_eacute};
  return keymapFrom(10, 6, 2, syms);
}

TEST(KeymapTest, FindsLevelsAndSpareKeycodes) {
  Keymap map = smallKeymap();
  EXPECT_EQ(map.spare, (std::vector<KeyCode>{13, 14}));
  EXPECT_EQ(map.keys.at(XK_a).keycode, 10);
  EXPECT_FALSE(map.keys.at(XK_a).shift);
  EXPECT_TRUE(map.keys.at(XK_A).shift);
  EXPECT_TRUE(map.keys.at(XK_exclam).shift);
  EXPECT_TRUE(map.keys.at(XK_eacute).shift);
  EXPECT_EQ(map.keys.count(NoSymbol), 0u);
}

std::string describe(const std::vector<Round>& rounds) {
  std::ostringstream out;
  for (const Round& r : rounds) {
    out << "[";
    for (const auto& [code, sym] : r.borrow) out << int(code) << "=" << sym << " ";
    out << "|";
    for (const Stroke& s : r.strokes) {
      out << " " << int(s.keycode) << (s.state & ShiftMask ? "S" : "")
          << (s.state & ControlMask ? "C" : "");
    }
    out << "]";
  }
  return out.str();
}

TEST(KeymapTest, PlansStrokesInOrderBorrowingSpareKeycodesPerRound) {
  Keymap map = smallKeymap();
  const KeySym zhe = 0x1000436, euro = 0x10020ac, smile = 0x101F600;
  struct Case {
    const char* name;
    std::vector<KeySym> syms;
    unsigned int state;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"keymap only", {XK_a, XK_A, XK_exclam, XK_Return}, 0, "[| 10 10S 11S 12]"},
      {"state added to every stroke", {XK_a, XK_A}, ControlMask, "[| 10C 10SC]"},
      {"repeated foreign keysym reuses its keycode",
       {zhe, XK_a, zhe},
       0,
       "[13=" + std::to_string(zhe) + " | 13 10 13]"},
      {"more foreign keysyms than spare keycodes take another round",
       {zhe, euro, smile, zhe},
       0,
       "[13=" + std::to_string(zhe) + " 14=" + std::to_string(euro) +
           " | 13 14][13=" + std::to_string(smile) + " 14=" + std::to_string(zhe) + " | 13 14]"},
      {"nothing", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t dropped = 99;
    EXPECT_EQ(describe(planStrokes(map, c.syms, c.state, &dropped)), c.want);
    EXPECT_EQ(dropped, 0u);
  }
}

TEST(KeymapTest, WithoutSpareKeycodesForeignKeysymsAreCountedAsDropped) {
  const KeySym syms[] = {XK_a, XK_A};
  Keymap full = keymapFrom(10, 1, 2, syms);
  size_t dropped = 0;
  EXPECT_EQ(describe(planStrokes(full, {XK_a, 0x1000436, XK_A}, 0, &dropped)), "[| 10 10S]");
  EXPECT_EQ(dropped, 1u);
}

// ---- Layers ---------------------------------------------------------------------------------

TEST(LayerTest, OnlyOrdinaryManagedWindowsAreOnLayerZero) {
  struct Case {
    const char* name;
    bool overrideRedirect;
    std::optional<WindowType> type;
    bool above, below;
    std::optional<int> want;
  };
  const std::vector<Case> cases = {
      {"normal", false, WindowType::kNormal, false, false, 0},
      {"untyped", false, std::nullopt, false, false, 0},
      {"dialog", false, WindowType::kDialog, false, false, 0},
      {"always on top", false, WindowType::kNormal, true, false, 3},
      {"kept below", false, WindowType::kNormal, false, true, -1},
      {"utility panel", false, WindowType::kUtility, false, false, 3},
      {"dock", false, WindowType::kDock, false, false, 20},
      {"notification", false, WindowType::kNotification, false, false, 25},
      {"override-redirect menu", true, WindowType::kPopupMenu, false, false, 101},
      {"override-redirect untyped", true, std::nullopt, false, false, 101},
      {"override-redirect claiming normal", true, WindowType::kNormal, false, false, 101},
      {"tooltip", false, WindowType::kTooltip, false, false, 101},
      {"drag icon", true, WindowType::kDnd, false, false, 500},
      {"desktop", false, WindowType::kDesktop, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layerOf(c.overrideRedirect, c.type, c.above, c.below), c.want);
  }
}

}  // namespace
}  // namespace platform::x11
