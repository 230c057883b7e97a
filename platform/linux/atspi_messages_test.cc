// The decoders take an application's answers: every answer of an unexpected shape gives nothing.
#include "platform/linux/atspi_messages.h"

#include <gtest/gtest.h>

namespace platform::linux_ {
namespace {

Message reply() { return Message(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN)); }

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
  GRef<AtspiStateSet> set = decodeStates(states);
  ASSERT_TRUE(set);
  EXPECT_TRUE(atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING));
  EXPECT_TRUE(atspi_state_set_contains(set.get(), ATSPI_STATE_CHECKABLE));
  EXPECT_FALSE(atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED));
  EXPECT_FALSE(decodeStates(replyWith(DBUS_TYPE_UINT32, dbus_uint32_t{1})));

  Message rect = reply();
  dbus_message_iter_init_append(rect.get(), &it);
  container(&it, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
    for (dbus_int32_t v : {10, -20, 300, 40})
      dbus_message_iter_append_basic(fields, DBUS_TYPE_INT32, &v);
  });
  std::optional<AtspiRect> r = decodeRect(rect);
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

Message references(std::vector<std::pair<const char*, const char*>> refs) {
  Message m = reply();
  DBusMessageIter it;
  dbus_message_iter_init_append(m.get(), &it);
  container(&it, DBUS_TYPE_ARRAY, "(so)", [&](DBusMessageIter* items) {
    for (auto& [bus, path] : refs) {
      container(items, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* ref) {
        dbus_message_iter_append_basic(ref, DBUS_TYPE_STRING, &bus);
        dbus_message_iter_append_basic(ref, DBUS_TYPE_OBJECT_PATH, &path);
      });
    }
  });
  return m;
}

TEST(Decoders, CollectionAnswersMustNameOnlyTheApplicationAsked) {
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}, {":1.5", "/a/2"}}), ":1.5"),
            (std::unordered_set<std::string>{"/a/1", "/a/2"}));
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}, {":1.9", "/a/2"}}), ":1.5"), std::nullopt);
  EXPECT_EQ(decodePaths(references({}), ":1.5"), std::unordered_set<std::string>{});
  EXPECT_EQ(decodePaths(references({{":1.5", "/a/1"}}), nullptr), std::nullopt);
}

}  // namespace
}  // namespace platform::linux_
