#include "windows/window_list.h"

#include <cmath>
#include <cstdio>

#include "front/geometry.h"
#include "front/text.h"

namespace windows {

namespace {

// A JSON number as a double. Booleans are not numbers here: the window server never uses them
// for counts or sizes.
std::optional<double> numberOf(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// The value when it is a number that is exactly a whole number within [lo, hi].
std::optional<int64_t> exactInteger(const nlohmann::json& v, int64_t lo, int64_t hi) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (hi < 0 || u > static_cast<uint64_t>(hi)) return std::nullopt;
    int64_t i = static_cast<int64_t>(u);
    if (i < lo) return std::nullopt;
    return i;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Compared as doubles first so that nothing out of range is ever converted.
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    if (d < static_cast<double>(lo) || d >= 9223372036854775808.0) return std::nullopt;
    int64_t i = static_cast<int64_t>(d);
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& dict, const char* key) {
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &*it;
}

bool listed(const nlohmann::json& info, int32_t pid) {
  const nlohmann::json* owner = member(info, platform::kWindowOwnerPID);
  if (!owner || exactInteger(*owner, INT32_MIN, INT32_MAX) != pid) return false;
  const nlohmann::json* layer = member(info, platform::kWindowLayer);
  if (!layer || exactInteger(*layer, INT64_MIN, INT64_MAX) != 0) return false;
  const nlohmann::json* bounds = member(info, platform::kWindowBounds);
  if (!bounds || !bounds->is_object()) return false;
  const nlohmann::json* height = member(*bounds, "Height");
  if (!height) return false;
  std::optional<double> h = numberOf(*height);
  return h && *h > 60;
}

}  // namespace

std::vector<nlohmann::json> appWindows(platform::WindowServer& server, int32_t pid) {
  std::vector<nlohmann::json> out;
  std::optional<nlohmann::json> all = server.copyWindowInfo();
  if (!all || !all->is_array()) return out;
  // The answer is read as a list of dictionaries or not at all: one odd entry makes it unusable.
  for (const nlohmann::json& info : *all) {
    if (!info.is_object()) return {};
  }
  for (const nlohmann::json& info : *all) {
    if (listed(info, pid)) out.push_back(info);
  }
  return out;
}

platform::Rect windowRect(const nlohmann::json& info) {
  const nlohmann::json* bounds = member(info, platform::kWindowBounds);
  auto part = [&](const char* key) {
    const nlohmann::json* v = bounds ? member(*bounds, key) : nullptr;
    std::optional<double> d = v ? numberOf(*v) : std::nullopt;
    return d && std::isfinite(*d) ? *d : 0.0;
  };
  return {{part("X"), part("Y")}, {part("Width"), part("Height")}};
}

bool isOnscreen(const nlohmann::json& info) {
  const nlohmann::json* v = member(info, platform::kWindowIsOnscreen);
  return v && v->is_boolean() && v->get<bool>();
}

std::string windowTitle(const nlohmann::json& info) {
  const nlohmann::json* v = member(info, platform::kWindowName);
  // The title is the application's own text; it is shown as a name is.
  return v && v->is_string() ? text::shown(v->get_ref<const std::string&>(), text::kNameClusters)
                             : std::string();
}

std::optional<int64_t> windowNumber(const nlohmann::json& info, int64_t lo, int64_t hi) {
  const nlohmann::json* v = member(info, platform::kWindowNumber);
  if (!v) return std::nullopt;
  return exactInteger(*v, lo, hi);
}

std::optional<nlohmann::json> chooseWindow(const std::vector<nlohmann::json>& list,
                                           std::optional<double> index) {
  if (index) {
    std::optional<int64_t> i = front::toInteger(index);
    if (!i || *i < 0 || static_cast<uint64_t>(*i) >= list.size()) return std::nullopt;
    return list[static_cast<size_t>(*i)];
  }
  if (list.empty()) return std::nullopt;
  for (const nlohmann::json& info : list) {
    platform::Rect r = windowRect(info);
    if (isOnscreen(info) && front::rectWidth(r) >= 300 && front::rectHeight(r) >= 200) return info;
  }
  return list.front();
}

std::optional<nlohmann::json> pickWindow(front::Context& cx, const platform::RunningApp& app) {
  return chooseWindow(appWindows(*cx.platform.windowServer, app.processIdentifier),
                      cx.input.num("window"));
}

std::string rectText(const platform::Rect& r) {
  return truncatedText(front::rectMinX(r)) + "," + truncatedText(front::rectMinY(r)) + " " +
         truncatedText(front::rectWidth(r)) + "x" + truncatedText(front::rectHeight(r));
}

std::string truncatedText(double value) {
  if (!std::isfinite(value)) return "0";
  double t = std::trunc(value);
  if (t > -9223372036854775808.0 && t < 9223372036854775808.0) {
    return std::to_string(static_cast<int64_t>(t));
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

}  // namespace windows
