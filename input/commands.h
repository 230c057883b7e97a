// The background input commands: a click, typed text or a key combination posted to one
// application's process, without moving the pointer or bringing the application to the front.
#pragma once

#include "front/context.h"

namespace input {

front::Reply bgClick(front::Context& cx);
front::Reply bgType(front::Context& cx);
front::Reply bgKeys(front::Context& cx);

}  // namespace input
