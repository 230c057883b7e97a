// Text as events carry it (UTF-16 code units) in the UTF-8 of every other text. Header only; its
// users link ICU.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// An unpaired surrogate becomes U+FFFD.
inline std::string utf8FromUtf16(std::u16string_view units) {
  std::string out;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

}  // namespace platform
