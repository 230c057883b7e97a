// KWin's window list. KWin tells other programs nothing of its windows directly, but runs scripts
// it is handed over D-Bus: the agent loads one that lists the windows and calls back to the
// agent's own connection with them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wayland/compositor.h"

namespace platform::wayland {

// The windows of the script's answer (a JSON list of lists, as the script writes them), front-most
// first, at most `limit`; nothing when the answer is not such a list.
std::optional<std::vector<CompositorWindow>> kwinWindows(const std::string& answer, size_t limit);

// A KWin adapter, where KWin answers on the session bus; nullptr otherwise.
std::shared_ptr<Compositor> makeKWin();

}  // namespace platform::wayland
