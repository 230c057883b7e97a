// The decoders take an application's answers: every answer of an unexpected shape gives nothing.
#include "platform/linux/atspi/messages.h"

#include <gtest/gtest.h>

namespace platform::linux_ {
namespace {

Message reply() {
  return Message(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
}

template <class... Args>
Message replyWith(int type, Args... values) {
  Message m = reply();
  (dbus_message_append_args(m.get(), type, &values, DBUS_TYPE_INVALID), ...);
  return m;
}

Message errorReply(const char* name) {
  Message m(dbus_message_new(DBUS_MESSAGE_TYPE_ERROR));
  dbus_message_set_error_name(m.get(), name);
  return m;
}

// Opens a container on `it`, runs `fill` on it, and closes it.
template <class Fill>
void container(DBusMessageIter* it, int type, const char* signature, Fill fill) {
  DBusMessageIter sub;
  dbus_message_iter_open_container(it, type, signature, &sub);
  fill(&sub);
  dbus_message_iter_close_container(it, &sub);
}

TEST(Decoders, PlainAnswersOnlyOfTheirOwnShape) {
  const char* text = "hello";
  EXPECT_EQ(decodeString(replyWith(DBUS_TYPE_STRING, text)), "hello");
  EXPECT_EQ(decodeString(replyWith(DBUS_TYPE_INT32, dbus_int32_t{4})), std::nullopt);
  EXPECT_EQ(decodeString(errorReply(DBUS_ERROR_FAILED)), std::nullopt);
  EXPECT_EQ(decodeString(nullptr), std::nullopt);

  EXPECT_EQ(decodeRole(replyWith(DBUS_TYPE_UINT32, dbus_uint32_t{ATSPI_ROLE_PUSH_BUTTON})),
            ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_EQ(decodeRole(replyWith(DBUS_TYPE_UINT32, dbus_uint32_t{ATSPI_ROLE_INVALID})),
            std::nullopt);
  EXPECT_EQ(decodeRole(replyWith(DBUS_TYPE_UINT32, dbus_uint32_t{0x7fffffff})), std::nullopt);

  EXPECT_TRUE(refusedInterface(errorReply(DBUS_ERROR_UNKNOWN_METHOD)));
  EXPECT_TRUE(refusedInterface(errorReply(DBUS_ERROR_UNKNOWN_INTERFACE)));
  EXPECT_FALSE(refusedInterface(errorReply(DBUS_ERROR_NO_REPLY)));
  EXPECT_FALSE(refusedInterface(replyWith(DBUS_TYPE_STRING, text)));
}

TEST(Decoders, StatesRectanglesAndAttributes) {
  Message states = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(states.get(), &it);
  container(&it, DBUS_TYPE_ARRAY, "u", [](DBusMessageIter* words) {
    // SHOWING is in the first word, CHECKABLE in the second; a third word is ignored.
    static_assert(ATSPI_STATE_CHECKABLE >= 32);
    dbus_uint32_t w[3] = {1u << ATSPI_STATE_SHOWING, 1u << (ATSPI_STATE_CHECKABLE - 32),
                          0xffffffffu};
    for (dbus_uint32_t v : w) dbus_message_iter_append_basic(words, DBUS_TYPE_UINT32, &v);
  });
  std::optional<StateSet> set = decodeStates(states);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->contains(ATSPI_STATE_SHOWING));
  EXPECT_TRUE(set->contains(ATSPI_STATE_CHECKABLE));
  EXPECT_FALSE(set->contains(ATSPI_STATE_FOCUSED));
  EXPECT_FALSE(decodeStates(replyWith(DBUS_TYPE_UINT32, dbus_uint32_t{1})));

  Message rect = reply();
  dbus_message_iter_init_append(rect.get(), &it);
  container(&it, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
    for (dbus_int32_t v : {10, -20, 300, 40})
      dbus_message_iter_append_basic(fields, DBUS_TYPE_INT32, &v);
  });
  std::optional<Box> r = decodeRect(rect);
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<int>{r->x, r->y, r->width, r->height}),
            (std::vector<int>{10, -20, 300, 40}));

  Message attrs = reply();
  dbus_message_iter_init_append(attrs.get(), &it);
  container(&it, DBUS_TYPE_ARRAY, "{ss}", [](DBusMessageIter* items) {
    container(items, DBUS_TYPE_DICT_ENTRY, nullptr, [](DBusMessageIter* entry) {
      const char* k = "placeholder-text";
      const char* v = "Search";
      dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &k);
      dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &v);
    });
  });
  EXPECT_EQ(decodeAttributes(attrs),
            (std::map<std::string, std::string>{{"placeholder-text", "Search"}}));
}

// Appends one {sv} entry holding a value of `type`.
template <class T>
void property(DBusMessageIter* items, const char* key, int type, const char* signature, T value) {
  container(items, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
    dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &key);
    container(entry, DBUS_TYPE_VARIANT, signature,
              [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, type, &value); });
  });
}

