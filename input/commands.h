#pragma once
#include "front/agent.h"
namespace input {
front::Reply bgClick(front::Context& cx);
front::Reply bgType(front::Context& cx);
front::Reply bgKeys(front::Context& cx);
}  // namespace input
