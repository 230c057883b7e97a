// The D-Bus requests the agent sends to applications, and the decoding of their answers. Every
// answer is an application's word: anything not of the expected shape decodes to nothing.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/linux/atspi/objects.h"
#include "platform/linux/dbus/decode.h"
#include "platform/linux/dbus/pipeline.h"

namespace platform::linux_ {

inline constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";
inline constexpr const char* kApplicationIface = "org.a11y.atspi.Application";
inline constexpr const char* kComponentIface = "org.a11y.atspi.Component";
inline constexpr const char* kTextIface = "org.a11y.atspi.Text";
inline constexpr const char* kEditableTextIface = "org.a11y.atspi.EditableText";
inline constexpr const char* kValueIface = "org.a11y.atspi.Value";
inline constexpr const char* kActionIface = "org.a11y.atspi.Action";
inline constexpr const char* kTableIface = "org.a11y.atspi.Table";
inline constexpr const char* kSelectionIface = "org.a11y.atspi.Selection";
inline constexpr const char* kHyperlinkIface = "org.a11y.atspi.Hyperlink";
inline constexpr const char* kCollectionIface = "org.a11y.atspi.Collection";
// Where the registry lists the applications, and where a toolkit gives its bulk answer.
inline constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// A request to the object `o`, with the arguments appended by the caller.
Message call(const ObjectRef& o, const char* iface, const char* member);
Message callInt(const ObjectRef& o, const char* iface, const char* member, dbus_int32_t a);
Message callInts(const ObjectRef& o, const char* iface, const char* member, dbus_int32_t a,
                 dbus_int32_t b);
// Properties.GetAll of the Accessible interface. Never for Qt: it kills the application.
Message propertiesCall(const ObjectRef& o);
Message propertyCall(const ObjectRef& o, const char* iface, const char* property);
Message setDoubleCall(const ObjectRef& o, const char* iface, const char* property, double value);
// The rectangle, in screen coordinates or, with `window`, relative to the element's window.
Message extentsCall(const ObjectRef& o, bool window = false);
Message textCall(const ObjectRef& o);  // the whole text
// The first `characters` characters: GTK 4.8 reads an end of -1 as 0 and answers "" for any text.
Message textCall(const ObjectRef& o, dbus_int32_t characters);
Message setTextCall(const ObjectRef& o, const std::string& text);
// Inserts `text` of `length` characters at the character offset `position`.
Message insertTextCall(const ObjectRef& o, dbus_int32_t position, const std::string& text,
                       dbus_int32_t length);
// The element at a point, in screen coordinates or relative to the window.
Message pointCall(const ObjectRef& o, dbus_int32_t x, dbus_int32_t y, bool windowRelative = false);
Message scrollCall(const ObjectRef& o);  // anywhere in view
// The direct children that have all of `states` and one of `roles` (either empty: any), in
// order: a Collection query that does not descend. `count` 0 asks for all of them.
Message matchCall(const ObjectRef& o, const std::vector<unsigned>& states,
                  const std::vector<unsigned>& roles, dbus_int32_t count = 0);
Message childrenCall(const ObjectRef& o);       // every direct child, in order (a Collection query)
Message wholeChildrenCall(const ObjectRef& o);  // every direct child, in order (GetChildren)
Message actionNameCall(const ObjectRef& o, dbus_int32_t index);
Message bulkCall(const std::string& bus);  // a toolkit's bulk answer

std::optional<std::pair<dbus_int32_t, dbus_int32_t>> decodeRange(const Message& m);  // two ints
std::optional<AtspiRole> decodeRole(const Message& m);  // nothing for a role out of range
StateSet statesFromWords(DBusMessageIter* words);
std::optional<StateSet> decodeStates(const Message& m);
std::optional<std::map<std::string, std::string>> decodeAttributes(const Message& m);
// Interface names, without AT-SPI's common prefix.
std::optional<std::vector<std::string>> decodeInterfaces(const Message& m);

struct Box {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
std::optional<Box> decodeRect(const Message& m);
// One reference: an object, or nothing for the null reference (the outer optional is empty when
// the answer is not a reference at all).
std::optional<std::optional<ObjectRef>> decodeRef(const Message& m);
// A property holding a reference.
std::optional<std::optional<ObjectRef>> decodeRefProperty(const Message& m);
// The references of a list answer, at most `limit` of them; null references are left out. Nothing
// when the answer is not a list of references or holds a malformed one.
std::optional<std::vector<ObjectRef>> decodeRefs(const Message& m, size_t limit);
// The targets of the relations of type `type` in a relation set answer, at most `limit` of them.
std::optional<std::vector<ObjectRef>> decodeRelation(const Message& m, unsigned type, size_t limit);
// True when the application answered that the object does not offer the interface asked for.
bool refusedInterface(const Message& m);
// The object paths in a Collection answer, all of which must belong to the application `bus`.
std::optional<std::unordered_set<std::string>> decodePaths(const Message& m,
                                                           const std::string& bus);
// The objects a toolkit's bulk answer describes, by path; only those of the application `bus`
// are kept. Nothing when the answer is not a bulk answer or holds more than `limit` objects.
std::optional<std::unordered_map<std::string, BulkItem>> decodeBulk(const Message& m,
                                                                    const std::string& bus,
                                                                    size_t limit);

// Name, Description and ChildCount out of the Accessible interface's properties; each absent
// when missing or of another type (a negative count counts as missing).
struct AccessibleProperties {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> childCount;
};
AccessibleProperties decodeProperties(const Message& m);

}  // namespace platform::linux_
