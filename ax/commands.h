// ui_inspect: an indented outline of an application's interactive and textual elements.
#pragma once

#include "front/context.h"

namespace ax {

front::Reply uiInspect(front::Context& cx);

// The failure every element command gives for an application that shows no window to the
// accessibility service, with what would make it readable where its toolkit tells.
front::Reply unreadable(platform::Accessibility& ax, const platform::RunningApp& app);

// True when the application lists at least one window to the accessibility service.
bool hasReadableWindow(platform::Accessibility& ax, const platform::RunningApp& app);

}  // namespace ax
