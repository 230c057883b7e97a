// The window commands: `windows` lists an application's windows, `app_screenshot` captures one.
#pragma once

#include "front/context.h"

namespace windows {

front::Reply windowsCommand(front::Context& cx);
front::Reply appScreenshot(front::Context& cx);

}  // namespace windows
