#include "platform/linux/atspi/bus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/atspi/messages.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/x11/clients.h"

namespace platform::linux_ {
namespace {

// Without a time-out of the caller's, a request waits this long: a hung application costs a run
// at most this much.
constexpr int kDefaultTimeoutMs = 3000;

// Applications taken from the registry's list at most: more than any desktop runs.
constexpr size_t kMaxApplications = 1024;

// Objects of a bulk answer kept at most; a larger answer is not used.
constexpr size_t kMaxBulkItems = 50000;

// The session bus's accessibility bus launcher, asked with the agent's own time-out (libdbus
// would wait 25 s for a launcher that does not answer).
std::optional<std::string> addressFromSessionBus(int timeoutMs) {
  BusConnection session = openBus(DBUS_BUS_SESSION, true);
  if (!session) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  std::optional<std::string> out;
  Message request(
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  if (request) {
    Message reply(
        dbus_connection_send_with_reply_and_block(session.get(), request.get(), timeoutMs, &error));
    const char* address = nullptr;
    if (reply &&
        dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                              DBUS_TYPE_INVALID) &&
        address) {
      out = address;
    }
  }
  dbus_error_free(&error);
  return out;
}

// The socket an address names, by libdbus's own reading of addresses: every entry must be of the
// unix transport with a path or an abstract name. Nothing when any entry is of another kind.
struct LocalSocket {
  std::string path;  // unescaped: the path, or the abstract name
  bool abstract = false;
};
std::optional<std::vector<LocalSocket>> localSockets(std::string_view address) {
  const std::string text(address);
  DBusAddressEntry** entries = nullptr;
  int n = 0;
  if (text.empty() || !dbus_parse_address(text.c_str(), &entries, &n, nullptr)) {
    return std::nullopt;
  }
  std::vector<LocalSocket> out;
  bool local = n > 0;
  for (int i = 0; i < n && local; ++i) {
    const char* method = dbus_address_entry_get_method(entries[i]);
    const char* path = dbus_address_entry_get_value(entries[i], "path");
    const char* abstract = dbus_address_entry_get_value(entries[i], "abstract");
    local = method && std::strcmp(method, "unix") == 0 && (path || abstract);
    if (local) out.push_back({path ? path : abstract, !path});
  }
  dbus_address_entries_free(entries);
  if (!local) return std::nullopt;
  return out;
}

}  // namespace

bool safeBusAddress(std::string_view address) {
  return localSockets(address).has_value();
}

bool processGone(int32_t pid) {
  if (pid <= 0) return true;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;  // no /proc: trust kill()
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  char state = line[paren + 2];
  return state == 'Z' || state == 'X';
}

namespace {

// Finds the accessibility bus as AT-SPI clients do (the environment, the X root window, the
// session bus), but with the agent's own time-out and only at a local socket.
std::optional<std::string> locateAccessibilityBus(int timeoutMs) {
  const char* given = getenv("AT_SPI_BUS_ADDRESS");
  if (given && *given) {  // the user's own setting
    if (safeBusAddress(given)) return std::string(given);
    return std::nullopt;
  }
  std::optional<std::string> address;
  if (x11::ScopedConnection d; d) address = x11::stringProperty(*d, d->root, d->atoms.atSpiBus);
  if (!address || !safeBusAddress(*address)) address = addressFromSessionBus(timeoutMs);
  if (!address || !safeBusAddress(*address)) return std::nullopt;
  return address;
}

// Whether a socket takes a connection at once: a listener whose queue is full would block the
// connection for ever, and libdbus connects without a time-out.
bool takesConnection(const LocalSocket& socket) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const size_t offset = socket.abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (socket.path.empty() || socket.path.size() + offset >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path + offset, socket.path.data(), socket.path.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               socket.path.size() + (socket.abstract ? 0 : 1));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reachable = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
  close(fd);
  return reachable;
}

}  // namespace

