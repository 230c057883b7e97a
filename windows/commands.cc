#include "windows/commands.h"

#include <chrono>

#include "front/app.h"
#include "front/geometry.h"
#include "windows/capture.h"
#include "windows/window_list.h"

namespace windows {

front::Reply windowsCommand(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::vector<nlohmann::json> list = appWindows(*cx.platform.windowServer, app.processIdentifier);
  if (list.empty()) return front::succeed("No windows.");
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    const platform::Rect r = windowRect(list[i]);
    if (i > 0) out += '\n';
    out += "[" + std::to_string(i) + "] \"" + windowTitle(list[i]) + "\" @" + rectText(r);
    if (!isOnscreen(list[i])) out += " (hidden)";
  }
  return front::succeed(std::move(out));
}

front::Reply appScreenshot(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::optional<std::string> out = cx.input.str("out");
  if (!out) return front::fail("out is required");

  const std::string noWindow = front::displayName(app, "The app") + " has no window to capture.";
  std::optional<nlohmann::json> info = pickWindow(cx, app);
  if (!info) return front::fail(noWindow);
  std::optional<int64_t> number = windowNumber(*info, 0, UINT32_MAX);
  if (!number) return front::fail(noWindow);

  auto job = std::make_shared<CaptureJob>();
  job->windowNumber = static_cast<uint32_t>(*number);
  job->outPath = *out;
  job->resultBox = std::make_shared<front::Reply>(front::fail("capture failed"));
  job->app = app;
  job->windowRect = windowRect(*info);
  job->windowInfo = std::move(*info);
  job->semaphore = std::make_shared<std::counting_semaphore<>>(0);
  job->capture = cx.platform.capture;
  job->session = cx.platform.session;

  if (std::optional<platform::PlatformError> err = startCaptureTask(job)) {
    return captureFailure(*cx.platform.session, *err);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCaptureTimeout;
  if (!waitForCapture(*job->semaphore, deadline)) return front::fail("Window capture timed out");
  return *job->resultBox;
}

}  // namespace windows
