// GNOME Shell's windows. The shell tells other programs nothing of its windows outside its
// debugging mode; the agent's own shell extension (dist/gnome-shell) answers it on the session
// bus, from the shell's own connection: the window list, one window's pixels, activation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wayland/compositor.h"

namespace platform::wayland {

// The extension's folder name, and what a user does to give the agent GNOME Shell's windows.
inline constexpr char kShellExtension[] = "kavio-agent@kavio.org";
std::string shellExtensionRemedy();

// The windows of the extension's answer (a JSON list of objects, front-most first), at most
// `limit`, only those a user works with; nothing when the answer is not such a list.
std::optional<std::vector<CompositorWindow>> gnomeWindows(const std::string& answer, size_t limit);

// A PNG's pixels, where it is one of at most `maxWidth` x `maxHeight`.
std::optional<Image> decodePng(const std::string& png, uint32_t maxWidth, uint32_t maxHeight);

// GNOME Shell, where it is the Wayland compositor (the owner of org.gnome.Shell is the process that
// serves WAYLAND_DISPLAY), asked through the extension on the shell's own connection. Where the
// extension is not enabled it lists no windows, and its refusals say how to enable it. nullptr
// where GNOME Shell is not the compositor.
std::shared_ptr<Compositor> makeGnomeShell();

}  // namespace platform::wayland
