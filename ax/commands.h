#pragma once
#include "front/agent.h"
namespace ax {
front::Reply uiInspect(front::Context& cx);
}  // namespace ax
