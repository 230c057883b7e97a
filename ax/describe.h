// The one-line rendering of a Node shared by ui_inspect, ui_find and ui_act.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ax/walk.h"

namespace ax {

inline constexpr size_t kLabelClusters = 120;
inline constexpr size_t kValueClusters = 200;

// "[id] Role", then the label in quotes, the value when it adds something, and the rectangle in
// whole points: [w0.3.1] Button "OK" @412,310 80x32. Reads only the Node's fields.
std::string describe(const Node& node);

// A screen coordinate as a whole number: truncated toward zero, saturated at the int64 bounds,
// and 0 for NaN, so that a nonsensical rectangle from an application still prints.
int64_t wholePoints(double v);

}  // namespace ax
