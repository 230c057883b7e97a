#include "front/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace front {
namespace {

using nlohmann::json;

// Parameters holding one value under "k", as a request would carry it.
Params withValue(const json& value) {
  return Params::decode(json{{"k", value}}.dump());
}

const double kInf = std::numeric_limits<double>::infinity();

TEST(ParamsTest, DecodeKeepsOnlyATopLevelObject) {
  struct Case {
    std::string argument;
    bool keeps;  // true when "app" reads as "Notes" afterwards
  };
  const std::vector<Case> cases = {
      {R"({"app":"Notes"})", true},
      {" \n{\"app\" : \"Notes\"}\t", true},
      {R"({"app":"Notes","app2":[1,{"x":null}]})", true},
      {R"([{"app":"Notes"}])", false},
      {"5", false},
      {R"("Notes")", false},
      {"null", false},
      {"true", false},
      {"", false},
      {"{", false},
      {R"({"app":"Notes"} trailing)", false},
      {R"({"app":"Notes"}{})", false},
      {R"({app:"Notes"})", false},
      {"{\"app\":\"No\xfftes\"}", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Params p = Params::decode(c.argument);
    EXPECT_EQ(p.str("app"), c.keeps ? std::optional<std::string>("Notes") : std::nullopt);
    EXPECT_TRUE(p.object().is_object());
    if (!c.keeps) {
      EXPECT_TRUE(p.object().empty());
    }
  }
}

TEST(ParamsTest, DecodeSurvivesDeepNesting) {
  // A hostile argument must not take the process down before it can reply.
  const int depth = 50000;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(Params::decode(nested).object().empty());
  Params p = Params::decode("{\"k\":" + nested + ",\"app\":\"Notes\"}");
  EXPECT_EQ(p.str("app"), "Notes");
  EXPECT_EQ(p.num("k"), std::nullopt);
  EXPECT_FALSE(p.flag("k"));
  // Rendered as text, a value nested past 64 levels counts as absent; up to 64 it is kept.
  EXPECT_EQ(p.str("k"), std::nullopt);
  const std::string deep64 = std::string(64, '[') + "1" + std::string(64, ']');
  EXPECT_EQ(Params::decode("{\"k\":[" + deep64 + "]}").str("k"), std::nullopt);
  EXPECT_EQ(Params::decode("{\"k\":" + deep64 + "}").str("k"), deep64);
}

TEST(ParamsTest, NumReadsNumbersAndWholeCNumberTexts) {
  struct Case {
    json value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {12.5, 12.5},
      {-3, -3.0},
      {0, 0.0},
      {true, 1.0},
      {false, 0.0},
      {18446744073709551615u, 18446744073709551615.0},
      {"12.5", 12.5},
      {"1e3", 1000.0},
      {"-7", -7.0},
      {"+7", 7.0},
      {".5", 0.5},
      {"0x1p4", 16.0},
      {"0X10", 16.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"1e999", kInf},  // out of range saturates, as strtod does
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"\t12", std::nullopt},
      {"\n12", std::nullopt},
      {"\v12", std::nullopt},
      {"\f12", std::nullopt},
      {"\r12", std::nullopt},
      {"12\n", std::nullopt},
      {"", std::nullopt},
      {"12px", std::nullopt},
      {"1,5", std::nullopt},
      {"twelve", std::nullopt},
      {"-", std::nullopt},
      {std::string("1\0"
                   "2",
                   3),
       std::nullopt},
      {"\u00a012", std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object({{"v", 1}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(withValue(c.value).num("k"), c.expected);
  }
  EXPECT_EQ(Params().num("k"), std::nullopt);
  EXPECT_EQ(withValue(1).num("K"), std::nullopt);  // keys are exact
  for (const char* nan : {"nan", "NAN", "-nan", "nan(0x1)"}) {
    SCOPED_TRACE(nan);
    std::optional<double> v = withValue(nan).num("k");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(std::isnan(*v));
  }
}

TEST(ParamsTest, FlagIsTrueOnlyForTrueAndNonZeroNumbers) {
  struct Case {
    json value;
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, true},
      {false, false},
      {1, true},
      {2, true},
      {-1, true},
      {0.5, true},
      {0, false},
      {0.0, false},
      {-0.0, false},
      {"true", false},
      {"false", false},
      {"1", false},
      {"yes", false},
      {nullptr, false},
      {json::array({1}), false},
      {json::object({{"v", true}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(withValue(c.value).flag("k"), c.expected);
  }
  EXPECT_FALSE(Params().flag("k"));
}

TEST(ParamsTest, StrTrimsAndRendersNumbers) {
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Safari", "Safari"},
      {"  Safari\n", "Safari"},
      {"\t\r\n Text Edit \u00a0\u2003\u3000\u2028", "Text Edit"},
      {"a  b", "a  b"},        // inner spacing is the user's
      {"\u200bx", "\u200bx"},  // a zero-width space is not white space
      {"caf\u00e9 ", "caf\u00e9"},
      {"   ", std::nullopt},
      {"\n\u00a0", std::nullopt},
      {"", std::nullopt},
      {12, "12"},
      {-3, "-3"},
      {0, "0"},
      {12.5, "12.5"},
      {12.0, "12"},
      {9007199254740993u, "9007199254740993"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(withValue(c.value).str("k"), c.expected);
  }
  EXPECT_EQ(Params().str("k"), std::nullopt);
  // Other kinds render to some non-empty text; only strings and integers are relied on.
  for (const json& v : {json(true), json(nullptr), json::array({1}), json::object({{"a", 1}})}) {
    SCOPED_TRACE(v.dump());
    std::optional<std::string> s = withValue(v).str("k");
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->empty());
  }
}

TEST(ParamsTest, ToIntegerTruncatesWithinTheSigned64BitDomain) {
  const double two63 = 9223372036854775808.0;
  struct Case {
    std::optional<double> value;
    std::optional<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {12.9, 12},
      {-12.9, -12},
      {-0.5, 0},
      {0.0, 0},
      {1.0, 1},
      {std::nextafter(two63, 0.0), INT64_C(9223372036854774784)},
      {two63, std::nullopt},
      {-two63, std::numeric_limits<int64_t>::min()},
      {-two63 - 2048.0, std::nullopt},  // the next double below -2^63
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "absent");
    EXPECT_EQ(toInteger(c.value), c.expected);
  }
}

TEST(ParamsTest, NumberTextWritesWholeNumbersWithoutFraction) {
  struct Case {
    double value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {12, "12"},
      {-3, "-3"},
      {0, "0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(numberText(c.value), c.expected);
  }
}

}  // namespace
}  // namespace front
