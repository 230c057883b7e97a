#include "windows/window_list.h"

#include <gtest/gtest.h>

#include "support.h"

namespace windows {
namespace {

using nlohmann::json;

using testing_support::kPid;
using testing_support::notesApp;

// One window-server entry of the Notes process, on screen, at layer 0.
json win(int number, double x, double y, double w, double h) {
  return testing_support::windowEntry(number, "Window " + std::to_string(number), x, y, w, h);
}
json hidden(json entry) {
  entry[sim::kWindowIsOnscreen] = false;
  return entry;
}
json with(json entry, const json::json_pointer& at, json value) {
  entry[at] = std::move(value);
  return entry;
}
json without(json entry, const json::json_pointer& at) {
  entry[at.parent_pointer()].erase(at.back());
  return entry;
}

std::shared_ptr<platform::Platform> simDesktop(json windowList) {
  json desktop = {{"apps", json::array({notesApp()})}};
  if (!windowList.is_discarded()) desktop["windows"] = std::move(windowList);
  auto made = sim::makeSimPlatform(desktop, std::make_shared<sim::Log>());
  if (auto* err = std::get_if<std::string>(&made)) ADD_FAILURE() << *err;
  return std::get<std::shared_ptr<platform::Platform>>(made);
}

std::vector<int64_t> numbers(const std::vector<platform::WindowEntry>& list) {
  std::vector<int64_t> out;
  for (const platform::WindowEntry& e : list) out.push_back(e.number.value_or(-1));
  return out;
}

TEST(AppWindows, KeepsOnlyTheProcessOrdinaryWindowsTallerThan60InServerOrder) {
  using P = json::json_pointer;
  const json entries = json::array({
      win(1, 0, 0, 800, 600),
      with(win(2, 0, 0, 800, 600), P("/kCGWindowOwnerPID"), 999),      // another process
      with(win(3, 0, 0, 800, 600), P("/kCGWindowOwnerPID"), "4242"),   // pid as text
      with(win(4, 0, 0, 800, 600), P("/kCGWindowOwnerPID"), 4242.5),   // not a whole number
      with(win(5, 0, 0, 800, 600), P("/kCGWindowOwnerPID"), 4242.0),   // whole, kept
      without(win(6, 0, 0, 800, 600), P("/kCGWindowOwnerPID")),        //
      with(win(7, 0, 0, 800, 600), P("/kCGWindowLayer"), 3),           // a floating layer
      with(win(8, 0, 0, 800, 600), P("/kCGWindowLayer"), "0"),         //
      without(win(9, 0, 0, 800, 600), P("/kCGWindowLayer")),           //
      win(10, 0, 0, 800, 60),                                          // exactly 60 high
      win(11, 0, 0, 800, 60.5),                                        // just above
      win(12, 0, 0, 800, -300),                                        // negative height
      without(win(13, 0, 0, 800, 600), P("/kCGWindowBounds/Height")),  //
      with(win(14, 0, 0, 800, 600), P("/kCGWindowBounds/Height"), "600"),
      with(win(15, 0, 0, 800, 600), P("/kCGWindowBounds"), "0,0,800,600"),
      without(win(16, 0, 0, 800, 600), P("/kCGWindowBounds")),
      without(win(17, 0, 0, 800, 600), P("/kCGWindowBounds/Width")),  // width is not tested
      hidden(win(18, 0, 0, 800, 600)),                                // hidden windows are listed
      without(win(19, 0, 0, 10, 61), P("/kCGWindowIsOnscreen")),
  });
  auto p = simDesktop(entries);
  EXPECT_EQ((std::vector<int64_t>{1, 5, 11, 17, 18, 19}),
            numbers(appWindows(*p->windowServer, kPid)));
  const platform::WindowEntry first = appWindows(*p->windowServer, kPid).front();
  EXPECT_EQ(first.ownerPid, kPid);
  EXPECT_EQ(first.name, "Window 1");
  EXPECT_EQ(first.onscreen, true);
}

TEST(AppWindows, AnUnavailableWindowServerGivesAnEmptyList) {
  // A list with any entry that is not a dictionary is unusable as a whole, good entries included.
  for (const json& list :
       {json(nullptr), json("windows"), json::object(), json(json::value_t::discarded),
        json::array({win(1, 0, 0, 800, 600), "not a dictionary"}),
        json::array({json::array({1, 2}), win(2, 0, 0, 800, 600)})}) {
    SCOPED_TRACE(list.dump());
    auto p = simDesktop(list);
    EXPECT_TRUE(appWindows(*p->windowServer, kPid).empty());
  }
}

TEST(WindowList, ReadsBoundsExactlyAndMissingPartsAsZero) {
  using P = json::json_pointer;
  struct Case {
    const char* what;
    json entry;
    double x, y, w, h;
  } cases[] = {
      {"as listed", win(1, 12.7, -1440, 800.25, 600), 12.7, -1440, 800.25, 600},
      {"negative width kept", win(1, 10, 20, -30, 400), 10, 20, -30, 400},
      {"no width", without(win(1, 10, 20, 30, 400), P("/kCGWindowBounds/Width")), 10, 20, 0, 400},
      {"text width", with(win(1, 10, 20, 30, 400), P("/kCGWindowBounds/Width"), "30"), 10, 20, 0,
       400},
      {"no X", without(win(1, 10, 20, 30, 400), P("/kCGWindowBounds/X")), 0, 20, 30, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = simDesktop(json::array({c.entry}));
    std::vector<platform::WindowEntry> list = appWindows(*p->windowServer, kPid);
    ASSERT_EQ(list.size(), 1U);
    const platform::Rect r = list[0].bounds;
    EXPECT_EQ(c.x, r.origin.x);
    EXPECT_EQ(c.y, r.origin.y);
    EXPECT_EQ(c.w, r.size.width);
    EXPECT_EQ(c.h, r.size.height);
  }
}

// Which window a request chooses: by the "window" index, or by default the front-most visible
// window of at least 300 × 200 points, else the first listed one.
TEST(PickWindow, ChoiceTable) {
  using P = json::json_pointer;
  const json offscreenBig = hidden(win(1, 0, 0, 1000, 800));
  const json exactFloor = win(2, 0, 0, 300, 200);
  const json tooNarrow = win(3, 0, 0, 299.5, 400);
  const json tooShort = win(4, 0, 0, 400, 199.9);
  const json big = win(5, 0, 0, 1200, 900);
  const json negativeBig = win(6, 500, 500, -400, 300);  // counts by magnitude
  const json noFlag = without(win(7, 0, 0, 1000, 800), P("/kCGWindowIsOnscreen"));
  const json flagAsNumber = with(win(8, 0, 0, 1000, 800), P("/kCGWindowIsOnscreen"), 1);
  const json noWidth = without(win(9, 0, 0, 1000, 800), P("/kCGWindowBounds/Width"));
  struct Case {
    const char* what;
    json windows;
    json params;
    std::optional<int64_t> chosen;  // window number
  } cases[] = {
      {"no windows", json::array(), json::object(), std::nullopt},
      {"only short windows are not listed", json::array({win(1, 0, 0, 900, 60)}), json::object(),
       std::nullopt},
      {"exact floor qualifies", json::array({tooNarrow, exactFloor}), json::object(), 2},
      {"off-screen first, on-screen second", json::array({offscreenBig, big}), json::object(), 5},
      {"nothing qualifies: first listed", json::array({offscreenBig, tooNarrow, tooShort}),
       json::object(), 1},
      {"negative size by magnitude", json::array({tooShort, negativeBig}), json::object(), 6},
      {"no on-screen key is not a candidate", json::array({noFlag, big}), json::object(), 5},
      {"on-screen must be the boolean true", json::array({flagAsNumber, big}), json::object(), 5},
      {"no width is not a candidate", json::array({noWidth, big}), json::object(), 5},
      {"index 0 takes a hidden window", json::array({offscreenBig, big}), {{"window", 0}}, 1},
      {"index bypasses the size floor", json::array({big, tooShort}), {{"window", 1}}, 4},
      {"index truncates", json::array({big, tooShort, exactFloor}), {{"window", 1.9}}, 4},
      {"-0.5 truncates to 0", json::array({offscreenBig, big}), {{"window", -0.5}}, 1},
      {"numeric text", json::array({big, tooShort, exactFloor}), {{"window", "2"}}, 2},
      {"true reads as 1", json::array({big, tooShort}), {{"window", true}}, 4},
      {"text that is no number: default", json::array({offscreenBig, big}), {{"window", "abc"}}, 5},
      {"null: default", json::array({offscreenBig, big}), {{"window", nullptr}}, 5},
      {"index equal to the count", json::array({big, tooShort}), {{"window", 2}}, std::nullopt},
      {"index past the end", json::array({big}), {{"window", 7}}, std::nullopt},
      {"index -1", json::array({big}), {{"window", -1}}, std::nullopt},
      {"index -2^63", json::array({big}), {{"window", -9223372036854775808.0}}, std::nullopt},
      {"index too large", json::array({big}), {{"window", 1e300}}, std::nullopt},
      {"index infinite", json::array({big}), {{"window", "inf"}}, std::nullopt},
      {"index not a number", json::array({big}), {{"window", "nan"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = simDesktop(c.windows);
    front::Context cx{*p, "app_screenshot", front::Params::decode(c.params.dump())};
    platform::RunningApp app;
    app.processIdentifier = kPid;
    std::optional<platform::WindowEntry> w = pickWindow(cx, app);
    if (!c.chosen) {
      EXPECT_FALSE(w.has_value());
    } else {
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(c.chosen, w->number);
    }
  }
}

TEST(TruncatedText, TruncatesTowardZeroWithoutWrapping) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{12.7, "12"},
               {-0.5, "0"},
               {-1440, "-1440"},
               {-3.9, "-3"},
               {0, "0"},
               {1e20, "100000000000000000000"},
               {-9223372036854775808.0, "-9223372036854775808"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, truncatedText(c.v));
  }
}

}  // namespace
}  // namespace windows
