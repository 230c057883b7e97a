// Requests to one object, answered from the bulk answer or from what was read ahead where those
// hold it.
#include "platform/linux/atspi/requests.h"

#include <algorithm>

namespace platform::linux_ {

// Answers questions about one object from the cheapest source that has the answer: fields read
// ahead for the element, the application's bulk answer, what the object answered earlier, and last
// a request on the bus. Interfaces, names, roles, states and child counts that had to be requested
// are kept in the application's tables, so the next caller needs no request; parents and single
// children are not kept. Those tables are keyed by path alone, so each lookup first makes sure
// that the object is on the application's own bus name.
const BulkItem* bulkItem(const AtspiElement& e, const ObjectRef& o) {
  const AppState& app = *e.app;
  if (!app.bulkUsable || app.bulk.empty() || o.bus != app.root.bus) return nullptr;
  auto it = app.bulk.find(o.path);
  if (it == app.bulk.end()) return nullptr;
  const StateSet& s = it->second.states;
  if (s.contains(ATSPI_STATE_TRANSIENT) || s.contains(ATSPI_STATE_DEFUNCT)) return nullptr;
  return &it->second;
}

// The pointer leads into the application's own tables, so it holds only until they change.
const std::vector<std::string>* knownInterfaces(const AtspiElement& e, const ObjectRef& o) {
  if (const BulkItem* item = bulkItem(e, o)) return &item->interfaces;
  if (o.bus != e.app->root.bus) return nullptr;
  auto it = e.app->interfaces.find(o.path);
  return it == e.app->interfaces.end() ? nullptr : &it->second;
}

Outcome Requests::offers(AtspiElement& e, const ObjectRef& o, std::string_view name, bool* yes) {
  *yes = false;
  const std::vector<std::string>* names = knownInterfaces(e, o);
  // Declared outside the block because `names` may still point at it in the search below, when the
  // object is another application's and its list is not kept.
  std::vector<std::string> asked;
  if (!names) {
    Answer a = ask(e, call(o, kAccessibleIface, "GetInterfaces"));
    // Only a hung or gone application is reported. Another failure, or a reply that can't be
    // decoded, reads as "not offered" and is not kept, so the next call asks again.
    if (hungOrGone(a.code)) return a.code;
    if (failed(a.code)) return Outcome::kOk;
    std::optional<std::vector<std::string>> got = decodeInterfaces(a.reply);
    if (!got) return Outcome::kOk;
    asked = std::move(*got);
    names = &asked;
    if (o.bus == e.app->root.bus) names = &(e.app->interfaces[o.path] = std::move(asked));
  }
  *yes = std::find(names->begin(), names->end(), name) != names->end();
  return Outcome::kOk;
}

// A failure reads as false here; callers that must tell a hung application from a missing
// interface use the other overload.
bool Requests::offers(AtspiElement& e, const ObjectRef& o, std::string_view name) {
  bool yes = false;
  offers(e, o, name, &yes);
  return yes;
}

// Unlike nameOf, this keeps an empty string apart from an unreadable one, and it asks every time.
AXResult Requests::stringProperty(AtspiElement& e, const char* iface, const char* property) {
  Answer a = ask(e, propertyCall(e.obj, iface, property));
  if (failed(a.code)) return fail(a.code);
  std::optional<std::string> s = decodeStringProperty(a.reply);
  if (!s) return fail(Outcome::kNoAnswer);
  return okText(std::move(*s));
}

std::string Requests::nameOf(AtspiElement& e, const ObjectRef& o) {
  if (const BulkItem* item = bulkItem(e, o)) return item->name;
  // For the application's own objects this is never null: the lookup makes an empty entry, which
  // the answer below fills.
  AppState::Answered* known = answered(e, o);
  if (known && known->name) {
    if (failed(AtspiBus::before(*e.app))) return "";
    return *known->name;
  }
  Answer a = ask(e, propertyCall(o, kAccessibleIface, "Name"));
  if (failed(a.code)) return "";
  std::optional<std::string> name = decodeStringProperty(a.reply);
  // A failed read is not kept, so the name is asked again next time.
  if (known && name) known->name = name;
  return name.value_or("");
}

Outcome Requests::roleOf(AtspiElement& e, const ObjectRef& o, AtspiRole* out) {
  // A bulk item may lack a role; the earlier answer or a request then supplies it.
  if (const BulkItem* item = bulkItem(e, o); item && item->role) {
    *out = *item->role;
    return Outcome::kOk;
  }
  AppState::Answered* known = answered(e, o);
  if (known && known->role) {
    if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
    *out = *known->role;
    return Outcome::kOk;
  }
  Answer a = ask(e, call(o, kAccessibleIface, "GetRole"));
  if (failed(a.code)) return a.code;
  DBusMessageIter it;
  // dbus_message_iter_get_basic does not check the type it copies, so the reply has to be known to
  // hold a uint32 first.
  if (!answer(a.reply, "u", &it)) return Outcome::kNoAnswer;
  dbus_uint32_t role = 0;
  dbus_message_iter_get_basic(&it, &role);
  // A role this build does not know reads as an unknown one.
  *out = role < ATSPI_ROLE_LAST_DEFINED ? static_cast<AtspiRole>(role) : ATSPI_ROLE_UNKNOWN;
  if (known) known->role = *out;
  return Outcome::kOk;
}

std::optional<StateSet> Requests::states(AtspiElement& e, const ObjectRef& o, Outcome* code) {
  // Checked before any source, so that stored states are not given out for an application that may
  // not be asked.
  if (*code = AtspiBus::before(*e.app); failed(*code)) return std::nullopt;
  std::optional<StateSet> set;
  // Set only when the first two sources have nothing; in the last branch it is the entry to fill,
  // or null for another application's object.
  AppState::Answered* known = nullptr;
  if (o == e.obj && e.ahead.states) {
    set = e.ahead.states;
  } else if (const BulkItem* item = bulkItem(e, o)) {
    set = item->states;
  } else if ((known = answered(e, o)) && known->states) {
    set = known->states;
  } else {
    Answer a = ask(e, call(o, kAccessibleIface, "GetState"));
    if (*code = a.code; failed(*code)) return std::nullopt;
    set = decodeStates(a.reply);
    if (!set) {
      *code = Outcome::kNoAnswer;
      return std::nullopt;
    }
    if (known) known->states = set;
  }
  // Applies to every source. A defunct set just received has already been kept, so later reads
  // that reach it end here too.
  if (set->contains(ATSPI_STATE_DEFUNCT)) {
    // One defunct object does not condemn the application; only the end of its process does.
    if (processGone(e.app->pid)) e.app->gone = true;
    *code = Outcome::kGone;
    return std::nullopt;
  }
  return set;
}

Outcome Requests::parentOfObject(AtspiElement& e, const ObjectRef& o,
                                 std::optional<ObjectRef>* out) {
  // The bulk answer gives the parent as a path only, so the bus name is taken from `o`. An empty
  // path settles nothing, and the parent is asked for.
  if (const BulkItem* item = bulkItem(e, o); item && !item->parentPath.empty()) {
    *out = ObjectRef{o.bus, item->parentPath};
    return Outcome::kOk;
  }
  Answer a = ask(e, propertyCall(o, kAccessibleIface, "Parent"));
  if (failed(a.code)) return a.code;
  // The outer optional is empty for an unreadable reply, the inner one for a null reference.
  std::optional<std::optional<ObjectRef>> parent = decodeRefProperty(a.reply);
  if (!parent) return Outcome::kNoAnswer;
  // Another application's object is no parent of this one's.
  *out = *parent && own(e, **parent) ? std::move(*parent) : std::nullopt;
  return Outcome::kOk;
}

Outcome Requests::childCount(AtspiElement& e, const ObjectRef& o, int* n) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
  if (o == e.obj && e.ahead.childCount) {
    *n = std::min(*e.ahead.childCount, kMaxChildren);
    return Outcome::kOk;
  }
  // A negative bulk count, or an object that manages its descendants, is passed over in favour of
  // an earlier answer or a request.
  if (const BulkItem* item = bulkItem(e, o);
      item && item->childCount >= 0 && !item->states.contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
    *n = std::min(item->childCount, kMaxChildren);
    return Outcome::kOk;
  }
  AppState::Answered* known = answered(e, o);
  if (known && known->childCount) {
    *n = std::min(*known->childCount, kMaxChildren);
    return Outcome::kOk;
  }
  dbus_int32_t count = 0;
  if (Outcome c = property(e, o, kAccessibleIface, "ChildCount", DBUS_TYPE_INT32, &count);
      failed(c))
    return c;
  *n = std::clamp<dbus_int32_t>(count, 0, kMaxChildren);
  // Kept without the upper limit, which each return applies itself. A claim of -1 is returned as 0
  // and kept as 0.
  if (known) known->childCount = std::max<dbus_int32_t>(count, 0);
  return Outcome::kOk;
}

