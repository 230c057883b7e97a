// The agent's commands as tools of the model-context protocol: what a host lists to its model,
// and the check of a call's arguments before any of them reaches a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mcp {

// The longest side of an inline picture when the call names none: within every common host's
// limit on image size, and with room under their limits on a result's bytes.
inline constexpr int kDefaultMaxSide = 1568;
inline constexpr int kMinMaxSide = 64;
inline constexpr int kMaxMaxSide = 4096;

// The tool list of tools/list, in the command line's order.
const nlohmann::ordered_json& toolList();

// Whether `name` is one of the tools.
bool isTool(std::string_view name);

// Why these arguments cannot be passed to the tool (a wrong type, an unknown key, a value out of
// the schema's range), or nothing when they can. `arguments` may be null (no arguments).
std::optional<std::string> argumentError(std::string_view tool, const nlohmann::json& arguments);

}  // namespace mcp
