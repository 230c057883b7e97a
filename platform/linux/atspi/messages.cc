// The D-Bus requests the agent sends to applications, and the decoding of their answers.
// Every answer is an application's word: anything not of the expected shape decodes to nothing.
#include "platform/linux/atspi/messages.h"

#include <cstring>
#include <string_view>

namespace platform::linux_ {
namespace {

// A bit set as AT-SPI sends it: 32 bits per word, least significant first.
void appendBits(DBusMessageIter* rule, const std::vector<unsigned>& bits, int words) {
  DBusMessageIter sub;
  dbus_message_iter_open_container(rule, DBUS_TYPE_ARRAY, "i", &sub);
  if (!bits.empty()) {
    std::vector<dbus_int32_t> w(words, 0);
    for (unsigned bit : bits) {
      if (bit < 32u * words) w[bit / 32] |= static_cast<dbus_int32_t>(1u << (bit % 32));
    }
    for (dbus_int32_t v : w) dbus_message_iter_append_basic(&sub, DBUS_TYPE_INT32, &v);
  }
  dbus_message_iter_close_container(rule, &sub);
}

// D-Bus strings are UTF-8 without NUL; libdbus aborts on anything else.
bool carriable(const std::string& text) {
  return text.find('\0') == std::string::npos && dbus_validate_utf8(text.c_str(), nullptr);
}

}  // namespace

Message call(const ObjectRef& o, const char* iface, const char* member) {
  // Checked where the reference was taken; a malformed one would make libdbus abort.
  if (!dbus_validate_bus_name(o.bus.c_str(), nullptr) ||
      !dbus_validate_path(o.path.c_str(), nullptr)) {
    return nullptr;
  }
  return Message(dbus_message_new_method_call(o.bus.c_str(), o.path.c_str(), iface, member));
}

Message callInt(const ObjectRef& o, const char* iface, const char* member, dbus_int32_t a) {
  Message m = call(o, iface, member);
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &a, DBUS_TYPE_INVALID);
  return m;
}

Message callInts(const ObjectRef& o, const char* iface, const char* member, dbus_int32_t a,
                 dbus_int32_t b) {
  Message m = call(o, iface, member);
  if (m)
    dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &a, DBUS_TYPE_INT32, &b, DBUS_TYPE_INVALID);
  return m;
}

Message propertiesCall(const ObjectRef& o) {
  Message m = call(o, DBUS_INTERFACE_PROPERTIES, "GetAll");
  const char* iface = kAccessibleIface;
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
  return m;
}

Message propertyCall(const ObjectRef& o, const char* iface, const char* property) {
  Message m = call(o, DBUS_INTERFACE_PROPERTIES, "Get");
  if (m)
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
  return m;
}

Message setDoubleCall(const ObjectRef& o, const char* iface, const char* property, double value) {
  Message m = call(o, DBUS_INTERFACE_PROPERTIES, "Set");
  if (!m) return m;
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(m.get(), &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &property);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "d", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
  dbus_message_iter_close_container(&it, &variant);
  return m;
}

Message extentsCall(const ObjectRef& o, bool window) {
  Message m = call(o, kComponentIface, "GetExtents");
  dbus_uint32_t type = window ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &type, DBUS_TYPE_INVALID);
  return m;
}

Message textCall(const ObjectRef& o) {
  return callInts(o, kTextIface, "GetText", 0, -1);
}

Message textCall(const ObjectRef& o, dbus_int32_t characters) {
  return callInts(o, kTextIface, "GetText", 0, characters);
}

Message setTextCall(const ObjectRef& o, const std::string& text) {
  if (!carriable(text)) return nullptr;
  Message m = call(o, kEditableTextIface, "SetTextContents");
  const char* s = text.c_str();
  if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID))
    return nullptr;
  return m;
}

Message insertTextCall(const ObjectRef& o, dbus_int32_t position, const std::string& text,
                       dbus_int32_t length) {
  if (!carriable(text)) return nullptr;
  Message m = call(o, kEditableTextIface, "InsertText");
  const char* s = text.c_str();
  if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &position, DBUS_TYPE_STRING, &s,
                                     DBUS_TYPE_INT32, &length, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return m;
}

