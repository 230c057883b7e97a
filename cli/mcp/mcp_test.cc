// The server's own pieces on the simulated desktop: the check of a call's arguments, the inline
// picture, and a worker's call with the ids listed before it.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/mcp/picture.h"
#include "cli/mcp/tools.h"
#include "cli/mcp/worker.h"
#include "desktops.h"
#include "support.h"
#include "test_png.h"
#include "windows/png.h"

namespace {

using namespace testing_support;
using json = nlohmann::json;

TEST(ToolArguments, EachWrongKindIsNamed) {
  struct Case {
    const char* tool;
    json arguments;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {"status", nullptr, ""},
      {"status", json::object(), ""},
      {"ui_inspect", {{"app", "Notes"}, {"max_items", 1500}}, ""},
      {"ui_inspect", {{"app", "Notes"}}, ""},
      {"ui_inspect", json::object(), "app is required."},
      {"ui_inspect", {{"app", 3}}, "app must be a string."},
      {"ui_inspect", {{"app", ""}}, "app"},
      {"ui_inspect", {{"app", "Notes"}, {"max_items", 1501}}, "max_items"},
      {"ui_inspect", {{"app", "Notes"}, {"max_items", 2.5}}, "max_items"},
      {"ui_inspect", {{"app", "Notes"}, {"colour", "red"}}, "colour"},
      {"ui_act", {{"app", "Notes"}, {"action", "explode"}}, "action"},
      {"bg_click", {{"app", "Notes"}, {"x", 1}}, "y is required."},
      {"bg_click", {{"app", "Notes"}, {"x", 1.5}, {"y", 2}}, ""},
      {"bg_click", {{"app", "Notes"}, {"x", "1"}, {"y", 2}}, "x"},
      {"app_screenshot", {{"app", "Notes"}, {"max_side", 63}}, "max_side"},
      {"app_screenshot", {{"app", "Notes"}, {"max_side", 64}}, ""},
      {"windows", json::array({1}), "object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    std::optional<std::string> error = mcp::argumentError(c.tool, c.arguments);
    if (*c.says == '\0') {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    }
  }
}

TEST(ToolList, EveryCommandEachWithASchemaOfAnObject) {
  const auto& tools = mcp::toolList();
  ASSERT_EQ(tools.size(), 10u);
  for (const auto& t : tools) {
    EXPECT_TRUE(mcp::isTool(t["name"].get<std::string>()));
    EXPECT_EQ(t["inputSchema"]["type"], "object") << t["name"];
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false) << t["name"];
  }
  EXPECT_FALSE(mcp::isTool("ui_nothing"));
}

platform::Image image(int64_t w, int64_t h, std::vector<uint8_t> rgba) {
  platform::Image im;
  im.width = w;
  im.height = h;
  im.rgba = std::move(rgba);
  return im;
}

TEST(Picture, ShrinksByAveragingAndNeverGrows) {
  // 4x2: a black and a white column pair, each side of the picture.
  const uint8_t k = 0, W = 255;
  platform::Image wide = image(4, 2, {k, k, k, 255, k, k, k, 255, W, W, W, 255, W, W, W, 255,
                                      k, k, k, 255, W, W, W, 255, W, W, W, 255, W, W, W, 255});
  platform::Image half = mcp::fitWithin(wide, 2);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.rgba[0], 64);  // (0 + 0 + 0 + 255) / 4, rounded
  EXPECT_EQ(half.rgba[4], 255);
  EXPECT_EQ(half.rgba[3], 255);
  platform::Image same = mcp::fitWithin(wide, 100);
  EXPECT_EQ(same.width, 4);
  EXPECT_EQ(same.rgba, wide.rgba);
}

TEST(Picture, PngHoldsThePixelsAndBase64IsStandard) {
  platform::Image im = image(2, 1, {1, 2, 3, 255, 200, 100, 50, 128});
  std::optional<std::string> png = windows::encodePng(im);
  ASSERT_TRUE(png);
  const std::string path = writeTempFile("p.png", *png);
  std::optional<platform::Image> back = windows::readPng(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->rgba, im.rgba);
  EXPECT_EQ(mcp::base64(""), "");
  EXPECT_EQ(mcp::base64("f"), "Zg==");
  EXPECT_EQ(mcp::base64("fo"), "Zm8=");
  EXPECT_EQ(mcp::base64("foo"), "Zm9v");
  EXPECT_EQ(mcp::base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// A worker's call on the Notes desktop, with its request log.
struct Called {
  json answer;
  std::vector<json> log;
};
Called call(const json& desk, const json& request) {
  auto log = std::make_shared<sim::Log>();
  mcp::PlatformMaker make = [&] {
    auto made = sim::makeSimPlatform(desk, log);
    return std::get<std::shared_ptr<platform::Platform>>(made);
  };
  json answer = mcp::runCall(make, request);
  return {answer, log->entries()};
}

TEST(ListedIds, AnIdActsOnlyOnWhatItWasListedAs) {
  const json desk = notesDesktop();
  Called found = call(desk, {{"args", {"ui_find", R"({"app":"Notes","label":"New Note"})"}}});
  ASSERT_TRUE(found.answer["reply"]["ok"]) << found.answer;
  EXPECT_EQ(found.answer["pid"], kPid);
  EXPECT_EQ(found.answer["app"], "Notes");
  ASSERT_EQ(found.answer["listed"].size(), 1u);
  EXPECT_EQ(found.answer["listed"][0], json({"w0.0.0", kPid, "AXButton", "New Note"}));

  const std::string press = R"({"app":"Notes","id":"w0.0.0"})";
  struct Case {
    const char* what;
    json listedBefore;
    const char* refusal;  // empty: pressed
  };
  const Case cases[] = {
      {"as listed", {{kPid, "AXButton", "New Note", "Notes"}}, ""},
      {"never listed", json::array(), ""},
      {"listed of another application", {{kPid + 1, "AXButton", "Other", "Mail"}}, ""},
      {"renamed",
       {{kPid, "AXButton", "Cancel", "Notes"}},
       "w0.0.0 changed since it was listed (it was Button \"Cancel\", it is Button \"New "
       "Note\"); inspect again."},
      {"another role", {{kPid, "AXCheckBox", "New Note", "Notes"}}, "it was CheckBox \"New Note\""},
      {"restarted",
       {{kPid - 1, "AXButton", "New Note", "Notes"}},
       "w0.0.0 was listed from process 4241, and Notes is now process 4242; inspect again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Called acted = call(desk, {{"args", {"ui_act", press}}, {"listed_before", c.listedBefore}});
    const size_t presses = ops(acted.log, "perform").size();
    if (*c.refusal == '\0') {
      EXPECT_TRUE(acted.answer["reply"]["ok"]) << acted.answer;
      EXPECT_EQ(presses, 1u);
    } else {
      EXPECT_FALSE(acted.answer["reply"]["ok"]);
      EXPECT_NE(acted.answer["reply"]["error"].get<std::string>().find(c.refusal),
                std::string::npos)
          << acted.answer;
      EXPECT_EQ(presses, 0u);
    }
  }
}

}  // namespace
