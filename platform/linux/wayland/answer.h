// Places in a compositor's JSON answers. They come from another program: every number is checked
// before it is believed.
#pragma once

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace platform::wayland {

// A coordinate in points: a finite number within 2^24 of the origin, rounded to a whole point.
std::optional<double> coordinateOf(const nlohmann::json& v);

// The rectangle of the four coordinates x, y, width and height at `list[first]` onwards, where
// each is one and neither size is negative.
std::optional<Rect> rectAt(const nlohmann::json& list, size_t first = 0);

}  // namespace platform::wayland
