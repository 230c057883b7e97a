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

// s without leading and trailing Unicode white space and line breaks.
std::string trim(std::string_view s);

// The text as UTF-16 code units.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

// Every occurrence of `from` replaced by `to`, literally and case-sensitively.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace text
