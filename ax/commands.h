// ui_inspect: an indented outline of an application's interactive and textual elements.
#pragma once

#include "front/context.h"

namespace ax {

front::Reply uiInspect(front::Context& cx);

}  // namespace ax
