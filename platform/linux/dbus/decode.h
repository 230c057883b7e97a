// Decoding the plain answers of any D-Bus service: each is another program's word, so anything
// not of the expected shape decodes to nothing.
#pragma once

#include <dbus/dbus.h>

#include <optional>
#include <string>

#include "platform/linux/dbus/pipeline.h"

namespace platform::linux_ {

// The first argument of a method return of the given signature.
bool answer(const Message& m, const char* signature, DBusMessageIter* it);
std::optional<std::string> decodeString(const Message& m);
std::optional<bool> decodeBool(const Message& m);
std::optional<dbus_int32_t> decodeInt(const Message& m);

// The unique name of the connection that owns `name` on the bus, asked of the bus daemon.
std::optional<std::string> nameOwner(DBusConnection* bus, const char* name, int timeoutMs);

// A property answer holding a value of the given D-Bus type.
template <class T>
inline std::optional<T> decodeProperty(const Message& m, int type) {
  DBusMessageIter it, variant;
  if (!answer(m, "v", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type) return std::nullopt;
  T v{};
  dbus_message_iter_get_basic(&variant, &v);
  return v;
}
inline std::optional<std::string> decodeStringProperty(const Message& m) {
  std::optional<const char*> s = decodeProperty<const char*>(m, DBUS_TYPE_STRING);
  if (!s) return std::nullopt;
  return std::string(*s ? *s : "");
}

}  // namespace platform::linux_
