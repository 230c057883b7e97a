// ui_inspect: an indented outline of an application's interactive and textual elements.
#pragma once

#include "ax/walk.h"
#include "front/context.h"

namespace ax {

front::Reply uiInspect(front::Context& cx);

// The failure every element command gives for an application that shows no window to the
// accessibility service, with what would make it readable where its toolkit tells.
front::Reply unreadable(platform::Accessibility& ax, const platform::RunningApp& app);

// In a server, records that this node was printed with its id (nothing on the command line).
void noteListed(front::Context& cx, const Node& node);

// True when the application lists at least one window to the accessibility service.
bool hasReadableWindow(platform::Accessibility& ax, const platform::RunningApp& app);

}  // namespace ax
