// Key combinations such as cmd+shift+t: a virtual key code and modifier flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace input {

inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagControl = 0x40000;

// Lower-case key name to virtual key code of the US layout; 76 entries.
const std::unordered_map<std::string, uint16_t>& keyCodes();

}  // namespace input
