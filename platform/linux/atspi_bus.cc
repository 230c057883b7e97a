#include "platform/linux/atspi_bus.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/pipeline.h"
#include "platform/linux/xutil.h"

namespace platform::linux_ {
namespace {

// Without a time-out of its own, a request waits this long. libatspi's default allows 15 s to
// every application it has just met, and in a one-shot process every application is just met, so
// a hung application would cost 15 s on the first request.
constexpr int kDefaultTimeoutMs = 3000;

// The agent writes nothing to standard error; libatspi and GLib warn there when the bus is
// missing or an application misbehaves.
void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool isTimeoutMessage(const char* message) {
  if (!message) return false;
  return std::strstr(message, "timeout") || std::strstr(message, "Timeout") ||
         std::strstr(message, "NoReply") || std::strstr(message, "did not receive a reply") ||
         std::strstr(message, "Did not receive a reply");
}

// The session bus's accessibility bus launcher, asked with the agent's own time-out (libdbus
// would wait 25 s for a launcher that does not answer).
std::optional<std::string> addressFromSessionBus(int timeoutMs) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!session) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  dbus_connection_set_exit_on_disconnect(session, FALSE);
  std::optional<std::string> out;
  Message request(
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  if (request) {
    Message reply(dbus_connection_send_with_reply_and_block(session, request.get(), timeoutMs,
                                                            &error));
    const char* address = nullptr;
    if (reply && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                                       DBUS_TYPE_INVALID) &&
        address) {
      out = address;
    }
  }
  dbus_error_free(&error);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  return out;
}

// Finds the accessibility bus as libatspi would (the environment, the X root window, the session
// bus), but with the agent's own time-out and only at a local socket, and hands the result to
// libatspi through the environment. False when there is none to use.
bool locateAccessibilityBus(int timeoutMs) {
  const char* given = getenv("AT_SPI_BUS_ADDRESS");
  if (given && *given) return true;  // the user's own setting
  std::optional<std::string> address;
  if (DisplayPtr d = openDisplay()) {
    address = stringProperty(d.get(), DefaultRootWindow(d.get()), "AT_SPI_BUS");
  }
  if (!address || !safeBusAddress(*address)) address = addressFromSessionBus(timeoutMs);
  if (!address || !safeBusAddress(*address)) return false;
  setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
  return true;
}

}  // namespace

namespace {

// The socket an address names, by libdbus's own reading of addresses: every entry must be of the
// unix transport with a path or an abstract name. Nothing when any entry is of another kind.
struct LocalSocket {
  std::string path;  // unescaped; empty for an abstract name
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
    if (local) out.push_back({path ? path : "", !path});
  }
  dbus_address_entries_free(entries);
  if (!local) return std::nullopt;
  return out;
}

}  // namespace

bool safeBusAddress(std::string_view address) {
  return localSockets(address).has_value();
}

bool safePeerAddress(std::string_view address) {
  // One socket by path: an abstract name has no owner to check.
  std::optional<std::vector<LocalSocket>> sockets = localSockets(address);
  if (!sockets || sockets->size() != 1 || (*sockets)[0].abstract) return false;
  const std::string& path = (*sockets)[0].path;
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return false;
  }
  // A listener whose queue is full would block the connection for ever: a connection attempt
  // that cannot wait tells at once.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const bool reachable = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return reachable;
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

bool AtspiBus::connect() {
  g_log_set_default_handler(quietLog, nullptr);
  g_log_set_handler(
      "dbind",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      quietLog, nullptr);
  if (!locateAccessibilityBus(kDefaultTimeoutMs)) return false;
  if (atspi_init() > 1) return false;
  setTimeoutMs(kDefaultTimeoutMs);
  // The registry must answer, not only the bus. libatspi asks it for its applications when it
  // makes the desktop; an answer naming any means it answered, and only an empty list needs a
  // question of our own.
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return false;
  if (desktop.get()->children && desktop.get()->children->len > 0) return true;
  GError* err = nullptr;
  gint n = atspi_accessible_get_child_count(desktop.get(), &err);
  if (err) {
    g_error_free(err);
    return false;
  }
  return n >= 0;
}

