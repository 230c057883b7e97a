#include "platform/linux/atspi/unreadable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace platform::linux_ {

namespace {

namespace fs = std::filesystem;

// A browser maps a few thousand objects; the list is read no further than this.
constexpr size_t kMaxMapsBytes = 4u << 20;
// A process's environment is read no further than this.
constexpr size_t kMaxEnvironBytes = 1u << 20;
// The folder of a Chromium-based program holds a few dozen files.
constexpr size_t kMaxBesideEntries = 400;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool anyStartsWith(const std::vector<std::string>& names, std::string_view prefix) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return startsWith(n, prefix); });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string hintFor(const ProcessMakeup& m) {
  const std::vector<std::string>& libs = m.libraries;
  // GTK loads its bridge whatever the environment says, and leaves it off when told to.
  if (contains(m.switchedOff, "NO_AT_BRIDGE=1") &&
      (anyStartsWith(libs, "libgtk-3.so") || anyStartsWith(libs, "libgtk-4.so") ||
       anyStartsWith(libs, "libatk-bridge-2.0.so"))) {
    return "It was started with NO_AT_BRIDGE=1 in its environment, which keeps it off the "
           "accessibility bus: start it again without.";
  }
  // Chromium and Electron carry their engine inside the program; their data files sit beside it.
  const bool chromium =
      m.program == "chrome" || m.program == "chromium" || m.program == "electron" ||
      (contains(m.beside, "icudtl.dat") &&
       (contains(m.beside, "v8_context_snapshot.bin") || contains(m.beside, "snapshot_blob.bin")));
  if (chromium) {
    return "It is built on Chromium, which shows its interface to accessibility tools only when "
           "started with GNOME_ACCESSIBILITY=1 in its environment and "
           "--force-renderer-accessibility.";
  }
  if (anyStartsWith(libs, "libxul.so")) {
    return "It is built on Firefox's engine, which shows its interface to accessibility tools "
           "only when started with GNOME_ACCESSIBILITY=1 in its environment.";
  }
  if (anyStartsWith(libs, "libQt5Gui.so") || anyStartsWith(libs, "libQt6Gui.so")) {
    return "It is a Qt application, which shows its interface to accessibility tools only when "
           "started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in its environment (or once "
           "accessibility is switched on for the desktop: gsettings set "
           "org.gnome.desktop.interface toolkit-accessibility true).";
  }
  if (anyStartsWith(libs, "libjvm.so")) {
    return "It is a Java application, which is readable only with the ATK wrapper: "
           "-Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper "
           "(package libatk-wrapper-java).";
  }
  if (anyStartsWith(libs, "libvclplug_gen") || anyStartsWith(libs, "libvclplug_x11")) {
    return "It is LibreOffice drawing its own widgets, which is readable only with its GTK 3 "
           "plugin: start it with SAL_USE_VCLPLUGIN=gtk3.";
  }
  if (anyStartsWith(libs, "libgtk-x11-2.0.so")) {
    return "It is a GTK 2 application, which is readable only with GTK_MODULES=gail:atk-bridge "
           "in its environment (packages libgail-common and libatk-adaptor).";
  }
  if (anyStartsWith(libs, "libgtk-3.so") && !anyStartsWith(libs, "libatk-bridge-2.0.so")) {
    return "It is a GTK 3 application without its accessibility bridge: install libatk-adaptor, "
           "and start it without NO_AT_BRIDGE=1.";
  }
  if (anyStartsWith(libs, "libtk8.")) {
    return "It is a Tk application: Tk shows nothing to accessibility tools, so only windows, "
           "app_screenshot and bg_click, bg_type and bg_keys work with it.";
  }
  if (m.program == "xterm" || m.program == "uxterm") {
    return "XTerm shows nothing to accessibility tools: only windows, app_screenshot and "
           "background input work with it (typing only with its allowSendEvents resource on).";
  }
  return {};
}

std::string unreadableHint(int32_t pid) {
  if (pid <= 0) return {};
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  ProcessMakeup m;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (!ec) {
    m.program = exe.filename().string();
    size_t seen = 0;
    for (fs::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      if (++seen > kMaxBesideEntries) break;
      m.beside.push_back(it->path().filename().string());
    }
  }
  // Its environment is its own word, read only for the one switch that turns the bridge off.
  std::ifstream environ(proc / "environ", std::ios::binary);
  std::string entry;
  size_t environRead = 0;
  while (environRead < kMaxEnvironBytes && std::getline(environ, entry, '\0')) {
    environRead += entry.size() + 1;
    if (entry == "NO_AT_BRIDGE=1") m.switchedOff.push_back(entry);
  }
  std::ifstream maps(proc / "maps");
  std::string line;
  size_t read = 0;
  while (read < kMaxMapsBytes && std::getline(maps, line)) {
    read += line.size() + 1;
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if (m.libraries.empty() || m.libraries.back() != name) m.libraries.push_back(std::move(name));
  }
  return hintFor(m);
}

}  // namespace platform::linux_
