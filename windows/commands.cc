#include "windows/commands.h"

#include <chrono>
#include <filesystem>

#include "front/app.h"
#include "front/geometry.h"
#include "front/text.h"
#include "windows/capture.h"
#include "windows/window_list.h"

namespace windows {

front::Reply windowsCommand(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::vector<platform::WindowEntry> list =
      appWindows(*cx.platform.windowServer, app.processIdentifier);
  if (list.empty()) return front::succeed("No windows.");
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += '\n';
    out +=
        "[" + std::to_string(i) + "] \"" + windowTitle(list[i]) + "\" @" + rectText(list[i].bounds);
    if (!list[i].onscreen.value_or(false)) out += " (hidden)";
  }
  return front::succeed(std::move(out));
}

front::Reply appScreenshot(front::Context& cx) {
  const platform::RunningApp& app = cx.app();
  std::optional<std::string> out = cx.input.str("out");
  // A server shows the picture itself; a file is then written only where one is asked for.
  if (!out && !cx.served) return front::fail("out is required");
  // Said before any window is read: a capture that cannot be written is not taken.
  const bool relative = out && out->front() != '/';
  if (relative) {
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec)
      return front::fail("out is relative and the working folder is unknown; pass a full path.");
    *out = (here / *out).string();
  }
  if (out) {
    std::error_code ec;
    const std::filesystem::path target(*out);
    if (std::filesystem::is_directory(target, ec)) {
      return front::fail("out names a folder (" + text::shown(*out, SIZE_MAX) +
                         "); pass the path of a PNG file.");
    }
    const std::filesystem::path folder = target.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) {
      return front::fail("The folder of out does not exist (" +
                         text::shown(folder.string(), SIZE_MAX) + "); nothing was captured.");
    }
  }

  const std::string noWindow = front::displayName(app, "The app") + " has no window to capture.";
  std::optional<platform::WindowEntry> info = pickWindow(cx, app);
  if (!info) return front::fail(noWindow);
  std::optional<int64_t> number = windowNumber(*info, 0, UINT32_MAX);
  if (!number) return front::fail(noWindow);

  // A window can claim any size; a capture of more than the largest screen is refused before a
  // pixel is read (a 32767-point square would take gigabytes).
  const platform::Rect rect = info->bounds;
  if (front::rectWidth(rect) > kMaxCaptureSide || front::rectHeight(rect) > kMaxCaptureSide) {
    return front::fail("The window is " + rectText(rect).substr(rectText(rect).find(' ') + 1) +
                       " points, larger than a capture may be (" + std::to_string(kMaxCaptureSide) +
                       " on a side); nothing was captured.");
  }

  auto job = std::make_shared<CaptureJob>();
  job->windowNumber = static_cast<uint32_t>(*number);
  job->outPath = out.value_or("");
  if (cx.served) job->picture = std::make_shared<platform::Image>();
  job->resultBox = std::make_shared<front::Reply>(front::fail("capture failed"));
  job->app = app;
  job->window = std::move(*info);
  job->semaphore = std::make_shared<std::counting_semaphore<>>(0);
  job->capture = cx.platform.capture;
  job->session = cx.platform.session;

  if (std::optional<platform::PlatformError> err = startCaptureTask(job)) {
    return captureFailure(*cx.platform.session, *err);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCaptureTimeout;
  if (!waitForCapture(*job->semaphore, deadline)) {
    if (cx.served) cx.served->leftRunning = true;
    return front::fail("Window capture timed out");
  }
  front::Reply reply = *job->resultBox;
  if (cx.served && reply.body.value("ok", false)) cx.served->picture = job->picture;
  // Where a relative path landed is the caller's to know.
  if (relative && reply.body.value("ok", false)) reply.body["path"] = *out;
  return reply;
}

}  // namespace windows
