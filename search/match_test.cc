#include "search/match.h"

#include <gtest/gtest.h>

#include "desktops.h"

namespace {

using namespace testing_support;

ax::Node node(std::string role, std::string label,
              std::optional<std::string> value = std::nullopt) {
  return ax::Node{"w0",         nullptr, std::move(role), std::move(label), std::move(value),
                  std::nullopt, 0};
}

TEST(Matches, Scores) {
  struct Case {
    const char* name;
    ax::Node node;
    std::string query;
    std::optional<std::string> role;
    int score;
  };
  const std::vector<Case> cases = {
      {"exact label, any case", node("AXButton", "Save"), "SAVE", std::nullopt, 3},
      {"label prefix", node("AXButton", "Save As\u2026"), "save", std::nullopt, 2},
      {"label substring", node("AXButton", "Auto Save"), "save", std::nullopt, 1},
      {"no match", node("AXButton", "Open"), "save", std::nullopt, 0},
      {"exact value", node("AXTextField", "Name", "Ann"), "ann", std::nullopt, 3},
      {"exact value of static text", node("AXStaticText", "", "Total"), "TOTAL", std::nullopt, 3},
      {"value substring", node("AXTextField", "Body", "hello world"), "world", std::nullopt, 1},
      {"value prefix is only a substring", node("AXTextField", "Body", "worldwide"), "world",
       std::nullopt, 1},
      {"static text value is not searched", node("AXStaticText", "", "hello world"), "world",
       std::nullopt, 0},
      {"that role test is exact", node("axstatictext", "", "hello world"), "world", std::nullopt,
       1},
      {"absent value", node("AXTextField", "Body"), "x", std::nullopt, 0},
      {"empty label, matching value", node("AXCell", "", "cell text"), "text", std::nullopt, 1},
      {"canonical equivalence", node("AXButton", "Caf\u00e9"), "cafe\u0301", std::nullopt, 3},
      {"unicode lower-casing", node("AXButton", "\u00c9COLE"), "\u00e9cole", std::nullopt, 3},
      {"role filter is a substring", node("AXPopUpButton", "Size"), "size", std::string("button"),
       3},
      {"role filter in any case", node("AXPopUpButton", "Size"), "size", std::string("BUTTON"), 3},
      {"role filter rejects", node("AXPopUpButton", "Size"), "size", std::string("slider"), 0},
      {"full role name as filter", node("AXMenuButton", "Size"), "size", std::string("AXButton"),
       0},
      {"text filter admits static text", node("AXStaticText", "", "Size"), "size",
       std::string("text"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::matches(c.node, c.query, c.role), c.score);
  }
}

// Ranking: controls first, then score, then walk order.
//   w0.0 StaticText "Save" (3, not a control)   w0.1 Button "Save As" (2)   w0.2 Button "Save" (3)
//   w0.3.0 Button "Save" (3)   w0.4 TextField holding "saved" (1)   w1.0 Button "Autosave" (1)
//   m.0 MenuItem "Save" (3)
json rankingDesktop() {
  json w0 = window("Doc", {element("AXStaticText", {{"AXValue", "Save"}}), button("Save As"),
                           button("Save"), group({button("Save")}),
                           element("AXTextField", {{"AXTitle", "Name"}, {"AXValue", "saved"}})});
  json w1 = window("Other", {button("Autosave")});
  json menu =
      element("AXMenuBar", {{"AXChildren", {element("AXMenuItem", {{"AXTitle", "Save"}})}}});
  return desktop(app({w0, w1}, menu));
}

TEST(FindBest, Ranking) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> role;
    int64_t nth;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"best", "save", std::nullopt, 0, "w0.2"},
      {"ties keep walk order", "save", std::nullopt, 1, "w0.3.0"},
      {"menu item that matches exactly beats a prefix in a window", "save", std::nullopt, 2, "m.0"},
      {"prefix", "save", std::nullopt, 3, "w0.1"},
      {"substring, also by value", "save", std::nullopt, 4, "w0.4"},
      {"substring after", "save", std::nullopt, 5, "w1.0"},
      {"static text after every control", "save", std::nullopt, 6, "w0.0"},
      {"past the end", "save", std::nullopt, 7, std::nullopt},
      {"negative", "save", std::nullopt, -1, std::nullopt},
      {"role filter before ranking", "save", std::string("text"), 0, "w0.4"},
      {"role filter before ranking, next", "save", std::string("text"), 1, "w0.0"},
      {"role filter before ranking, no more", "save", std::string("text"), 2, std::nullopt},
      {"no candidate", "print", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probe(rankingDesktop());
    std::optional<ax::Node> n = search::findBest(p.ax(), p.app, c.query, c.role, c.nth);
    ASSERT_EQ(n.has_value(), c.id.has_value());
    if (n) {
      EXPECT_EQ(n->id, *c.id);
      EXPECT_EQ(sim::elementName(n->el), *c.id);
    }
  }
}

// Enough ties to show a sort that does not keep walk order.
TEST(FindBest, StableAmongManyTies) {
  json kids = json::array();
  for (int i = 0; i < 60; ++i) kids.push_back(button(i % 2 ? "Go on" : "Go"));
  Probe p = probe(desktop(app({window("W", kids)})));
  for (int64_t nth = 0; nth < 60; ++nth) {
    SCOPED_TRACE(nth);
    std::optional<ax::Node> n = search::findBest(p.ax(), p.app, "go", std::nullopt, nth);
    ASSERT_TRUE(n.has_value());
    int64_t expected = nth < 30 ? 2 * nth : 2 * (nth - 30) + 1;
    EXPECT_EQ(n->id, "w0." + std::to_string(expected));
  }
}

TEST(FindBest, NegativePositionAsksNothing) {
  Probe p = probe(rankingDesktop());
  EXPECT_FALSE(search::findBest(p.ax(), p.app, "save", std::nullopt, -3).has_value());
  EXPECT_TRUE(p.take().empty());
}

}  // namespace