bool AtspiBus::available() {
  if (!connected_) {
    connected_ = connect();
    // Listing the applications right away also lets them start early on the bulk answers
    // libatspi asks them for (see applications()).
    if (*connected_) applications();
  }
  return *connected_;
}

void AtspiBus::setTimeoutMs(int ms) {
  timeoutMs_ = ms;
  atspi_set_timeout(ms, -1);
}

std::vector<BusApp> AtspiBus::applications() {
  if (!available()) return {};
  if (apps_) return *apps_;
  // The applications libatspi learnt from the registry when it made the desktop, this run.
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  std::vector<GRef<AtspiAccessible>> roots;
  if (GPtrArray* kids = desktop.get()->children) {
    for (guint i = 0; i < kids->len; ++i) {
      auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(kids, i));
      if (child && child->parent.app && child->parent.app->bus_name)
        roots.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(child)));
    }
  }
  // Their process ids, all asked of the bus daemon at once: a hung application costs nothing.
  std::vector<Message> requests;
  for (const auto& root : roots) {
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                           "GetConnectionUnixProcessID"));
    const char* name = root.get()->parent.app->bus_name;
    if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    requests.push_back(std::move(m));
  }
  std::vector<BusApp> out;
  bool complete = true;
  for (const Message& m : requests) complete = complete && m;
  if (complete) {
    Exchange x = exchange(atspi_get_a11y_bus(), requests, timeoutMs_);
    for (size_t i = 0; i < roots.size(); ++i) {
      const Message& reply = x.replies[i];
      dbus_uint32_t pid = 0;
      if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
          !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
        continue;
      out.push_back({static_cast<int32_t>(pid), roots[i]});
    }
  }
  // Meanwhile the applications answered libatspi's questions about their own connections;
  // handling those answers now lets them start on the bulk answer libatspi then asks each for.
  dispatchReceived(atspi_get_a11y_bus());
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
  if (state.root) {
    // Qt answers from its own toolkit thread; the application object holds the toolkit name once
    // it has been asked.
    std::string texts[3];
    gchar* (*const getters[3])(AtspiAccessible*, GError**) = {
        atspi_accessible_get_toolkit_name, atspi_accessible_get_toolkit_version,
        atspi_accessible_get_name};
    for (int i = 0; i < 3; ++i) {
      Request r(*this, state);
      if (r.before() != kAXSuccess) break;
      gchar* s = getters[i](state.root.get(), r.error());
      r.after(s == nullptr);
      texts[i] = s ? s : "";
      g_free(s);
    }
    state.toolkit = recogniseToolkit(texts[0], texts[1], texts[2]);
    // Bulk prefetch: libatspi fills its cache from one Cache.GetItems answer and serves later
    // reads from it.
    if (state.toolkit.bulkAnswer) {
      atspi_accessible_set_cache_mask(
          state.root.get(), static_cast<AtspiCache>(ATSPI_CACHE_ALL & ~ATSPI_CACHE_CHILDREN));
      takeBulkAnswer(state);
    }
  }
}

// libatspi asked the application for its bulk answer as soon as it had a connection of its own to
// it. The application answers in order, so once a question sent after that one is answered, the
// bulk answer is in too; handing it to libatspi now lets the first elements read use it.
void AtspiBus::takeBulkAnswer(AppState& state) {
  AtspiApplication* app = state.root.get()->parent.app;
  if (!app || !app->bus || !app->bus_name || app->bus == atspi_get_a11y_bus()) return;
  if (Request(*this, state).before()) return;
  std::vector<Message> ping;
  ping.emplace_back(dbus_message_new_method_call(app->bus_name, "/", DBUS_INTERFACE_PEER, "Ping"));
  if (!ping[0]) return;
  exchange(app->bus, ping, timeoutMs_);
  dispatchReceived(app->bus);
}

