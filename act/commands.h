// ui_act acts on one element, named by its id from ui_inspect or by a label as ui_find finds it.
#pragma once

#include "front/context.h"

namespace act {

front::Reply uiAct(front::Context& cx);

}  // namespace act
