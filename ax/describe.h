// The one-line rendering of a Node shared by ui_inspect, ui_find and ui_act.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ax/walk.h"
#include "front/text.h"

namespace ax {

// "[id] Role", then the label in quotes, the value when it adds something, "disabled" for a
// control that takes no input now, and the rectangle in whole points:
// [w0.3.1] Button "OK" @412,310 80x32. Reads only the Node's fields; the application's texts are
// shown as text::shown shows them, so that they stay inside the line.
std::string describe(const Node& node);

// A screen coordinate as a whole number: truncated toward zero, saturated at the int64 bounds,
// and 0 for NaN, so that a nonsensical rectangle from an application still prints.
int64_t wholePoints(double v);

}  // namespace ax
