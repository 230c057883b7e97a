// Window capture: the task that captures one window into a PNG file on a worker thread, and the
// command half's timed wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include <nlohmann/json.hpp>

#include "front/reply.h"
#include "platform/platform.h"

namespace windows {

// How long the command waits for a capture before it answers without it.
inline constexpr std::chrono::seconds kCaptureTimeout{20};
// The largest window side, in points, that a capture takes.
inline constexpr int kMaxCaptureSide = 16384;

// Errors that the capture raises itself, in the domain "kavio".
inline constexpr const char* kCaptureDomain = "kavio";
inline constexpr int64_t kWindowNotShareable = 1;  // the window is not among the shareable ones
inline constexpr int64_t kPngNotWritten = 2;       // the PNG could not be written at the out path

// Everything a capture task uses, held by value or by shared ownership: a task abandoned after its
// command timed out keeps all of it alive for as long as it runs.
struct CaptureJob {
  uint32_t windowNumber = 0;
  std::string outPath;  // empty: no file is written
  // Where the task leaves the pixels too, when the caller shows them itself.
  std::shared_ptr<platform::Image> picture;
  std::shared_ptr<front::Reply> resultBox;
  platform::RunningApp app;
  platform::WindowEntry window;  // from the window list, taken before the task starts
  std::shared_ptr<std::counting_semaphore<>> semaphore;
  std::shared_ptr<platform::ScreenCapture> capture;
  std::shared_ptr<platform::Session> session;
};

// One capture attempt, no retry: the success reply, or the failure reply worded for the user.
// Never throws.
front::Reply captureWindow(const CaptureJob& job);

// Runs the capture on a new worker thread, which writes the result box exactly once and then
// signals the semaphore. The system's error when no thread could be started (the job is then left
// untouched and nothing will signal).
std::optional<platform::PlatformError> startCaptureTask(std::shared_ptr<const CaptureJob> job);

// Waits for the task's signal until `deadline`; false when the deadline passed first.
bool waitForCapture(std::counting_semaphore<>& semaphore,
                    std::chrono::steady_clock::time_point deadline);

// The reply for a failed capture: the error's description when screen capture is permitted,
// otherwise the permission sentence.
front::Reply captureFailure(platform::Session& session, const platform::PlatformError& error);

// The error's own description, or a generic one naming its domain and code when it has none.
std::string errorDescription(const platform::PlatformError& error);

// The scale in its shortest round-trip decimal form, whole numbers keeping ".0" (2.0, 1.5).
std::string scaleText(float scale);

}  // namespace windows
