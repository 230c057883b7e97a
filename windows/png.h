// Writing captured pixels as a PNG file.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace windows {

// Writes `image` as a PNG (one 8-bit RGBA image, no extra chunks) at `path`, relative paths taken
// from the current directory. True only when the whole file is in place. A regular file (or a
// path that does not exist yet) is written to a temporary file beside it and renamed over it, so
// a failed write leaves no partial file and an existing file untouched. Any other existing
// destination (a device, a pipe) is written in place, since renaming over it would replace it.
bool writePng(const std::string& path, const platform::Image& image);

// The same PNG in memory, for a caller that shows it rather than saves it; nothing for an image
// whose pixels do not fill its size.
std::optional<std::string> encodePng(const platform::Image& image);

}  // namespace windows
