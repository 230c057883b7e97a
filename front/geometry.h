// Rectangle geometry shared by the element outline and the window commands.
#pragma once

#include <cmath>

#include "platform/platform.h"

namespace front {

// A rectangle as a figure, whatever the sign of its size as reported: the minimum corner, and the
// size by its magnitude. A window or element reported with a negative width still reads as the
// area it covers.
inline double rectMinX(const platform::Rect& r) {
  return r.size.width < 0 ? r.origin.x + r.size.width : r.origin.x;
}
inline double rectMinY(const platform::Rect& r) {
  return r.size.height < 0 ? r.origin.y + r.size.height : r.origin.y;
}
inline double rectWidth(const platform::Rect& r) {
  return std::fabs(r.size.width);
}
inline double rectHeight(const platform::Rect& r) {
  return std::fabs(r.size.height);
}

}  // namespace front