TEST(Decoders, PropertiesKeepOnlyValuesOfTheRightType) {
  Message m = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(m.get(), &it);
  container(&it, DBUS_TYPE_ARRAY, "{sv}", [](DBusMessageIter* items) {
    property(items, "Name", DBUS_TYPE_STRING, "s", "OK");
    property(items, "Description", DBUS_TYPE_INT32, "i", dbus_int32_t{7});  // wrong type
    property(items, "ChildCount", DBUS_TYPE_INT32, "i", dbus_int32_t{-5});  // no count
    property(items, "Parent", DBUS_TYPE_STRING, "s", "ignored");
  });
  AccessibleProperties p = decodeProperties(m);
  EXPECT_EQ(p.name, "OK");
  EXPECT_EQ(p.description, std::nullopt);
  EXPECT_EQ(p.childCount, std::nullopt);

  Message number = reply();
  dbus_message_iter_init_append(number.get(), &it);
  container(&it, DBUS_TYPE_VARIANT, "i", [](DBusMessageIter* v) {
    dbus_int32_t n = 3;
    dbus_message_iter_append_basic(v, DBUS_TYPE_INT32, &n);
  });
  EXPECT_EQ(decodeProperty<dbus_int32_t>(number, DBUS_TYPE_INT32), 3);
  EXPECT_EQ(decodeProperty<double>(number, DBUS_TYPE_DOUBLE), std::nullopt);
}

// An array of references, (bus name, path) each, appended to `it`.
void appendRefs(DBusMessageIter* it, const std::vector<std::pair<const char*, const char*>>& refs) {
  container(it, DBUS_TYPE_ARRAY, "(so)", [&](DBusMessageIter* items) {
    for (auto [bus, path] : refs) {
      container(items, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* ref) {
        dbus_message_iter_append_basic(ref, DBUS_TYPE_STRING, &bus);
        dbus_message_iter_append_basic(ref, DBUS_TYPE_OBJECT_PATH, &path);
      });
    }
  });
}

Message references(std::vector<std::pair<const char*, const char*>> refs) {
  Message m = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(m.get(), &it);
  appendRefs(&it, refs);
  return m;
}

TEST(Decoders, CollectionAnswersMustNameOnlyTheApplicationAsked) {
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}, {":1.5", "/a/2"}}), ":1.5"),
            (std::unordered_set<std::string>{"/a/1", "/a/2"}));
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}, {":1.9", "/a/2"}}), ":1.5"), std::nullopt);
  EXPECT_EQ(decodePaths(references({}), ":1.5"), std::unordered_set<std::string>{});
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}}), ""), std::nullopt);
}

// A reference is checked before anything is sent to it: libdbus aborts the process on a malformed
// connection name or path.
TEST(Decoders, ReferencesAreCheckedAndBounded) {
  auto refs = [](std::vector<std::pair<const char*, const char*>> r, size_t limit = 100) {
    std::optional<std::vector<ObjectRef>> got = decodeRefs(references(std::move(r)), limit);
    if (!got) return std::vector<std::string>{"none"};
    std::vector<std::string> out;
    for (const ObjectRef& o : *got) out.push_back(o.bus + " " + o.path);
    return out;
  };
  EXPECT_EQ(refs({{":1.5", "/a/1"}, {"org.x.App", "/a/2"}}),
            (std::vector<std::string>{":1.5 /a/1", "org.x.App /a/2"}));
  // The null reference stands for no object.
  EXPECT_EQ(refs({{":1.5", "/a/1"}, {"", "/org/a11y/atspi/null"}}),
            (std::vector<std::string>{":1.5 /a/1"}));
  EXPECT_EQ(refs({{"", "/a/1"}}), (std::vector<std::string>{"none"}));
  EXPECT_EQ(refs({{"not a name", "/a/1"}}), (std::vector<std::string>{"none"}));
  EXPECT_EQ(refs({{":1.5", "/a/1"}, {":1.5", "/a/2"}, {":1.5", "/a/3"}}, 2),
            (std::vector<std::string>{":1.5 /a/1", ":1.5 /a/2"}));
  EXPECT_EQ(decodeRefs(replyWith(DBUS_TYPE_STRING, "x"), 10), std::nullopt);

  EXPECT_EQ(checkedRef(":1.5", "/a"), (ObjectRef{":1.5", "/a"}));
  EXPECT_EQ(checkedRef("", "/a"), std::nullopt);
  EXPECT_EQ(checkedRef(":1.5", "a//b"), std::nullopt);
  EXPECT_EQ(checkedRef(nullptr, "/a"), std::nullopt);
}

// A relation set: for each relation its type and its targets.
Message relations(std::vector<std::pair<dbus_uint32_t, std::vector<const char*>>> set) {
  Message m = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(m.get(), &it);
  container(&it, DBUS_TYPE_ARRAY, "(ua(so))", [&](DBusMessageIter* items) {
    for (auto& [type, paths] : set) {
      container(items, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* relation) {
        dbus_message_iter_append_basic(relation, DBUS_TYPE_UINT32, &type);
        std::vector<std::pair<const char*, const char*>> targets;
        for (const char* path : paths) targets.emplace_back(":1.5", path);
        appendRefs(relation, targets);
      });
    }
  });
  return m;
}

