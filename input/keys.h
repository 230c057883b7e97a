// Key combinations such as cmd+shift+t: a virtual key code and modifier flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace input {

using platform::kFlagAlt;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagShift;

// Lower-case key name to its key; 76 entries.
const std::unordered_map<std::string, platform::Key>& keysByName();

// One key press: the key and the modifier flags held with it.
struct KeyCombo {
  platform::Key key = platform::Key::kA;
  uint64_t flags = 0;
};

// Parses texts such as cmd+s, return or "cmd + shift + t", in any letter case: words joined by
// "+", the last one a key name and the others modifier words (cmd/command, shift, alt/option/opt,
// ctrl/control). Empty pieces between plus signs are dropped; a piece of only spaces is not.
std::optional<KeyCombo> parseKeys(std::string_view text);

}  // namespace input
