#include "platform/linux/wayland/answer.h"

#include <cmath>

namespace platform::wayland {

std::optional<double> coordinateOf(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > double(1 << 24)) return std::nullopt;
  return std::round(d);
}

std::optional<Rect> rectAt(const nlohmann::json& list, size_t first) {
  if (!list.is_array() || list.size() < first + 4) return std::nullopt;
  std::optional<double> v[4];
  for (size_t i = 0; i < 4; ++i) {
    v[i] = coordinateOf(list[first + i]);
    if (!v[i]) return std::nullopt;
  }
  if (*v[2] < 0 || *v[3] < 0) return std::nullopt;
  return Rect{{*v[0], *v[1]}, {*v[2], *v[3]}};
}

}  // namespace platform::wayland
