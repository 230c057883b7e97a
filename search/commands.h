#pragma once
#include "front/agent.h"
namespace search {
front::Reply uiFind(front::Context& cx);
front::Reply uiAct(front::Context& cx);
}  // namespace search
