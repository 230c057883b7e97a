#include "cli/mcp/picture.h"

#include <algorithm>
#include <cmath>

namespace mcp {

platform::Image fitWithin(const platform::Image& image, int64_t maxSide) {
  const int64_t longest = std::max(image.width, image.height);
  if (longest <= maxSide || image.width <= 0 || image.height <= 0) return image;
  // Pixels that do not fill the stated size are not read past (the PNG then refuses them).
  if (image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return image;
  const double f = static_cast<double>(maxSide) / static_cast<double>(longest);
  platform::Image out;
  out.width = std::clamp<int64_t>(std::llround(static_cast<double>(image.width) * f), 1, maxSide);
  out.height = std::clamp<int64_t>(std::llround(static_cast<double>(image.height) * f), 1, maxSide);
  out.rgba.resize(static_cast<size_t>(out.width * out.height * 4));
  // Box filter: each output pixel averages the whole source rectangle it stands for, so thin
  // lines and text stay visible instead of being skipped.
  for (int64_t y = 0; y < out.height; ++y) {
    const int64_t y0 = y * image.height / out.height;
    const int64_t y1 = std::max(y0 + 1, (y + 1) * image.height / out.height);
    for (int64_t x = 0; x < out.width; ++x) {
      const int64_t x0 = x * image.width / out.width;
      const int64_t x1 = std::max(x0 + 1, (x + 1) * image.width / out.width);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = image.rgba.data() + static_cast<size_t>((sy * image.width + x0) * 4);
        for (int64_t sx = x0; sx < x1; ++sx, row += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += row[c];
        }
      }
      const uint64_t n = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
      uint8_t* dst = out.rgba.data() + static_cast<size_t>((y * out.width + x) * 4);
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace mcp
