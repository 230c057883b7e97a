#include "cli/mcp/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cli/agent.h"
#include "cli/mcp/picture.h"
#include "windows/png.h"

namespace mcp {

namespace {

// A worker's answer is one line; a picture is the largest part of one, well under this.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// An inline picture's PNG bytes at most: with base64's third more and the rest of the result,
// under the smallest common host limit on a result (about 1 MB).
constexpr size_t kMaxPictureBytes = 560u << 10;
// Ids remembered from one call at most (an outline prints at most 1500 lines).
constexpr size_t kMaxListed = 4000;

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

nlohmann::json pictureOf(const platform::Image& image, int64_t maxSide) {
  platform::Image fitted = fitWithin(image, maxSide);
  std::optional<std::string> png = windows::encodePng(fitted);
  // A picture that compresses badly (a photograph) is made smaller until it fits.
  while (png && png->size() > kMaxPictureBytes && std::max(fitted.width, fitted.height) > 64) {
    fitted = fitWithin(image, std::max(fitted.width, fitted.height) * 3 / 4);
    png = windows::encodePng(fitted);
  }
  if (!png || png->size() > kMaxPictureBytes) return nullptr;
  return {{"png", base64(*png)}, {"width", fitted.width}, {"height", fitted.height}};
}

int socketFd = -1;

}  // namespace

void serviceLostInWorker(const char*) {
  static const std::string line = nlohmann::json{{"reply",
                                                  {{"ok", false},
                                                   {"error",
                                                    "The connection to the X display was "
                                                    "lost."}}},
                                                 {"retire", true}}
                                      .dump() +
                                  "\n";
  writeAll(socketFd, line);
  _exit(0);
}

namespace {

[[noreturn]] void serve(int fd, const PlatformMaker& make, pid_t server) {
  socketFd = fd;
  // Standard output is the server's protocol; nothing of a command may reach it.
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // A server that is gone leaves no worker behind; the signal lets it give back what it borrowed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != server) _exit(0);  // the server died before the signal was asked for
  front::replyWhenStopped();
  std::string buffer;
  char chunk[65536];
  for (int calls = 0; calls < kCallsPerWorker;) {
    size_t newline = buffer.find('\n');
    if (newline == std::string::npos) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || buffer.size() > kMaxAnswerBytes) _exit(0);
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    nlohmann::json call = nlohmann::json::parse(buffer.substr(0, newline), nullptr, false);
    buffer.erase(0, newline + 1);
    nlohmann::json answer = runCall(make, call);
    ++calls;
    if (calls == kCallsPerWorker) answer["retire"] = true;
    if (!writeAll(fd,
                  answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
      _exit(0);
    }
    if (answer.value("retire", false)) _exit(0);
  }
  _exit(0);
}

}  // namespace

nlohmann::json runCall(const PlatformMaker& make, const nlohmann::json& call) {
  std::vector<std::string> args = {"kavio-agent"};
  const nlohmann::json* given = call.is_object() && call.contains("args") ? &call["args"] : nullptr;
  if (!given || !given->is_array())
    return {{"reply", front::fail("Internal error: bad call").body}};
  for (const nlohmann::json& a : *given) {
    if (a.is_string()) args.push_back(a.get<std::string>());
  }
  front::Served served;
  if (call.contains("listed_before") && call["listed_before"].is_array()) {
    for (const nlohmann::json& l : call["listed_before"]) {
      if (!l.is_array() || l.size() != 4 || !l[0].is_number_integer() || !l[1].is_string() ||
          !l[2].is_string() || !l[3].is_string()) {
        continue;
      }
      served.listedBefore.push_back({l[0].get<int32_t>(), l[1].get<std::string>(),
                                     l[2].get<std::string>(), l[3].get<std::string>()});
    }
  }
  front::Reply reply;
  try {
    std::shared_ptr<platform::Platform> platform = make();
    reply = front::runAgent(*platform, args, &served);
  } catch (const std::exception& e) {
    reply = front::fail(std::string("Internal error: ") + e.what());
  }
  nlohmann::json answer = {{"reply", reply.body}};
  if (served.pid > 0) answer["pid"] = served.pid;
  if (!served.appName.empty()) answer["app"] = served.appName;
  if (!served.listed.empty()) {
    nlohmann::json listed = nlohmann::json::array();
    for (size_t i = 0; i < served.listed.size() && i < kMaxListed; ++i) {
      const auto& [id, el] = served.listed[i];
      listed.push_back({id, el.pid, el.role, el.label});
    }
    answer["listed"] = std::move(listed);
  }
  if (served.picture) {
    const int64_t maxSide = call.value("picture", 0);
    if (maxSide > 0) answer["picture"] = pictureOf(*served.picture, maxSide);
  }
  if (served.leftRunning) answer["retire"] = true;
  return answer;
}

bool Worker::start() {
  reapLeftovers();
  // A worker that died between calls is replaced before it is given one.
  if (running() && waitpid(pid_, nullptr, WNOHANG) != 0) {
    pid_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  if (running()) return true;
  const pid_t server = getpid();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    serve(pair[1], make_, server);
  }
  close(pair[1]);
  pid_ = pid;
  fd_ = pair[0];
  buffer_.clear();
  return true;
}

bool Worker::send(const nlohmann::json& call) {
  if (!running()) return false;
  return writeAll(fd_, call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void Worker::reapLeftovers() {
  std::vector<pid_t> still;
  for (pid_t p : leftovers_) {
    if (waitpid(p, nullptr, WNOHANG) == 0) still.push_back(p);
  }
  leftovers_ = std::move(still);
}

std::optional<nlohmann::json> Worker::receive(bool* ended) {
  *ended = false;
  if (!running()) {
    *ended = true;
    return std::nullopt;
  }
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
  if (n <= 0) {
    *ended = true;
    stop();
    return std::nullopt;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  size_t newline = buffer_.find('\n');
  if (newline == std::string::npos) {
    if (buffer_.size() > kMaxAnswerBytes) {
      *ended = true;
      stop();
    }
    return std::nullopt;
  }
  nlohmann::json answer = nlohmann::json::parse(buffer_.substr(0, newline), nullptr, false);
  buffer_.erase(0, newline + 1);
  if (!answer.is_object() || !answer.contains("reply")) {
    *ended = true;
    stop();
    return std::nullopt;
  }
  if (answer.value("retire", false)) stop();
  return answer;
}

void Worker::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // One stuck where even a kill waits (a write to a hung network file system) is reaped
      // later, never waited for here.
      if (waitpid(pid_, &status, WNOHANG) == 0) leftovers_.push_back(pid_);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

}  // namespace mcp