Message pointCall(const ObjectRef& o, dbus_int32_t x, dbus_int32_t y, bool windowRelative) {
  Message m = call(o, kComponentIface, "GetAccessibleAtPoint");
  dbus_uint32_t coords = windowRelative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  if (m)
    dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_UINT32,
                             &coords, DBUS_TYPE_INVALID);
  return m;
}

Message scrollCall(const ObjectRef& o) {
  Message m = call(o, kComponentIface, "ScrollTo");
  dbus_uint32_t anywhere = ATSPI_SCROLL_ANYWHERE;
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &anywhere, DBUS_TYPE_INVALID);
  return m;
}

Message matchCall(const ObjectRef& o, const std::vector<unsigned>& states,
                  const std::vector<unsigned>& roles, dbus_int32_t count) {
  Message m = call(o, kCollectionIface, "GetMatches");
  if (!m) return m;
  DBusMessageIter it, rule, sub;
  dbus_message_iter_init_append(m.get(), &it);
  const dbus_int32_t all = ATSPI_Collection_MATCH_ALL;
  const dbus_int32_t any = ATSPI_Collection_MATCH_ANY;
  dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
  appendBits(&rule, states, 2);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &sub);  // attributes
  dbus_message_iter_close_container(&rule, &sub);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  appendBits(&rule, roles, 4);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, roles.empty() ? &all : &any);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &sub);  // interfaces
  dbus_message_iter_close_container(&rule, &sub);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  const dbus_bool_t invert = FALSE;
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
  dbus_message_iter_close_container(&it, &rule);
  const dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_bool_t traverse = FALSE;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &sort);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &count);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &traverse);
  return m;
}

Message childrenCall(const ObjectRef& o) {
  return matchCall(o, {}, {});
}

Message wholeChildrenCall(const ObjectRef& o) {
  return call(o, kAccessibleIface, "GetChildren");
}

Message actionNameCall(const ObjectRef& o, dbus_int32_t index) {
  return callInt(o, kActionIface, "GetName", index);
}

Message bulkCall(const std::string& bus) {
  return call(ObjectRef{bus, kCachePath}, "org.a11y.atspi.Cache", "GetItems");
}

// The first argument of a method return of the given signature.
std::optional<std::pair<dbus_int32_t, dbus_int32_t>> decodeRange(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "ii", &it)) return std::nullopt;
  dbus_int32_t from = 0, to = 0;
  dbus_message_iter_get_basic(&it, &from);
  dbus_message_iter_next(&it);
  dbus_message_iter_get_basic(&it, &to);
  return std::make_pair(from, to);
}

std::optional<AtspiRole> decodeRole(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "u", &it)) return std::nullopt;
  dbus_uint32_t role = 0;
  dbus_message_iter_get_basic(&it, &role);
  if (role == ATSPI_ROLE_INVALID || role >= ATSPI_ROLE_LAST_DEFINED) return std::nullopt;
  return static_cast<AtspiRole>(role);
}

// The first two words of a state list (64 states); further words name no state.
StateSet statesFromWords(DBusMessageIter* words) {
  StateSet out;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(words) == DBUS_TYPE_UINT32;
       ++word, dbus_message_iter_next(words)) {
    dbus_uint32_t w = 0;
    dbus_message_iter_get_basic(words, &w);
    out.bits |= uint64_t{w} << (32 * word);
  }
  return out;
}

std::optional<StateSet> decodeStates(const Message& m) {
  DBusMessageIter it, words;
  if (!answer(m, "au", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &words);
  return statesFromWords(&words);
}

std::optional<std::map<std::string, std::string>> decodeAttributes(const Message& m) {
  DBusMessageIter it, items;
  if (!answer(m, "a{ss}", &it)) return std::nullopt;
  std::map<std::string, std::string> out;
  for (dbus_message_iter_recurse(&it, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&items)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&items, &entry);
    const char* key = nullptr;
    const char* value = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_get_basic(&entry, &value);
    out.emplace(key ? key : "", value ? value : "");
  }
  return out;
}

