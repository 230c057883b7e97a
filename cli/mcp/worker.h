// The process that runs the server's commands. A command that crashes, hangs or meets a hostile
// application takes this process down, never the server: the server kills and replaces it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace mcp {

// Makes the platform for one call, in the worker. Each call gets a platform of its own, so that
// nothing learned about an application in one call answers another.
using PlatformMaker = std::function<std::shared_ptr<platform::Platform>()>;

// A worker runs this many calls, then the server replaces it, so that what a long run of
// libraries leaves behind cannot pile up.
inline constexpr int kCallsPerWorker = 1000;

// The server's side of one worker process.
class Worker {
 public:
  explicit Worker(PlatformMaker make) : make_(std::move(make)) {}
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts a worker process unless one runs. False when none could be started.
  bool start();
  bool running() const { return pid_ > 0; }
  // The descriptor to wait on for the worker's answer (-1 when none runs).
  int fd() const { return fd_; }

  // Sends one call: {"args": [command, json], "listed_before": [...], "picture": max side}.
  bool send(const nlohmann::json& call);
  // After fd() turned readable: reads what is there. The worker's answer once it is whole;
  // nothing while it is still coming; `ended` set when the worker closed its end or wrote
  // something that is not an answer (it is then stopped).
  std::optional<nlohmann::json> receive(bool* ended);

  // Ends the worker: a termination signal first, so that it gives back what it borrowed (a
  // keyboard mapping), then a kill after `grace`; waits for it.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

 private:
  // Waits for no worker: collects those killed earlier that have ended since.
  void reapLeftovers();

  PlatformMaker make_;
  std::vector<pid_t> leftovers_;  // killed, not yet reaped
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// For the platform's service-lost handler in a worker: the X display went away under a library
// that cannot go on, so this call fails and the process, which holds that display, is replaced.
void serviceLostInWorker(const char* service);

// What the worker answers for one call: {"reply": {...}, "pid": N, "listed": [[id, pid, role,
// label], ...], "picture": {"png": base64, "width", "height"}, "retire": bool}. Runs the command in
// this process; exposed for tests.
nlohmann::json runCall(const PlatformMaker& make, const nlohmann::json& call);

}  // namespace mcp
