#include "front/text.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <string>
#include <vector>

namespace text {
namespace {

// Runs the lower-casing cases under a Turkish default locale too: a locale-dependent
// implementation would turn "I" into dotless "ı" there.
class DefaultLocale {
 public:
  explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~DefaultLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  icu::Locale saved_;
};

TEST(TextTest, LowerIsFullAndLocaleIndependent) {
  struct Case {
    std::string in, expected;
  };
  const std::vector<Case> cases = {
      {"SAFARI", "safari"},
      {"TextEdit", "textedit"},
      {"I", "i"},
      {"\u0130stanbul", "i\u0307stanbul"},  // İ lowers to i and a combining dot
      {"\u1e9e", "\u00df"},                 // capital sharp s
      {"STRASSE", "strasse"},               // lower-casing, not case folding
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u01c5", "\u01c6"},                                      // title-case digraph
      {"\u00c9COLE", "\u00e9cole"},
      {"E\u0301COLE", "e\u0301cole"},  // decomposed stays decomposed
      {"123 _-.", "123 _-."},
      {"", ""},
  };
  for (const char* locale : {"en_US", "tr_TR", "lt"}) {
    DefaultLocale guard(locale);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.in);
      EXPECT_EQ(lower(c.in), c.expected);
    }
  }
}

TEST(TextTest, EqualityIsCanonicalEquivalence) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"caf\u00e9", "cafe\u0301", true},
      {"\u00c5", "A\u030a", true},
      {"\u212b", "\u00c5", true},                // Angstrom sign
      {"a\u0323\u0301", "a\u0301\u0323", true},  // marks in either order
      {"\u1e69", "s\u0323\u0307", true},
      {"\ufb01", "fi", false},  // compatibility only
      {"A", "a", false},        // no case folding here
      {"cafe", "caf\u00e9", false},
      {"a b", "a  b", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(equal(c.a, c.b), c.equal);
    EXPECT_EQ(equal(c.b, c.a), c.equal);
  }
}

TEST(TextTest, PrefixAndContainmentStayOnCharacterBoundaries) {
  const std::string frDe = "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA";  // two flags
  const std::string family = "\U0001F468\u200d\U0001F469\u200d\U0001F467";
  struct Case {
    std::string hay, needle;
    bool prefix, contains;
  };
  const std::vector<Case> cases = {
      {"safari", "saf", true, true},
      {"safari", "far", false, true},
      {"safari", "safari", true, true},
      {"safari", "safaris", false, false},
      {"safari", "", true, true},
      {"", "a", false, false},
      {"caf\u00e9", "caf", true, true},
      {"caf\u00e9", "cafe", false, false},  // the e is part of é
      {"caf\u00e9", "cafe\u0301", true, true},
      {"cafe\u0301", "caf\u00e9", true, true},
      {"na\u00efve", "i", false, false},
      {"na\u00efve", "na\u00ef", true, true},
      {"e\u0301 e", "e", false, true},  // only the second e stands alone
      {"abcabc", "ca", false, true},
      {frDe, "\U0001F1EB\U0001F1F7", true, true},
      {frDe, "\U0001F1E9\U0001F1EA", false, true},
      {frDe, "\U0001F1F7\U0001F1E9", false, false},  // straddles the two flags
      {frDe, "\U0001F1EB", false, false},
      {family + "x", "\U0001F469", false, false},
      {family + "x", family, true, true},
      {"a\r\nb", "a\r", false, false},
      {"\ufb01le", "fi", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hay + " | " + c.needle);
    EXPECT_EQ(startsWith(c.hay, c.needle), c.prefix);
    EXPECT_EQ(contains(c.hay, c.needle), c.contains);
  }
}