namespace {

std::vector<std::string> interfaceNames(DBusMessageIter* names) {
  static constexpr std::string_view kPrefix = "org.a11y.atspi.";
  std::vector<std::string> out;
  for (; dbus_message_iter_get_arg_type(names) == DBUS_TYPE_STRING; dbus_message_iter_next(names)) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(names, &s);
    std::string_view name = s ? s : "";
    if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
    out.emplace_back(name);
  }
  return out;
}

// A reference inside an answer, at `it` (of type "(so)").
std::optional<std::optional<ObjectRef>> refAt(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter ref;
  dbus_message_iter_recurse(it, &ref);
  if (dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_STRING) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&ref, &bus);
  dbus_message_iter_next(&ref);
  if (dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  dbus_message_iter_get_basic(&ref, &path);
  if (path && std::strcmp(path, "/org/a11y/atspi/null") == 0) return std::optional<ObjectRef>();
  std::optional<ObjectRef> r = checkedRef(bus, path);
  if (!r) return std::nullopt;
  return r;
}

}  // namespace

std::optional<std::vector<std::string>> decodeInterfaces(const Message& m) {
  DBusMessageIter it, names;
  if (!answer(m, "as", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &names);
  return interfaceNames(&names);
}

std::optional<Box> decodeRect(const Message& m) {
  DBusMessageIter it, fields;
  if (!answer(m, "(iiii)", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &fields);
  dbus_int32_t v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i, dbus_message_iter_next(&fields))
    dbus_message_iter_get_basic(&fields, &v[i]);
  return Box{v[0], v[1], v[2], v[3]};
}

std::optional<std::optional<ObjectRef>> decodeRef(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "(so)", &it)) return std::nullopt;
  return refAt(&it);
}

