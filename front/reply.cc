#include "front/reply.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>

namespace front {

Reply fail(std::string message) {
  Reply r;
  r.body["ok"] = false;
  r.body["error"] = std::move(message);
  return r;
}

Reply succeed(std::string output) {
  Reply r;
  r.body["ok"] = true;
  r.body["output"] = std::move(output);
  return r;
}

std::string encodeReply(const Reply& reply) {
  try {
    return reply.body.dump();
  } catch (const nlohmann::json::exception&) {
    return R"({"ok":false,"error":"encode"})";
  }
}

namespace {
// Writes all bytes, retrying short writes; a closed pipe simply ends the attempt.
void writeAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
}  // namespace

namespace {

// Set by whichever writes the run's one line first: the run itself, or a termination signal.
std::atomic<bool> replied{false};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The failure line for each of them, made before any can arrive: a handler may only write.
std::string stopLines[std::size(kStopSignals)];

void stopped(int sig) {
  // The run's own line is being written: it finishes, and the process ends then.
  if (replied.exchange(true)) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (kStopSignals[i] != sig) continue;
    const std::string& line = stopLines[i];
    for (size_t done = 0; done < line.size();) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  _exit(0);
}

}  // namespace

void replyWhenStopped() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    stopLines[i] =
        encodeReply(fail("The run was stopped by signal " + std::to_string(kStopSignals[i]) +
                         " before it finished; part of what it was doing may have "
                         "taken effect.")) +
        "\n";
    struct sigaction on {};
    on.sa_handler = stopped;
    sigemptyset(&on.sa_mask);
    sigaction(kStopSignals[i], &on, nullptr);
  }
}

void emit(const Reply& reply) {
  // A reader that has gone away must not end the run by a signal: the exit status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
  // A termination signal that came first has written the line already.
  if (replied.exchange(true)) std::_Exit(0);
  writeAll(encodeReply(reply));
  writeAll("\n");
  // A capture task abandoned after its time-out may still be running: end at once, without
  // running destructors under its feet.
  std::_Exit(0);
}

}  // namespace front
