// The connection to the accessibility bus, shared by the accessibility service and the workspace,
// and the per-application state of one run: which applications stopped answering or went away.
//
// The agent speaks AT-SPI's D-Bus protocol itself, on one private connection to the accessibility
// bus. Every answer is an application's word: it is checked against the shape asked for before it
// is read, every request waits at most the agent's own time-out, and nothing an application says
// makes the agent connect anywhere else, allocate by its count, or keep a cache that its signals
// update.
#pragma once

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/atspi/objects.h"
#include "platform/linux/atspi/toolkit.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/platform.h"

namespace platform::linux_ {

// One application during this run.
struct AppState {
  int32_t pid = 0;
  ObjectRef root;             // empty bus when the application is not on the accessibility bus
  Toolkit toolkit;            // what may be asked of it; plain requests until prepared
  bool prepared = false;      // the toolkit is known (and its bulk answer read where allowed)
  bool toolkitKnown = false;  // the toolkit is known
  bool hung = false;          // one request timed out: every later one fails at once
  bool late = false;          // the run's deadline passed while it was being read
  bool gone = false;          // the application or its process went away
  uint64_t generation = 0;  // advanced by every action or write; element memos of older ones lapse
  // The bulk answer, by object path. It describes the application as it was before any action or
  // write of this run.
  std::unordered_map<std::string, BulkItem> bulk;
  // The objects of the bulk answer that name each object as their parent: place and path.
  std::unordered_map<std::string, std::vector<std::pair<int32_t, std::string>>> bulkChildren;
  bool bulkUsable = true;
  // A connection of the agent's own to the application itself, where it offers one and it is
  // proven to be the application's (see AtspiBus::connectToApp); else requests go through the bus.
  BusConnection peer;
  // The interfaces each object offers, by object path, once asked: they never change.
  std::unordered_map<std::string, std::vector<std::string>> interfaces;
  // What each object answered of its basics, by object path, until the first action or write:
  // asked once however many handles of it the run makes (the window's walk and the menu bar's
  // walk meet the same items).
  struct Answered {
    std::optional<StateSet> states;
    std::optional<AtspiRole> role;
    std::optional<std::string> name;
    std::optional<int> childCount;
  };
  std::unordered_map<std::string, Answered> answered;
};

// The desktop's applications on the bus, by process id.
struct BusApp {
  int32_t pid = 0;
  ObjectRef root;
};

// The outcome of one request: the method return, or the code that says why there is none.
struct Answer {
  Outcome code = Outcome::kOk;
  Message reply;  // a method return when code is Outcome::kOk
};

class AtspiBus {
 public:
  AtspiBus() = default;
  ~AtspiBus();
  AtspiBus(const AtspiBus&) = delete;
  AtspiBus& operator=(const AtspiBus&) = delete;

  // Connects on first use; false when the accessibility bus or its registry does not answer.
  bool available();
  // The applications registered on the bus, in the registry's order.
  std::vector<BusApp> applications();
  // The state of the application with this pid, created on first use and shared for the run.
  std::shared_ptr<AppState> app(int32_t pid);
  // Before the application's elements are read: learns its toolkit, and reads its bulk answer
  // where the toolkit is known to give a sound one.
  void prepare(AppState& state);
  // Only its toolkit, for a caller that reads none of its elements (input).
  void learnToolkit(AppState& state);

  // One request to the application: not sent when the application hung or went away earlier.
  // A time-out marks it hung, a vanished process gone.
  Answer ask(AppState& app, Message request);
  // Many requests at once; nothing when the application may not be asked. An exchange that
  // waited out the time-out marks the application as hung, as a single request would have.
  std::optional<std::vector<Message>> askAll(AppState& app, const std::vector<Message>& requests);
  // The code for an application that may not be asked any more, else Outcome::kOk.
  static Outcome before(const AppState& app);

  // The connection, for requests to no application in particular (null before available()).
  DBusConnection* connection() const { return connection_.get(); }

  // The time-out of every later request, in milliseconds.
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  int timeoutMs() const { return timeoutMs_; }

  // However fast each answer comes, a run asks no application anything after this long: an
  // application that answers every request just within the time-out would otherwise hold the
  // run for minutes.
  static constexpr std::chrono::seconds kRunDeadline{kRunDeadlineSeconds};
  // Whether a request was left unasked, or unanswered, because the run's deadline passed.
  bool pastDeadline() const { return pastDeadline_; }

 private:
  bool connect();
  void readBulk(AppState& state);
  void connectToApp(AppState& state);
  // Whether the request goes to the application itself: the one rule that keeps an application's
  // references to other applications' objects from reaching them.
  static bool addressedTo(const AppState& app, const Message& request);
  DBusConnection* connectionTo(const AppState& app) const {
    return app.peer ? app.peer.get() : connection_.get();
  }
  // The code of an error answer or of a missing one, after `elapsed`.
  Outcome failure(AppState& app, const Message& reply, std::chrono::steady_clock::duration elapsed);
  // The time a request to `app` may still wait, in milliseconds; 0 (and `app` marked late) once
  // the run's deadline has passed.
  int waitMs(AppState& app);
  std::optional<bool> connected_;
  BusConnection connection_;
  int timeoutMs_ = 0;
  const std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + kRunDeadline;
  bool pastDeadline_ = false;
  std::vector<ObjectRef> registered_;  // the registry's list, read when connecting
  std::optional<std::vector<BusApp>> apps_;
  std::map<int32_t, std::shared_ptr<AppState>> states_;
};

// Whether an accessibility bus address may be connected to: local sockets only (unix: with a
// path or an abstract name). An address names a transport, and some transports run a program
// (unixexec:) or start a bus of their own (autolaunch:); the places the address comes from (an X
// root window property, a bus service) are open to other programs.
bool safeBusAddress(std::string_view address);

// True when no live process has this pid (a zombie counts as gone).
bool processGone(int32_t pid);

}  // namespace platform::linux_
