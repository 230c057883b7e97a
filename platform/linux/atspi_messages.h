// The D-Bus requests the read-ahead sends to an application, and the decoding of their answers.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/pipeline.h"

namespace platform::linux_ {

inline constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";

// A request to the object behind `acc`; null when libatspi does not say where it lives.
Message call(AtspiAccessible* acc, const char* iface, const char* member);
// Properties.GetAll of the Accessible interface. Never for Qt: it kills the application.
Message propertiesCall(AtspiAccessible* acc);
Message extentsCall(AtspiAccessible* acc);  // in screen coordinates
Message textCall(AtspiAccessible* acc);     // the whole text
// The direct children that have all of `states` and one of `roles` (either empty: any), in
// order: a Collection query that does not descend.
Message matchCall(AtspiAccessible* acc, const std::vector<unsigned>& states,
                  const std::vector<unsigned>& roles);
Message childrenCall(AtspiAccessible* acc);  // every direct child, in order
Message propertyCall(AtspiAccessible* acc, const char* iface, const char* property);
Message actionNameCall(AtspiAccessible* acc, dbus_int32_t index);

// The first argument of a method return of the given signature.
bool answer(const Message& m, const char* signature, DBusMessageIter* it);
std::optional<std::string> decodeString(const Message& m);
std::optional<AtspiRole> decodeRole(const Message& m);  // nothing for a role out of range
// A state set of its own holding the states whose bits are set (bit n is state n).
GRef<AtspiStateSet> statesFromBits(uint64_t bits);
GRef<AtspiStateSet> decodeStates(const Message& m);
std::optional<std::map<std::string, std::string>> decodeAttributes(const Message& m);
std::optional<AtspiRect> decodeRect(const Message& m);
// True when the application answered that the object does not offer the interface asked for.
bool refusedInterface(const Message& m);
// The object paths in a Collection answer, all of which must belong to the application `bus`.
std::optional<std::unordered_set<std::string>> decodePaths(const Message& m, const char* bus);

// Name, Description and ChildCount out of the Accessible interface's properties; each absent
// when missing or of another type (a negative count counts as missing).
struct AccessibleProperties {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> childCount;
};
AccessibleProperties decodeProperties(const Message& m);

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

// Calls `take` with the object path of every reference in a Collection answer; false when the
// answer is not one, names another application than `bus`, or `take` refuses a path.
template <class Take>
inline bool eachPath(const Message& m, const char* bus, Take take) {
  DBusMessageIter it, items;
  if (!bus || !answer(m, "a(so)", &it)) return false;
  for (dbus_message_iter_recurse(&it, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
    DBusMessageIter ref;
    dbus_message_iter_recurse(&items, &ref);
    const char* name = nullptr;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&ref, &name);
    dbus_message_iter_next(&ref);
    dbus_message_iter_get_basic(&ref, &path);
    if (!name || !path || std::strcmp(name, bus) != 0 || !take(path)) return false;
  }
  return true;
}

}  // namespace platform::linux_
