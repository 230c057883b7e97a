// doctor: whether this desktop is ready for the agent, and what to switch on where it is not.
#pragma once

#include "front/context.h"

namespace ax {

front::Reply doctor(front::Context& cx);

}  // namespace ax