Outcome Requests::childAt(AtspiElement& e, const ObjectRef& o, int index,
                          std::optional<ObjectRef>* out) {
  Answer a = ask(e, callInt(o, kAccessibleIface, "GetChildAtIndex", index));
  if (failed(a.code)) return a.code;
  // An undecodable reply, a null reference and another application's object all give nothing with
  // kOk; only a failed request gives a code.
  std::optional<std::optional<ObjectRef>> child = decodeRef(a.reply);
  *out = child && *child && own(e, **child) ? std::move(*child) : std::nullopt;
  return Outcome::kOk;
}

Outcome Requests::childrenByIndex(AtspiElement& e, const ObjectRef& o, int n,
                                  std::vector<ObjectRef>* out) {
  n = std::min(n, kMaxChildren);
  int nulls = 0;
  // Only an unbroken run of missing children ends the loop. Shorter gaps are skipped, so positions
  // in `out` need not match child indexes.
  for (int i = 0; i < n && nulls < kNullsInARow; ++i) {
    std::optional<ObjectRef> child;
    if (Outcome c = childAt(e, o, i, &child); failed(c)) return c;
    // A child that disappeared meanwhile is left out.
    nulls = child ? 0 : nulls + 1;
    if (child) out->push_back(std::move(*child));
  }
  return Outcome::kOk;
}

