// Reading ahead: what the walk will ask of the elements of a list, asked of all of them at once.
#include "platform/linux/atspi/read_ahead.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::linux_ {

void ReadAhead::readAheadBelow(AtspiElement& parent,
                               const std::vector<std::shared_ptr<AtspiElement>>& kids) {
  if (!parent.app->toolkit.readAhead) return;
  if (kids.size() > kAskEverythingUpTo) {
    if (!classify(parent, kids)) readBasics(parent, kids);
    return;
  }
  std::vector<std::shared_ptr<AtspiElement>> level = kids;
  size_t budget = kLookAhead;
  // Each level gathers the short lists of the listed elements of the one above, however many
  // parents they have, within the budget.
  while (!level.empty()) {
    if (!readBasics(parent, level) || !readDetails(parent, level)) return;
    std::vector<std::shared_ptr<AtspiElement>> next;
    for (const auto& k : level) {
      if (!k->ahead.children || k->ahead.children->empty() || !k->role) continue;
      Listing& listing = listings_.of(*k);
      if (listing.rawDone || !listing.raw.empty() || listing.claimed >= 0) continue;
      if (!willBeListed(*k)) continue;
      const bool menuBar = k->inMenuBar;
      const size_t n = k->ahead.children->size();
      if (n > kAskEverythingUpTo || n > budget) continue;
      budget -= n;
      std::vector<std::shared_ptr<AtspiElement>> list;
      list.reserve(n);
      for (const auto& o : *k->ahead.children) list.push_back(wrap(o, *k, menuBar, k->role));
      next.insert(next.end(), list.begin(), list.end());
      listing.raw = std::move(list);
      listing.rawDone = true;
    }
    level = std::move(next);
  }
}

void basicsFromBulk(AtspiElement& k) {
  const BulkItem* item = bulkItem(k, k.obj);
  if (!item) return;
  if (!k.ahead.states) k.ahead.states = item->states;
  if (!k.role && item->role) k.role = item->role;
  if (!k.ahead.name) k.ahead.name = item->name;
  if (!k.ahead.description) k.ahead.description = item->description;
  // Kept only for objects that do not hand out their descendants on demand.
  if (!k.ahead.childCount && item->childCount >= 0 &&
      !item->states.contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
    k.ahead.childCount = item->childCount;
    // Each object of the answer names its parent and its place there. The children are known
    // only when every place is taken by an object naming this one as its parent: children the
    // application had not made yet leave holes.
    if (!k.ahead.children && item->childCount > 0 && item->childCount <= kMaxChildren) {
      std::vector<ObjectRef> kids(static_cast<size_t>(item->childCount));
      size_t placed = 0;
      auto named = k.app->bulkChildren.find(k.obj.path);
      if (named != k.app->bulkChildren.end()) {
        for (const auto& [index, path] : named->second) {
          if (index >= item->childCount || !kids[index].path.empty()) continue;
          kids[index] = ObjectRef{k.obj.bus, path};
          ++placed;
        }
      }
      if (placed == kids.size()) k.ahead.children = std::move(kids);
    }
  }
}

namespace {

// An item of a closed menu in the menu bar's walk: it has no place, and its line needs nothing
// beyond its basics.
bool closedMenuItem(const AtspiElement& k) {
  return k.inMenuBar && k.ahead.states && !k.ahead.states->contains(ATSPI_STATE_SHOWING);
}

// What an earlier request of this run answered of the object, through another of its handles.
void basicsFromAnswered(AtspiElement& k) {
  const AppState::Answered* known = answered(k, k.obj);
  if (!known) return;
  if (!k.ahead.states && known->states) k.ahead.states = known->states;
  if (!k.role && known->role) k.role = known->role;
  if (!k.ahead.name && known->name) k.ahead.name = known->name;
  if (!k.ahead.childCount && known->childCount) k.ahead.childCount = known->childCount;
}

// Kept for the other handles of the object.
void remember(AtspiElement& k) {
  AppState::Answered* known = answered(k, k.obj);
  if (!known) return;
  if (k.ahead.states && !known->states) known->states = k.ahead.states;
  if (k.role && !known->role) known->role = k.role;
  if (k.ahead.name && !known->name) known->name = k.ahead.name;
  if (k.ahead.childCount && !known->childCount) known->childCount = k.ahead.childCount;
}

}  // namespace

