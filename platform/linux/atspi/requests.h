// Requests to one object of an element's application: what it offers, its properties, role,
// states, parent and children, and the answers that are a number or a yes. Each is answered from
// the bulk answer or from what was read ahead where those hold it, else asked.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/messages.h"
#include "platform/platform.h"

namespace platform::linux_ {

// Whether `o` is an object of e's application: an application may name any object on the bus
// as its own child or parent, and another application's is treated as absent.
inline bool own(const AtspiElement& e, const ObjectRef& o) {
  return o.bus == e.app->root.bus;
}
inline void dropForeign(const AtspiElement& e, std::vector<ObjectRef>& refs) {
  refs.erase(
      std::remove_if(refs.begin(), refs.end(), [&](const ObjectRef& o) { return !own(e, o); }),
      refs.end());
}

// What the application's bulk answer says of `o`, while it still describes the application.
// libatspi's rule is kept: what is said of a transient or defunct object is not trusted.
const BulkItem* bulkItem(const AtspiElement& e, const ObjectRef& o);

// What `o` answered of its basics this generation; null for another application's object.
inline AppState::Answered* answered(const AtspiElement& e, const ObjectRef& o) {
  return o.bus == e.app->root.bus ? &e.app->answered[o.path] : nullptr;
}

// The interfaces `o` offers when they are known without a request (the bulk answer, or asked
// before); null otherwise.
const std::vector<std::string>* knownInterfaces(const AtspiElement& e, const ObjectRef& o);

// The result code of an answer read ahead, as the request itself would have given it: the
// application may have been found hung or gone since.
inline Outcome aheadCode(const AtspiElement& e) {
  return AtspiBus::before(*e.app);
}

inline bool hungOrGone(Outcome c) {
  return c == Outcome::kNoAnswer || c == Outcome::kGone;
}

// The children a GetChildren answer lists, where it lists exactly `count` of them and every one
// is an object of e's application; nothing otherwise (the list is then read child by child).
inline std::optional<std::vector<ObjectRef>> wholeChildren(const AtspiElement& e, const Message& m,
                                                           int count) {
  std::optional<std::vector<ObjectRef>> kids = decodeRefs(m, kAskEverythingUpTo + 1);
  if (!kids || kids->empty() || static_cast<int>(kids->size()) != count ||
      !std::all_of(kids->begin(), kids->end(), [&](const ObjectRef& o) { return own(e, o); }))
    return std::nullopt;
  return kids;
}

// The rectangle request for `o`, in the coordinates its toolkit answers truly.
inline Message extentsRequest(const AtspiElement& e, const ObjectRef& o) {
  return extentsCall(o, e.app->toolkit.windowRelative);
}

class Requests {
 public:
  explicit Requests(AtspiBus& bus) : bus_(bus) {}

  Answer ask(AtspiElement& e, Message request) { return bus_.ask(*e.app, std::move(request)); }

  std::optional<std::vector<Message>> askAll(AtspiElement& e, const std::vector<Message>& m) {
    return bus_.askAll(*e.app, m);
  }

  // Sends a batch in one exchange and hands each request's element and kind to `take`, with the
  // answers and the request's place among them. False when the application may not be asked.
  template <class Kind, class Take>
  bool askBatch(AtspiElement& parent, const Batch<Kind>& batch, Take take) {
    if (batch.requests.empty()) return true;
    std::optional<std::vector<Message>> replies = askAll(parent, batch.requests);
    if (!replies) return false;
    for (size_t i = 0; i < batch.wanted.size(); ++i)
      take(*batch.wanted[i].first, batch.wanted[i].second, *replies, i);
    return true;
  }

  // Whether `o` offers the interface of this short name ("Component", "Text"); the interfaces
  // are asked once per object and run. A code when they could not be read because the
  // application hung or went away.
  Outcome offers(AtspiElement& e, const ObjectRef& o, std::string_view name, bool* yes);

  bool offers(AtspiElement& e, const ObjectRef& o, std::string_view name);

  // A property holding a value of the D-Bus type `type`: Outcome::kNoAnswer when it holds another.
  template <class T>
  Outcome property(AtspiElement& e, const ObjectRef& o, const char* iface, const char* name,
                   int type, T* out) {
    Answer a = ask(e, propertyCall(o, iface, name));
    if (failed(a.code)) return a.code;
    std::optional<T> v = decodeProperty<T>(a.reply, type);
    if (!v) return Outcome::kNoAnswer;
    *out = *v;
    return Outcome::kOk;
  }

  // A string-valued property read.
  AXResult stringProperty(AtspiElement& e, const char* iface, const char* property);

  // The name of `o` as text; empty when it could not be read.
  std::string nameOf(AtspiElement& e, const ObjectRef& o);

  Outcome roleOf(AtspiElement& e, const ObjectRef& o, AtspiRole* out);

  // The state set; nothing when it could not be read (`code` says why).
  std::optional<StateSet> states(AtspiElement& e, const ObjectRef& o, Outcome* code);

  // The parent of `o`: nothing for none; a code when it could not be read.
  Outcome parentOfObject(AtspiElement& e, const ObjectRef& o, std::optional<ObjectRef>* out);

  // The number of children the application claims, at most kMaxChildren.
  Outcome childCount(AtspiElement& e, const ObjectRef& o, int* n);

  // The child at `index`: nothing when the application hands out none there.
  Outcome childAt(AtspiElement& e, const ObjectRef& o, int index, std::optional<ObjectRef>* out);

  // The first `n` children (at most kMaxChildren), one request each; stops at the first failure,
  // and where the application stops handing out children.
  Outcome childrenByIndex(AtspiElement& e, const ObjectRef& o, int n, std::vector<ObjectRef>* out);

  // The children at `from` .. `from + n - 1`, asked all at once; each answer in order, nothing
  // for an index where the application hands out none. Nothing at all when the application may
  // not be asked; a code when it hung or went away.
  Outcome childrenAt(AtspiElement& e, const ObjectRef& o, int from, int n,
                     std::vector<std::optional<ObjectRef>>* out);

  // An integer answer of a request to `e`'s application; -1 when it is not one.
  Outcome intAnswer(AtspiElement& e, Message request, int* out);

  // A request answered with a boolean: done when true.
  Outcome done(AtspiElement& e, Message request);

  // The current value of the element's Value interface.
  Outcome currentValue(AtspiElement& e, const ObjectRef& o, double* out);

  // The rectangle of `o` as its toolkit answers it; nothing when it could not be read.
  std::optional<Box> rectOf(AtspiElement& e, const ObjectRef& o) {
    Answer a = ask(e, extentsRequest(e, o));
    return failed(a.code) ? std::nullopt : decodeRect(a.reply);
  }

 private:
  AtspiBus& bus_;
};

}  // namespace platform::linux_
