#include "ax/element.h"

#include <gtest/gtest.h>

#include "desktops.h"

namespace {

using namespace testing_support;

// Every fallback of the label, with the number of requests it costs.
TEST(Label, FallbacksInOrder) {
  const json other = element("AXGroup");
  struct Case {
    const char* name;
    json window;
    std::string label;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"title", element("AXWindow", {{"AXTitle", "Save"}}), "Save", 1},
      {"empty title falls to description",
       element("AXWindow", {{"AXTitle", ""}, {"AXDescription", "Close"}}), "Close", 2},
      {"failed title falls to description",
       element("AXWindow", {{"AXTitle", {{"error", -25204}}}, {"AXDescription", "Close"}}), "Close",
       2},
      {"title of another kind falls through",
       element("AXWindow", {{"AXTitle", {{"point", {1, 2}}}}, {"AXHelp", "Help me"}}), "Help me",
       4},
      {"placeholder", element("AXWindow", {{"AXPlaceholderValue", "Search"}}), "Search", 3},
      {"whole number title", element("AXWindow", {{"AXTitle", 42}}), "42", 1},
      {"fractional number title", element("AXWindow", {{"AXTitle", 2.5}}), "2.5", 1},
      {"boolean title", element("AXWindow", {{"AXTitle", false}}), "0", 1},
      {"url description", element("AXWindow", {{"AXDescription", {{"url", "https://a.b/c"}}}}),
       "https://a.b/c", 2},
      {"kept as found", element("AXWindow", {{"AXTitle", "  two\nlines "}}), "  two\nlines ", 1},
      // 4 attributes, the children, then role of child 0, role and value of child 1.
      {"static text as second child",
       element("AXWindow", {{"AXChildren", {other, staticText("Hello")}}}), "Hello", 8},
      {"empty static text is skipped",
       element("AXWindow", {{"AXChildren", {staticText(""), staticText("Second")}}}), "Second", 9},
      {"static text as fourth child is not looked at",
       element("AXWindow", {{"AXSubrole", "AXDialog"},
                            {"AXChildren", {other, other, other, staticText("Late")}}}),
       "Dialog", 9},
      {"role compared exactly",
       element("AXWindow", {{"AXChildren", {element("axstatictext", {{"AXValue", "x"}})}}}), "", 7},
      {"standard window without a name", element("AXWindow", {{"AXSubrole", "AXStandardWindow"}}),
       "", 6},
      {"subrole loses every AX", element("AXWindow", {{"AXSubrole", "AXCloseAXButtonAX"}}),
       "CloseButton", 6},
      {"nothing at all", element("AXWindow"), "", 6},
      // The most a label can cost: three static texts without a value, then the subrole.
      {"twelve requests at most",
       element("AXWindow",
               {{"AXSubrole", "AXStandardWindow"},
                {"AXChildren", {staticText(""), staticText(""), staticText(""), staticText("")}}}),
       "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probeWindow(c.window);
    platform::ElementRef w = p.firstWindow();
    EXPECT_EQ(ax::label(p.ax(), w), c.label);
    EXPECT_EQ(p.take().size(), c.requests);
  }
}

TEST(Label, RequestsInOrder) {
  Probe p =
      probeWindow(element("AXWindow", {{"AXSubrole", "AXDialog"},
                                       {"AXChildren", {element("AXGroup"), staticText("")}}}));
  platform::ElementRef w = p.firstWindow();
  EXPECT_EQ(ax::label(p.ax(), w), "Dialog");
  EXPECT_EQ(p.take(), (std::vector<std::string>{
                          "read w0 AXTitle -25205",
                          "read w0 AXDescription -25205",
                          "read w0 AXPlaceholderValue -25205",
                          "read w0 AXHelp -25205",
                          "read w0 AXChildren 0",
                          "read w0.0 AXRole 0",
                          "read w0.1 AXRole 0",
                          "read w0.1 AXValue 0",
                          "read w0 AXSubrole 0",
                      }));
}

TEST(ElementAccess, AttributeAsText) {
  struct Case {
    const char* name;
    json value;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"text", "Hi", "Hi"},
      {"empty text is absent", "", std::nullopt},
      {"number", -3, "-3"},
      {"fraction", 0.25, "0.25"},
      {"boolean", true, "1"},
      {"url", {{"url", "file:///tmp/a%20b"}}, "file:///tmp/a%20b"},
      {"point", {{"point", {1, 2}}}, std::nullopt},
      {"other kind", {{"other", "range"}}, std::nullopt},
      {"element", element("AXGroup"), std::nullopt},
      {"array", {"a", "b"}, std::nullopt},
      {"no value", nullptr, std::nullopt},
      {"failed read", {{"error", -25212}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probeWindow(element("AXWindow", {{"AXHelp", c.value}}));
    platform::ElementRef w = p.firstWindow();
    EXPECT_EQ(ax::attrStr(p.ax(), w, platform::Attr::kHelp), c.text);
    EXPECT_EQ(p.take().size(), 1u);
  }
}

TEST(ElementAccess, ChildrenAreAllElementsOrNothing) {
  struct Case {
    const char* name;
    json children;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"in order", {element("AXButton"), element("AXGroup")}, {"w0.0", "w0.1"}},
      {"failed read", {{"error", -25204}}, {}},
      {"not a list", "nope", {}},
      {"a list with a text in it", {element("AXButton"), "text"}, {}},
      {"empty list", json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probeWindow(element("AXWindow", {{"AXChildren", c.children}}));
    platform::ElementRef w = p.firstWindow();
    std::vector<std::string> names;
    for (const platform::ElementRef& e : ax::children(p.ax(), w)) {
      names.push_back(sim::elementName(e));
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(p.take().size(), 1u);
  }
}

// Asking for the first few children gives exactly those: the walk asks for no more than its
// budget allows, and a service that reads children on demand reads no further.
TEST(ElementAccess, ChildrenUpToALimit) {
  const json kids = {element("AXButton"), element("AXGroup"), element("AXButton")};
  const std::vector<std::pair<int64_t, std::vector<std::string>>> cases = {
      {0, {}},
      {2, {"w0.0", "w0.1"}},
      {3, {"w0.0", "w0.1", "w0.2"}},
      {50, {"w0.0", "w0.1", "w0.2"}},
      {-1, {}}};
  for (const auto& [atMost, want] : cases) {
    SCOPED_TRACE(atMost);
    Probe p = probeWindow(element("AXWindow", {{"AXChildren", kids}}));
    std::vector<std::string> names;
    for (const platform::ElementRef& e : ax::children(p.ax(), p.firstWindow(), atMost)) {
      names.push_back(sim::elementName(e));
    }
    EXPECT_EQ(names, want);
  }
}

TEST(ElementAccess, FrameNeedsBothHalves) {
  struct Case {
    const char* name;
    json attrs;
    std::optional<std::vector<double>> rect;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"both", {{"frame", {1.5, -2, -40, 30}}}, std::vector<double>{1.5, -2, -40, 30}, 2},
      {"position without size", {{"AXPosition", {{"point", {1, 2}}}}}, std::nullopt, 2},
      {"no position", {{"AXSize", {{"size", {1, 2}}}}}, std::nullopt, 1},
      {"position of the wrong kind",
       {{"AXPosition", {{"size", {1, 2}}}}, {"AXSize", {{"size", {1, 2}}}}},
       std::nullopt,
       2},
      {"size of the wrong kind",
       {{"AXPosition", {{"point", {1, 2}}}}, {"AXSize", {{"point", {1, 2}}}}},
       std::nullopt,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probeWindow(element("AXWindow", c.attrs));
    platform::ElementRef w = p.firstWindow();
    std::optional<platform::Rect> r = ax::frame(p.ax(), w);
    ASSERT_EQ(r.has_value(), c.rect.has_value());
    if (r) {
      EXPECT_EQ((std::vector<double>{r->origin.x, r->origin.y, r->size.width, r->size.height}),
                *c.rect);
    }
    EXPECT_EQ(p.take().size(), c.requests);
  }
}

TEST(ElementAccess, ActionNames) {
  struct Case {
    const char* name;
    json attrs;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"in order", {{"actions", {"AXRaise", "AXPress"}}}, {"AXRaise", "AXPress"}},
      {"none reported", json::object(), {}},
      {"failed", {{"actions", {{"error", -25204}}}}, {}},
      {"not texts", {{"actions", {1, 2}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probeWindow(element("AXWindow", c.attrs));
    platform::ElementRef w = p.firstWindow();
    EXPECT_EQ(ax::actions(p.ax(), w), c.actions);
    EXPECT_EQ(p.take().size(), 1u);
  }
}

}  // namespace
