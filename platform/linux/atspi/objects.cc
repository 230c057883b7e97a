/*
 * Copies a raw name and path into an owned reference once both pass validation.
 */
#include "platform/linux/atspi/objects.h"

#include <dbus/dbus.h>

namespace platform::linux_ {

std::optional<ObjectRef> checkedRef(const char* bus, const char* path) {
  // Nulls must go first: libdbus's validators require non-null strings.
  if (!bus || !path || !*bus) return std::nullopt;
  if (!dbus_validate_bus_name(bus, nullptr) || !dbus_validate_path(path, nullptr))
    return std::nullopt;
  return ObjectRef{bus, path};
}

}  // namespace platform::linux_
