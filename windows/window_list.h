// The window server's view of one application's windows: the window list and the window a request
// targets. Entries are passed around as the window server listed them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/context.h"
#include "platform/platform.h"

namespace windows {

// The ordinary windows of process `pid` in the window server's stacking order: owned by pid, at
// layer 0, and more than 60 points high. Asks the window server afresh on every call.
std::vector<platform::WindowEntry> appWindows(platform::WindowServer& server, int32_t pid);

// The window at `index` of the list when given (any visibility or size, none when the index is
// past either end), else the first on-screen window of at least 300 × 200 points, else the first
// listed window. `index` is the raw request value: absent means no index was given; a value that is
// not finite or does not truncate into a signed 64-bit integer chooses no window.
std::optional<platform::WindowEntry> chooseWindow(const std::vector<platform::WindowEntry>& list,
                                                  std::optional<double> index);

// The window the request's "window" parameter names, or the default choice, among the windows of
// `app`. Makes exactly one window-server query.
std::optional<platform::WindowEntry> pickWindow(front::Context& cx,
                                                const platform::RunningApp& app);

// The title as a reply shows it; the empty text when the window server gave none.
std::string windowTitle(const platform::WindowEntry& w);

// The window's number when it is within [lo, hi].
std::optional<int64_t> windowNumber(const platform::WindowEntry& w, int64_t lo, int64_t hi);

// The rectangle as a figure in whole points, "X,Y WxH": the minimum corner and the size by its
// magnitude, each as `truncatedText` writes it.
std::string rectText(const platform::Rect& r);

// The value truncated toward zero, in decimal, with a minus sign when negative (-0.5 gives 0).
// Values beyond the 64-bit range keep all their digits rather than wrapping.
std::string truncatedText(double value);

}  // namespace windows