Outcome Requests::childrenAt(AtspiElement& e, const ObjectRef& o, int from, int n,
                             std::vector<std::optional<ObjectRef>>* out) {
  std::vector<Message> asks;
  for (int i = from; i < from + n; ++i)
    asks.push_back(callInt(o, kAccessibleIface, "GetChildAtIndex", i));
  std::optional<std::vector<Message>> replies = askAll(e, asks);
  // Comes before the look at `replies`, so that a hung or gone application is reported by its own
  // code.
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return c;
  if (!replies) return Outcome::kNoAnswer;
  for (size_t i = 0; i < replies->size(); ++i) {
    const Message& m = (*replies)[i];
    std::optional<std::optional<ObjectRef>> child =
        m && dbus_message_get_type(m.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN ? decodeRef(m)
                                                                               : std::nullopt;
    // Reached for a missing, error or undecodable reply. A null reference decodes, so it is not
    // asked again.
    if (!child) {
      // Asked again alone, so that it fails as a request of its own would (its result code).
      std::optional<ObjectRef> alone;
      // Reply i belongs to index from + i: with `from` 10, reply 2 is child 12.
      if (Outcome c = childAt(e, o, from + static_cast<int>(i), &alone); failed(c)) return c;
      out->push_back(std::move(alone));
      continue;
    }
    out->push_back(*child && own(e, **child) ? std::move(*child) : std::nullopt);
  }
  return Outcome::kOk;
}

// A result of -1 with kOk may be an undecodable reply or a real -1.
Outcome Requests::intAnswer(AtspiElement& e, Message request, int* out) {
  *out = -1;
  Answer a = ask(e, std::move(request));
  if (failed(a.code)) return a.code;
  *out = decodeInt(a.reply).value_or(-1);
  return Outcome::kOk;
}

Outcome Requests::done(AtspiElement& e, Message request) {
  Answer a = ask(e, std::move(request));
  if (failed(a.code)) return a.code;
  // A reply that holds no boolean counts as refused, like false.
  return decodeBool(a.reply).value_or(false) ? Outcome::kOk : Outcome::kRefused;
}

// On failure `out` keeps the caller's value, as property writes it only after decoding.
Outcome Requests::currentValue(AtspiElement& e, const ObjectRef& o, double* out) {
  return property(e, o, kValueIface, "CurrentValue", DBUS_TYPE_DOUBLE, out);
}

}  // namespace platform::linux_