AtspiBus::~AtspiBus() {
  // An application's state may outlive the bus (an element handle holds it): its own connection
  // closes with the bus.
  // One that hung or went away may still hold this run's requests: it is not kept for the next.
  for (auto& [pid, state] : states_) {
    if (state->hung || state->late || state->gone) unmarkKeepable(state->peer.get());
    state->peer.reset();
  }
}

bool AtspiBus::connect() {
  setTimeoutMs(kDefaultTimeoutMs);
  std::optional<std::string> address = locateAccessibilityBus(kDefaultTimeoutMs);
  if (!address) return false;
  // Every socket of the address must take a connection; libdbus tries them in turn.
  std::optional<std::vector<LocalSocket>> sockets = localSockets(*address);
  if (!sockets) return false;
  const std::string key = "a11y " + *address;
  connection_ = takeKeptConnection(key);
  if (!connection_) {
    for (const LocalSocket& socket : *sockets) {
      if (!takesConnection(socket)) return false;
    }
    DBusError error;
    dbus_error_init(&error);
    connection_.reset(dbus_connection_open_private(address->c_str(), &error));
    dbus_error_free(&error);
    if (!connection_) return false;
    dbus_connection_set_exit_on_disconnect(connection_.get(), FALSE);
    ignoreUnasked(connection_.get());
    // A bus answers nothing before this greeting, and libdbus's own would wait 25 s for it.
    std::vector<Message> hello;
    hello.emplace_back(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                    DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello[0]) return false;
    Exchange x = exchange(connection_.get(), hello, timeoutMs_);
    std::optional<std::string> unique = decodeString(x.replies[0]);
    if (!unique || !dbus_bus_set_unique_name(connection_.get(), unique->c_str())) return false;
    markKeepable(connection_.get(), key);
  }
  // The registry must answer, not only the bus: its list of applications is read right away, on
  // every run, since applications come and go.
  std::vector<Message> list;
  list.push_back(call(ObjectRef{kRegistryName, kRootPath}, kAccessibleIface, "GetChildren"));
  Exchange x = exchange(connection_.get(), list, timeoutMs_);
  std::optional<std::vector<ObjectRef>> roots = decodeRefs(x.replies[0], kMaxApplications);
  if (!roots) return false;
  registered_ = std::move(*roots);
  return true;
}

bool AtspiBus::available() {
  if (!connected_) connected_ = connect();
  return *connected_;
}

std::vector<BusApp> AtspiBus::applications() {
  if (!available()) return {};
  if (apps_) return *apps_;
  // Their process ids, all asked of the bus daemon at once: a hung application costs nothing.
  std::vector<Message> requests;
  std::vector<ObjectRef> roots;
  for (const ObjectRef& root : registered_) {
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                           "GetConnectionUnixProcessID"));
    const char* name = root.bus.c_str();
    if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
      continue;
    requests.push_back(std::move(m));
    roots.push_back(root);
  }
  std::vector<BusApp> out;
  Exchange x = exchange(connection_.get(), requests, timeoutMs_);
  for (size_t i = 0; i < roots.size(); ++i) {
    const Message& reply = x.replies[i];
    DBusMessageIter it;
    if (!answer(reply, "u", &it)) continue;
    dbus_uint32_t pid = 0;
    dbus_message_iter_get_basic(&it, &pid);
    if (pid == 0 || pid > INT32_MAX) continue;
    out.push_back({static_cast<int32_t>(pid), roots[i]});
  }
  apps_ = out;
  return out;
}

std::shared_ptr<AppState> AtspiBus::app(int32_t pid) {
  auto it = states_.find(pid);
  if (it != states_.end()) return it->second;
  auto state = std::make_shared<AppState>();
  state->pid = pid;
  for (BusApp& a : applications()) {
    if (a.pid == pid) {
      state->root = a.root;
      break;
    }
  }
  if (processGone(pid)) state->gone = true;
  states_[pid] = state;
  return state;
}

