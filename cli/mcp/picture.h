// A captured window as a host shows it: scaled to fit, then (windows::encodePng) PNG in memory,
// base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace mcp {

// `image` scaled down (never up) so that neither side exceeds `maxSide`, each picture pixel the
// average of the window pixels it covers; the aspect is kept to within a pixel.
platform::Image fitWithin(const platform::Image& image, int64_t maxSide);

std::string base64(const std::string& bytes);

}  // namespace mcp
