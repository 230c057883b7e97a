// sway's window list, read over its IPC socket (the i3 protocol: a magic string, the payload's
// length and the message type, then JSON).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/wayland/compositor.h"

namespace platform::wayland {

// The windows of a get_tree answer, most recently focused first (sway orders each container's
// children by focus), at most `limit` of them, from the first 64 levels of the tree.
std::vector<CompositorWindow> swayWindows(const nlohmann::json& tree, size_t limit);

// A sway adapter on the IPC socket at `path`; nullptr where the path is not a socket.
std::shared_ptr<Compositor> makeSway(const std::string& path);

}  // namespace platform::wayland