void AtspiBus::prepare(AppState& state) {
  if (state.prepared) return;
  state.prepared = true;
  if (state.root.bus.empty()) return;
  learnToolkit(state);
  if (state.toolkit.peer) connectToApp(state);
  if (state.toolkit.bulkAnswer) readBulk(state);
}

void AtspiBus::learnToolkit(AppState& state) {
  if (state.toolkitKnown) return;
  state.toolkitKnown = true;
  if (state.root.bus.empty()) return;
  // One at a time, as any client would ask them: nothing is known of the toolkit yet.
  std::string texts[3];
  const char* const names[3][2] = {{kApplicationIface, "ToolkitName"},
                                   {kApplicationIface, "Version"},
                                   {kAccessibleIface, "Name"}};
  for (int i = 0; i < 3; ++i) {
    Answer a = ask(state, propertyCall(state.root, names[i][0], names[i][1]));
    if (state.hung || state.gone) break;
    texts[i] = decodeStringProperty(a.reply).value_or("");
  }
  state.toolkit = recogniseToolkit(texts[0], texts[1], texts[2]);
}

// GTK describes every object it has made so far in one answer; those facts need no request of
// their own until the application changes.
void AtspiBus::readBulk(AppState& state) {
  if (failed(before(state))) return;
  Answer a = ask(state, bulkCall(state.root.bus));
  // The bulk answer is the largest an application gives (every object it has made): on a busy
  // machine it can take longer than the time-out from an application that has just answered the
  // requests before it. Without it the application is read with plain requests, so its time-out
  // says nothing of a hang; the next request tells.
  if (a.code == Outcome::kNoAnswer && !state.late) state.hung = false;
  if (failed(a.code)) return;
  std::optional<std::unordered_map<std::string, BulkItem>> items =
      decodeBulk(a.reply, state.root.bus, kMaxBulkItems);
  if (!items) return;
  state.bulk = std::move(*items);
  for (const auto& [path, item] : state.bulk) {
    if (!item.parentPath.empty() && item.index >= 0)
      state.bulkChildren[item.parentPath].emplace_back(item.index, path);
  }
}

// The application's own socket, where it offers one: requests sent there skip the bus daemon,
// which otherwise reads and routes every one of them. The address is the application's word, so
// only one socket by path that takes a connection at once is used, and the connection is kept only
// when the process at its other end is the application itself, run by this user: that is checked
// on the socket before anything is sent.
void AtspiBus::connectToApp(AppState& state) {
  Answer a = ask(state, call(state.root, kApplicationIface, "GetApplicationBusAddress"));
  if (failed(a.code)) return;
  std::optional<std::string> address = decodeString(a.reply);
  if (!address) return;
  std::optional<std::vector<LocalSocket>> sockets = localSockets(*address);
  if (!sockets || sockets->size() != 1 || (*sockets)[0].abstract) return;
  // A socket proven to be this process's, to this bus name of it, stays its own while connected.
  const std::string key =
      "app " + *address + " " + state.root.bus + " " + std::to_string(state.pid);
  if (BusConnection kept = takeKeptConnection(key)) {
    state.peer = std::move(kept);
    return;
  }
  if (!takesConnection((*sockets)[0])) return;
  DBusError error;
  dbus_error_init(&error);
  BusConnection peer(dbus_connection_open_private(address->c_str(), &error));
  dbus_error_free(&error);
  if (!peer) return;
  int fd = -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  const bool theApplication = dbus_connection_get_socket(peer.get(), &fd) && fd >= 0 &&
                              getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                              len == sizeof cred && cred.pid == state.pid && cred.uid == geteuid();
  if (!theApplication) return;
  dbus_connection_set_exit_on_disconnect(peer.get(), FALSE);
  ignoreUnasked(peer.get());
  markKeepable(peer.get(), key);
  state.peer = std::move(peer);
}