bool ReadAhead::readBasics(AtspiElement& parent,
                           const std::vector<std::shared_ptr<AtspiElement>>& level) {
  // The states first, of the whole list: they say which children are on screen, and only those
  // are asked the rest (most of a window's children are hidden: closed menus, unselected pages).
  {
    Batch<int> states;
    for (const auto& k : level) {
      basicsFromBulk(*k);
      basicsFromAnswered(*k);
      // Whether it is on screen may be known from its list; the rest of the states only matter
      // to some roles.
      const bool statesKnownEnough = k->ahead.showing && k->role && statesUnread(*k->role);
      if (!k->ahead.states && !statesKnownEnough) {
        states.add(k.get(), 0, call(k->obj, kAccessibleIface, "GetState"));
      }
    }
    if (!requests_.askBatch(parent, states,
                            [](AtspiElement& k, int, const auto& replies, size_t i) {
                              k.ahead.states = decodeStates(replies[i]);
                              remember(k);
                            }))
      return false;
  }
  enum Kind { kRole, kProperties, kName, kChildCount, kInterfaces };
  Batch<Kind> batch;
  const bool getAll = parent.app->toolkit.propertiesAtOnce;
  for (const auto& k : level) {
    if (!willBeListed(*k)) continue;
    // What it offers decides what else may be asked of it (see readDetails); nothing else is
    // read ahead of an item of a closed menu.
    if (!closedMenuItem(*k) && !knownInterfaces(*k, k->obj) && k->obj.bus == k->app->root.bus) {
      batch.add(k.get(), kInterfaces, call(k->obj, kAccessibleIface, "GetInterfaces"));
    }
    if (!k->role) {
      batch.add(k.get(), kRole, call(k->obj, kAccessibleIface, "GetRole"));
    }
    if (getAll) {
      if (!k->ahead.name || !k->ahead.description || !k->ahead.childCount) {
        batch.add(k.get(), kProperties, propertiesCall(k->obj));
      }
      continue;
    }
    // The description only counts where the name is empty: it is asked with the details.
    if (!k->ahead.name) batch.add(k.get(), kName, propertyCall(k->obj, kAccessibleIface, "Name"));
    if (!k->ahead.childCount)
      batch.add(k.get(), kChildCount, propertyCall(k->obj, kAccessibleIface, "ChildCount"));
  }
  return requests_.askBatch(
      parent, batch, [](AtspiElement& k, Kind kind, const auto& replies, size_t i) {
        const Message& m = replies[i];
        switch (kind) {
          case kRole:
            k.role = decodeRole(m);
            break;
          case kInterfaces:
            if (std::optional<std::vector<std::string>> names = decodeInterfaces(m))
              k.app->interfaces[k.obj.path] = std::move(*names);
            break;
          case kProperties: {
            AccessibleProperties got = decodeProperties(m);
            if (!k.ahead.name) k.ahead.name = std::move(got.name);
            if (!k.ahead.description) k.ahead.description = std::move(got.description);
            if (!k.ahead.childCount) k.ahead.childCount = got.childCount;
            break;
          }
          case kName:
            k.ahead.name = decodeStringProperty(m);
            break;
          case kChildCount:
            if (std::optional<dbus_int32_t> n = decodeProperty<dbus_int32_t>(m, DBUS_TYPE_INT32);
                n && *n >= 0)
              k.ahead.childCount = *n;
            break;
        }
        remember(k);
      });
}

bool willBeListed(const AtspiElement& k) {
  if (k.inMenuBar || k.parentRole == ATSPI_ROLE_MENU_BAR) return true;
  if (k.ahead.states) {
    if (k.ahead.states->contains(ATSPI_STATE_SHOWING)) return true;
    // Where SHOWING is never set, or cleared under a covering window, what is VISIBLE may be
    // listed, by its place.
    return (k.app->toolkit.showingUnset || k.covered) &&
           k.ahead.states->contains(ATSPI_STATE_VISIBLE);
  }
  return k.ahead.showing.value_or(true);
}

