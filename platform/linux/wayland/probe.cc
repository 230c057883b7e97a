#include "platform/linux/wayland/probe.h"

#include <stdlib.h>

#include <string>

#include "platform/linux/wayland/gnome.h"
#include "platform/linux/wayland/kwin.h"
#include "platform/linux/wayland/sway.h"

namespace platform::wayland {
namespace {

// A Wayland desktop that tells other programs nothing of its windows (mutter alone, weston, a
// GNOME Shell outside its unsafe mode).
class Silent final : public Compositor {
 public:
  explicit Silent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::optional<std::vector<CompositorWindow>> windows() override { return std::nullopt; }

 private:
  std::string name_;
};

std::string environment(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

std::shared_ptr<Compositor> probeCompositor() {
  if (environment("WAYLAND_DISPLAY").empty()) return nullptr;
  if (std::string sway = environment("SWAYSOCK"); !sway.empty()) {
    if (std::shared_ptr<Compositor> c = makeSway(sway)) return c;
  }
  if (std::shared_ptr<Compositor> c = makeKWin()) return c;
  if (std::shared_ptr<Compositor> c = makeGnomeShell()) return c;
  // The desktop's own name where the session says it ("GNOME", "KDE"; the first of a list).
  std::string desktop = environment("XDG_CURRENT_DESKTOP");
  desktop = desktop.substr(0, desktop.find(':'));
  const bool plain = !desktop.empty() && desktop.size() <= 32 &&
                     desktop.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789-_. ") == std::string::npos;
  return std::make_shared<Silent>(plain ? desktop : "This Wayland desktop");
}

}  // namespace platform::wayland
