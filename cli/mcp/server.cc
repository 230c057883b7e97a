#include "cli/mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <set>

#include "cli/mcp/tools.h"
#include "front/text.h"
#include "platform/platform.h"

#ifndef KAVIO_VERSION
#define KAVIO_VERSION "0.0.0"
#endif

namespace mcp {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The revisions with a handshake, newest first; the first is answered to a client that asks for
// one this server does not speak.
// (2025-03-26 is not among them: it asks servers to take batches, which this one does not.)
const char* const kHandshakeVersions[] = {"2025-11-25", "2025-06-18", "2024-11-05"};
// The revisions whose every request says its version in _meta, newest first.
const char* const kStatelessVersions[] = {"2026-07-28"};
const char* const kVersionKey = "io.modelcontextprotocol/protocolVersion";
const char* const kServerInfoKey = "io.modelcontextprotocol/serverInfo";
const int kCacheMs = 24 * 3600 * 1000;

Json serverInfo();

const Json& noParams() {
  static const Json empty = Json::object();
  return empty;
}

// A message line longer than this is refused unread: no call needs more than a few kilobytes.
constexpr size_t kMaxLineBytes = 1u << 20;
// Nesting deeper than this is refused: no message of the protocol nests more than a few levels,
// and copying or writing a deep one would recurse as deep.
constexpr int kMaxDepth = 64;
// Calls waiting behind the running one at most, in number and in the bytes of their lines; more
// is a client that does not wait for answers.
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxQueuedBytes = 16u << 20;
// Answers the client has not read yet, at most; past this it is not reading, and the server ends.
constexpr size_t kMaxUnsentBytes = 256u << 20;
// Listings remembered: processes, and ids per process.
constexpr size_t kMaxListedApps = 32;
constexpr size_t kMaxIdsPerApp = 8000;

const char* const kInstructions =
    "Sees and operates the interfaces of the applications running on this desktop. Start with "
    "ui_inspect or ui_find to get element ids, then ui_act on an id or a label; app_screenshot "
    "shows a window as an image. Ids are positions: after the interface changes, inspect again. "
    "When an application shows no elements, doctor says what would make it readable.";

// How long a call may take before the server stops it: the command's own limits (the run's
// deadline for the accessibility service, the capture's time-out), its typing, and a margin.
std::chrono::milliseconds callLimit(const std::string& tool, const Json& arguments) {
  int64_t ms = (platform::kRunDeadlineSeconds + 10) * 1000;
  if (tool == "bg_type" && arguments.contains("text") && arguments["text"].is_string()) {
    ms += static_cast<int64_t>(arguments["text"].get_ref<const std::string&>().size()) * 40;
  }
  if (tool == "bg_keys") ms += 10000;
  // A capture has a time-out of its own, and the picture is made smaller after it.
  if (tool == "app_screenshot")
    ms = std::max<int64_t>(ms, (platform::kRunDeadlineSeconds + 30) * 1000);
  return std::chrono::milliseconds(ms);
}

bool isStatelessVersion(const std::string& v) {
  for (const char* s : kStatelessVersions) {
    if (v == s) return true;
  }
  return false;
}

struct Call {
  Json id;
  std::string tool;
  Json arguments;
  size_t bytes = 0;  // of its line
  bool stateless = false;
  Clock::time_point started{};
  std::chrono::milliseconds limit{0};
};

class Server {
 public:
  Server(PlatformMaker make, int out, std::string environmentNote)
      : worker_(std::move(make)), out_(out), environmentNote_(std::move(environmentNote)) {}

  void onLine(const std::string& line);
  // What is still to be written to the client; flush() writes what the client takes now.
  bool unsent() const { return !unsent_.empty(); }
  size_t unsentBytes() const { return unsent_.size(); }
  void flush();
  // Runs the next call when none runs; answers a call whose worker finished, died or overran.
  void step();
  bool idle() const { return !running_ && queue_.empty(); }
  int workerFd() const { return running_ ? worker_.fd() : -1; }
  // Milliseconds until the running call's limit, -1 when none runs.
  int waitMs() const;
  void shutdown() { worker_.stop(); }

