// The D-Bus requests the read-ahead sends to an application, and the decoding of their answers.
// Every answer is an application's word: anything not of the expected shape decodes to nothing.
#include "platform/linux/atspi_messages.h"

#include <cstring>

namespace platform::linux_ {
namespace {

// A bit set as AT-SPI sends it: 32 bits per word, least significant first.
void appendBits(DBusMessageIter* rule, const std::vector<unsigned>& bits, int words) {
  // `rule` must not be appended to until `sub` is closed again, since libdbus allows only the
  // innermost open container to be written.
  DBusMessageIter sub;
  dbus_message_iter_open_container(rule, DBUS_TYPE_ARRAY, "i", &sub);
  // With no bits the array goes out with no words at all, rather than as `words` zeros.
  if (!bits.empty()) {
    std::vector<dbus_int32_t> w(words, 0);
    for (unsigned bit : bits) {
      // Bit 37 with two words lands in w[1] as 1 << 5; bit 64 would need a third word and is
      // dropped. Shifting an unsigned 1 keeps bit 31 clear of signed overflow.
      if (bit < 32u * words) w[bit / 32] |= static_cast<dbus_int32_t>(1u << (bit % 32));
    }
    for (dbus_int32_t v : w) dbus_message_iter_append_basic(&sub, DBUS_TYPE_INT32, &v);
  }
  dbus_message_iter_close_container(rule, &sub);
}

}  // namespace

// A request to the object behind `acc`; null when libatspi does not say where it lives.
Message call(AtspiAccessible* acc, const char* iface, const char* member) {
  // Each link is tested before the next is followed, so callers may pass a null `acc`. They get a
  // null Message back and have to test it before appending arguments.
  if (!acc || !acc->parent.app || !acc->parent.app->bus_name || !acc->parent.path) return nullptr;
  return Message(
      dbus_message_new_method_call(acc->parent.app->bus_name, acc->parent.path, iface, member));
}

Message propertiesCall(AtspiAccessible* acc) {
  Message m = call(acc, DBUS_INTERFACE_PROPERTIES, "GetAll");
  // libdbus takes the address of each argument, for a string the address of the pointer, hence a
  // named variable instead of the constant itself.
  const char* iface = kAccessibleIface;
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
  return m;
}

Message extentsCall(AtspiAccessible* acc) {
  Message m = call(acc, "org.a11y.atspi.Component", "GetExtents");
  // The variable's width has to match DBUS_TYPE_UINT32: the argument list is variadic, so the
  // compiler does not check it.
  dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
  return m;
}

Message textCall(AtspiAccessible* acc) {
  Message m = call(acc, "org.a11y.atspi.Text", "GetText");
  // An end offset of -1 asks for the text up to its end, so no character count is needed first.
  dbus_int32_t from = 0, to = -1;
  if (m)
    dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to,
                             DBUS_TYPE_INVALID);
  return m;
}

// The direct children that have all of `states` and one of `roles` (either empty: any), in
// order: a Collection query that does not descend.
Message matchCall(AtspiAccessible* acc, const std::vector<unsigned>& states,
                  const std::vector<unsigned>& roles) {
  Message m = call(acc, "org.a11y.atspi.Collection", "GetMatches");
  // The iterators below write into the message, so a null one has to leave here.
  if (!m) return m;
  DBusMessageIter it, rule, sub;
  dbus_message_iter_init_append(m.get(), &it);
  const dbus_int32_t all = ATSPI_Collection_MATCH_ALL;
  const dbus_int32_t any = ATSPI_Collection_MATCH_ANY;
  // The order of the appends is the wire format: the rule is (aiia{ss}iaiiasib), that is states,
  // attributes, roles and interfaces, each followed by its match type, then the invert flag. After
  // it come sort order, count and traverse as "uib". A struct is opened without a signature;
  // arrays must name their element type.
  dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
  // Two words cover states 0 to 63, the same range decodeStates reads back.
  appendBits(&rule, states, 2);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &sub);  // attributes
  dbus_message_iter_close_container(&rule, &sub);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  // Four words leave room for roles 0 to 127.
  appendBits(&rule, roles, 4);
  // An object has a single role, so asking for all of two roles would match nothing. With an empty
  // list the condition is ALL of none, which holds for every object.
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, roles.empty() ? &all : &any);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &sub);  // interfaces
  dbus_message_iter_close_container(&rule, &sub);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
  const dbus_bool_t invert = FALSE;
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
  dbus_message_iter_close_container(&it, &rule);
  const dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_int32_t count = 0;  // no limit
  const dbus_bool_t traverse = FALSE;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &sort);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &count);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &traverse);
  return m;
}

// Every direct child, in order.
Message childrenCall(AtspiAccessible* acc) {
  // With both sets empty the rule carries no condition, so no child is filtered out.
  return matchCall(acc, {}, {});
}

// The first argument of a method return of the given signature.
bool answer(const Message& m, const char* signature, DBusMessageIter* it) {
  // The signature must match the whole message, so a reply with an extra argument is refused too.
  // This check is what lets the decoders read values without testing each type. A null message, an
  // error reply and a reply without arguments give false.
  return m && dbus_message_get_type(m.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
         dbus_message_has_signature(m.get(), signature) && dbus_message_iter_init(m.get(), it);
}

std::optional<std::string> decodeString(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "s", &it)) return std::nullopt;
  const char* s = nullptr;
  // `s` points into the message's own memory, so the text is copied out before the caller can
  // release the message.
  dbus_message_iter_get_basic(&it, &s);
  return std::string(s ? s : "");
}

