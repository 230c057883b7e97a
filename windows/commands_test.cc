#include "windows/commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support.h"
#include "test_png.h"

namespace windows {
namespace {

using nlohmann::json;
using testing_support::makeTempDir;
using testing_support::ops;
using testing_support::runSim;

using testing_support::kPid;

using testing_support::notesApp;

json entry(int number, const char* title, double x, double y, double w, double h,
           json onscreen = true, int32_t pid = kPid) {
  return testing_support::windowEntry(number, title ? json(title) : json(), x, y, w, h,
                                      std::move(onscreen), pid);
}

// Notes with its window 55, "Shopping", at 100,80, 800 × 600 points.
json shoppingWindow() {
  return entry(55, "Shopping", 100, 80, 800, 600);
}

json desktopWith(json windowList, json app = notesApp()) {
  return {{"apps", json::array({std::move(app)})}, {"windows", std::move(windowList)}};
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

size_t entryCount(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
  closedir(d);
  return n;
}

const char* const kCaptured = "Captured Notes window \"Shopping\" at 100,80 800x600 points; ";
const char* const kTail = "x). For bg_click, use points relative to the window's top-left.";
const char* const kScreenRecording =
    "Screen capture is not available here: no X display can be opened, and the desktop offers "
    "no capture of one window. Run inside the desktop session (DISPLAY, or a compositor that "
    "captures windows: see README).";
std::string notWritten(const std::string& path) {
  return "Window capture failed: The picture could not be written completely to " + path +
         " (the disk may be full, or the file not writable)";
}

// ---- windows ----

TEST(WindowsCommand, OneLinePerListedWindowNumberedFromZero) {
  json list = json::array({
      entry(1, "Inbox", 120, 45, 1280, 800),
      entry(2, nullptr, 0, 0, 400, 300, false),                // untitled, off screen
      entry(3, "Other app", 0, 0, 900, 900, true, 77),         // not listed
      entry(4, "Palette", -1440, 12.7, 300.9, 200.2, json()),  // no on-screen key
      entry(5, "Flipped", 500, 500, -400, 300),                // minimum corner of the figure
      entry(6, "Toast", -0.5, 3, 500, 40),                     // too short: not listed
      entry(7, "Say \"hi\"\\ ok", -0.5, -0.9, 640, 480, 1),    // on-screen must be true itself
  });
  list[1][sim::kWindowName] = 42;  // a title that is not text
  testing_support::SimRun run = runSim(desktopWith(list), "windows", {{"app", "notes"}});
  EXPECT_EQ(json({{"ok", true},
                  {"output",
                   "[0] \"Inbox\" @120,45 1280x800\n"
                   "[1] \"\" @0,0 400x300 (hidden)\n"
                   "[2] \"Palette\" @-1440,12 300x200 (hidden)\n"
                   "[3] \"Flipped\" @100,500 400x300\n"
                   "[4] \"Say \"hi\"\\ ok\" @0,0 640x480 (hidden)"}}),
            run.reply);
  EXPECT_EQ(1u, ops(run.log, "window_list").size());
}

TEST(WindowsCommand, NoWindowsAndFailures) {
  json nameless = notesApp();
  nameless.erase("name");
  struct Case {
    const char* what;
    json desktop;
    json params;
    json reply;
  } cases[] = {
      {"only short windows",
       desktopWith(json::array({entry(1, "Bar", 0, 0, 900, 60)})),
       {{"app", "Notes"}},
       {{"ok", true}, {"output", "No windows."}}},
      {"window server unavailable",
       desktopWith(nullptr),
       {{"app", "Notes"}},
       {{"ok", true}, {"output", "No windows."}}},
      {"no accessibility needed",
       [] {
         json d = desktopWith(json::array({entry(1, "A", 1, 2, 300, 200)}));
         d["accessibility"] = false;
         return d;
       }(),
       {{"app", "Notes"}},
       {{"ok", true}, {"output", "[0] \"A\" @1,2 300x200"}}},
      {"app missing",
       desktopWith(json::array()),
       json::object(),
       {{"ok", false}, {"error", "app is required (the app's name, e.g. \"Mousepad\")"}}},
      {"app not running",
       desktopWith(json::array()),
       {{"app", "Mail"}},
       {{"ok", false}, {"error", "Mail is not running. Open it first."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(c.desktop, "windows", c.params);
    EXPECT_EQ(c.reply, run.reply);
    EXPECT_TRUE(ops(run.log, "trust").empty());
  }
}

// ---- app_screenshot ----

TEST(AppScreenshot, CapturesTheWindowIntoAPngAndDescribesIt) {
  const std::string out = makeTempDir() + "/shot.png";
  json desktop = desktopWith(json::array({shoppingWindow()}));
  desktop["capture"] = {{"55", {{"scale", 2.0}}}};
  desktop["accessibility"] = false;  // not needed for capture
  testing_support::SimRun run = runSim(desktop, "app_screenshot", {{"app", "Notes"}, {"out", out}});
  EXPECT_EQ(R"({"ok":true,"output":"Captured Notes window \"Shopping\" at 100,80 800x600 points; )"
            R"(image is 1600x1200 px (2.0x). For bg_click, use points relative to the window's )"
            R"(top-left.","width":800.0,"height":600.0})",
            run.line);
  std::optional<platform::Image> png = readPng(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(1600, png->width);
  EXPECT_EQ(1200, png->height);
  // Screen capture permission is asked only to word a failure.
  EXPECT_EQ(
      (std::vector<json>{
          {{"op", "workspace"}},
          {{"op", "window_list"}},
          {{"op", "shareable"}},
          {{"op", "screenshot"}, {"window", 55}, {"width", 1600}, {"height", 1200}, {"code", 0}},
      }),
      run.log);
}

// Position and size in points come from the window list; pixels from the capture service's frame
// times the window's scale, truncated.
TEST(AppScreenshot, SentenceNumbersAndScales) {
  struct Case {
    const char* what;
    json window;
    json shareableFrame;  // null: the window list's bounds
    double scale;
    std::string output;
    double width, height;
  } cases[] = {
      {"scale 1", shoppingWindow(), nullptr, 1.0,
       std::string(kCaptured) + "image is 800x600 px (1.0" + kTail, 800, 600},
      {"scale 1.5", shoppingWindow(), nullptr, 1.5,
       std::string(kCaptured) + "image is 1200x900 px (1.5" + kTail, 800, 600},
      {"scale not exact in single precision", shoppingWindow(), nullptr, 1.1,
       std::string(kCaptured) + "image is 880x660 px (1.100000023841858" + kTail, 800, 600},
      {"pixels truncate", shoppingWindow(), json::array({0, 0, 800.75, 600.25}), 2.0,
       std::string(kCaptured) + "image is 1601x1200 px (2.0" + kTail, 800, 600},
      {"fractional and negative points", entry(55, "Shopping", -0.5, 12.7, 800.5, 600.75), nullptr,
       1.0,
       "Captured Notes window \"Shopping\" at 0,12 800x600 points; image is 800x600 px (1.0" +
           std::string(kTail),
       800.5, 600.75},
      {"untitled", entry(55, nullptr, 100, 80, 800, 600), nullptr, 1.0,
       "Captured Notes window \"\" at 100,80 800x600 points; image is 800x600 px (1.0" +
           std::string(kTail),
       800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = makeTempDir() + "/shot.png";
    json desktop = desktopWith(json::array({c.window}));
    desktop["capture"] = {{"55", {{"scale", c.scale}}}};
    if (!c.shareableFrame.is_null()) {
      desktop["shareable"] = json::array({{{"windowID", 55}, {"frame", c.shareableFrame}}});
    }
    testing_support::SimRun run =
        runSim(desktop, "app_screenshot", {{"app", "Notes"}, {"out", out}});
    EXPECT_EQ(json({{"ok", true}, {"output", c.output}, {"width", c.width}, {"height", c.height}}),
              run.reply);
    EXPECT_TRUE(run.reply["width"].is_number_float());
    EXPECT_TRUE(readPng(out).has_value());
  }
}

TEST(AppScreenshot, ANamelessAppLeavesItsNameEmpty) {
  json app = notesApp();
  app["name"] = nullptr;
  const std::string out = makeTempDir() + "/shot.png";
  testing_support::SimRun run =
      runSim(desktopWith(json::array({shoppingWindow()}), app), "app_screenshot",
             {{"app", "com.example.notes"}, {"out", out}});
  EXPECT_EQ("Captured  window \"Shopping\" at 100,80 800x600 points; image is 800x600 px (1.0" +
                std::string(kTail),
            run.reply["output"]);
  run = runSim(desktopWith(json::array(), app), "app_screenshot",
               {{"app", "com.example.notes"}, {"out", out}});
  EXPECT_EQ("The app has no window to capture.", run.reply["error"]);
}

// Failures found before any capture starts.
TEST(AppScreenshot, RefusedBeforeCapture) {
  const std::string out = makeTempDir() + "/shot.png";
  const json noWindow = {{"ok", false}, {"error", "Notes has no window to capture."}};
  auto numbered = [](json number) {
    json w = shoppingWindow();
    if (number.is_discarded()) {
      w.erase(sim::kWindowNumber);
    } else {
      w[sim::kWindowNumber] = number;
    }
    return json::array({w});
  };
  struct Case {
    const char* what;
    json windows;
    json params;
    json reply;
  } cases[] = {
      {"out missing, even without a window",
       json::array(),
       {{"app", "Notes"}},
       {{"ok", false}, {"error", "out is required"}}},
      {"out blank",
       json::array({shoppingWindow()}),
       {{"app", "Notes"}, {"out", " \n"}},
       {{"ok", false}, {"error", "out is required"}}},
      {"app missing",
       json::array({shoppingWindow()}),
       {{"out", out}},
       {{"ok", false}, {"error", "app is required (the app's name, e.g. \"Mousepad\")"}}},
      {"no window listed",
       json::array({entry(55, "Bar", 0, 0, 800, 50)}),
       {{"app", "Notes"}, {"out", out}},
       noWindow},
      {"index equal to the count",
       json::array({shoppingWindow()}),
       {{"app", "Notes"}, {"out", out}, {"window", 1}},
       noWindow},
      {"index negative",
       json::array({shoppingWindow()}),
       {{"app", "Notes"}, {"out", out}, {"window", -1}},
       noWindow},
      {"no window number",
       numbered(json(json::value_t::discarded)),
       {{"app", "Notes"}, {"out", out}},
       noWindow},
      {"window number negative", numbered(-1), {{"app", "Notes"}, {"out", out}}, noWindow},
      {"window number above 32 bits",
       numbered(4294967296),
       {{"app", "Notes"}, {"out", out}},
       noWindow},
      {"window number fractional", numbered(55.5), {{"app", "Notes"}, {"out", out}}, noWindow},
      {"window number as text", numbered("55"), {{"app", "Notes"}, {"out", out}}, noWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(desktopWith(c.windows), "app_screenshot", c.params);
    EXPECT_EQ(c.reply, run.reply);
    EXPECT_TRUE(ops(run.log, "shareable").empty()) << "a capture was started";
    EXPECT_FALSE(exists(out));
  }
  // "out" is checked before the window list is read.
  EXPECT_TRUE(ops(runSim(desktopWith(json::array()), "app_screenshot", {{"app", "Notes"}}).log,
                  "window_list")
                  .empty());
}

// Every failure of the capture itself: with screen recording permitted, its description; without,
// the permission sentence. No file is left at the out path either way.
TEST(AppScreenshot, CaptureFailures) {
  const std::string dir = makeTempDir();
  struct Case {
    const char* what;
    json setup;  // merged into the desktop
    std::string out;
    std::string error;  // with permission
  } cases[] = {
      {"shareable content fails",
       {{"shareable", {{"error", "The user declined TCCs"}}}},
       dir + "/a.png",
       "Window capture failed: The user declined TCCs"},
      {"window not shareable",
       {{"shareable", json::array({{{"windowID", 56}, {"frame", {0, 0, 800, 600}}}})}},
       dir + "/b.png",
       "Window capture failed: Window not available to capture"},
      {"screenshot fails",
       {{"capture", {{"55", {{"error", "Stream stopped"}}}}}},
       dir + "/c.png",
       "Window capture failed: Stream stopped"},
      {"disk full", json::object(), "/dev/full", notWritten("/dev/full")},
  };
  for (const Case& c : cases) {
    for (bool permitted : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (permitted ? "" : ", no permission"));
      json desktop = desktopWith(json::array({shoppingWindow()}));
      desktop.update(c.setup);
      desktop["screen_recording"] = permitted;
      testing_support::SimRun run =
          runSim(desktop, "app_screenshot", {{"app", "Notes"}, {"out", c.out}});
      EXPECT_EQ(json({{"ok", false}, {"error", permitted ? c.error : kScreenRecording}}),
                run.reply);
      EXPECT_EQ(1u, ops(run.log, "screen_capture_access").size());
      EXPECT_EQ(0u, entryCount(dir));
    }
  }
}

// An out that names a folder, or a file in a folder that does not exist, is refused by name
// before any window is read; a relative one is written in the working folder, which the reply
// names.
TEST(AppScreenshot, WhereTheFileGoes) {
  const std::string dir = makeTempDir();
  json desktop = desktopWith(json::array({shoppingWindow()}));
  struct Case {
    std::string out, error;
  } cases[] = {
      {dir, "out names a folder (" + dir + "); pass the path of a PNG file."},
      {dir + "/missing/d.png",
       "The folder of out does not exist (" + dir + "/missing); nothing was captured."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    testing_support::SimRun run =
        runSim(desktop, "app_screenshot", {{"app", "Notes"}, {"out", c.out}});
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(ops(run.log, "window_list").empty());
  }
  char* here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testing_support::SimRun run =
      runSim(desktop, "app_screenshot", {{"app", "Notes"}, {"out", "shot.png"}});
  ASSERT_EQ(chdir(here), 0);
  free(here);
  EXPECT_EQ(run.reply.value("path", ""), dir + "/shot.png") << run.line;
  EXPECT_TRUE(exists(dir + "/shot.png"));
  // A window larger than any screen is not captured at all.
  json huge = shoppingWindow();
  huge[sim::kWindowBounds] = {{"X", 0}, {"Y", 0}, {"Width", 32767}, {"Height", 32767}};
  run = runSim(desktopWith(json::array({huge})), "app_screenshot",
               {{"app", "Notes"}, {"out", dir + "/huge.png"}});
  EXPECT_EQ(run.reply, json({{"ok", false},
                             {"error",
                              "The window is 32767x32767 points, larger than a capture "
                              "may be (16384 on a side); nothing was captured."}}));
  EXPECT_TRUE(ops(run.log, "shareable").empty());
}

// As processes: the reply is the whole story, however the capture task ends.
class AppScreenshotProcess : public testing::Test {
 protected:
  std::string desktopFile(const json& desktop) {
    return testing_support::writeTempFile("desktop.json", desktop.dump());
  }
};

// A PNG cut short by the file-size limit (as a full disk would) is a failed capture, and leaves
// neither a partial file nor a temporary one.
TEST_F(AppScreenshotProcess, AFileCutShortIsNotReportedAsCaptured) {
  json desktop = desktopWith(json::array({entry(55, "Big", 0, 0, 1000, 1000)}));
  desktop["capture"] = {{"55", {{"scale", 2.0}}}};
  const std::string dir = makeTempDir();
  const json params = {{"app", "Notes"}, {"out", dir + "/shot.png"}};
  const std::string script = "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"";
  testing_support::ProcessResult r =
      testing_support::runProcess({"/bin/sh", "-c", script, KAVIO_AGENT_SIM, desktopFile(desktop),
                                   "app_screenshot", params.dump()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(json({{"ok", false}, {"error", notWritten(dir + "/shot.png")}}),
            json::parse(r.out, nullptr, false));
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_EQ(0u, entryCount(dir));
}

// The capture completes only after 30 s: the reply comes at the 20 s deadline, and the process
// ends at once although the task is still running.
TEST_F(AppScreenshotProcess, TimesOutAfterTwentySeconds) {
  json desktop = desktopWith(json::array({shoppingWindow()}));
  desktop["capture"] = {{"55", {{"delay_ms", 30000}}}};
  const std::string out = makeTempDir() + "/shot.png";
  const auto start = std::chrono::steady_clock::now();
  testing_support::ProcessResult r =
      testing_support::runProcess({KAVIO_AGENT_SIM, desktopFile(desktop), "app_screenshot",
                                   json({{"app", "Notes"}, {"out", out}}).dump()});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(R"({"ok":false,"error":"Window capture timed out"})"
            "\n",
            r.out);
  EXPECT_GE(seconds, 19.9);
  EXPECT_LT(seconds, 25.0) << "the process waited for the abandoned capture";
  EXPECT_FALSE(exists(out));
}

}  // namespace
}  // namespace windows
