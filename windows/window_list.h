// The window server's view of one application's windows: the window list, a window's rectangle,
// and the window a request targets. Window-info dictionaries are passed around raw, exactly as the
// window server delivered them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "front/context.h"
#include "platform/platform.h"

namespace windows {

// The ordinary windows of process `pid` in the window server's stacking order: owned by pid, at
// layer 0, and more than 60 points high. Asks the window server afresh on every call.
std::vector<nlohmann::json> appWindows(platform::WindowServer& server, int32_t pid);

// The window's bounds exactly as listed; a missing or non-numeric part reads as 0.
platform::Rect windowRect(const nlohmann::json& info);

// The window at `index` of the list when given (any visibility or size, none when the index is
// past either end), else the first on-screen window of at least 300 × 200 points, else the first
// listed window. `index` is the raw request value: absent means no index was given; a value that is
// not finite or does not truncate into a signed 64-bit integer chooses no window.
std::optional<nlohmann::json> chooseWindow(const std::vector<nlohmann::json>& list,
                                           std::optional<double> index);

// The window the request's "window" parameter names, or the default choice, among the windows of
// `app`. Makes exactly one window-server query.
std::optional<nlohmann::json> pickWindow(front::Context& cx, const platform::RunningApp& app);

// True only for the JSON boolean true under kCGWindowIsOnscreen.
bool isOnscreen(const nlohmann::json& info);

// kCGWindowName when it is text, else the empty text.
std::string windowTitle(const nlohmann::json& info);

// kCGWindowNumber when it is a whole number within [lo, hi].
std::optional<int64_t> windowNumber(const nlohmann::json& info, int64_t lo, int64_t hi);

// The rectangle as a figure in whole points, "X,Y WxH": the minimum corner and the size by its
// magnitude, each as `truncatedText` writes it.
std::string rectText(const platform::Rect& r);

// The value truncated toward zero, in decimal, with a minus sign when negative (-0.5 gives 0).
// Values beyond the 64-bit range keep all their digits rather than wrapping.
std::string truncatedText(double value);

}  // namespace windows
