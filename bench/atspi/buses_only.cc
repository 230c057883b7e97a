// The least a run of the agent must do: connect to the session bus, ask it for the accessibility
// bus, connect to that and say hello. The start-up benchmark times the agent's `status` beside
// this. Prints nothing; exits 0 when both buses answered.
#include <dbus/dbus.h>

int main() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!session) return 1;
  DBusMessage* ask =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, ask, 5000, &err);
  dbus_message_unref(ask);
  const char* address = nullptr;
  if (!reply || !dbus_message_get_args(reply, &err, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
    return 1;
  DBusConnection* a11y = dbus_connection_open_private(address, &err);
  dbus_message_unref(reply);
  if (!a11y || !dbus_bus_register(a11y, &err)) return 1;
  dbus_connection_close(a11y);
  dbus_connection_unref(a11y);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  return 0;
}
