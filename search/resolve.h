// Following an element id from an earlier run back to a live element.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace search {

// Whether the id is written as the agent writes ids: "w<n>" or "m", then ".<n>" per level, each
// <n> a whole number in plain decimal (no sign, no leading zero, no empty piece).
bool wellFormedId(std::string_view id);

// The element at the end of the id's path ("w<i>" or "m", then ".<k>" per level), re-read from the
// application now. Empty pieces are ignored (w0..3 is w0.3). Nothing when any step fails: an
// unknown root, a piece that is not an integer, a negative index or one past the end of its list.
// Nothing about the element found is checked: a changed tree may lead elsewhere.
std::optional<platform::ElementRef> resolve(platform::Accessibility& ax,
                                            const platform::RunningApp& app, std::string_view id);

}  // namespace search
