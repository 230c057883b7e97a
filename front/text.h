// Unicode text rules shared by every command: locale-independent lower-casing, comparison under
// canonical equivalence, and cuts by user-perceived characters. All through ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Full Unicode lower-casing, independent of the process's locale.
std::string lower(std::string_view s);

// Equality, prefix and containment under canonical equivalence ("é" precomposed equals "e" with a
// combining accent). A match must begin and end on user-perceived character boundaries, so "e"
// is neither a prefix nor a part of "é".
bool equal(std::string_view a, std::string_view b);
bool startsWith(std::string_view haystack, std::string_view prefix);
bool contains(std::string_view haystack, std::string_view needle);

// The first `count` user-perceived characters (extended grapheme clusters) of s.
std::string prefixClusters(std::string_view s, size_t count);
// The number of user-perceived characters in s.
size_t clusterCount(std::string_view s);

// An application's text as a reply may show it: at most `maxClusters` user-perceived characters,
// and nothing in it that could start a line of the reply or reorder what a reader sees. Line
// breaks, other control characters (C0, DEL, C1), the line and paragraph separators and the
// bidirectional controls are written as visible escapes ("\n", "\t", "\u202e"); invalid UTF-8
// reads as U+FFFD. With `keepLineBreaks`, line feeds, carriage returns and tabs stay (a document's
// text that the caller asked to read).
std::string shown(std::string_view s, size_t maxClusters, bool keepLineBreaks = false);
// How much of a name (an element's label, a window's title, an application's name) and of a value
// a reply shows.
inline constexpr size_t kNameClusters = 120;
inline constexpr size_t kValueClusters = 200;

// s without leading and trailing Unicode white space and line breaks.
std::string trim(std::string_view s);

// The text as UTF-16 code units.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

// Every occurrence of `from` replaced by `to`, literally and case-sensitively.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace text
