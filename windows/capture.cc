#include "windows/capture.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "front/app.h"
#include "front/geometry.h"
#include "front/text.h"
#include "windows/png.h"
#include "windows/window_list.h"

namespace windows {

namespace {

// Pixels for `points` at `scale`, truncated toward zero; 0 when the product is unusable, which the
// writer then refuses.
int64_t pixels(double points, float scale) {
  double p = std::trunc(points * static_cast<double>(scale));
  if (!std::isfinite(p) || p < 0 || p >= 9223372036854775808.0) return 0;
  return static_cast<int64_t>(p);
}

front::Reply captureSuccess(const CaptureJob& job, const platform::Image& image, float scale) {
  const platform::Rect& r = job.window.bounds;
  std::string sentence = "Captured " + front::displayName(job.app) + " window \"" +
                         windowTitle(job.window) + "\" at " + rectText(r) + " points; image is " +
                         std::to_string(image.width) + "x" + std::to_string(image.height) +
                         " px (" + scaleText(scale) +
                         "x). For bg_click, use points relative to the window's top-left.";
  front::Reply reply = front::succeed(std::move(sentence));
  reply.body["width"] = front::rectWidth(r);
  reply.body["height"] = front::rectHeight(r);
  return reply;
}

front::Reply attempt(const CaptureJob& job) {
  platform::Expected<std::vector<platform::ShareableWindow>> content =
      job.capture->shareableWindows();
  if (auto* err = std::get_if<platform::PlatformError>(&content)) {
    return captureFailure(*job.session, *err);
  }
  const platform::ShareableWindow* window = nullptr;
  for (const platform::ShareableWindow& w : std::get<0>(content)) {
    if (w.windowID == job.windowNumber) {
      window = &w;
      break;
    }
  }
  if (!window) {
    return captureFailure(*job.session,
                          {kCaptureDomain, kWindowNotShareable, "Window not available to capture"});
  }
  const float scale = job.capture->pointPixelScale(*window);
  const int64_t width = pixels(front::rectWidth(window->frame), scale);
  const int64_t height = pixels(front::rectHeight(window->frame), scale);
  platform::Expected<platform::Image> shot = job.capture->screenshot(*window, width, height);
  if (auto* err = std::get_if<platform::PlatformError>(&shot)) {
    return captureFailure(*job.session, *err);
  }
  const platform::Image& image = std::get<platform::Image>(shot);
  // A file that could not be written completely is not a capture.
  if (!job.outPath.empty() && !writePng(job.outPath, image)) {
    return captureFailure(*job.session, {kCaptureDomain, kPngNotWritten,
                                         "The picture could not be written completely to " +
                                             text::shown(job.outPath, text::kValueClusters) +
                                             " (the disk may be full, or the file not writable)"});
  }
  if (job.picture) *job.picture = image;
  return captureSuccess(job, image, scale);
}

}  // namespace

front::Reply captureWindow(const CaptureJob& job) {
  try {
    return attempt(job);
  } catch (const std::exception& e) {
    return captureFailure(*job.session, {"std", 0, e.what()});
  } catch (...) {
    return captureFailure(*job.session, {"std", 0, ""});
  }
}

std::optional<platform::PlatformError> startCaptureTask(std::shared_ptr<const CaptureJob> job) {
  try {
    std::thread([job] {
      *job->resultBox = captureWindow(*job);
      job->semaphore->release();
    }).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    return platform::PlatformError{"POSIX", e.code().value(), e.what()};
  }
}

bool waitForCapture(std::counting_semaphore<>& semaphore,
                    std::chrono::steady_clock::time_point deadline) {
  // A timed wait may return early without the signal; only the deadline ends the wait.
  while (!semaphore.try_acquire_until(deadline)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

front::Reply captureFailure(platform::Session& session, const platform::PlatformError& error) {
  if (error.status == platform::Outcome::kUnavailable || session.preflightScreenCaptureAccess()) {
    return front::fail("Window capture failed: " + errorDescription(error));
  }
  return front::fail(
      "Screen capture is not available here: no X display can be opened, and the desktop offers "
      "no capture of one window. Run inside the desktop session (DISPLAY, or a compositor that "
      "captures windows: see README).");
}

std::string errorDescription(const platform::PlatformError& error) {
  if (!error.description.empty()) return error.description;
  return "The operation couldn\u2019t be completed. (" + error.domain + " error " +
         std::to_string(error.code) + ".)";
}

std::string scaleText(float scale) {
  const double wide = scale;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, wide);
  std::string s(buf, res.ptr);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

}  // namespace windows
