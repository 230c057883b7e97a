/*
 * Moves bytes through descriptors under one absolute deadline per call. Each transfer loop waits
 * in waitReady first, then advances by what the kernel took, so short transfers and interruptions
 * use up the same time.
 */
#include "platform/linux/wayland/io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::wayland {

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  // Lets the destructor run after an explicit reset without closing a reused number.
  fd_ = -1;
}

bool waitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // 0.4 ms left truncates to 0 and ends here; a negative timeout would make poll wait forever.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up counts as ready, so that read can drain what remains and then see the end.
    if (n > 0) return (p.revents & (events | POLLHUP)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool readExactly(int fd, void* data, size_t size, Deadline deadline) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    if (!waitReady(fd, POLLIN, deadline)) return false;
    const ssize_t n = read(fd, at, size);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const void* data, size_t size, Deadline deadline) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    if (!waitReady(fd, POLLOUT, deadline)) return false;
    // Even on a blocking socket, a full buffer returns EAGAIN here instead of outlasting the
    // deadline.
    const ssize_t n = send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> readToEnd(int fd, size_t cap, Deadline deadline) {
  std::string out;
  char buf[65536];
  for (;;) {
    if (!waitReady(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    // Exactly `cap` bytes still pass; one more discards everything.
    if (out.size() + size_t(n) > cap) return std::nullopt;
    out.append(buf, size_t(n));
  }
}

}  // namespace platform::wayland
