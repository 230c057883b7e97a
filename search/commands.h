// ui_find lists the elements that match a label, as ui_act (act/) would choose among them.
#pragma once

#include "front/context.h"

namespace search {

front::Reply uiFind(front::Context& cx);

}  // namespace search
