// D-Bus requests in flight at once. One request answered before the next is sent makes a walk
// over thousands of elements pay thousands of round trips; sent together, they cost about one.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::linux_ {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Where a connection was kept for the next command (see keepConnections), else closes it.
void releaseConnection(DBusConnection* c);

// A private connection of the agent's own, closed when its owner goes, or kept for the next
// command where that is on and the connection was marked keepable.
struct ConnectionClose {
  void operator()(DBusConnection* c) const { releaseConnection(c); }
};
using BusConnection = std::unique_ptr<DBusConnection, ConnectionClose>;

// In a process that runs one command after another (a server's worker), connecting to a bus and
// greeting it costs more than most requests do. With keeping on, a connection marked keepable
// under a key is not closed when its owner goes but kept, and the next command that asks for that
// key gets it back, only while it is still connected and with whatever arrived for it meanwhile
// dropped unread. The key names what the connection was proven to be (the bus address, the
// application's bus name and process), so nothing learned for one peer is handed out for another.
// Off unless turned on: a one-shot run closes everything it opened.
void keepConnections(bool on);
void markKeepable(DBusConnection* c, const std::string& key);
// Closes it when its owner goes after all (it met an application that hung or went away).
void unmarkKeepable(DBusConnection* c);
BusConnection takeKeptConnection(const std::string& key);

struct Exchange {
  // In the order of the requests: the answer (a method return or an error), or null when none
  // came (the connection broke, or the exchange stopped at a time-out).
  std::vector<Message> replies;
  // Some request got no answer: its time-out ran out, or the connection closed meanwhile (libdbus
  // reports both alike, so the caller tells them apart by the time spent).
  bool unanswered = false;
};

// Sends every request on `connection` without waiting in between and collects the answers. Each
// request waits at most `timeoutMs` for its answer; after the first that does not get one, the
// rest are abandoned, unless `eachOnItsOwn` (requests to different applications, where one that
// hangs says nothing of the others).
Exchange exchange(DBusConnection* connection, const std::vector<Message>& requests, int timeoutMs,
                  bool eachOnItsOwn = false);

// A private connection to the session or system bus (never one that ends the process when it
// closes), or null. A keepable one may be a kept connection (see keepConnections): only for
// callers that leave nothing behind on it (no match rules, no names, no objects served).
BusConnection openBus(DBusBusType type, bool keepable = false);

// Calls a method (its arguments as for dbus_message_append_args) and waits at most `timeoutMs`
// for the reply, which may be an error; false when none came.
bool callAndWait(DBusConnection* bus, int timeoutMs, const char* dest, const char* path,
                 const char* iface, const char* method, Message* out,
                 int firstArgType = DBUS_TYPE_INVALID, ...);

// Signals and method calls that arrive on `connection` are dropped unread: the agent subscribes to
// nothing and serves nothing, and what another program sends it unasked must not pile up.
void ignoreUnasked(DBusConnection* connection);

}  // namespace platform::linux_
