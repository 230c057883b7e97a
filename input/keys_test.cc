#include "input/keys.h"

#include <gtest/gtest.h>

namespace input {
namespace {

TEST(KeyCodes, HasEveryNameOnceWithItsSharedCodes) {
  const auto& table = keyCodes();
  EXPECT_EQ(76u, table.size());
  struct Case {
    const char* name;
    uint16_t code;
  } cases[] = {
      {"a", 0},       {"5", 23},         {"6", 22},      {"return", 36}, {"enter", 36},
      {"delete", 51}, {"backspace", 51}, {"escape", 53}, {"esc", 53},    {"\\", 42},
      {"`", 50},      {"f1", 122},       {"f12", 111},   {"up", 126},    {"forwarddelete", 117}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1u, table.count(c.name));
    EXPECT_EQ(c.code, table.at(c.name));
  }
  for (const char* absent : {"+", "cmd", "shift", "kp1", "A"}) {
    EXPECT_EQ(0u, table.count(absent)) << absent;
  }
}

TEST(ParseKeys, AcceptedCombinations) {
  struct Case {
    const char* text;
    uint16_t code;
    uint64_t flags;
  } cases[] = {
      {"cmd+s", 1, 0x100000},
      {"return", 36, 0},
      {"cmd+shift+t", 17, 0x120000},
      {"CMD+S", 1, 0x100000},
      {"Command+Shift+T", 17, 0x120000},
      {"cmd + shift + t", 17, 0x120000},
      {"\tcmd\t+\u00a0s\u3000", 1, 0x100000},  // tab and Unicode space separators are trimmed
      {"cmd++s", 1, 0x100000},
      {"+s", 1, 0},
      {"s+", 1, 0},
      {"ctrl+alt+delete", 51, 0xC0000},
      {"control+option+opt+esc", 53, 0xC0000},
      {"cmd+cmd+cmd+q", 12, 0x100000},
      {"shift+=", 24, 0x20000},
      {"ctrl+,", 43, 0x40000},
      {"F5", 96, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<KeyCombo> k = parseKeys(c.text);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(c.code, k->keyCode);
    EXPECT_EQ(c.flags, k->flags);
  }
}

TEST(ParseKeys, RejectedTexts) {
  for (const char* text : {
           "",
           "+",
           "+++",
           "cmd",            // the last piece is the key, and cmd is not one
           "shift",          //
           "cmd+",           // trailing plus is dropped, leaving cmd as the key
           "cmd+ +s",        // a piece of spaces trims to an empty word, not a modifier
           "ctrl+hyper+k",   // unknown modifier
           "cmd+shift+kp1",  // unknown key
           "command key+s",  // inner space
           "cmd+\ns",        // line breaks are not trimmed
           "cmd+s\n",
           "s+cmd",
           "cmd,s",
       }) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(parseKeys(text).has_value());
  }
}

}  // namespace
}  // namespace input
