// Test helper: reads a PNG file back through libpng.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace windows {

// The file's pixels as 8-bit RGBA, or nothing when it is not a complete, valid PNG.
std::optional<platform::Image> readPng(const std::string& path);

}  // namespace windows
