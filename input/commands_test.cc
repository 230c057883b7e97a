/*
 * Runs the three background input commands against a simulated desktop and checks two results: the
 * JSON reply and the ordered log of what was posted. A test describes the desktop and the
 * parameters as JSON, runs one command with runSim, then filters the log with posted() or ops(),
 * so an expected list pins down events, pauses and failed creations together. Failures enter in
 * two ways: the desktop's event_failures stops chosen events from being created, while
 * ScriptedKeys changes what posting an event answers. showsTyped is also called directly, without
 * a desktop. Replies are mostly compared word for word, so changing a message in commands.cc means
 * changing it here too.
 */
#include "input/commands.h"

#include <gtest/gtest.h>

#include "desktops.h"
#include "input/arrival.h"
#include "support.h"

namespace input {
namespace {

using nlohmann::json;
using testing_support::ops;
using testing_support::runSim;

using testing_support::kPid;
// Expected from each command when the desktop has accessibility off. The cases that use it also
// leave out the app, which proves that this check comes before the application is looked up.
const char* const kAXMessage =
    "Accessibility is not available: the desktop\'s accessibility bus (AT-SPI) cannot be "
    "reached. Run inside the desktop session, with at-spi2-core installed.";
// Starts right after the application's name, so a test puts the verb, the point and the name in
// front of it. With a nameless application the text before it simply ends in "in ".
const char* const kClickTail =
    "'s window (cursor not moved). Some apps ignore background clicks; if nothing happened, use "
    "ui_act instead.";
// One message covers both coordinates, whether missing, not numeric or too large to become an
// integer.
const char* const kXY = "x and y are required (points from the window's top-left)";
const char* const kKeysMessage = R"(keys must look like "cmd+s", "return" or "cmd+shift+t")";

using testing_support::notesApp;

// The number is taken as json rather than as an integer so that a case can describe a window
// numbered 55.5 or "55", which bgClick must refuse.
json window(json number, double x, double y, double w, double h, bool onscreen = true) {
  return testing_support::windowEntry(std::move(number), "Untitled", x, y, w, h, onscreen);
}

// Notes with one window, number 55, whose top-left corner is at 100,50.
json notesDesktop(json windows = json::array({window(55, 100, 50, 800, 600)})) {
  // As built here, Notes shows no focused field, so typing into it ends in the reply that nothing
  // shows whether the characters arrived. A test that wants a field adds it to the application's
  // entry itself.
  return {{"apps", json::array({notesApp()})}, {"windows", std::move(windows)}};
}

// The posted events and pauses, in order: what the application would receive.
std::vector<json> posted(const std::vector<json>& log) {
  // The log also holds operations that are not input, and these are dropped. Order is kept because
  // the tests compare whole lists: a pause in the wrong place fails just as a wrong event does.
  std::vector<json> out;
  for (const json& e : log) {
    const std::string op = e.value("op", "");
    if (op == "event" || op == "sleep" || op == "event_failed") out.push_back(e);
  }
  return out;
}

// The point is in screen coordinates: the window's minimum corner plus the offset given to the
// command, so 10.5 in a window at 100 becomes 110.5. Field "1" is the click count, 2 for the
// second press of a double click, and the window number is expected in both remaining fields.
json mouse(int type, double x, double y, int button, int clickState, int64_t windowNumber) {
  return {{"op", "event"},
          {"pid", kPid},
          {"type", type},
          {"x", x},
          {"y", y},
          {"button", button},
          {"fields", {{"1", clickState}, {"91", windowNumber}, {"92", windowNumber}}}};
}
// The text member is added only when given. Since json comparison is exact, a key expected without
// text also proves that the event carried none.
json key(int code, bool down, uint64_t flags, std::optional<std::string> text = std::nullopt) {
  json e = {{"op", "event"}, {"pid", kPid}, {"key", code}, {"down", down}, {"flags", flags}};
  if (text) e["text"] = *text;
  return e;
}
json pause(int us) {
  return {{"op", "sleep"}, {"us", us}};
}
// Here n is the position of the creation attempt within the run, counted from 0, in the same
// numbering as the desktop's event_failures.
json failed(int n) {
  return {{"op", "event_failed"}, {"n", n}};
}

// ---- bg_click ----

TEST(BgClick, PostsDownAndUpAtTheWindowPointWithPauses) {
  // A double click is two full down and up pairs, with click count 1 and then 2. The reply
  // truncates the offsets (10.5 is shown as 10) while the event keeps the fraction. Parameters are
  // read leniently but not loosely: "1e2" is 100, so y lands on 50 + 100 = 150, and " right\n" is
  // trimmed to a right click, but "RIGHT" stays a left click and the text "true" does not turn on
  // the double click.
  struct Case {
    const char* what;
    json params;
    std::string output;
    std::vector<json> events;
  } cases[] = {
      {"single left click",
       {{"x", 10.5}, {"y", 20.25}},
       "Clicked at 10,20 in Notes",
       {mouse(1, 110.5, 70.25, 0, 1, 55), pause(25000), mouse(2, 110.5, 70.25, 0, 1, 55),
        pause(25000)}},
      {"double right click",
       {{"x", 1}, {"y", 2}, {"button", "right"}, {"double", true}},
       "Double-clicked at 1,2 in Notes",
       {mouse(3, 101, 52, 1, 1, 55), pause(25000), mouse(4, 101, 52, 1, 1, 55), pause(25000),
        mouse(3, 101, 52, 1, 2, 55), pause(25000), mouse(4, 101, 52, 1, 2, 55), pause(25000)}},
      {"button is compared exactly after trimming",
       {{"x", 1}, {"y", 2}, {"button", "RIGHT"}, {"double", "true"}},
       "Clicked at 1,2 in Notes",
       {mouse(1, 101, 52, 0, 1, 55), pause(25000), mouse(2, 101, 52, 0, 1, 55), pause(25000)}},
      {"trimmed right button, numeric double",
       {{"x", 1}, {"y", 2}, {"button", " right\n"}, {"double", 2}},
       "Double-clicked at 1,2 in Notes",
       {mouse(3, 101, 52, 1, 1, 55), pause(25000), mouse(4, 101, 52, 1, 1, 55), pause(25000),
        mouse(3, 101, 52, 1, 2, 55), pause(25000), mouse(4, 101, 52, 1, 2, 55), pause(25000)}},
      {"numeric texts",
       {{"x", "3.5"}, {"y", "1e2"}},
       "Clicked at 3,100 in Notes",
       {mouse(1, 103.5, 150, 0, 1, 55), pause(25000), mouse(2, 103.5, 150, 0, 1, 55),
        pause(25000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json params = c.params;
    params["app"] = "Notes";
    testing_support::SimRun run = runSim(notesDesktop(), "bg_click", params);
    EXPECT_EQ(json({{"ok", true}, {"output", c.output + kClickTail}}), run.reply);
    EXPECT_EQ(c.events, posted(run.log));
  }
}

// A point outside the window would be clipped to its edge by whatever received it: refused, and
// nothing posted.
TEST(BgClick, APointOutsideTheWindowIsRefused) {
  // Each value converts to an integer, so it gets past the check that x and y are present and
  // reaches the bounds check. The window is 800 by 600: -1 falls below the lower bound of 0, and
  // 70000 is past the right edge.
  json params[] = {{{"x", -1}, {"y", 5}},
                   {{"x", "-3.5"}, {"y", "1e3"}},
                   {{"x", 5}, {"y", -1e9}},
                   {{"x", 70000}, {"y", 5}},
                   {{"x", 2147483647}, {"y", 5}}};
  for (json p : params) {
    SCOPED_TRACE(p.dump());
    p["app"] = "Notes";
    testing_support::SimRun run = runSim(notesDesktop(), "bg_click", p);
    EXPECT_EQ(run.reply["ok"], false);
    // Only the middle of the message is compared, because it begins with the truncated point,
    // which differs from case to case.
    EXPECT_NE(run.reply.value("error", "").find(" lies outside Notes's window ("),
              std::string::npos)
        << run.line;
    EXPECT_TRUE(posted(run.log).empty());
  }
}

// A negative width runs to the left of the origin: 1000 - 400 gives a minimum x of 600, so offset
// 10 lands on 610, and y is 500 + 20 = 520. The number 1 << 40 does not fit in 32 bits, so
// narrowing it anywhere on the way to the event would show up in the fields. An explicit index
// picks the hidden window that the default choice passes over.
TEST(BgClick, TargetsTheChosenWindowByItsNumberAndMinimumCorner) {
  json windows = json::array({
      window(55, 100, 50, 800, 600, false),            // hidden: not the default
      window(int64_t{1} << 40, 1000, 500, -400, 300),  // the figure's corner is 600,500
  });
  struct Case {
    const char* what;
    json params;
    std::vector<json> events;
  } cases[] = {
      {"default choice",
       {{"x", 10}, {"y", 20}},
       {mouse(1, 610, 520, 0, 1, int64_t{1} << 40), pause(25000),
        mouse(2, 610, 520, 0, 1, int64_t{1} << 40), pause(25000)}},
      {"by index",
       {{"x", 10}, {"y", 20}, {"window", 0}},
       {mouse(1, 110, 70, 0, 1, 55), pause(25000), mouse(2, 110, 70, 0, 1, 55), pause(25000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json params = c.params;
    params["app"] = "Notes";
    EXPECT_EQ(c.events, posted(runSim(notesDesktop(windows), "bg_click", params).log));
  }
}

TEST(BgClick, AnEventThatCannotBeCreatedIsSkippedWithoutItsPause) {
  json desktop = notesDesktop();
  // A double click makes four creation attempts, numbered 0 to 3, so these are the first press and
  // the last release. bgClick skips both the post and the pause for them, and the two events in
  // between are enough for the click to count as having reached the window.
  desktop["event_failures"] = {0, 3};
  testing_support::SimRun run =
      runSim(desktop, "bg_click", {{"app", "Notes"}, {"x", 1}, {"y", 2}, {"double", true}});
  EXPECT_EQ((std::vector<json>{failed(0), mouse(2, 101, 52, 0, 1, 55), pause(25000),
                               mouse(1, 101, 52, 0, 2, 55), pause(25000), failed(3)}),
            posted(run.log));
  EXPECT_EQ(std::string("Double-clicked at 1,2 in Notes") + kClickTail, run.reply["output"]);
}

// The cases also fix the order of the checks: accessibility, then the application, then its
// window, and only then the coordinates. That is why a request without x on a desktop without
// windows is answered with the missing window.
TEST(BgClick, Refusals) {
  json nameless = notesApp();
  nameless.erase("name");
  json noAX = notesDesktop(json::array());
  noAX["accessibility"] = false;
  const json xy = {{"app", "Notes"}, {"x", 1}, {"y", 2}};
  auto withParam = [&](const char* key, json value) {
    json p = xy;
    // A discarded value stands for "remove this parameter". Null cannot play that part, because a
    // parameter that is present but null is a case of its own below.
    if (value.is_discarded()) {
      p.erase(key);
    } else {
      p[key] = std::move(value);
    }
    return p;
  };
  const json gone(json::value_t::discarded);
  // A window whose number is not an integer is treated like no window, since the event could not
  // be aimed at it. Coordinates given as text must be numeric throughout: "12 " is refused for its
  // trailing space, although the button is trimmed. 1e19 is finite but beyond the largest 64-bit
  // integer, about 9.22e18.
  struct Case {
    const char* what;
    json desktop;
    json params;
    std::string error;
  } cases[] = {
      {"accessibility first", noAX, json::object(), kAXMessage},
      {"app missing", notesDesktop(), withParam("app", gone),
       "app is required (the app's name, e.g. \"Mousepad\")"},
      {"no window, and no x either",
       notesDesktop(json::array()),
       {{"app", "Notes"}},
       "Notes has no window."},
      {"nameless app without a window",
       {{"apps", json::array({nameless})}, {"windows", json::array()}},
       {{"app", "com.example.notes"}, {"x", 1}, {"y", 2}},
       "The app has no window."},
      {"index past the end", notesDesktop(), withParam("window", 1), "Notes has no window."},
      {"window number fractional", notesDesktop(json::array({window(55.5, 0, 0, 800, 600)})), xy,
       "Notes has no window."},
      {"window number as text", notesDesktop(json::array({window("55", 0, 0, 800, 600)})), xy,
       "Notes has no window."},
      {"x missing", notesDesktop(), withParam("x", gone), kXY},
      {"y not a number", notesDesktop(), withParam("y", "abc"), kXY},
      {"y null", notesDesktop(), withParam("y", nullptr), kXY},
      {"x with a trailing space", notesDesktop(), withParam("x", "12 "), kXY},
      {"x infinite", notesDesktop(), withParam("x", "inf"), kXY},
      {"y not a number at all", notesDesktop(), withParam("y", "nan"), kXY},
      {"x beyond 64 bits", notesDesktop(), withParam("x", 1e19), kXY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(c.desktop, "bg_click", c.params);
    EXPECT_EQ(json({{"ok", false}, {"error", c.error}}), run.reply);
    // A refusal must leave the application untouched, so the log may not hold even a pause.
    EXPECT_TRUE(posted(run.log).empty());
  }
}

TEST(BgClick, ANamelessAppLeavesItsNameEmpty) {
  json app = notesApp();
  app["name"] = nullptr;
  json desktop = {{"apps", json::array({app})},
                  {"windows", json::array({window(55, 100, 50, 800, 600)})}};
  testing_support::SimRun run =
      runSim(desktop, "bg_click", {{"app", "com.example.notes"}, {"x", 1}, {"y", 2}});
  // The success message asks for the display name without a fallback, so the name comes out empty
  // here, whereas the refusals pass "The app" as a fallback.
  EXPECT_EQ(std::string("Clicked at 1,2 in ") + kClickTail, run.reply["output"]);
}

// ---- bg_type ----

TEST(BgType, SendsChunksOf16CodeUnitsEachFollowedByAPause) {
  // Forty units split into 16, 16 and 8; the letter q is the 17th, which is why it stands alone in
  // the second chunk of the 17-unit case.
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    const char* what;
    std::string text;
    size_t characters;
    std::vector<std::string> chunks;
  } cases[] = {
      {"one character", "x", 1, {"x"}},
      {"16 units in one chunk", forty.substr(0, 16), 16, {forty.substr(0, 16)}},
      {"17 units in two", forty.substr(0, 17), 17, {forty.substr(0, 16), "q"}},
      {"40 units in three",
       forty,
       40,
       {forty.substr(0, 16), forty.substr(16, 16), forty.substr(32)}},
      {"a surrogate pair is one character of two units", "\U0001F600", 1, {"\U0001F600"}},
      {"combining marks count with their base", "e\u0301te\u0301", 3, {"e\u0301te\u0301"}},
      {"white space is typed untrimmed", " \thi\n", 5, {" \thi\n"}},
      {"spaces only", "   ", 3, {"   "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run =
        runSim(notesDesktop(), "bg_type", {{"app", "Notes"}, {"text", c.text}});
    EXPECT_EQ(json({{"ok", true},
                    {"output", "Typed " + std::to_string(c.characters) +
                                   " characters into Notes (in the background); no focused field "
                                   "of it shows whether they arrived."}}),
              run.reply);
    std::vector<json> expected;
    for (const std::string& chunk : c.chunks) {
      // Both the key-down and the key-up carry the chunk's text. The key itself is the same for
      // every chunk, because the text is what gets typed. One pause follows the pair, not one
      // after each event.
      expected.insert(expected.end(),
                      {key(0, true, 0, chunk), key(0, false, 0, chunk), pause(12000)});
    }
    EXPECT_EQ(expected, posted(run.log));
  }
}

// Chunks are cut by code units, even through a character.
// A text past the limit is refused whole, by the limit's number; at the limit it is typed.
TEST(BgType, AtMostFiveThousandCharacters) {
  std::string limit;
  // This gives 15000 bytes but exactly 5000 characters. bgType compares the byte length first and
  // counts characters only when that is over the limit, so this text takes the second test and
  // passes; one more "x" makes 5001 and is refused.
  for (int i = 0; i < 5000; ++i) limit += "e\u0301";  // one character of two code points
  testing_support::SimRun run =
      runSim(notesDesktop(), "bg_type", {{"app", "Notes"}, {"text", limit}});
  EXPECT_EQ(run.reply["ok"], true) << run.line.substr(0, 200);
  run = runSim(notesDesktop(), "bg_type", {{"app", "Notes"}, {"text", limit + "x"}});
  EXPECT_EQ(run.reply, json({{"ok", false},
                             {"error",
                              "text is longer than the 5000 characters one bg_type "
                              "types; nothing was typed. Type it in parts, or use ui_act "
                              "set_value."}}));
  EXPECT_TRUE(posted(run.log).empty());
}

TEST(BgType, ACharacterMaySpanTwoChunks) {
  // The first chunk takes the 15 letters and the first half of the surrogate pair; the second
  // takes the other half and the "b".
  const std::string text = std::string(15, 'a') + "\U0001F600b";  // 18 units, 17 characters
  testing_support::SimRun run =
      runSim(notesDesktop(), "bg_type", {{"app", "Notes"}, {"text", text}});
  EXPECT_EQ(
      "Typed 17 characters into Notes (in the background); no focused field of it shows whether "
      "they arrived.",
      run.reply["output"]);
  std::vector<json> events = ops(run.log, "event");
  // Stops the test here if the count is wrong, because the lines below index up to the fourth
  // event.
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(events[0]["text"], events[1]["text"]);
  EXPECT_EQ(events[2]["text"], events[3]["text"]);
  // How half a surrogate pair is written to the log is left open. The test only asks that the
  // first chunk does not hold the whole character.
  EXPECT_NE(std::string(15, 'a') + "\U0001F600", events[0]["text"]);
  EXPECT_EQ(2u, ops(run.log, "sleep").size());
}

// A chunk whose events cannot both be created is skipped, but its pause still happens.
TEST(BgType, AChunkWithoutItsEventsIsSkippedButPaused) {
  // The 33 units make three chunks, of which only the last is posted.
  const std::string text = std::string(16, 'a') + std::string(16, 'b') + "c";
  json desktop = notesDesktop();
  // When a key-down cannot be created, its key-up is not attempted, so attempt 0 is the first
  // chunk's only one and attempts 1 and 2 belong to the second chunk. There the key-down exists
  // but is not posted without its key-up.
  desktop["event_failures"] = {0, 2};  // the first chunk's key-down, the second chunk's key-up
  testing_support::SimRun run = runSim(desktop, "bg_type", {{"app", "Notes"}, {"text", text}});
  EXPECT_EQ((std::vector<json>{failed(0), pause(12000), failed(2), pause(12000),
                               key(0, true, 0, "c"), key(0, false, 0, "c"), pause(12000)}),
            posted(run.log));
  // The count is taken from the text as given. One posted chunk is enough for bgType to report
  // typing instead of a window that cannot be reached.
  EXPECT_EQ(
      "Typed 33 characters into Notes (in the background); no focused field of it shows whether "
      "they arrived.",
      run.reply["output"]);
}

// What counts as the typed text having arrived in a field read before and after.
TEST(BgType, WhatShowsTheTypedText) {
  struct Case {
    const char* what;
    const char* before;
    const char* now;
    const char* typed;
    std::optional<bool> shows;
  };
  // showsTyped drops line breaks and tabs from all three texts, then asks whether the typed text
  // occurs more often than before. "ls\nls" becomes "lsls" with two occurrences against one, so it
  // arrived; "ls\nfile.txt" still has only one, so it did not. The reordered text contains the
  // typed words but not the typed sequence, which gives 0 against 0.
  const std::vector<Case> cases = {
      {"appended", "Hello ", "Hello world", "world", true},
      {"into the middle", "ac", "abbc", "bb", true},
      {"over a selection", "old text", "new", "new", true},
      {"a one-line field takes the line break as a key", "", "hello", "hello\n", true},
      {"the same words already there are not what arrived", "ls", "ls\nfile.txt", "ls", false},
      {"once more than before", "ls", "ls\nls", "ls", true},
      {"nothing new", "abc", "abc", "x", false},
      {"reordered", "", "Q \u2013 Q3uarterly Review", "Quarterly Review \u2013 Q3", false},
      {"only line breaks and tabs tell nothing", "a", "a", "\n\t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares optionals, so an empty result (cannot tell) is kept apart from false (did not
    // arrive). arrival depends on that difference to choose between kUnknown and a verdict.
    EXPECT_EQ(showsTyped(c.before, c.now, c.typed), c.shows);
  }
}

// Where the application shows its focused field, typing that left the field as it was is no
// success; where no field is focused, nothing is claimed either way.
TEST(BgType, AFocusedFieldThatShowsNothingNewIsAFailure) {
  using testing_support::element;
  // The simulated field keeps its value "a" whatever keys are posted, so arrival uses up all its
  // reads and finds the text equal to what it was before.
  json field = element("AXTextField", {{"AXTitle", "To"}, {"AXFocused", true}, {"AXValue", "a"}});
  json unfocused = element("AXTextField", {{"AXTitle", "To"}, {"AXValue", "a"}});
  for (const json& f : {field, unfocused}) {
    json desk = notesDesktop();
    // These windows belong to the application's entry and hold the elements that focusedField
    // walks. The separate list made by notesDesktop holds the window numbers and bounds that
    // bg_click uses.
    desk["apps"][0]["windows"] = {testing_support::window("Mail", {f})};
    testing_support::SimRun run = runSim(desk, "bg_type", {{"app", "Notes"}, {"text", "hi"}});
    if (f.contains("AXFocused")) {
      EXPECT_EQ(run.reply, json({{"ok", false},
                                 {"error",
                                  "Typed 2 characters, but Notes's focused field \"To\" shows none "
                                  "of them: Notes may ignore keys that other programs send. Use "
                                  "ui_act set_value instead."}}));
    } else {
      EXPECT_EQ(run.reply["output"],
                "Typed 2 characters into Notes (in the background); no focused field of it shows "
                "whether they arrived.");
    }
    // The keys are sent whether or not a field is found; only the reply differs. Events alone are
    // counted because, with a field, arrival adds a pause between its reads, up to 49 of them,
    // which would swamp the full list.
    EXPECT_EQ(2u, ops(run.log, "event").size());
  }
}

// The text must be a JSON string: the number 5 is refused here, though bg_keys accepts it as the
// key "5". Each case is refused before the first key is made, so there is never a partly typed
// text.
TEST(BgType, Refusals) {
  json noAX = notesDesktop();
  noAX["accessibility"] = false;
  struct Case {
    const char* what;
    json desktop;
    json params;
    std::string error;
  } cases[] = {
      {"accessibility first", noAX, {{"text", "hi"}}, kAXMessage},
      {"app missing",
       notesDesktop(),
       {{"text", "hi"}},
       "app is required (the app's name, e.g. \"Mousepad\")"},
      {"text missing", notesDesktop(), {{"app", "Notes"}}, "text is required"},
      {"text empty", notesDesktop(), {{"app", "Notes"}, {"text", ""}}, "text is required"},
      {"text a number", notesDesktop(), {{"app", "Notes"}, {"text", 5}}, "text is required"},
      {"text null", notesDesktop(), {{"app", "Notes"}, {"text", nullptr}}, "text is required"},
      {"text an array", notesDesktop(), {{"app", "Notes"}, {"text", {"a"}}}, "text is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(c.desktop, "bg_type", c.params);
    EXPECT_EQ(json({{"ok", false}, {"error", c.error}}), run.reply);
    EXPECT_TRUE(posted(run.log).empty());
  }
}

// ---- bg_keys ----

TEST(BgKeys, PressesTheKeyWithItsModifiersOnBothEvents) {
  // The reply repeats the combination as it was given, with only the outer white space trimmed:
  // capitals and inner spaces stay, though parsing ignores both. Modifiers add up in the flags, so
  // adding shift to cmd turns 0x100000 into 0x120000.
  struct Case {
    json keys;
    std::string shown;
    int code;
    uint64_t flags;
  } cases[] = {
      {"cmd+s", "cmd+s", 1, 0x100000},
      {"CMD+S", "CMD+S", 1, 0x100000},
      {" cmd + shift + t\n", "cmd + shift + t", 17, 0x120000},
      {"return", "return", 36, 0},
      {"ctrl+alt+delete", "ctrl+alt+delete", 51, 0xC0000},
      {5, "5", 23, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.dump());
    testing_support::SimRun run =
        runSim(notesDesktop(), "bg_keys", {{"app", "Notes"}, {"keys", c.keys}});
    EXPECT_EQ(
        json({{"ok", true}, {"output", "Pressed " + c.shown + " in Notes (in the background)."}}),
        run.reply);
    // The key-up carries the same flags as the key-down, and no separate events are expected for
    // the modifiers.
    EXPECT_EQ((std::vector<json>{key(c.code, true, c.flags), pause(15000),
                                 key(c.code, false, c.flags), pause(15000)}),
              posted(run.log));
  }
}

TEST(BgKeys, AnEventThatCannotBeCreatedIsSkippedWithoutItsPause) {
  json desktop = notesDesktop();
  // Attempt 0 is the key-down. The key-up is created on its own, so it still goes out, with its
  // flags and its pause.
  desktop["event_failures"] = {0};
  testing_support::SimRun run = runSim(desktop, "bg_keys", {{"app", "Notes"}, {"keys", "cmd+w"}});
  EXPECT_EQ((std::vector<json>{failed(0), key(13, false, 0x100000), pause(15000)}),
            posted(run.log));
  EXPECT_EQ("Pressed cmd+w in Notes (in the background).", run.reply["output"]);
}

// When not one event can be made (no display to post to), nothing reached the application, and
// the reply says so instead of claiming the input was delivered.
TEST(BackgroundInput, NothingDeliveredIsAFailure) {
  struct Case {
    const char* command;
    json params;
    json failures;
    const char* error;
  };
  // The cases keep only a pointer into this string, so it has to be declared before them and
  // outlive them.
  const std::string unreachable = "Notes has no window that can receive background input.";
  // Every creation attempt has to fail for this reply. Twenty characters are two chunks, and since
  // a failed key-down skips its key-up, that run makes only attempts 0 and 1; the longer list does
  // no harm. bg_click answers with its own message for a missing window.
  const Case cases[] = {
      {"bg_type",
       {{"app", "Notes"}, {"text", std::string(20, 'a')}},
       {0, 1, 2, 3},
       unreachable.c_str()},
      {"bg_keys", {{"app", "Notes"}, {"keys", "cmd+s"}}, {0, 1}, unreachable.c_str()},
      {"bg_click", {{"app", "Notes"}, {"x", 1}, {"y", 2}}, {0, 1}, "Notes has no window."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    json desktop = notesDesktop();
    desktop["event_failures"] = c.failures;
    testing_support::SimRun run = runSim(desktop, c.command, c.params);
    EXPECT_EQ(json({{"ok", false}, {"error", c.error}}), run.reply);
    // Pauses may remain, since bgType waits after a chunk even when its events could not be
    // created.
    for (const json& e : posted(run.log)) EXPECT_NE("event", e.value("op", ""));
  }
}

// A poster that answers the scripted outcomes for the key-down and mouse posts, in order, and
// hands every other post to the simulated desktop's own.
class ScriptedKeys : public platform::EventPoster {
 public:
  ScriptedKeys(std::shared_ptr<platform::EventPoster> inner, std::vector<platform::Outcome> downs)
      : inner_(std::move(inner)), downs_(std::move(downs)) {}
  std::optional<platform::Event> createMouseEvent(platform::Mouse type,
                                                  platform::Point p) override {
    return inner_->createMouseEvent(type, p);
  }
  std::optional<platform::Event> createKeyboardEvent(platform::Key key, bool down) override {
    return inner_->createKeyboardEvent(key, down);
  }
  platform::Outcome postToPid(int32_t pid, const platform::Event& e) override {
    // Key-ups are left out of the script, so a typing case needs one entry per chunk. Mouse
    // releases do take an entry, so a double click needs four.
    const bool scripted = e.kind == platform::Event::Kind::kMouse || e.keyDown;
    // Once the script is used up, later posts go to the simulated desktop as usual, so a case
    // lists outcomes only as far as the one that matters.
    if (scripted && next_ < downs_.size()) {
      const platform::Outcome outcome = downs_[next_++];
      // kOk falls through to the inner poster, which logs the event. Any other outcome returns
      // first, so a refused event leaves no trace in the log.
      if (outcome != platform::Outcome::kOk) return outcome;
    }
    return inner_->postToPid(pid, e);
  }
  void sleepMicros(uint32_t micros) override { inner_->sleepMicros(micros); }

 private:
  std::shared_ptr<platform::EventPoster> inner_;
  std::vector<platform::Outcome> downs_;
  size_t next_ = 0;
};

// A run that could not set the keyboard up (another run holds it), whose keys or clicks the
// application did not confirm, or that found nothing to type into or click stops at once and says
// what was done.
TEST(BackgroundInput, KeysNotConfirmedOrKeyboardBusyStopTheRun) {
  using platform::Outcome;
  struct Case {
    const char* what;
    const char* command;
    json params;
    std::vector<Outcome> downs;
    const char* error;
    // The refused post is not counted. Typing 40 characters posts the first chunk's key-down and
    // key-up, 2 events, before the second chunk is refused; the double click posts 3 before the
    // fourth is.
    size_t events;  // posted to the application before the run stopped
  };
  const Case cases[] = {
      {"typing stopped after the first chunk",
       "bg_type",
       {{"text", std::string(40, 'a')}},
       {Outcome::kOk, Outcome::kNoAnswer},
       "Notes did not confirm in time that it read the typed keys: the first 16 of 40 characters "
       "were typed, the rest may be missing.",
       2},
      {"typing while another run holds the keyboard",
       "bg_type",
       {{"text", "abc"}},
       {Outcome::kBusy},
       "Another background typing run is using the keyboard; nothing was typed into Notes. Try "
       "again.",
       0},
      {"a key while another run holds the keyboard",
       "bg_keys",
       {{"keys", "cmd+s"}},
       {Outcome::kBusy},
       "Another background typing run is using the keyboard; nothing was pressed in Notes. Try "
       "again.",
       0},
      {"a key not confirmed",
       "bg_keys",
       {{"keys", "cmd+s"}},
       {Outcome::kNoAnswer},
       "Notes did not confirm in time that it read the key: cmd+s may not have been pressed.",
       0},
      {"no element whose shortcut the key is",
       "bg_keys",
       {{"keys", "cmd+shift+k"}},
       {Outcome::kNoTarget},
       "Notes has no menu item or button whose shortcut is cmd+shift+k; nothing was pressed.",
       0},
      {"no focused field to type into",
       "bg_type",
       {{"text", "abc"}},
       {Outcome::kNoTarget},
       "Notes shows no focused text field that background typing can reach; nothing was typed. "
       "Use ui_act to set the field's value instead.",
       0},
      {"nothing to click at the point",
       "bg_click",
       {{"x", 10.5}, {"y", 20}},
       {Outcome::kNoTarget},
       "Nothing at 10,20 in Notes's window can be clicked in the background. Use ui_act instead.",
       0},
      {"the second click of a double click not confirmed",
       "bg_click",
       {{"x", 10}, {"y", 20}, {"double", true}},
       {Outcome::kOk, Outcome::kOk, Outcome::kOk, Outcome::kNoAnswer},
       "Notes did not confirm the click at 10,20: it may not have happened.",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // runSim is not used here because the poster has to be replaced after the platform is built
    // and before the command runs.
    auto log = std::make_shared<sim::Log>();
    auto made = sim::makeSimPlatform(notesDesktop(), log);
    auto platform = std::get<std::shared_ptr<platform::Platform>>(made);
    // The wrapper receives the original poster before the assignment replaces it, so it forwards
    // to the simulated desktop and not to itself.
    platform->events = std::make_shared<ScriptedKeys>(platform->events, c.downs);
    json params = c.params;
    params["app"] = "Notes";
    // The command runs as it would from a command line, with the parameters as JSON text in the
    // last argument, and the encoded reply is parsed back so that it is compared as JSON rather
    // than as text.
    const json reply = json::parse(
        front::encodeReply(front::runAgent(*platform, {"kavio-agent", c.command, params.dump()})));
    EXPECT_EQ(json({{"ok", false}, {"error", c.error}}), reply);
    EXPECT_EQ(c.events, ops(log->entries(), "event").size());
  }
}

TEST(BgKeys, Refusals) {
  json noAX = notesDesktop();
  noAX["accessibility"] = false;
  json nameless = notesApp();
  nameless.erase("name");
  struct Case {
    const char* what;
    json desktop;
    json params;
    std::string error;
  } cases[] = {
      {"accessibility first", noAX, {{"keys", "cmd+s"}}, kAXMessage},
      {"app not running",
       notesDesktop(),
       {{"app", "Mail"}, {"keys", "cmd+s"}},
       "Mail is not running. Open it first."},
      {"keys missing", notesDesktop(), {{"app", "Notes"}}, kKeysMessage},
      {"keys blank", notesDesktop(), {{"app", "Notes"}, {"keys", "  "}}, kKeysMessage},
      {"modifier alone", notesDesktop(), {{"app", "Notes"}, {"keys", "shift"}}, kKeysMessage},
      {"trailing plus", notesDesktop(), {{"app", "Notes"}, {"keys", "cmd+"}}, kKeysMessage},
      {"unknown modifier",
       notesDesktop(),
       {{"app", "Notes"}, {"keys", "ctrl+hyper+k"}},
       kKeysMessage},
      {"plus signs only", notesDesktop(), {{"app", "Notes"}, {"keys", "+++"}}, kKeysMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(c.desktop, "bg_keys", c.params);
    EXPECT_EQ(json({{"ok", false}, {"error", c.error}}), run.reply);
    EXPECT_TRUE(posted(run.log).empty());
  }
  // Not a refusal: the key is pressed, and the empty name leaves two spaces in the reply. The
  // desktop lists no windows either, which shows that bg_keys, unlike bg_click, does not look for
  // one.
  testing_support::SimRun run = runSim({{"apps", json::array({nameless})}}, "bg_keys",
                                       {{"app", "com.example.notes"}, {"keys", "esc"}});
  EXPECT_EQ("Pressed esc in  (in the background).", run.reply["output"]);
}

}  // namespace
}  // namespace input
