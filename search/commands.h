// ui_find lists the elements that match a label; ui_act acts on one element by id or by label.
#pragma once

#include "front/context.h"

namespace search {

front::Reply uiFind(front::Context& cx);
front::Reply uiAct(front::Context& cx);

}  // namespace search
