// Descriptors and bounded reads for talking to the desktop's own services (sockets, pipes): every
// wait ends at a deadline of the agent's, whatever the other side does.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform::wayland {

using Deadline = std::chrono::steady_clock::time_point;

// A descriptor, closed when its owner goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` (poll's); false at the deadline or on an error.
bool waitReady(int fd, short events, Deadline deadline);
// Reads exactly `size` bytes; false when the other side closes or stops first.
bool readExactly(int fd, void* data, size_t size, Deadline deadline);
// Sends all of `data` on a socket (never raising SIGPIPE).
bool sendAll(int fd, const void* data, size_t size, Deadline deadline);
// Everything until the other side closes; nothing when that is more than `cap` bytes, or does not
// come by the deadline.
std::optional<std::string> readToEnd(int fd, size_t cap, Deadline deadline);

}  // namespace platform::wayland
