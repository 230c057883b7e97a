#include "ax/describe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

ax::Node node(std::string role, std::string label = "",
              std::optional<std::string> value = std::nullopt,
              std::optional<platform::Rect> rect = std::nullopt) {
  return ax::Node{"w0.3.1", nullptr, std::move(role), std::move(label), std::move(value), rect, 2};
}

platform::Rect rect(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}

TEST(Describe, Pieces) {
  struct Case {
    const char* name;
    ax::Node node;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"bare", node("AXButton"), "[w0.3.1] Button"},
      {"unknown role", node("?"), "[w0.3.1] ?"},
      {"every AX removed", node("AXMenuBarItem"), "[w0.3.1] MenuBarItem"},
      {"role removal is literal", node("AXaxAXRoleAX"), "[w0.3.1] axRole"},
      {"label", node("AXButton", "OK"), "[w0.3.1] Button \"OK\""},
      {"value without label", node("AXStaticText", "", "2 notes"),
       "[w0.3.1] StaticText value=\"2 notes\""},
      {"value beside label", node("AXTextField", "Name", "Ann"),
       "[w0.3.1] TextField \"Name\" value=\"Ann\""},
      {"value equal to label is not repeated", node("AXTextField", "Same", "Same"),
       "[w0.3.1] TextField \"Same\""},
      {"equal under canonical equivalence", node("AXCell", "caf\u00e9", "cafe\u0301"),
       "[w0.3.1] Cell \"caf\u00e9\""},
      {"empty value differs from a label", node("AXCell", "A", ""),
       "[w0.3.1] Cell \"A\" value=\"\""},
      {"quotes and backslashes as they are, line breaks and tabs escaped",
       node("AXButton", "say \"hi\"\\\n\tnow"), "[w0.3.1] Button \"say \"hi\"\\\\n\\tnow\""},
      {"example from the outline", node("AXButton", "", std::nullopt, rect(412.6, 310.2, 80, 32)),
       "[w0.3.1] Button @412,310 80x32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ax::describe(c.node), c.line);
  }
}

// Cuts count user-perceived characters, and the value is compared with the label before cutting.
TEST(Describe, CutsByCharacters) {
  const std::string accented = "e\u0301";  // one character, two code points
  const std::string flag = "\U0001F1EB\U0001F1F7";
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"label of 120 whole", repeat("a", 120), std::nullopt,
       "[w0.3.1] Text \"" + repeat("a", 120) + "\""},
      {"label of 121 cut", repeat("a", 121), std::nullopt,
       "[w0.3.1] Text \"" + repeat("a", 120) + "\""},
      {"combining accents count once", repeat(accented, 121), std::nullopt,
       "[w0.3.1] Text \"" + repeat(accented, 120) + "\""},
      {"flags count once", "", repeat(flag, 201),
       "[w0.3.1] Text value=\"" + repeat(flag, 200) + "\""},
      {"value of 250 cut to 200", "", repeat("v", 250),
       "[w0.3.1] Text value=\"" + repeat("v", 200) + "\""},
      {"value differing past the label's cut is shown", repeat("a", 121) + "X",
       repeat("a", 121) + "Y",
       "[w0.3.1] Text \"" + repeat("a", 120) + "\" value=\"" + repeat("a", 121) + "Y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ax::describe(node("AXText", c.label, c.value)), c.line);
  }
}

TEST(Describe, Rectangle) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* name;
    platform::Rect r;
    std::string piece;
  };
  const std::vector<Case> cases = {
      {"truncated toward zero", rect(-10.7, 5.2, 100.9, 20.0), " @-10,5 100x20"},
      {"minus a half is zero", rect(-0.5, -0.9, 0.5, 0.9), " @0,0 0x0"},
      {"negative width moves the origin", rect(100, 10, -40, 5), " @60,10 40x5"},
      {"negative height moves the origin", rect(0, 10, 5, -30.5), " @0,-20 5x30"},
      {"beyond int64 saturates", rect(1e300, -1e300, 1e19, 0),
       " @9223372036854775807,-9223372036854775808 9223372036854775807x0"},
      {"infinite saturates", rect(-inf, inf, inf, 1),
       " @-9223372036854775808,9223372036854775807 9223372036854775807x1"},
      {"not a number is zero", rect(nan, 3, nan, nan), " @0,3 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ax::describe(node("AXButton", "", std::nullopt, c.r)), "[w0.3.1] Button" + c.piece);
  }
}

}  // namespace
