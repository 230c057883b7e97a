#include "front/reply.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

void emit(const Reply& reply) {
  // A reader that has gone away must not end the run by a signal: the exit status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
  writeAll(encodeReply(reply));
  writeAll("\n");
  // A capture task abandoned after its time-out may still be running: end at once, without
  // running destructors under its feet.
  std::_Exit(0);
}

}  // namespace front