std::optional<std::optional<ObjectRef>> decodeRefProperty(const Message& m) {
  DBusMessageIter it, variant;
  if (!answer(m, "v", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &variant);
  return refAt(&variant);
}

// Appends the references of the array at `array` to `out` until it holds `limit`. A malformed
// reference makes it false when `strict`, else it is passed over.
static bool appendRefsAt(DBusMessageIter* array, size_t limit, bool strict,
                         std::vector<ObjectRef>* out) {
  DBusMessageIter items;
  for (dbus_message_iter_recurse(array, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT && out->size() < limit;
       dbus_message_iter_next(&items)) {
    std::optional<std::optional<ObjectRef>> r = refAt(&items);
    if (!r && strict) return false;
    if (r && *r) out->push_back(std::move(**r));
  }
  return true;
}

std::optional<std::vector<ObjectRef>> decodeRefs(const Message& m, size_t limit) {
  DBusMessageIter it;
  if (!answer(m, "a(so)", &it)) return std::nullopt;
  std::vector<ObjectRef> out;
  if (!appendRefsAt(&it, limit, true, &out)) return std::nullopt;
  return out;
}

std::optional<std::vector<ObjectRef>> decodeRelation(const Message& m, unsigned type,
                                                     size_t limit) {
  DBusMessageIter it, relations;
  if (!answer(m, "a(ua(so))", &it)) return std::nullopt;
  std::vector<ObjectRef> out;
  for (dbus_message_iter_recurse(&it, &relations);
       dbus_message_iter_get_arg_type(&relations) == DBUS_TYPE_STRUCT && out.size() < limit;
       dbus_message_iter_next(&relations)) {
    DBusMessageIter relation;
    dbus_message_iter_recurse(&relations, &relation);
    dbus_uint32_t kind = 0;
    dbus_message_iter_get_basic(&relation, &kind);
    if (kind != type) continue;
    dbus_message_iter_next(&relation);
    appendRefsAt(&relation, limit, false, &out);
  }
  return out;
}

// True when the application answered that the object does not offer the interface asked for.
bool refusedInterface(const Message& m) {
  if (!m || dbus_message_get_type(m.get()) != DBUS_MESSAGE_TYPE_ERROR) return false;
  const char* name = dbus_message_get_error_name(m.get());
  return name && (std::strcmp(name, DBUS_ERROR_UNKNOWN_METHOD) == 0 ||
                  std::strcmp(name, DBUS_ERROR_UNKNOWN_INTERFACE) == 0);
}

std::optional<std::unordered_set<std::string>> decodePaths(const Message& m,
                                                           const std::string& bus) {
  DBusMessageIter it, items;
  if (bus.empty() || !answer(m, "a(so)", &it)) return std::nullopt;
  std::unordered_set<std::string> out;
  for (dbus_message_iter_recurse(&it, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
    std::optional<std::optional<ObjectRef>> r = refAt(&items);
    if (!r || !*r || (*r)->bus != bus) return std::nullopt;
    out.insert(std::move((*r)->path));
  }
  return out;
}

// A GTK bulk answer: for each object its reference, its application's, its parent's, its index in
// its parent, its child count, interfaces, name, role, description and states.
std::optional<std::unordered_map<std::string, BulkItem>> decodeBulk(const Message& m,
                                                                    const std::string& bus,
                                                                    size_t limit) {
  DBusMessageIter it, items;
  if (!answer(m, "a((so)(so)(so)iiassusau)", &it)) return std::nullopt;
  std::unordered_map<std::string, BulkItem> out;
  size_t seen = 0;
  for (dbus_message_iter_recurse(&it, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
    if (++seen > limit) return std::nullopt;
    DBusMessageIter f;
    dbus_message_iter_recurse(&items, &f);
    std::optional<std::optional<ObjectRef>> self = refAt(&f);
    dbus_message_iter_next(&f);
    dbus_message_iter_next(&f);  // the application
    std::optional<std::optional<ObjectRef>> parent = refAt(&f);
    dbus_message_iter_next(&f);
    if (!self || !*self || (*self)->bus != bus) continue;
    BulkItem item;
    if (parent && *parent && (*parent)->bus == bus) item.parentPath = (*parent)->path;
    dbus_message_iter_get_basic(&f, &item.index);
    dbus_message_iter_next(&f);
    dbus_message_iter_get_basic(&f, &item.childCount);
    dbus_message_iter_next(&f);
    DBusMessageIter sub;
    dbus_message_iter_recurse(&f, &sub);
    item.interfaces = interfaceNames(&sub);
    dbus_message_iter_next(&f);
    const char* s = nullptr;
    dbus_message_iter_get_basic(&f, &s);
    item.name = s ? s : "";
    dbus_message_iter_next(&f);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&f, &role);
    if (role != ATSPI_ROLE_INVALID && role < ATSPI_ROLE_LAST_DEFINED)
      item.role = static_cast<AtspiRole>(role);
    dbus_message_iter_next(&f);
    s = nullptr;
    dbus_message_iter_get_basic(&f, &s);
    item.description = s ? s : "";
    dbus_message_iter_next(&f);
    dbus_message_iter_recurse(&f, &sub);
    item.states = statesFromWords(&sub);
    // A later description of the same object replaces the earlier one.
    out.insert_or_assign((*self)->path, std::move(item));
  }
  return out;
}

// Name, Description and ChildCount out of the Accessible interface's properties.
AccessibleProperties decodeProperties(const Message& m) {
  AccessibleProperties out;
  DBusMessageIter it, items;
  if (!answer(m, "a{sv}", &it)) return out;
  for (dbus_message_iter_recurse(&it, &items);
       dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&items)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&items, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    const int type = dbus_message_iter_get_arg_type(&variant);
    const std::string_view k = key ? key : "";
    if (type == DBUS_TYPE_STRING && (k == "Name" || k == "Description")) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&variant, &s);
      (k == "Name" ? out.name : out.description) = std::string(s ? s : "");
    } else if (type == DBUS_TYPE_INT32 && k == "ChildCount") {
      dbus_int32_t n = 0;
      dbus_message_iter_get_basic(&variant, &n);
      if (n >= 0) out.childCount = n;
    }
  }
  return out;
}

}  // namespace platform::linux_
