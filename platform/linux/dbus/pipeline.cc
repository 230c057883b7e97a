#include "platform/linux/dbus/pipeline.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform::linux_ {
namespace {

// Requests in flight at most: enough to keep the application busy, few enough that the last of a
// window is answered long before its time-out even on a loaded machine.
constexpr size_t kWindow = 256;

DBusHandlerResult dropUnasked(DBusConnection*, DBusMessage* m, void*) {
  const int type = dbus_message_get_type(m);
  if (type == DBUS_MESSAGE_TYPE_SIGNAL || type == DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_HANDLED;
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Kept connections at most: the two buses and a few applications' own sockets.
constexpr size_t kMaxKept = 32;

bool keeping = false;
std::map<std::string, DBusConnection*> kept;
dbus_int32_t keySlot = -1;

void closeConnection(DBusConnection* c) {
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

const std::string* keyOf(DBusConnection* c) {
  if (keySlot < 0) return nullptr;
  return static_cast<const std::string*>(dbus_connection_get_data(c, keySlot));
}

// Takes what has arrived: answers go to their requests, the rest is dropped.
void dispatch(DBusConnection* connection) {
  while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

}  // namespace

Exchange exchange(DBusConnection* connection, const std::vector<Message>& requests, int timeoutMs,
                  bool eachOnItsOwn) {
  Exchange out;
  out.replies.resize(requests.size());
  if (!connection || !dbus_connection_get_is_connected(connection)) return out;
  std::vector<DBusPendingCall*> pending(requests.size(), nullptr);
  size_t sent = 0;
  size_t done = 0;
  while (done < requests.size()) {
    while (sent < requests.size() && sent - done < kWindow) {
      if (!dbus_connection_send_with_reply(connection, requests[sent].get(), &pending[sent],
                                           timeoutMs > 0 ? timeoutMs : -1)) {
        pending[sent] = nullptr;
      }
      ++sent;
    }
    DBusPendingCall* call = pending[done];
    pending[done] = nullptr;
    ++done;
    if (!call) continue;  // not sent: the connection is gone
    dbus_pending_call_block(call);
    dispatch(connection);
    DBusMessage* reply = dbus_pending_call_steal_reply(call);
    dbus_pending_call_unref(call);
    if (!reply) continue;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR &&
        std::strcmp(dbus_message_get_error_name(reply), DBUS_ERROR_NO_REPLY) == 0) {
      dbus_message_unref(reply);
      out.unanswered = true;
      if (eachOnItsOwn) continue;
      break;
    }
    out.replies[done - 1] = Message(reply);
  }
  // Whatever is still in flight after a request went unanswered is dropped.
  for (size_t i = done; i < sent; ++i) {
    if (!pending[i]) continue;
    dbus_pending_call_cancel(pending[i]);
    dbus_pending_call_unref(pending[i]);
  }
  return out;
}

void releaseConnection(DBusConnection* c) {
  if (!c) return;
  const std::string* key = keyOf(c);
  if (keeping && key && dbus_connection_get_is_connected(c) && kept.size() >= kMaxKept) {
    // Those whose peer went away (an application that exited) make room first.
    for (auto it = kept.begin(); it != kept.end();) {
      if (dbus_connection_get_is_connected(it->second)) {
        ++it;
      } else {
        closeConnection(it->second);
        it = kept.erase(it);
      }
    }
  }
  if (keeping && key && dbus_connection_get_is_connected(c) && kept.size() < kMaxKept &&
      !kept.count(*key)) {
    kept.emplace(*key, c);
    return;
  }
  closeConnection(c);
}

void keepConnections(bool on) {
  keeping = on;
  if (on) return;
  for (auto& [key, c] : kept) closeConnection(c);
  kept.clear();
}

void markKeepable(DBusConnection* c, const std::string& key) {
  if (!keeping || !c) return;
  if (keySlot < 0 && !dbus_connection_allocate_data_slot(&keySlot)) return;
  dbus_connection_set_data(c, keySlot, new std::string(key),
                           [](void* p) { delete static_cast<std::string*>(p); });
}

void unmarkKeepable(DBusConnection* c) {
  if (c && keySlot >= 0) dbus_connection_set_data(c, keySlot, nullptr, nullptr);
}

BusConnection takeKeptConnection(const std::string& key) {
  auto it = kept.find(key);
  if (it == kept.end()) return nullptr;
  BusConnection c(it->second);
  kept.erase(it);
  // Answers to requests an earlier command gave up on, and anything sent unasked, are dropped.
  dbus_connection_read_write(c.get(), 0);
  while (DBusMessage* m = dbus_connection_pop_message(c.get())) dbus_message_unref(m);
  if (!dbus_connection_get_is_connected(c.get())) {
    closeConnection(c.release());
    return nullptr;
  }
  return c;
}

void ignoreUnasked(DBusConnection* connection) {
  dbus_connection_add_filter(connection, dropUnasked, nullptr, nullptr);
}

BusConnection openBus(DBusBusType type, bool keepable) {
  std::string key;
  if (keepable && keeping) {
    // The address libdbus would connect to: a session that changed its bus is another bus.
    const char* address = std::getenv(type == DBUS_BUS_SESSION ? "DBUS_SESSION_BUS_ADDRESS"
                                                               : "DBUS_SYSTEM_BUS_ADDRESS");
    key = std::string(type == DBUS_BUS_SESSION ? "session " : "system ") + (address ? address : "");
    if (BusConnection c = takeKeptConnection(key)) return c;
  }
  DBusError err;
  dbus_error_init(&err);
  BusConnection c(dbus_bus_get_private(type, &err));
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  if (c) dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
  if (c && !key.empty()) markKeepable(c.get(), key);
  return c;
}

bool callAndWait(DBusConnection* bus, int timeoutMs, const char* dest, const char* path,
                 const char* iface, const char* method, Message* out, int firstArgType, ...) {
  Message m(dbus_message_new_method_call(dest, path, iface, method));
  if (!m) return false;
  if (firstArgType != DBUS_TYPE_INVALID) {
    va_list args;
    va_start(args, firstArgType);
    const bool appended = dbus_message_append_args_valist(m.get(), firstArgType, args);
    va_end(args);
    if (!appended) return false;
  }
  DBusError err;
  dbus_error_init(&err);
  out->reset(dbus_connection_send_with_reply_and_block(bus, m.get(), timeoutMs, &err));
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  return *out != nullptr;
}

}  // namespace platform::linux_