Request::Request(AtspiBus& bus, AppState& app)
    : bus_(bus), app_(app), start_(std::chrono::steady_clock::now()) {}

Request::~Request() {
  if (error_) g_error_free(error_);
}

AXError Request::before() const {
  if (app_.gone) return kAXInvalidElement;
  if (app_.hung) return kAXCannotComplete;
  if (!app_.root) return kAXCannotComplete;
  return kAXSuccess;
}

AXError Request::after(bool empty) {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const int limit = bus_.timeoutMs();
  // A reply that only came when the time-out ran out is no reply.
  const bool timedOut = limit > 0 && elapsed >= std::chrono::milliseconds(limit) * 9 / 10;
  if (error_) {
    static const GQuark atspiDomain = g_quark_from_static_string("atspi_error");
    if (error_->domain == atspiDomain && error_->code == 0) {  // the application is gone
      app_.gone = true;
      return kAXInvalidElement;
    }
    if (timedOut || isTimeoutMessage(error_->message)) {
      app_.hung = true;
      return kAXCannotComplete;
    }
    if (processGone(app_.pid)) {
      app_.gone = true;
      return kAXInvalidElement;
    }
    const char* m = error_->message ? error_->message : "";
    if (std::strstr(m, "UnknownMethod") || std::strstr(m, "Unknown method") ||
        std::strstr(m, "No such interface") || std::strstr(m, "UnknownInterface") ||
        std::strstr(m, "doesn't exist")) {
      return kAXAttributeUnsupported;
    }
    if (std::strstr(m, "No such object") || std::strstr(m, "UnknownObject")) {
      return kAXInvalidElement;
    }
    return kAXCannotComplete;
  }
  if (!empty) return kAXSuccess;
  if (timedOut) {
    app_.hung = true;
    return kAXCannotComplete;
  }
  if (processGone(app_.pid)) {
    app_.gone = true;
    return kAXInvalidElement;
  }
  return kAXSuccess;
}

}  // namespace platform::linux_

// ---- connections libatspi opens ----
//
// libatspi connects to whatever address an application answers to GetApplicationBusAddress
// (its peer-to-peer shortcut), from inside its own message handlers: an address of the unixexec:
// transport runs a program, autolaunch: starts a bus, and a socket with a full listen queue
// blocks the run for ever. Its calls to libdbus land here first (the executable's definition takes
// precedence over the library's), so that it reaches only the two buses of the session and peer
// sockets that are safe to use; anything else fails as an unusable address would, and libatspi
// then keeps using the accessibility bus for that application.

namespace {

using OpenFn = DBusConnection* (*)(const char*, DBusError*);

bool sameAddress(const char* a, const char* env) {
  const char* b = getenv(env);
  return a && b && std::strcmp(a, b) == 0;
}

// Opens with libdbus's own function `real` what may be opened; refuses the rest as an unusable
// address.
DBusConnection* openChecked(OpenFn real, const char* address, DBusError* error) {
  const bool sessionBus = sameAddress(address, "DBUS_SESSION_BUS_ADDRESS") ||
                          sameAddress(address, "AT_SPI_BUS_ADDRESS");
  if (!real || !address || (!sessionBus && !platform::linux_::safePeerAddress(address))) {
    dbus_set_error(error, DBUS_ERROR_BAD_ADDRESS, "refused");
    return nullptr;
  }
  return real(address, error);
}

}  // namespace

extern "C" DBusConnection* dbus_connection_open_private(const char* address, DBusError* error) {
  static const OpenFn real =
      reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "dbus_connection_open_private"));
  return openChecked(real, address, error);
}

extern "C" DBusConnection* dbus_connection_open(const char* address, DBusError* error) {
  static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "dbus_connection_open"));
  return openChecked(real, address, error);
}
