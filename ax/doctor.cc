#include "ax/doctor.h"

#include <set>

#include "ax/commands.h"
#include "front/app.h"
#include "front/text.h"

namespace ax {

namespace {

// Applications examined at most: each costs a request or two, and one that hangs a time-out.
constexpr size_t kMaxApps = 64;

// Every process that owns an ordinary window, in the window server's order (front-most first).
std::vector<int32_t> windowOwners(platform::Platform& p) {
  std::vector<int32_t> out;
  std::set<int32_t> seen;
  std::optional<std::vector<platform::WindowEntry>> list =
      p.windowServer ? p.windowServer->windowList() : std::nullopt;
  for (const platform::WindowEntry& w : list.value_or(std::vector<platform::WindowEntry>{})) {
    if (w.layer != 0 || !w.ownerPid || *w.ownerPid <= 0) continue;
    if (seen.insert(*w.ownerPid).second) out.push_back(*w.ownerPid);
  }
  return out;
}

}  // namespace

front::Reply doctor(front::Context& cx) {
  platform::Platform& p = cx.platform;
  std::string out;
  if (std::optional<platform::DesktopFacts> d = p.session->desktopFacts()) {
    out += "Display: " + text::shown(d->display, text::kNameClusters) +
           "; desktop: " + text::shown(d->desktop, text::kNameClusters) + "\n";
    out += "Capture: " + d->capture + "\n";
    out += "Background input: " + d->input + "\n";
  }
  const bool trusted = p.ax->isProcessTrusted();
  out += trusted ? "Accessibility: the accessibility bus and its registry answer.\n"
                 : "Accessibility: the accessibility bus (AT-SPI) cannot be reached: install "
                   "at-spi2-core and run inside the desktop session (DBUS_SESSION_BUS_ADDRESS).\n";

  const std::vector<platform::RunningApp> running = p.workspace->runningApplications();
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  std::string lines;
  size_t readable = 0, examined = 0;
  const std::vector<int32_t> owners = windowOwners(p);
  for (int32_t pid : owners) {
    if (examined == kMaxApps) break;
    ++examined;
    platform::RunningApp app;
    app.processIdentifier = pid;
    for (const platform::RunningApp& r : running) {
      if (r.processIdentifier == pid) app = r;
    }
    const std::string name = front::displayName(app, "process " + std::to_string(pid));
    const bool ok = trusted && hasReadableWindow(*p.ax, app);
    std::string fix;
    if (!ok) {
      fix = trusted ? p.ax->unreadableHint(pid) : std::string();
      if (fix.empty() && trusted) {
        fix =
            "It shows no window to accessibility tools, and its toolkit is not one the agent "
            "recognises; only windows, app_screenshot and background input work with it.";
      }
    }
    if (ok) ++readable;
    lines += "- " + name + " (pid " + std::to_string(pid) + "): " +
             (ok ? std::string("readable") : "not readable" + (fix.empty() ? "" : ". " + fix)) +
             "\n";
    nlohmann::ordered_json entry = {{"name", name}, {"pid", pid}, {"readable", ok}};
    if (!fix.empty()) entry["fix"] = fix;
    apps.push_back(std::move(entry));
  }
  out += "Applications with windows: " + std::to_string(examined) +
         (owners.size() > examined ? " of " + std::to_string(owners.size()) : std::string()) +
         ", " + std::to_string(readable) + " readable\n" + lines;
  while (!out.empty() && out.back() == '\n') out.pop_back();

  front::Reply r = front::succeed(out);
  r.body["accessibility"] = trusted;
  r.body["applications"] = std::move(apps);
  return r;
}

}  // namespace ax
