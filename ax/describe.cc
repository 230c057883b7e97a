#include "ax/describe.h"

#include <cmath>
#include <limits>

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
  std::string line = "[" + node.id + "] " + text::replaceAll(node.role, "AX", "");
  if (!node.label.empty()) {
    line += " \"" + text::prefixClusters(node.label, kLabelClusters) + "\"";
  }
  if (node.value && !text::equal(*node.value, node.label)) {
    line += " value=\"" + text::prefixClusters(*node.value, kValueClusters) + "\"";
  }
  if (node.rect) {
    // Standardised: a negative size moves the origin to the other edge.
    const platform::Rect& r = *node.rect;
    double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    if (w < 0) x += w;
    if (h < 0) y += h;
    line += " @" + std::to_string(wholePoints(x)) + "," + std::to_string(wholePoints(y)) + " " +
            std::to_string(wholePoints(std::fabs(w))) + "x" +
            std::to_string(wholePoints(std::fabs(h)));
  }
  return line;
}

}  // namespace ax
