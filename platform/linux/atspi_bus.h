// The connection to the accessibility bus, shared by the accessibility service and the workspace,
// and the per-application state of one run: which applications stopped answering or went away.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/toolkit.h"
#include "platform/platform.h"

namespace platform::linux_ {

// A counted reference to a GObject, released on destruction.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : p_(adopted) {}
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// One application during this run.
struct AppState {
  int32_t pid = 0;
  GRef<AtspiAccessible> root;  // empty when the application is not on the accessibility bus
  Toolkit toolkit;          // what may be asked of it; plain requests until prepared
  bool prepared = false;    // the toolkit is known (and libatspi's bulk cache on where allowed)
  bool hung = false;        // one request timed out: every later one fails at once
  bool gone = false;        // the application or its process went away
  uint64_t generation = 0;  // advanced by every action or write; element memos of older ones lapse
  // What libatspi holds from the application's bulk answer describes the application as it was
  // before any action or write of this run.
  bool bulkUsable = true;
};

// The desktop's applications on the bus, by process id.
struct BusApp {
  int32_t pid = 0;
  GRef<AtspiAccessible> root;
};

class AtspiBus {
 public:
  // Connects on first use; false when the accessibility bus or its registry does not answer.
  bool available();
  // The applications registered on the bus, in the registry's order.
  std::vector<BusApp> applications();
  // The state of the application with this pid, created on first use and shared for the run.
  std::shared_ptr<AppState> app(int32_t pid);
  // Before the application's elements are read: learns its toolkit and turns libatspi's bulk
  // cache on where that is allowed. Costs three requests, which reading its name alone does not
  // need.
  void prepare(AppState& state);

  // The time-out of every later request, in milliseconds.
  void setTimeoutMs(int ms);
  int timeoutMs() const { return timeoutMs_; }

 private:
  bool connect();
  void takeBulkAnswer(AppState& state);
  std::optional<bool> connected_;
  int timeoutMs_ = 0;
  std::optional<std::vector<BusApp>> apps_;
  std::map<int32_t, std::shared_ptr<AppState>> states_;
};

// Whether an accessibility bus address may be connected to: local sockets only (unix: with a
// path or an abstract name). An address names a transport, and some transports run a program
// (unixexec:) or start a bus of their own (autolaunch:); the places the address comes from (an X
// root window property, a bus service) are open to other programs.
bool safeBusAddress(std::string_view address);

// Whether an application's own bus address (its peer-to-peer shortcut) may be connected to: one
// socket by path, owned by this user, that takes a connection at once.
bool safePeerAddress(std::string_view address);

// True when no live process has this pid (a zombie counts as gone).
bool processGone(int32_t pid);

// One request to an application: checks beforehand whether the application may be asked at all,
// and afterwards turns libatspi's way of failing into a result code.
class Request {
 public:
  Request(AtspiBus& bus, AppState& app);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Non-zero when the request must not be made (the application hung or went away earlier).
  AXError before() const;
  GError** error() { return &error_; }
  // The request's code. `empty` says the call came back with nothing: libatspi's property reads
  // give an empty answer without an error when the application does not reply in time, and every
  // call on an application that has exited comes back empty without an error.
  AXError after(bool empty);

 private:
  AtspiBus& bus_;
  AppState& app_;
  GError* error_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace platform::linux_
