// What the AT-SPI protocol names and describes: a reference to an object on the accessibility
// bus, a set of states, and what a toolkit's bulk answer says of one object. Both the requests and
// the bus speak of them.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_ {

// An object on the accessibility bus: its application's connection name and its object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef& o) const { return bus == o.bus && path == o.path; }
  bool operator!=(const ObjectRef& o) const { return !(*this == o); }
};

// The reference an application answered, checked: nothing for AT-SPI's null reference and for
// anything that is not a well-formed connection name and object path (libdbus aborts the process
// on a malformed one).
std::optional<ObjectRef> checkedRef(const char* bus, const char* path);

// The states of an object: bit n is state n.
struct StateSet {
  uint64_t bits = 0;
  bool contains(AtspiStateType s) const {
    // A state number beyond the set's width is never held (a newer library may define more).
    const int n = static_cast<int>(s);
    return n >= 0 && n < 64 && (bits & (uint64_t{1} << n)) != 0;
  }
};

// What a toolkit's bulk answer says of one object.
struct BulkItem {
  std::string parentPath;               // empty when its parent is another application's or none
  int32_t index = -1;                   // its place in its parent's children
  int32_t childCount = -1;              // negative when not given
  std::vector<std::string> interfaces;  // short names: "Component", "Text", ...
  std::string name;
  std::optional<AtspiRole> role;  // nothing for a role out of range
  std::string description;
  StateSet states;
};

}  // namespace platform::linux_