Outcome AtspiBus::before(const AppState& app) {
  if (app.gone) return Outcome::kGone;
  if (app.hung || app.late) return Outcome::kNoAnswer;
  if (app.root.bus.empty()) return Outcome::kNoAnswer;
  return Outcome::kOk;
}

int AtspiBus::waitMs(AppState& app) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline_ - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) {
    app.late = true;
    pastDeadline_ = true;
    return 0;
  }
  return timeoutMs_ > 0 ? static_cast<int>(std::min<int64_t>(timeoutMs_, left))
                        : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool AtspiBus::addressedTo(const AppState& app, const Message& request) {
  const char* to = dbus_message_get_destination(request.get());
  return to && !app.root.bus.empty() && app.root.bus == to;
}

Answer AtspiBus::ask(AppState& app, Message request) {
  Answer out;
  if (out.code = before(app); failed(out.code)) return out;
  if (!request) {
    out.code = Outcome::kNoAnswer;
    return out;
  }
  if (!addressedTo(app, request)) {
    // A reference the application handed over that names another application's object: it is
    // not this application's, and nothing is asked of the other one on its word.
    out.code = Outcome::kGone;
    return out;
  }
  const int wait = waitMs(app);
  if (wait == 0) {
    out.code = Outcome::kNoAnswer;
    return out;
  }
  std::vector<Message> one;
  one.push_back(std::move(request));
  const auto start = std::chrono::steady_clock::now();
  Exchange x = exchange(connectionTo(app), one, wait);
  Message& reply = x.replies[0];
  if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    out.reply = std::move(reply);
    return out;
  }
  if (!reply && waitMs(app) == 0) {
    out.code = Outcome::kNoAnswer;  // cut short by the deadline, not by a hang of the application
    return out;
  }
  out.code = failure(app, reply, std::chrono::steady_clock::now() - start);
  return out;
}

std::optional<std::vector<Message>> AtspiBus::askAll(AppState& app,
                                                     const std::vector<Message>& requests) {
  if (failed(before(app)) || requests.empty()) return std::nullopt;
  for (const Message& m : requests) {
    if (!m || !addressedTo(app, m)) return std::nullopt;
  }
  const int wait = waitMs(app);
  if (wait == 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  Exchange x = exchange(connectionTo(app), requests, wait);
  if (x.unanswered && waitMs(app) > 0) {
    failure(app, nullptr, std::chrono::steady_clock::now() - start);
  }
  return std::move(x.replies);
}

Outcome AtspiBus::failure(AppState& app, const Message& reply,
                          std::chrono::steady_clock::duration elapsed) {
  const bool timedOut = timeoutMs_ > 0 && elapsed >= std::chrono::milliseconds(timeoutMs_) * 9 / 10;
  auto gone = [&] {
    app.gone = true;
    return Outcome::kGone;
  };
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_ERROR) {
    // No answer: the time-out ran out, or the connection closed meanwhile.
    if (processGone(app.pid)) return gone();
    if (timedOut) app.hung = true;
    return Outcome::kNoAnswer;
  }
  const std::string_view name = dbus_message_get_error_name(reply.get());
  const char* text = nullptr;
  dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  const std::string_view message = text ? text : "";
  // The application's connection closed: it exited or dropped off the bus.
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) return gone();
  if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
      name == DBUS_ERROR_UNKNOWN_PROPERTY || name == DBUS_ERROR_NOT_SUPPORTED ||
      message.find("doesn't exist") != std::string_view::npos ||
      message.find("No such interface") != std::string_view::npos) {
    return Outcome::kNoSuchAttribute;
  }
  if (name == DBUS_ERROR_UNKNOWN_OBJECT || message.find("No such object") != std::string_view::npos)
    return Outcome::kGone;
  if (processGone(app.pid)) return gone();
  return Outcome::kNoAnswer;
}

}  // namespace platform::linux_