bool ReadAhead::readDetails(AtspiElement& parent,
                            const std::vector<std::shared_ptr<AtspiElement>>& level) {
  enum Kind {
    kExtents,
    kText,
    kAttributes,
    kChildren,
    kNumber,
    kActionCount,
    kActionName,
    kDescription
  };
  Batch<Kind> batch;
  for (const auto& k : level) {
    if (k->ahead.detailed || !willBeListed(*k)) continue;
    k->ahead.detailed = true;
    const ObjectRef& o = k->obj;
    const bool known = k->role.has_value();
    // Only what the object offers is asked: a toolkit asserts on, and complains on its standard
    // error about, a request to an interface that the object lacks. Where the interfaces are not
    // known, the request's own refusal says it.
    // Where they are not known (GetInterfaces went unanswered), GTK 3 refuses what it lacks
    // quietly; anything else is asked later, the ordinary way.
    const std::vector<std::string>* interfaces = knownInterfaces(*k, o);
    auto offered = [&](std::string_view name) {
      if (!interfaces) return k->app->toolkit.bulkAnswer;
      return std::find(interfaces->begin(), interfaces->end(), name) != interfaces->end();
    };
    // An item of a closed menu has no place (see Reads::ensureExtents).
    if ((!known || !neverListed(*k->role)) && !closedMenuItem(*k) && offered("Component")) {
      batch.add(k.get(), kExtents, extentsRequest(*k, o));
    }
    if (!offered("Text")) {
      // Known not to have it; where its interfaces are unknown, it is asked the ordinary way.
      if (interfaces) k->ahead.noText = true;
    } else if (!known || showsText(*k->role)) {
      batch.add(k.get(), kText, textCall(o));
    }
    if (k->ahead.name && k->ahead.name->empty() && !k->ahead.description) {
      batch.add(k.get(), kDescription, propertyCall(o, kAccessibleIface, "Description"));
    }
    const bool unnamed =
        !k->ahead.name ||
        (k->ahead.name->empty() && (!k->ahead.description || k->ahead.description->empty()));
    if (!known || unnamed || roleNeedsAttributes(*k->role)) {
      batch.add(k.get(), kAttributes, call(o, kAccessibleIface, "GetAttributes"));
    }
    if (!k->ahead.children && k->ahead.childCount && *k->ahead.childCount > 0) {
      const int n = *k->ahead.childCount;
      if (k->app->toolkit.collection && n <= kMaxChildren && offered("Collection")) {
        batch.add(k.get(), kChildren, childrenCall(o));
      } else if (k->app->toolkit.childrenAtOnce && n <= static_cast<int>(kAskEverythingUpTo) &&
                 k->ahead.states && !k->ahead.states->contains(ATSPI_STATE_MANAGES_DESCENDANTS)) {
        batch.add(k.get(), kChildren, wholeChildrenCall(o));
      }
    }
    if (known && (*k->role == ATSPI_ROLE_SLIDER || *k->role == ATSPI_ROLE_SPIN_BUTTON) &&
        offered("Value")) {
      batch.add(k.get(), kNumber, propertyCall(o, kValueIface, "CurrentValue"));
    }
    if (known && roleNeedsActions(*k->role, k->app->toolkit.qt) && offered("Action")) {
      // The count, and the names of the first few actions: more are read the ordinary way.
      batch.add(k.get(), kActionCount, propertyCall(o, kActionIface, "NActions"));
      if (k->app->toolkit.actionNamesWithCount) {
        for (dbus_int32_t i = 0; i < kActionsAhead; ++i) {
          batch.add(k.get(), kActionName, actionNameCall(o, i));
        }
      }
    }
  }
  // Elsewhere the names follow the count, within it.
  std::vector<std::pair<AtspiElement*, dbus_int32_t>> namesToAsk;
  const bool answered = requests_.askBatch(
      parent, batch, [&](AtspiElement& k, Kind kind, const auto& replies, size_t i) {
        const Message& m = replies[i];
        switch (kind) {
          case kExtents:
            k.ahead.extents = decodeRect(m);
            break;
          case kText:
            k.ahead.text = decodeString(m);
            k.ahead.noText = !k.ahead.text && refusedInterface(m);
            break;
          case kAttributes:
            k.ahead.attributes = decodeAttributes(m);
            break;
          case kChildren: {
            if (!k.app->toolkit.collection) {
              k.ahead.children = wholeChildren(k, m, k.ahead.childCount.value_or(-1));
              break;
            }
            // Only a list of this application's objects.
            std::optional<std::vector<ObjectRef>> kids = decodeRefs(m, kMaxChildren);
            if (kids && !kids->empty() &&
                std::all_of(kids->begin(), kids->end(),
                            [&](const ObjectRef& o) { return o.bus == k.obj.bus; }))
              k.ahead.children = std::move(kids);
            break;
          }
          case kNumber:
            k.ahead.number = decodeProperty<double>(m, DBUS_TYPE_DOUBLE);
            break;
          case kActionCount: {
            std::optional<dbus_int32_t> n = decodeProperty<dbus_int32_t>(m, DBUS_TYPE_INT32);
            if (!k.app->toolkit.actionNamesWithCount) {
              if (n && *n == 0) k.ahead.actionNames.emplace();
              if (n && *n > 0 && *n <= kActionsAhead) namesToAsk.emplace_back(&k, *n);
              break;
            }
            std::vector<std::string> names;
            bool complete = n && *n >= 0 && *n <= kActionsAhead;
            for (dbus_int32_t j = 0; complete && j < *n; ++j) {
              std::optional<std::string> name = decodeString(replies[i + 1 + j]);
              if (!name)
                complete = false;
              else
                names.push_back(std::move(*name));
            }
            if (complete) k.ahead.actionNames = std::move(names);
            break;
          }
          case kActionName:
            break;  // read with the count
          case kDescription:
            k.ahead.description = decodeStringProperty(m);
            break;
        }
      });
  if (!answered || namesToAsk.empty()) return answered;
  Batch<dbus_int32_t> names;
  for (const auto& [k, n] : namesToAsk) {
    for (dbus_int32_t i = 0; i < n; ++i) names.add(k, i, actionNameCall(k->obj, i));
  }
  std::unordered_map<AtspiElement*, std::vector<std::optional<std::string>>> read;
  const bool named = requests_.askBatch(
      parent, names, [&](AtspiElement& k, dbus_int32_t index, const auto& replies, size_t i) {
        std::vector<std::optional<std::string>>& v = read[&k];
        if (v.size() <= static_cast<size_t>(index)) v.resize(static_cast<size_t>(index) + 1);
        v[static_cast<size_t>(index)] = decodeString(replies[i]);
      });
  for (auto& [k, v] : read) {
    if (!std::all_of(v.begin(), v.end(), [](const auto& n) { return n.has_value(); })) continue;
    std::vector<std::string> list;
    for (auto& n : v) list.push_back(std::move(*n));
    k->ahead.actionNames = std::move(list);
  }
  return named;
}

