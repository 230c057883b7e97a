// ASCII case folding, for the names of protocols and toolkits (role names, key names, desktop
// file ids): never for text a user reads, which goes through ICU.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace platform
