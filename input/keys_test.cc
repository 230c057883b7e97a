#include "input/keys.h"

#include <gtest/gtest.h>

namespace input {
namespace {

TEST(KeysByName, HasEveryNameOnceWithItsSharedKeys) {
  const auto& table = keysByName();
  EXPECT_EQ(76u, table.size());
  struct Case {
    const char* name;
    platform::Key key;
  } cases[] = {{"a", platform::Key::kA},
               {"5", platform::Key::k5},
               {"6", platform::Key::k6},
               {"return", platform::Key::kReturn},
               {"enter", platform::Key::kReturn},
               {"delete", platform::Key::kBackspace},
               {"backspace", platform::Key::kBackspace},
               {"escape", platform::Key::kEscape},
               {"esc", platform::Key::kEscape},
               {"\\", platform::Key::kBackslash},
               {"`", platform::Key::kGrave},
               {"f1", platform::Key::kF1},
               {"f12", platform::Key::kF12},
               {"up", platform::Key::kUp},
               {"forwarddelete", platform::Key::kForwardDelete}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1u, table.count(c.name));
    EXPECT_EQ(c.key, table.at(c.name));
  }
  for (const char* absent : {"+", "cmd", "shift", "kp1", "A"}) {
    EXPECT_EQ(0u, table.count(absent)) << absent;
  }
}

TEST(ParseKeys, AcceptedCombinations) {
  struct Case {
    const char* text;
    platform::Key key;
    uint64_t flags;
  } cases[] = {
      {"cmd+s", platform::Key::kS, kFlagCommand},
      {"return", platform::Key::kReturn, 0},
      {"cmd+shift+t", platform::Key::kT, kFlagCommand | kFlagShift},
      {"CMD+S", platform::Key::kS, kFlagCommand},
      {"Command+Shift+T", platform::Key::kT, kFlagCommand | kFlagShift},
      {"cmd + shift + t", platform::Key::kT, kFlagCommand | kFlagShift},
      {"\tcmd\t+\u00a0s\u3000", platform::Key::kS,
       kFlagCommand},  // tab and Unicode space separators are trimmed
      {"cmd++s", platform::Key::kS, kFlagCommand},
      {"+s", platform::Key::kS, 0},
      {"s+", platform::Key::kS, 0},
      {"ctrl+alt+delete", platform::Key::kBackspace, kFlagControl | kFlagAlt},
      {"control+option+opt+esc", platform::Key::kEscape, kFlagControl | kFlagAlt},
      {"cmd+cmd+cmd+q", platform::Key::kQ, kFlagCommand},
      {"shift+=", platform::Key::kEqual, kFlagShift},
      {"ctrl+,", platform::Key::kComma, kFlagControl},
      {"F5", platform::Key::kF5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<KeyCombo> k = parseKeys(c.text);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(c.key, k->key);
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