TEST(Decoders, RelationTargetsOfOneType) {
  auto paths = [](const Message& m, size_t limit) {
    std::optional<std::vector<ObjectRef>> got =
        decodeRelation(m, ATSPI_RELATION_LABELLED_BY, limit);
    if (!got) return std::vector<std::string>{"none"};
    std::vector<std::string> out;
    for (const ObjectRef& o : *got) out.push_back(o.path);
    return out;
  };
  const Message set = relations({{ATSPI_RELATION_CONTROLLED_BY, {"/a"}},
                                 {ATSPI_RELATION_LABELLED_BY, {"/l1", "/org/a11y/atspi/null"}},
                                 {ATSPI_RELATION_LABELLED_BY, {"/l2", "/l3"}}});
  EXPECT_EQ(paths(set, 10), (std::vector<std::string>{"/l1", "/l2", "/l3"}));
  EXPECT_EQ(paths(set, 2), (std::vector<std::string>{"/l1", "/l2"}));
  EXPECT_EQ(paths(relations({}), 10), std::vector<std::string>{});
  EXPECT_EQ(paths(replyWith(DBUS_TYPE_STRING, "x"), 10), std::vector<std::string>{"none"});
}

struct Item {
  const char* self;
  const char* parent;
  dbus_int32_t index;
  dbus_int32_t count;
  dbus_uint32_t role;
};

Message bulk(const std::vector<Item>& items, const char* bus = ":1.7") {
  Message m = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(m.get(), &it);
  auto ref = [](DBusMessageIter* s, const char* name, const char* path) {
    container(s, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* r) {
      dbus_message_iter_append_basic(r, DBUS_TYPE_STRING, &name);
      dbus_message_iter_append_basic(r, DBUS_TYPE_OBJECT_PATH, &path);
    });
  };
  container(&it, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", [&](DBusMessageIter* array) {
    for (const Item& item : items) {
      container(array, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
        ref(s, bus, item.self);
        ref(s, bus, "/org/a11y/atspi/accessible/root");
        ref(s, bus, item.parent);
        dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &item.index);
        dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &item.count);
        container(s, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter* names) {
          const char* n = "org.a11y.atspi.Component";
          dbus_message_iter_append_basic(names, DBUS_TYPE_STRING, &n);
        });
        const char* name = "OK";
        dbus_message_iter_append_basic(s, DBUS_TYPE_STRING, &name);
        dbus_message_iter_append_basic(s, DBUS_TYPE_UINT32, &item.role);
        const char* description = "";
        dbus_message_iter_append_basic(s, DBUS_TYPE_STRING, &description);
        container(s, DBUS_TYPE_ARRAY, "u", [](DBusMessageIter* words) {
          dbus_uint32_t w = 1u << ATSPI_STATE_SHOWING;
          dbus_message_iter_append_basic(words, DBUS_TYPE_UINT32, &w);
        });
      });
    }
  });
  return m;
}

// A toolkit's bulk answer is read as far as it is sound: a wrong shape or too many objects give
// nothing, and an object's claims (its index, its count, an unknown role) are kept as numbers,
// never used to size anything.
TEST(Decoders, BulkAnswer) {
  auto got = decodeBulk(bulk({{"/a", "/org/a11y/atspi/accessible/root", 0, 2, ATSPI_ROLE_FRAME},
                              {"/b", "/a", 2147483647, 50000000, 0x7fffffffu}}),
                        ":1.7", 10);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  const BulkItem& a = got->at("/a");
  EXPECT_EQ(a.parentPath, "/org/a11y/atspi/accessible/root");
  EXPECT_EQ(a.childCount, 2);
  EXPECT_EQ(a.role, ATSPI_ROLE_FRAME);
  EXPECT_EQ(a.name, "OK");
  EXPECT_EQ(a.interfaces, std::vector<std::string>{"Component"});
  EXPECT_TRUE(a.states.contains(ATSPI_STATE_SHOWING));
  const BulkItem& b = got->at("/b");
  EXPECT_EQ(b.index, 2147483647);
  EXPECT_EQ(b.childCount, 50000000);
  EXPECT_EQ(b.role, std::nullopt);

  // Objects of another application are left out; more objects than the limit: nothing.
  EXPECT_EQ(decodeBulk(bulk({{"/a", "/", 0, 0, 1}}, ":1.9"), ":1.7", 10)->size(), 0u);
  EXPECT_EQ(decodeBulk(bulk({{"/a", "/", 0, 0, 1}, {"/b", "/", 1, 0, 1}}), ":1.7", 1),
            std::nullopt);
  EXPECT_EQ(decodeBulk(reply(), ":1.7", 10), std::nullopt);  // no arguments
  EXPECT_EQ(decodeBulk(replyWith(DBUS_TYPE_STRING, "x"), ":1.7", 10), std::nullopt);
  EXPECT_EQ(decodeBulk(errorReply(DBUS_ERROR_FAILED), ":1.7", 10), std::nullopt);
}

}  // namespace
}  // namespace platform::linux_
