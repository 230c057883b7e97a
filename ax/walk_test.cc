/*
 * Checks the tree walk directly: which elements become Nodes, the ids they get, the requests made
 * on the way and the limits that end the walk. A test describes an application as JSON, wraps it
 * in a Probe, calls ax::walk with options from opts, and then compares the Nodes or the request
 * log taken from the Probe. The log matters as much as the result, since it shows the elements
 * that were examined without becoming Nodes. Tests with several cases use a fresh Probe for each,
 * so their logs do not mix.
 */
#include "ax/walk.h"

#include <gtest/gtest.h>

#include "desktops.h"

namespace {

using namespace testing_support;

// The cap has to be given because the default in WalkOptions is 0, which examines nothing. The
// depth limit stays at kMaxDepth.
ax::WalkOptions opts(int64_t maxNodes, bool includeMenu = false,
                     std::optional<int64_t> windowIndex = std::nullopt) {
  ax::WalkOptions o;
  o.maxNodes = maxNodes;
  o.includeMenu = includeMenu;
  o.windowIndex = windowIndex;
  return o;
}

std::vector<std::string> ids(const std::vector<ax::Node>& nodes) {
  std::vector<std::string> out;
  for (const ax::Node& n : nodes) out.push_back(n.id);
  return out;
}

// How many elements the walk examined. Each reads its own title exactly once (the first step of
// its label), while a role may also be read by a parent looking for a caption among its children.
size_t examined(const std::vector<std::string>& log) {
  size_t n = 0;
  for (const std::string& line : log) {
    // The spaces around AXTitle match the attribute as a whole word, and a read counts whatever
    // its result. Reads on the application element are left out, as it is not part of the walked
    // tree.
    if (line.find(" AXTitle ") != std::string::npos && line.rfind("read app", 0) != 0) ++n;
  }
  return n;
}

// Positions count every child the service listed, so ids skip what did not become a Node.
TEST(Walk, WhatBecomesANodeAndItsId) {
  // Position 3 yields no value and position 4 has none, so neither static text becomes a Node.
  // Positions 7 and 11 are left out themselves but still descended into, which gives w0.7.0 and
  // w0.11.0. In position 12 the inner group holds place 0, so the button is w0.12.1.
  json win =
      window("Kinds",
             {
                 element("AXGroup"),                                        // 0: plain
                 button("OK"),                                              // 1
                 staticText("Hello"),                                       // 2
                 staticText(""),                                            // 3: empty text
                 element("AXStaticText"),                                   // 4: no value
                 element("AXHeading"),                                      // 5
                 element("AXImage", {{"AXDescription", "Logo"}}),           // 6
                 element("AXImage", {{"AXChildren", {button("Inside")}}}),  // 7: unlabelled
                 element("AXWebArea"),                                      // 8
                 element("AXRow"),                                          // 9
                 element("AXWindow"),                                       // 10
                 {{"AXTitle", "No role"}, {"AXChildren", {element("AXCheckBox")}}},        // 11
                 element("AXGroup", {{"AXChildren", {element("AXGroup"), button("X")}}}),  // 12
             });
  Probe p = probeWindow(win);
  std::vector<ax::Node> nodes = ax::walk(p.ax(), p.app, opts(250));
  EXPECT_EQ(ids(nodes), (std::vector<std::string>{"w0", "w0.1", "w0.2", "w0.5", "w0.6", "w0.7.0",
                                                  "w0.8", "w0.9", "w0.10", "w0.11.0", "w0.12.1"}));
  // Stops the test here if the count is wrong, because the lines below index up to nodes[10].
  ASSERT_EQ(nodes.size(), 11u);
  EXPECT_EQ(nodes[0].role, "AXWindow");
  EXPECT_EQ(nodes[0].depth, 0);
  EXPECT_EQ(nodes[2].value, "Hello");
  EXPECT_EQ(nodes[4].label, "Logo");
  EXPECT_EQ(nodes[4].value, std::nullopt);  // an image's value is never read
  // This is w0.7.0: depth counts the image above it even though that image is not a Node.
  EXPECT_EQ(nodes[5].depth, 2);
  EXPECT_EQ(nodes[10].depth, 2);
}

// Role, label, value only for static text and controls, frame only for Nodes, then children.
TEST(Walk, RequestsInOrder) {
  // The group has no title, so its label tries every fallback and reads the children once, and the
  // walk then reads them again to descend. The button's label ends at its title. Only the button
  // is asked for its value, frame and enabled state, as the group is neither a control nor a Node.
  json win = window("W", {element("AXGroup"), button("OK", {{"frame", {1, 2, 3, 4}}})});
  Probe p = probeWindow(win);
  std::vector<ax::Node> nodes = ax::walk(p.ax(), p.app, opts(250));
  EXPECT_EQ(p.take(), windowWalk({
                          "read w0.0 AXRole 0",
                          "read w0.0 AXTitle -25205",
                          "read w0.0 AXDescription -25205",
                          "read w0.0 AXPlaceholderValue -25205",
                          "read w0.0 AXHelp -25205",
                          "read w0.0 AXChildren -25205",
                          "read w0.0 AXSubrole -25205",
                          "read w0.0 AXChildren -25205",
                          "read w0.1 AXRole 0",
                          "read w0.1 AXTitle 0",
                          "read w0.1 AXValue -25205",
                          "read w0.1 AXPosition 0",
                          "read w0.1 AXSize 0",
                          "read w0.1 AXEnabled -25205",
                          "read w0.1 AXChildren -25205",
                      }));
  ASSERT_EQ(nodes.size(), 2u);
  // Must hold before the next line, since dereferencing an empty optional is undefined.
  ASSERT_TRUE(nodes[1].rect.has_value());
  EXPECT_EQ(nodes[1].rect->size.height, 4);
  EXPECT_FALSE(nodes[0].rect.has_value());
}

TEST(Walk, NodeCapAndSharedBudget) {
  struct Case {
    const char* name;
    json app;
    int64_t maxNodes;
    std::vector<std::string> ids;
    size_t examined;
  };
  json plain = json::array();
  for (int i = 0; i < 20; ++i) plain.push_back(element("AXGroup"));
  json plainThenButton = plain;
  plainThenButton.push_back(button("Late"));
  // With a cap of 2 the budget is 12: the window and 11 groups use it up before the late button.
  // With a cap of 3 it is 18: window A and 17 of its 20 groups spend it all, so neither the second
  // window nor the menu bar is visited. When the cap is reached first, further elements are turned
  // away before being counted, so examined equals the number of Nodes.
  const std::vector<Case> cases = {
      {"cap of one stops after the first Node", app({manyButtons(5)}), 1, {"w0"}, 1},
      {"cap reached inside a window", app({manyButtons(5)}), 3, {"w0", "w0.0", "w0.1"}, 3},
      {"budget of six per Node runs out among plain elements",
       app({window("W", plainThenButton)}),
       2,
       {"w0"},
       12},
      {"budget shared by every window and the menu bar",
       app({window("A", plain), manyButtons(2)}, notesMenuBar()),
       3,
       {"w0"},
       18},
      {"no cap examines nothing", app({manyButtons(2)}), 0, {}, 0},
      {"negative cap examines nothing", app({manyButtons(2)}), -5, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probe(desktop(c.app));
    // The menu bar is asked for in every case, so the expected ids also show that it adds nothing
    // once the cap or the budget is spent.
    std::vector<ax::Node> nodes = ax::walk(p.ax(), p.app, opts(c.maxNodes, true));
    EXPECT_EQ(ids(nodes), c.ids);
    EXPECT_EQ(examined(p.take()), c.examined);
  }
}

TEST(Walk, DepthLimit) {
  struct Case {
    int depth;
    size_t nodes;  // the window, and the button when it is deep enough to be reached
  };
  // The limit is inclusive: a button at depth 60 is still reached, one at 61 is not. The cap of
  // 250 allows 1500 examined elements, so depth alone ends these walks.
  for (const Case& c : std::vector<Case>{{59, 2}, {60, 2}, {61, 1}}) {
    SCOPED_TRACE(c.depth);
    Probe p = probeWindow(deepTree(c.depth, 1));
    std::vector<ax::Node> nodes = ax::walk(p.ax(), p.app, opts(250));
    ASSERT_EQ(nodes.size(), c.nodes);
    std::vector<std::string> log = p.take();
    if (c.nodes == 2) {
      EXPECT_EQ(nodes[1].depth, c.depth);
      EXPECT_EQ(nodes[1].role, "AXButton");
    }
    // Below the limit nothing is examined, but the deepest examined element's children are read.
    EXPECT_EQ(examined(log), static_cast<size_t>(std::min(c.depth, 60) + 1));
  }
}

TEST(Walk, WindowChoiceAndMenu) {
  json three = app({manyButtons(1), manyButtons(1), manyButtons(1)}, notesMenuBar());
  struct Case {
    const char* name;
    std::optional<int64_t> window;
    bool menu;
    std::vector<std::string> ids;
  };
  // A window index that matches no position, whether too large or negative, skips every window
  // without an error, and the menu bar is still walked if asked for.
  const std::vector<Case> cases = {
      {"every window", std::nullopt, false, {"w0", "w0.0", "w1", "w1.0", "w2", "w2.0"}},
      {"the second window only", 1, false, {"w1", "w1.0"}},
      {"the second window, then the menu bar", 1, true, {"w1", "w1.0", "m.0", "m.1"}},
      {"no such window", 3, false, {}},
      {"negative window, menu bar still walked", -1, true, {"m.0", "m.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probe(desktop(three));
    EXPECT_EQ(ids(ax::walk(p.ax(), p.app, opts(250, c.menu, c.window))), c.ids);
    // Skipped windows cost no request at all.
    for (const std::string& line : p.take()) {
      // Looks only at requests on windows and their elements; those on the application and the
      // menu bar are expected whichever window is chosen. For index 3 or -1 this means that no
      // window request may appear at all.
      if (c.window && line.rfind("read w", 0) == 0) {
        EXPECT_EQ(line.rfind("read w" + std::to_string(*c.window), 0), 0u) << line;
      }
    }
  }
}

TEST(Walk, UnreadablePartsAreLeftOut) {
  struct Case {
    const char* name;
    json app;
    std::vector<std::string> ids;
  };
  // An error object in place of a value makes that read fail, and a plain string gives it the
  // wrong type. Either way only that part is lost: the menu bar is walked after unreadable
  // windows, and a window whose children cannot be read remains a Node.
  const std::vector<Case> cases = {
      {"windows unreadable", app({{"error", -25204}}, notesMenuBar()), {"m.0", "m.1"}},
      {"windows of the wrong kind", app("w", notesMenuBar()), {"m.0", "m.1"}},
      {"menu bar unreadable", app({manyButtons(1)}, {{"error", -25204}}), {"w0", "w0.0"}},
      {"menu bar not an element", app({manyButtons(1)}, "menu"), {"w0", "w0.0"}},
      {"children unreadable", app({window("W", {{"error", -25202}})}), {"w0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probe(desktop(c.app));
    EXPECT_EQ(ids(ax::walk(p.ax(), p.app, opts(250, true))), c.ids);
  }
}

// A failed windows read does not end the walk, so the menu bar is tried too. Each of the two
// requests may wait for the full time-out.
TEST(Walk, UnresponsiveApplicationGivesNothing) {
  json a = app({notesWindow()}, notesMenuBar());
  a["unresponsive"] = true;
  Probe p = probe(desktop(a));
  EXPECT_TRUE(ax::walk(p.ax(), p.app, opts(250, true)).empty());
  std::vector<json> log = p.log->entries();
  ASSERT_EQ(log.size(), 4u);  // application, time-out, windows, menu bar
  // Entry 2 is the windows read. It must already carry the time-out, so the limit has to be set
  // before the first read. The fallback of 0.0 makes a missing field fail, and 3.0 converts from
  // float exactly, so plain equality works.
  EXPECT_EQ(log[2].value("timeout", 0.0), 3.0);
}

}  // namespace