 private:
  void write(const Json& message);
  void answer(const Json& id, Json result, bool stateless);
  void error(const Json& id, int code, const std::string& message, Json data = nullptr);
  void onMessage(const Json& message, size_t bytes);
  void onRequest(const Json& id, const std::string& method, const Json& params, size_t bytes);
  void onNotification(const std::string& method, const Json& params);
  void startNext();
  void finish(const Json& workerAnswer);
  Json listedBefore(const Call& call) const;
  void remember(const Call& call, const Json& workerAnswer);
  Json toolResult(const Call& call, const Json& workerAnswer) const;

  Worker worker_;
  int out_;
  std::string unsent_;
  size_t queuedBytes_ = 0;
  // Said with every failure: what the server's environment lacks to reach the desktop.
  std::string environmentNote_;
  std::deque<Call> queue_;
  std::optional<Call> running_;
  // What outlines and searches printed, by process, oldest first: the application's name then,
  // and id to [role, label].
  struct Listing {
    int32_t pid = 0;
    std::string app;
    std::map<std::string, std::pair<std::string, std::string>> ids;
  };
  std::list<Listing> listings_;
};

void Server::write(const Json& message) {
  // A text that is not valid UTF-8 (an application's own) is written with replacement characters
  // rather than cutting the line short.
  unsent_ += message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  flush();
}

void Server::flush() {
  size_t done = 0;
  while (done < unsent_.size()) {
    ssize_t n = ::write(out_, unsent_.data() + done, unsent_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the rest when it reads
    if (n <= 0) {  // the client is gone: nothing more can reach it
      done = unsent_.size();
      break;
    }
    done += static_cast<size_t>(n);
  }
  unsent_.erase(0, done);
}

void Server::answer(const Json& id, Json result, bool stateless) {
  if (stateless) {
    result["resultType"] = "complete";
    result["_meta"][kServerInfoKey] = serverInfo();
  }
  write({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::error(const Json& id, int code, const std::string& message, Json data) {
  Json e = {{"code", code}, {"message", message}};
  if (!data.is_null()) e["data"] = std::move(data);
  write({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(e)}});
}

Json serverInfo() {
  return {{"name", "kavio-agent"}, {"title", "Kavio desktop agent"}, {"version", KAVIO_VERSION}};
}

Json capabilities() {
  return {{"tools", {{"listChanged", false}}}};
}

void Server::onLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  bool tooDeep = false;
  Json message = Json::parse(
      line,
      [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep) return error(nullptr, -32600, "Invalid Request: nested too deep");
  if (message.is_discarded()) return error(nullptr, -32700, "Parse error");
  // Whatever a message holds, a fault in reading it is this message's error, never the server's
  // end.
  try {
    onMessage(message, line.size());
  } catch (const std::exception&) {
    error(nullptr, -32603, "Internal error");
  }
}

void Server::onMessage(const Json& message, size_t bytes) {
  if (!message.is_object())
    return error(nullptr, -32600, "Invalid Request: one JSON object a line");
  const Json* id = message.contains("id") ? &message["id"] : nullptr;
  const bool validId = id && (id->is_string() || id->is_number_integer());
  const auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || *version != "2.0" ||
      (message.contains("method") && !message["method"].is_string())) {
    return error(validId ? *id : Json(nullptr), -32600, "Invalid Request");
  }
  if (!message.contains("method")) {
    // An answer: this server asks the client nothing. Anything else is no message at all.
    if (message.contains("result") || message.contains("error")) return;
    return error(validId ? *id : Json(nullptr), -32600, "Invalid Request: no method");
  }
  const std::string method = message["method"].get<std::string>();
  const Json& params = message.contains("params") ? message["params"] : noParams();
  if (!params.is_object()) {
    if (validId) return error(*id, -32602, "Invalid params: params must be an object");
    return;
  }
  if (!id) return onNotification(method, params);
  if (!validId)
    return error(nullptr, -32600, "Invalid Request: the id must be a string or integer");
  onRequest(*id, method, params, bytes);
}

void Server::onNotification(const std::string& method, const Json& params) {
  if (method != "notifications/cancelled" || !params.contains("requestId")) return;
  const Json& target = params["requestId"];
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->id == target) {
      queuedBytes_ -= it->bytes;
      queue_.erase(it);
      return;
    }
  }
  // The call is stopped where it stands; what it had done stays done. The client asked for no
  // answer, and gets none.
  if (running_ && running_->id == target) {
    worker_.stop();
    running_.reset();
  }
}

void Server::onRequest(const Json& id, const std::string& method, const Json& params,
                       size_t bytes) {
  bool stateless = false;
  if (params.contains("_meta") && params["_meta"].is_object() &&
      params["_meta"].contains(kVersionKey)) {
    const Json& v = params["_meta"][kVersionKey];
    if (!v.is_string() || !isStatelessVersion(v.get<std::string>())) {
      Json supported = Json::array();
      for (const char* s : kStatelessVersions) supported.push_back(s);
      return error(id, -32022, "Unsupported protocol version",
                   {{"supported", supported},
                    {"requested",
                     v.is_string() ? Json(text::shown(v.get<std::string>(), 40)) : Json(nullptr)}});
    }
    stateless = true;
  }
  if (method == "initialize") {
    const auto v = params.find("protocolVersion");
    const std::string asked = v != params.end() && v->is_string() ? v->get<std::string>() : "";
    std::string chosen = kHandshakeVersions[0];
    for (const char* v : kHandshakeVersions) {
      if (asked == v) chosen = v;
    }
    return answer(id,
                  {{"protocolVersion", chosen},
                   {"capabilities", capabilities()},
                   {"serverInfo", serverInfo()},
                   {"instructions", kInstructions}},
                  false);
  }
  if (method == "server/discover") {
    Json versions = Json::array();
    for (const char* v : kStatelessVersions) versions.push_back(v);
    for (const char* v : kHandshakeVersions) versions.push_back(v);
    // What this server supports changes only with its binary: a day's caching is safe, and the
    // answer is the same for every client.
    return answer(id,
                  {{"supportedVersions", versions},
                   {"capabilities", capabilities()},
                   {"instructions", kInstructions},
                   {"ttlMs", kCacheMs},
                   {"cacheScope", "public"}},
                  true);
  }
  if (method == "ping") return answer(id, Json::object(), stateless);
  if (method == "tools/list") {
    Json result = {{"tools", toolList()}};
    if (stateless) {
      result["ttlMs"] = kCacheMs;
      result["cacheScope"] = "public";
    }
    return answer(id, std::move(result), stateless);
  }
  if (method == "tools/call") {
    if (!params.contains("name") || !params["name"].is_string()) {
      return error(id, -32602, "Invalid params: name must be the tool's name");
    }
    const std::string name = params["name"].get<std::string>();
    if (!isTool(name)) {
      return error(id, -32602, "Unknown tool: " + text::shown(name, text::kNameClusters));
    }
    const Json& arguments = params.contains("arguments") ? params["arguments"] : noParams();
    if (std::optional<std::string> bad = argumentError(name, arguments)) {
      return answer(id, {{"content", {{{"type", "text"}, {"text", *bad}}}}, {"isError", true}},
                    stateless);
    }
    if (queue_.size() >= kMaxQueued || queuedBytes_ + bytes > kMaxQueuedBytes) {
      return answer(
          id,
          {{"content",
            {{{"type", "text"}, {"text", "Too many calls waiting; wait for the answers first."}}}},
           {"isError", true}},
          stateless);
    }
    Call call{id, name, arguments.is_object() ? arguments : Json::object(), bytes, stateless};
    call.limit = callLimit(name, call.arguments);
    queuedBytes_ += bytes;
    queue_.push_back(std::move(call));
    return;
  }
  error(id, -32601, "Method not found: " + text::shown(method, text::kNameClusters));
}

Json Server::listedBefore(const Call& call) const {
  Json out = Json::array();
  if (call.tool != "ui_act" || !call.arguments.contains("id") ||
      !call.arguments["id"].is_string()) {
    return out;
  }
  // Every process's listing of the id: the worker, which finds the application, tells which
  // applies (the same process), or which says it restarted (the same name, another process).
  const std::string& id = call.arguments["id"].get_ref<const std::string&>();
  for (const Listing& l : listings_) {
    if (auto it = l.ids.find(id); it != l.ids.end()) {
      out.push_back({l.pid, it->second.first, it->second.second, l.app});
    }
  }
  return out;
}

void Server::remember(const Call& call, const Json& workerAnswer) {
  if (call.tool != "ui_inspect" && call.tool != "ui_find") return;
  if (!workerAnswer.contains("pid") || !workerAnswer["pid"].is_number_integer() ||
      !workerAnswer.contains("listed")) {
    return;
  }
  const int32_t pid = workerAnswer["pid"].get<int32_t>();
  auto entry = listings_.begin();
  while (entry != listings_.end() && entry->pid != pid) ++entry;
  if (entry == listings_.end()) {
    listings_.push_back({pid, {}, {}});
    entry = std::prev(listings_.end());
  } else {
    listings_.splice(listings_.end(), listings_, entry);  // the newest last
  }
  if (workerAnswer.contains("app") && workerAnswer["app"].is_string()) {
    entry->app = workerAnswer["app"].get<std::string>();
  }
  // A whole outline replaces what was known of the process; a search adds to it.
  if (call.tool == "ui_inspect") entry->ids.clear();
  for (const Json& l : workerAnswer["listed"]) {
    if (!l.is_array() || l.size() != 4 || !l[0].is_string() || !l[2].is_string() ||
        !l[3].is_string()) {
      continue;
    }
    if (entry->ids.size() >= kMaxIdsPerApp && !entry->ids.count(l[0].get<std::string>())) {
      continue;
    }
    entry->ids[l[0].get<std::string>()] = {l[2].get<std::string>(), l[3].get<std::string>()};
  }
  while (listings_.size() > kMaxListedApps) listings_.pop_front();
}

std::string decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

Json Server::toolResult(const Call& call, const Json& workerAnswer) const {
  const Json& reply = workerAnswer["reply"];
  if (!reply.is_object() || !reply.value("ok", false)) {
    std::string message = reply.is_object() && reply.contains("error") && reply["error"].is_string()
                              ? reply["error"].get<std::string>()
                              : "The call failed.";
    if (!environmentNote_.empty()) message += " " + environmentNote_;
    return {{"content", {{{"type", "text"}, {"text", message}}}}, {"isError", true}};
  }
  Json structured = Json::object();
  for (const auto& [key, value] : reply.items()) {
    if (key != "ok" && key != "output") structured[key] = value;
  }
  std::string text = reply.contains("output") && reply["output"].is_string()
                         ? reply["output"].get<std::string>()
                         : structured.dump();
  Json content = Json::array();
  if (call.tool == "app_screenshot" && workerAnswer.contains("picture")) {
    const Json& picture = workerAnswer["picture"];
    if (picture.is_null()) {
      return {{"content",
               {{{"type", "text"},
                 {"text", text + " The picture could not be made small enough to show."}}}},
              {"isError", true}};
    }
    const double pw = picture["width"].get<double>(), ph = picture["height"].get<double>();
    const double ww = reply.value("width", 0.0), wh = reply.value("height", 0.0);
    const double sx = ww / pw, sy = wh / ph;
    text += " The picture shown is " + decimal(pw) + "x" + decimal(ph) +
            " px: one of its pixels is " + decimal(sx) +
            (std::fabs(sx - sy) > 1e-9 ? " x " + decimal(sy) : std::string()) +
            (sx == 1 && sy == 1 ? " window point" : " window points") +
            ", so a place (px, py) on it is (px*" + decimal(sx) + ", py*" + decimal(sy) +
            ") points from the window's top-left for bg_click.";
    structured["picture_width"] = picture["width"];
    structured["picture_height"] = picture["height"];
    structured["points_per_pixel_x"] = sx;
    structured["points_per_pixel_y"] = sy;
    content.push_back({{"type", "text"}, {"text", text}});
    content.push_back({{"type", "image"}, {"data", picture["png"]}, {"mimeType", "image/png"}});
  } else {
    content.push_back({{"type", "text"}, {"text", text}});
  }
  Json result = {{"content", std::move(content)}};
  if (!structured.empty()) result["structuredContent"] = std::move(structured);
  return result;
}

void Server::startNext() {
  while (!running_ && !queue_.empty()) {
    Call call = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= call.bytes;
    Json arguments = call.arguments;
    Json request = {{"args", Json::array()}};
    if (call.tool == "app_screenshot") {
      request["picture"] = arguments.value("max_side", kDefaultMaxSide);
      arguments.erase("max_side");
    }
    request["args"] = {call.tool, arguments.dump(-1, ' ', false, Json::error_handler_t::replace)};
    request["listed_before"] = listedBefore(call);
    // (start() replaces a worker that ended between calls.)
    if (!worker_.start() || !worker_.send(request)) {
      worker_.stop();
      answer(call.id,
             {{"content",
               {{{"type", "text"},
                 {"text", "The server could not start a process to run the call."}}}},
              {"isError", true}},
             call.stateless);
      continue;
    }
    call.started = Clock::now();
    running_ = std::move(call);
  }
}

void Server::finish(const Json& workerAnswer) {
  Call call = std::move(*running_);
  running_.reset();
  remember(call, workerAnswer);
  answer(call.id, toolResult(call, workerAnswer), call.stateless);
}

int Server::waitMs() const {
  if (!running_) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(running_->started +
                                                                    running_->limit - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void Server::step() {
  if (running_) {
    bool ended = false;
    std::optional<Json> got = worker_.receive(&ended);
    if (got) {
      finish(*got);
    } else if (ended) {
      Call call = std::move(*running_);
      running_.reset();
      answer(call.id,
             {{"content",
               {{{"type", "text"},
                 {"text",
                  "The call ended the process that ran it before it answered (the "
                  "server goes on, with a new one). Part of what it was doing may "
                  "have taken effect; check before trying again."}}}},
              {"isError", true}},
             call.stateless);
    } else if (waitMs() == 0) {
      Call call = std::move(*running_);
      running_.reset();
      worker_.stop();
      answer(call.id,
             {{"content",
               {{{"type", "text"},
                 {"text", "The call did not finish within " +
                              std::to_string(call.limit.count() / 1000) +
                              " s and was stopped. Part of what it was doing may have taken "
                              "effect; check before trying again."}}}},
              {"isError", true}},
             call.stateless);
    }
  }
  startNext();
}

}  // namespace

int serve(PlatformMaker make, int in, int out, const std::string& environmentNote) {
  signal(SIGPIPE, SIG_IGN);
  if (!environmentNote.empty()) {
    const std::string line = "kavio-agent mcp: " + environmentNote + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // standard error is only for logs
    }
  }
  Server server(std::move(make), out, environmentNote);
  // Answers wait in the server for a client that is slow to read them; the server itself never
  // waits on a write. (A terminal or a file stays as it is.)
  struct stat st;
  if (fstat(out, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  }
  std::string buffer;
  bool inputOpen = true;
  bool skipping = false;  // inside a line too long to read
  char chunk[65536];
  while (inputOpen || !server.idle() || server.unsent()) {
    server.step();
    if (!inputOpen && server.idle() && !server.unsent()) break;
    if (server.unsentBytes() > kMaxUnsentBytes) break;  // a client that reads nothing
    struct pollfd fds[3];
    nfds_t n = 0;
    int inAt = -1, outAt = -1;
    if (inputOpen) {
      inAt = static_cast<int>(n);
      fds[n++] = {in, POLLIN, 0};
    }
    const int wfd = server.workerFd();
    if (wfd >= 0) fds[n++] = {wfd, POLLIN, 0};
    if (server.unsent()) {
      outAt = static_cast<int>(n);
      fds[n++] = {out, POLLOUT, 0};
    }
    const int timeout = server.waitMs();
    int ready = poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (outAt >= 0 && fds[outAt].revents) server.flush();
    if (inAt >= 0 && (fds[inAt].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      ssize_t got = (fds[inAt].revents & POLLNVAL) ? 0 : ::read(in, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        inputOpen = false;
        if (!skipping && !buffer.empty()) server.onLine(buffer);
        buffer.clear();
        continue;
      }
      buffer.append(chunk, static_cast<size_t>(got));
      size_t newline;
      while ((newline = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        if (skipping) {
          skipping = false;
          continue;
        }
        server.onLine(line);
      }
      if (buffer.size() > kMaxLineBytes) {
        if (!skipping) server.onLine("{");  // answered as the parse error it is
        skipping = true;
        buffer.clear();
      }
    }
  }
  server.shutdown();
  return 0;
}

}  // namespace mcp
