#include "platform/linux/dbus/decode.h"

namespace platform::linux_ {

bool answer(const Message& m, const char* signature, DBusMessageIter* it) {
  return m && dbus_message_get_type(m.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
         dbus_message_has_signature(m.get(), signature) && dbus_message_iter_init(m.get(), it);
}

std::optional<std::string> decodeString(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "s", &it)) return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&it, &s);
  return std::string(s ? s : "");
}

std::optional<bool> decodeBool(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "b", &it)) return std::nullopt;
  dbus_bool_t b = FALSE;
  dbus_message_iter_get_basic(&it, &b);
  return b != FALSE;
}

std::optional<dbus_int32_t> decodeInt(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "i", &it)) return std::nullopt;
  dbus_int32_t v = 0;
  dbus_message_iter_get_basic(&it, &v);
  return v;
}

std::optional<std::string> nameOwner(DBusConnection* bus, const char* name, int timeoutMs) {
  Message owned;
  if (!callAndWait(bus, timeoutMs, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                   "GetNameOwner", &owned, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
    return std::nullopt;
  return decodeString(owned);
}

}  // namespace platform::linux_
