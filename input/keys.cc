#include "input/keys.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "front/text.h"
#include "platform/keys.h"

namespace input {

const std::unordered_map<std::string, platform::Key>& keysByName() {
  static const std::unordered_map<std::string, platform::Key> table = [] {
    std::unordered_map<std::string, platform::Key> t;
    for (const platform::KeyName& k : platform::kKeyNames) t.emplace(k.name, k.key);
    return t;
  }();
  return table;
}

namespace {

// Tab and the Unicode space separators; line breaks are not among them.
bool isHorizontalSpace(UChar32 c) {
  return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string_view trimHorizontal(std::string_view s) {
  auto codePointAt = [&](size_t& i) {
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    return c;
  };
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!isHorizontalSpace(codePointAt(next))) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && U8_IS_TRAIL(static_cast<uint8_t>(s[start]))) --start;
    size_t next = start;
    if (!isHorizontalSpace(codePointAt(next)) || next != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<uint64_t> modifierFlag(std::string_view word) {
  if (word == "cmd" || word == "command") return kFlagCommand;
  if (word == "shift") return kFlagShift;
  if (word == "alt" || word == "option" || word == "opt") return kFlagAlt;
  if (word == "ctrl" || word == "control") return kFlagControl;
  return std::nullopt;
}

}  // namespace

std::optional<KeyCombo> parseKeys(std::string_view text) {
  const std::string lowered = text::lower(text);
  std::vector<std::string_view> pieces;
  std::string_view rest = lowered;
  while (!rest.empty()) {
    size_t plus = rest.find('+');
    std::string_view piece = rest.substr(0, plus);
    if (!piece.empty()) pieces.push_back(trimHorizontal(piece));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (pieces.empty()) return std::nullopt;
  auto key = keysByName().find(std::string(pieces.back()));
  if (key == keysByName().end()) return std::nullopt;
  KeyCombo combo{key->second, 0};
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::optional<uint64_t> flag = modifierFlag(pieces[i]);
    if (!flag) return std::nullopt;
    combo.flags |= *flag;
  }
  return combo;
}

}  // namespace input
