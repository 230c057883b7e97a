#include "ax/describe.h"

#include <cmath>
#include <limits>

#include "front/geometry.h"
#include "front/text.h"

namespace ax {

int64_t wholePoints(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is the first double past the range; every smaller one truncates into it.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

std::string describe(const Node& node) {
  std::string line =
      "[" + node.id + "] " + text::shown(platform::roleWord(node.role), text::kNameClusters);
  if (!node.label.empty()) {
    line += " \"" + text::shown(node.label, text::kNameClusters) + "\"";
  }
  if (node.value && !text::equal(*node.value, node.label)) {
    line += " value=\"" + text::shown(*node.value, text::kValueClusters) + "\"";
  }
  if (node.disabled) line += " disabled";
  if (node.rect) {
    // Standardised: a negative size moves the origin to the other edge.
    const platform::Rect& r = *node.rect;
    line += " @" + std::to_string(wholePoints(front::rectMinX(r))) + "," +
            std::to_string(wholePoints(front::rectMinY(r))) + " " +
            std::to_string(wholePoints(front::rectWidth(r))) + "x" +
            std::to_string(wholePoints(front::rectHeight(r)));
  }
  return line;
}

}  // namespace ax