std::optional<AtspiRole> decodeRole(const Message& m) {
  DBusMessageIter it;
  if (!answer(m, "u", &it)) return std::nullopt;
  dbus_uint32_t role = 0;
  dbus_message_iter_get_basic(&it, &role);
  // The range check comes before the cast, so a number beyond the roles this libatspi defines
  // never becomes an AtspiRole.
  if (role == ATSPI_ROLE_INVALID || role >= ATSPI_ROLE_LAST_DEFINED) return std::nullopt;
  return static_cast<AtspiRole>(role);
}

// A state set of its own holding the states whose bits are set (bit n is state n).
GRef<AtspiStateSet> statesFromBits(uint64_t bits) {
  GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  for (int bit = 0; bit < 64; ++bit) {
    if (!(bits & (uint64_t{1} << bit))) continue;
    AtspiStateType state = static_cast<AtspiStateType>(bit);
    // The macro takes the address of its argument, which is why `state` is a variable.
    g_array_append_val(states, state);
  }
  GRef<AtspiStateSet> set(atspi_state_set_new(states));
  g_array_free(states, TRUE);
  return set;
}

GRef<AtspiStateSet> decodeStates(const Message& m) {
  DBusMessageIter it, words;
  // An empty reference means there was no usable answer; an answer without words still gives a
  // real set with no states in it.
  if (!answer(m, "au", &it)) return {};
  dbus_message_iter_recurse(&it, &words);
  uint64_t bits = 0;
  // A short array leaves the missing bits clear, and words after the second are ignored.
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
       ++word, dbus_message_iter_next(&words)) {
    dbus_uint32_t w = 0;
    dbus_message_iter_get_basic(&words, &w);
    // Words 0x100 and 0x2 give bits 8 and 33. Widening before the shift matters: shifting a 32-bit
    // value by 32 is undefined.
    bits |= uint64_t{w} << (32 * word);
  }
  return statesFromBits(bits);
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
    // A repeated key keeps its first value, as emplace does not overwrite.
    out.emplace(key ? key : "", value ? value : "");
  }
  return out;
}

std::optional<AtspiRect> decodeRect(const Message& m) {
  DBusMessageIter it, fields;
  if (!answer(m, "(iiii)", &it)) return std::nullopt;
  dbus_message_iter_recurse(&it, &fields);
  dbus_int32_t v[4] = {0, 0, 0, 0};
  // The signature has already established four 32-bit integers, so the loop cannot run past the
  // struct. Their values are passed on as sent.
  for (int i = 0; i < 4; ++i, dbus_message_iter_next(&fields))
    dbus_message_iter_get_basic(&fields, &v[i]);
  AtspiRect r;
  r.x = v[0];
  r.y = v[1];
  r.width = v[2];
  r.height = v[3];
  return r;
}

// True when the application answered that the object does not offer the interface asked for.
bool refusedInterface(const Message& m) {
  // Other failures, a missing reply among them, return false, so silence is not mistaken for a
  // refusal.
  if (!m || dbus_message_get_type(m.get()) != DBUS_MESSAGE_TYPE_ERROR) return false;
  const char* name = dbus_message_get_error_name(m.get());
  return name && (std::strcmp(name, DBUS_ERROR_UNKNOWN_METHOD) == 0 ||
                  std::strcmp(name, DBUS_ERROR_UNKNOWN_INTERFACE) == 0);
}

Message propertyCall(AtspiAccessible* acc, const char* iface, const char* property) {
  // Get wraps its result in a variant, so the reply has signature "v" and decodeString, which
  // insists on "s", would yield nothing for it.
  Message m = call(acc, DBUS_INTERFACE_PROPERTIES, "Get");
  if (m)
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
  return m;
}

Message actionNameCall(AtspiAccessible* acc, dbus_int32_t index) {
  Message m = call(acc, "org.a11y.atspi.Action", "GetName");
  if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
  return m;
}

// The object paths in a Collection answer, all of which must belong to the application `bus`.
std::optional<std::unordered_set<std::string>> decodePaths(const Message& m, const char* bus) {
  std::unordered_set<std::string> out;
  // The comma discards emplace's result and returns true, so a duplicate path does not count as a
  // failure. When eachPath fails, the paths gathered so far are dropped with it. The set does not
  // keep the answer's order.
  if (!eachPath(m, bus, [&](const char* path) { return out.emplace(path), true; }))
    return std::nullopt;
  return out;
}

// Name, Description and ChildCount out of the Accessible interface's properties.
AccessibleProperties decodeProperties(const Message& m) {
  AccessibleProperties out;
  DBusMessageIter it, items;
  // Unlike the other decoders, a bad answer gives an AccessibleProperties with nothing filled in,
  // not an empty optional.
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
    // The signature a{sv} says nothing about what a variant holds, so the type is tested before
    // the value is read; a Name that is not a string is skipped.
    const int type = dbus_message_iter_get_arg_type(&variant);
    const std::string_view k = key ? key : "";
    if (type == DBUS_TYPE_STRING && (k == "Name" || k == "Description")) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&variant, &s);
      (k == "Name" ? out.name : out.description) = std::string(s ? s : "");
    } else if (type == DBUS_TYPE_INT32 && k == "ChildCount") {
      dbus_int32_t n = 0;
      dbus_message_iter_get_basic(&variant, &n);
      // A negative count is left out, as though the property had not been sent.
      if (n >= 0) out.childCount = n;
    }
  }
  return out;
}

}  // namespace platform::linux_