bool ReadAhead::classify(AtspiElement& parent,
                         const std::vector<std::shared_ptr<AtspiElement>>& kids) {
  if (!parent.app->toolkit.collection || kids.empty()) return false;
  const std::string& bus = parent.obj.bus;
  std::vector<size_t> probes = {0, 1, 2, kids.size() - 1};
  std::vector<Message> first;
  first.push_back(matchCall(parent.obj, {ATSPI_STATE_SHOWING}, {}));
  for (size_t i : probes) first.push_back(call(kids[i]->obj, kAccessibleIface, "GetRole"));
  std::optional<std::vector<Message>> replies = requests_.askAll(parent, first);
  if (!replies) return false;
  std::optional<std::unordered_set<std::string>> shownPaths = decodePaths((*replies)[0], bus);
  if (!shownPaths) return false;
  std::vector<AtspiRole> roles;
  for (size_t j = 0; j < probes.size(); ++j) {
    std::optional<AtspiRole> r = decodeRole((*replies)[1 + j]);
    if (r && std::find(roles.begin(), roles.end(), *r) == roles.end()) roles.push_back(*r);
  }
  std::vector<Message> second;
  for (AtspiRole r : roles) second.push_back(matchCall(parent.obj, {}, {static_cast<unsigned>(r)}));
  if (!second.empty()) replies = requests_.askAll(parent, second);
  if (!replies) return false;
  std::vector<std::unordered_set<std::string>> alike;
  for (size_t j = 0; j < second.size(); ++j) {
    std::optional<std::unordered_set<std::string>> paths = decodePaths((*replies)[j], bus);
    alike.push_back(paths ? std::move(*paths) : std::unordered_set<std::string>{});
  }
  for (const auto& k : kids) {
    if (k->obj.bus != bus) continue;
    k->ahead.showing = shownPaths->count(k->obj.path) > 0;
    for (size_t j = 0; j < alike.size() && !k->role; ++j) {
      if (alike[j].count(k->obj.path)) k->role = roles[j];
    }
  }
  return true;
}

void ReadAhead::prefetchDetails(AtspiElement& parent,
                                const std::vector<std::shared_ptr<AtspiElement>>& kids) {
  if (!parent.app->toolkit.readAhead) return;
  if (kids.size() <= kChunk) {
    if (readBasics(parent, kids)) readDetails(parent, kids);
    return;
  }
  auto backlog = std::make_shared<Backlog>();
  backlog->items.reserve(kids.size());
  for (size_t i = 0; i < kids.size(); ++i) {
    backlog->items.push_back(kids[i]);
    kids[i]->backlog = backlog;
    kids[i]->backlogIndex = i;
  }
}

void ReadAhead::readBasicsOf(AtspiElement& parent,
                             const std::vector<std::shared_ptr<AtspiElement>>& kids) {
  if (!parent.app->toolkit.readAhead) return;
  for (size_t from = 0; from < kids.size(); from += kChunk) {
    const size_t to = std::min(kids.size(), from + kChunk);
    if (!readBasics(parent, {kids.begin() + from, kids.begin() + to})) return;
  }
}

void ReadAhead::catchUp(AtspiElement& e) {
  if (!e.backlog) return;
  std::shared_ptr<Backlog> backlog = e.backlog;
  std::vector<std::shared_ptr<AtspiElement>> chunk;
  for (size_t i = e.backlogIndex; i < backlog->items.size() && chunk.size() < kChunk; ++i) {
    std::shared_ptr<AtspiElement> k = backlog->items[i].lock();
    if (!k || k->backlog != backlog) continue;
    k->backlog.reset();
    chunk.push_back(std::move(k));
  }
  if (readBasics(e, chunk)) readDetails(e, chunk);
}

}  // namespace platform::linux_
