// Request parameters: the JSON object of argument 2 and its lenient readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace front {

class Params {
 public:
  Params() = default;
  // Decodes argument 2. Anything but a JSON object (bad JSON, an array, a bare number) gives
  // empty parameters; text that is not JSON at all is also marked `undecodable`, which commands
  // that take parameters refuse by that name. An empty argument is no parameters.
  static Params decode(std::string_view argument);
  bool undecodable() const { return undecodable_; }

  // A number: a JSON number (true reads as 1, false as 0), or a text that strtod in the C locale
  // consumes whole. Anything else is absent.
  std::optional<double> num(std::string_view key) const;
  // A boolean; absent and ill-typed values read as false.
  bool flag(std::string_view key) const;
  // A text, trimmed of Unicode white space and line breaks; never empty when present. Non-string
  // values are rendered first (the number 12 gives the text 12).
  std::optional<std::string> str(std::string_view key) const;
  // The raw value, or nullptr when absent.
  const nlohmann::json* raw(std::string_view key) const;

  const nlohmann::json& object() const { return input_; }

 private:
  nlohmann::json input_ = nlohmann::json::object();
  bool undecodable_ = false;
};

// Truncates toward zero. Absent when the value is absent, not finite, or its truncation does not
// fit a signed 64-bit integer.
std::optional<int64_t> toInteger(std::optional<double> value);

// The decimal text of a number as the platform renders it: whole numbers without a fraction
// (12, -3), others in their shortest round-trip form (12.5).
std::string numberText(double value);

}  // namespace front
