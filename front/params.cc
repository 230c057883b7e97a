#include "front/params.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "front/text.h"

namespace front {

Params Params::decode(std::string_view argument) {
  Params p;
  nlohmann::json parsed = nlohmann::json::parse(argument, nullptr, /*allow_exceptions=*/false);
  p.undecodable_ = parsed.is_discarded() && !text::trim(argument).empty();
  if (parsed.is_object()) p.input_ = std::move(parsed);
  return p;
}

const nlohmann::json* Params::raw(std::string_view key) const {
  auto it = input_.find(key);
  return it == input_.end() ? nullptr : &*it;
}

namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod's grammar in the C locale, whatever locale the process runs in.
std::optional<double> parseCNumber(const std::string& text) {
  if (text.empty() || isCSpace(text.front())) return std::nullopt;
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  double v = strtod_l(text.c_str(), &end, cLocale);
  // An embedded NUL stops strtod early; the whole text must be consumed.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Arrays and objects nested deeper than this are never rendered as text.
constexpr size_t kMaxRenderedDepth = 64;

// Whether `v` holds containers nested more than `limit` deep, found without recursion.
bool deeperThan(const nlohmann::json& v, size_t limit) {
  std::vector<std::pair<const nlohmann::json*, size_t>> todo{{&v, 1}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const nlohmann::json& child : *node) todo.push_back({&child, depth + 1});
  }
  return false;
}

}  // namespace

std::optional<double> Params::num(std::string_view key) const {
  const nlohmann::json* v = raw(key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parseCNumber(v->get_ref<const std::string&>());
  return std::nullopt;
}

bool Params::flag(std::string_view key) const {
  const nlohmann::json* v = raw(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  return false;
}

std::optional<std::string> Params::str(std::string_view key) const {
  const nlohmann::json* v = raw(key);
  if (!v) return std::nullopt;
  std::string text;
  if (v->is_string()) {
    text = v->get<std::string>();
  } else if (v->is_boolean()) {
    text = v->get<bool>() ? "1" : "0";
  } else if (v->is_number_integer()) {
    text = v->dump();
  } else if (v->is_number_float()) {
    text = numberText(v->get<double>());
  } else if (v->is_null()) {
    text = "<null>";
  } else {
    // Rendering recurses into the value: past a sane depth it counts as absent.
    if (deeperThan(*v, kMaxRenderedDepth)) return std::nullopt;
    text = v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<int64_t> toInteger(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double t = std::trunc(*value);
  // The domain is (-(2^63 + 2048), 2^63); every double in it truncates into int64_t.
  if (!(t > -9223372036854777856.0) || !(t < 9223372036854775808.0)) return std::nullopt;
  if (t < -9223372036854775808.0) t = -9223372036854775808.0;
  return static_cast<int64_t>(t);
}

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::trunc(value) && std::fabs(value) < 9.2e18) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace front
