#include "windows/window_list.h"

#include <cmath>
#include <cstdio>

#include "front/geometry.h"
#include "front/text.h"

namespace windows {

std::vector<platform::WindowEntry> appWindows(platform::WindowServer& server, int32_t pid) {
  std::vector<platform::WindowEntry> out;
  std::optional<std::vector<platform::WindowEntry>> all = server.windowList();
  if (!all) return out;
  for (platform::WindowEntry& w : *all) {
    if (w.ownerPid == pid && w.layer == 0 && w.bounds.size.height > 60) out.push_back(std::move(w));
  }
  return out;
}

std::string windowTitle(const platform::WindowEntry& w) {
  // The title is the application's own text; it is shown as a name is.
  return w.name ? text::shown(*w.name, text::kNameClusters) : std::string();
}

std::optional<int64_t> windowNumber(const platform::WindowEntry& w, int64_t lo, int64_t hi) {
  if (!w.number || *w.number < lo || *w.number > hi) return std::nullopt;
  return w.number;
}

std::optional<platform::WindowEntry> chooseWindow(const std::vector<platform::WindowEntry>& list,
                                                  std::optional<double> index) {
  if (index) {
    std::optional<int64_t> i = front::toInteger(index);
    if (!i || *i < 0 || static_cast<uint64_t>(*i) >= list.size()) return std::nullopt;
    return list[static_cast<size_t>(*i)];
  }
  if (list.empty()) return std::nullopt;
  for (const platform::WindowEntry& w : list) {
    if (w.onscreen.value_or(false) && front::rectWidth(w.bounds) >= 300 &&
        front::rectHeight(w.bounds) >= 200)
      return w;
  }
  return list.front();
}

std::optional<platform::WindowEntry> pickWindow(front::Context& cx,
                                                const platform::RunningApp& app) {
  return chooseWindow(appWindows(*cx.platform.windowServer, app.processIdentifier),
                      cx.input.num("window"));
}

std::string rectText(const platform::Rect& r) {
  return truncatedText(front::rectMinX(r)) + "," + truncatedText(front::rectMinY(r)) + " " +
         truncatedText(front::rectWidth(r)) + "x" + truncatedText(front::rectHeight(r));
}

std::string truncatedText(double value) {
  if (!std::isfinite(value)) return "0";
  double t = std::trunc(value);
  if (t > -9223372036854775808.0 && t < 9223372036854775808.0) {
    return std::to_string(static_cast<int64_t>(t));
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

}  // namespace windows