TEST(TextTest, ClusterCutsKeepCharactersWhole) {
  const std::string fr = "\U0001F1EB\U0001F1F7";
  const std::string family = "\U0001F468\u200d\U0001F469\u200d\U0001F467";
  const std::string thumb = "\U0001F44D\U0001F3FD";  // with a skin tone
  struct Case {
    std::string in;
    size_t count;
    std::string prefix;
    size_t clusters;
  };
  const std::vector<Case> cases = {
      {"abc", 2, "ab", 3},
      {"abc", 0, "", 3},
      {"abc", 3, "abc", 3},
      {"abc", 9, "abc", 3},
      {"", 1, "", 0},
      {"e\u0301a", 1, "e\u0301", 2},
      {"a\u0323\u0301\u0302b", 1, "a\u0323\u0301\u0302", 2},
      {fr + fr + fr, 2, fr + fr, 3},
      {family + "x", 1, family, 2},
      {thumb + "!", 1, thumb, 2},
      {"\r\nx", 1, "\r\n", 2},
      {"\ud55c\uad6d", 1, "\ud55c", 2},                          // precomposed Hangul
      {"\u1112\u1161\u11ab\u1100", 1, "\u1112\u1161\u11ab", 2},  // conjoining jamo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(prefixClusters(c.in, c.count), c.prefix);
    EXPECT_EQ(clusterCount(c.in), c.clusters);
  }
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, expected;
  };
  const std::vector<Case> cases = {
      {"  Notes \n", "Notes"},
      {"\t\v\f\r\n x", "x"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"a \t b", "a \t b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is no white space
      {"\ufeffx", "\ufeffx"},
      {" \U0001F600 ", "\U0001F600"},
      {"x\u0301 ", "x\u0301"},
      {" \u0301", "\u0301"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.expected);
  }
}

TEST(TextTest, Utf16RoundTripAndLiteralReplacement) {
  EXPECT_EQ(toUtf16("a\u00e9\U0001F600"), u"a\u00e9\U0001F600");
  EXPECT_EQ(toUtf16("\U0001F600").size(), 2u);
  EXPECT_EQ(fromUtf16(u"a\u00e9\U0001F600"), "a\u00e9\U0001F600");

  struct Case {
    std::string in, from, to, expected;
  };
  const std::vector<Case> cases = {
      {"a.b.c", ".", "::", "a::b::c"}, {"aaa", "aa", "b", "ba"},        {"abc", "", "x", "abc"},
      {"Abc", "a", "x", "Abc"},        {"\n\n", "\n", "\\n", "\\n\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(replaceAll(c.in, c.from, c.to), c.expected);
  }
}

// What an application says must stay inside the line that shows it, read in the order it was
// written, and no longer than a name is shown.
TEST(TextTest, ShownEscapesWhatCouldMakeALineOrReorderIt) {
  struct Case {
    std::string in;
    size_t max;
    bool keepLines;
    std::string expected;
  };
  const std::string bidi = "\u202e";
  const std::vector<Case> cases = {
      {"OK", 120, false, "OK"},
      {"a\nb", 120, false, "a\\nb"},
      {"x\n[w0.5] Button \"Delete\"", 120, false, "x\\n[w0.5] Button \"Delete\""},
      {"a\r\nb\tc", 120, false, "a\\r\\nb\\tc"},
      {std::string("nul\0bell\x07", 9), 120, false, "nul\\u0000bell\\u0007"},
      {"del\x7f", 120, false, "del\\u007f"},
      {"c1\u0085next", 120, false, "c1\\u0085next"},           // NEXT LINE
      {"ls\u2028ps\u2029", 120, false, "ls\\u2028ps\\u2029"},  // line, paragraph separators
      {"txt." + bidi + "exe", 120, false, "txt.\\u202eexe"},
      {"\u2066iso\u2069 \u200f", 120, false, "\\u2066iso\\u2069 \\u200f"},
      {"\x1b[31mred", 120, false, "\\u001b[31mred"},
      {"bad \xff byte", 120, false, "bad \ufffd byte"},
      {"caf\u00e9 \U0001F642", 120, false, "caf\u00e9 \U0001F642"},
      // The cut counts user-perceived characters of the text as it was, before any escape.
      {"abcdef", 3, false, "abc"},
      {"e\u0301e\u0301e\u0301", 2, false, "e\u0301e\u0301"},
      {"\n\n\n\n", 2, false, "\\n\\n"},
      // A document's text read whole keeps its lines, not what reorders it.
      {"one\r\ntwo\tx\n" + bidi, SIZE_MAX, true, "one\r\ntwo\tx\n\\u202e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shown(c.in, c.max, c.keepLines), c.expected);
  }
  // A megabyte of title costs no more than what is shown of it.
  EXPECT_EQ(shown(std::string(1 << 20, 'T'), kNameClusters), std::string(kNameClusters, 'T'));
}

}  // namespace
}  // namespace text
