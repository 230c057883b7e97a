#include "front/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace front {
namespace {

using nlohmann::json;
using platform::ActivationPolicy;
using platform::RunningApp;
using testing_support::runSim;

const char kAXMessage[] =
    "Accessibility is not available: the desktop\'s accessibility bus (AT-SPI) cannot be "
    "reached. Run inside the desktop session, with at-spi2-core installed.";
const char kMissingApp[] = "app is required (the app's name, e.g. \"Mousepad\")";

// A workspace that lists the given applications in the given order.
class ListWorkspace : public platform::Workspace {
 public:
  explicit ListWorkspace(std::vector<RunningApp> apps) : apps_(std::move(apps)) {}
  std::vector<RunningApp> runningApplications() override { return apps_; }
  std::optional<RunningApp> frontmostApplication() override { return std::nullopt; }

 private:
  std::vector<RunningApp> apps_;
};

RunningApp app(int32_t pid, std::optional<std::string> name,
               std::optional<std::string> bundleId = std::nullopt,
               std::optional<std::string> bundlePath = std::nullopt,
               ActivationPolicy policy = ActivationPolicy::kRegular) {
  RunningApp a;
  a.processIdentifier = pid;
  a.localizedName = std::move(name);
  a.bundleIdentifier = std::move(bundleId);
  a.bundlePath = std::move(bundlePath);
  a.activationPolicy = policy;
  return a;
}

RunningApp withOthers(RunningApp a, std::vector<std::string> others) {
  a.otherNames = std::move(others);
  return a;
}

RunningApp background(int32_t pid, std::string name) {
  return app(pid, std::move(name), std::nullopt, std::nullopt, ActivationPolicy::kProhibited);
}

TEST(FindAppTest, PassesRunInOrderOverCandidatesInWorkspaceOrder) {
  struct Case {
    const char* what;
    std::vector<RunningApp> apps;
    std::string query;
    std::optional<int32_t> pid;
  };
  const std::vector<Case> cases = {
      {"two prefixes: the first listed wins", {app(1, "Notepad"), app(2, "Notes")}, "no", 1},
      {"exact name beats an earlier prefix",
       {app(1, "Safari Technology Preview"), app(2, "Safari")},
       "safari",
       2},
      {"name in any letter case", {app(1, "TextEdit")}, "TEXTEDIT", 1},
      {"bundle identifier in another case beats an earlier prefix",
       {app(1, "com.apple.terminal helper"), app(2, "Terminal", "com.apple.Terminal")},
       "COM.APPLE.TERMINAL",
       2},
      {"exact name beats an earlier bundle identifier",
       {app(1, "Other", "notes"), app(2, "Notes")},
       "notes",
       2},
      {"a prefix of a bundle identifier is no match",
       {app(1, "Safari", "com.apple.Safari")},
       "com.apple",
       std::nullopt},
      {"bundle file name without its extension",
       {app(1, "Code", "com.visualstudio.code.oss", "/usr/share/codium/VSCodium.app")},
       "vscodium",
       1},
      {"bundle file name with its extension is no match",
       {app(1, "Code", std::nullopt, "/usr/share/codium/VSCodium.app")},
       "vscodium.app",
       std::nullopt},
      {"bundle file name only after every prefix",
       {app(1, "Browser", std::nullopt, "/opt/firefox.app"), app(2, "Firefox Nightly")},
       "firefox",
       2},
      {"bundle file name keeps inner dots and tolerates a trailing slash",
       {app(1, "X", std::nullopt, "/opt/My.Tool.app/")},
       "my.tool",
       1},
      {"a bundle path without extension is its own file name",
       {app(1, "X", std::nullopt, "/usr/bin/gedit")},
       "gedit",
       1},
      {"background-only processes are never matched",
       {background(1, "Dock")},
       "Dock",
       std::nullopt},
      {"an exact background name gives way to a regular prefix",
       {background(1, "Finder"), app(2, "Finder Helper")},
       "finder",
       2},
      {"accessory applications match",
       {app(1, "Menu Clock", std::nullopt, std::nullopt, ActivationPolicy::kAccessory)},
       "menu clock",
       1},
      {"composed query, decomposed name", {app(1, "Cafe\u0301")}, "caf\u00e9", 1},
      {"decomposed query in capitals, composed name as a prefix",
       {app(1, "Caf\u00e9 Noir")},
       "CAFE\u0301",
       1},
      {"a prefix never ends inside a character", {app(1, "Caf\u00e9")}, "cafe", std::nullopt},
      {"full lower-casing on both sides",
       {app(1, "\u0130zmir Maps"), app(2, "\u1e9eIG")},
       "i\u0307zmir",  // what İ lowers to in full
       1},
      {"capital sharp s in the name",
       {app(1, "\u0130zmir Maps"), app(2, "\u1e9eIG")},
       "\u00dfig",
       2},
      {"no normalisation inside names",
       {app(1, "Visual Studio Code")},
       "visualstudiocode",
       std::nullopt},
      {"applications without any texts match nothing",
       {app(1, std::nullopt), app(2, "Notes")},
       "n",
       2},
      {"no applications", {}, "notes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListWorkspace workspace(c.apps);
    std::optional<RunningApp> found = findApp(workspace, c.query);
    EXPECT_EQ(found ? std::optional<int32_t>(found->processIdentifier) : std::nullopt, c.pid);
  }
}

// Two processes that present themselves as one application are both returned, so that the caller
// chooses; a pid chooses one.
TEST(FindAppTest, EveryProcessThatPresentsItselfAsTheApplication) {
  struct Case {
    const char* what;
    std::vector<RunningApp> apps;
    std::string query;
    std::vector<int32_t> pids;
  };
  const std::vector<Case> cases = {
      {"one name, two processes",
       {app(1, "Mousepad"), app(2, "Other"), app(3, "mousepad")},
       "Mousepad",
       {1, 3}},
      {"one prefix of one name, two processes",
       {app(1, "Mousepad"), app(2, "Mousepad")},
       "mouse",
       {1, 2}},
      {"a prefix of different names is the first", {app(1, "Notepad"), app(2, "Notes")}, "no", {1}},
      {"one identifier", {app(1, "A", "org.x.Y"), app(2, "B", "org.x.y")}, "org.x.y", {1, 2}},
      {"one program file",
       {app(1, "A", std::nullopt, "/usr/bin/kwrite"), app(2, "B", std::nullopt, "/usr/bin/kwrite")},
       "kwrite",
       {1, 2}},
      {"a pid names its process", {app(1, "Mousepad"), app(22, "Mousepad")}, "22", {22}},
      {"a pid that is no process's is read as a name", {app(1, "1234")}, "1234", {1}},
      {"a pid with a sign or leading zero is a name", {app(22, "Mousepad")}, "022", {}},
      {"a background process is never chosen by pid", {background(5, "Dock")}, "5", {}},
      {"what users also call it, only where no name matches",
       {withOthers(app(1, "Xfce Terminal"), {"Terminal Emulator", "terminal", "shell"}),
        app(2, "Mousepad")},
       "TERMINAL",
       {1}},
      {"several applications called so are all offered",
       {withOthers(app(1, "Xfce Terminal"), {"terminal"}), app(2, "Notes"),
        withOthers(app(3, "XTerm"), {"Terminal"})},
       "terminal",
       {1, 3}},
      {"a name wins over what others are also called",
       {withOthers(app(1, "Xfce Terminal"), {"shell"}), app(2, "Shell")},
       "shell",
       {2}},
      {"a prefix of another name is no match", {withOthers(app(1, "A"), {"terminal"})}, "term", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListWorkspace workspace(c.apps);
    std::vector<int32_t> pids;
    for (const RunningApp& a : findApps(workspace, c.query)) pids.push_back(a.processIdentifier);
    EXPECT_EQ(pids, c.pids);
  }
}

TEST(FindAppTest, ReturnsTheWholeApplication) {
  ListWorkspace workspace(
      {background(1, "Notes"), app(7, "Notes", "com.example.notes", "/Applications/Notes.app")});
  std::optional<RunningApp> found = findApp(workspace, "notes");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, 7);
  EXPECT_EQ(found->localizedName, "Notes");
  EXPECT_EQ(found->bundleIdentifier, "com.example.notes");
  EXPECT_EQ(found->activationPolicy, ActivationPolicy::kRegular);
  EXPECT_EQ(displayName(*found), "Notes");
  EXPECT_EQ(displayName(app(1, std::nullopt)), "");
  EXPECT_EQ(displayName(app(1, std::nullopt), "The app"), "The app");
}

// A desktop with Notes running, a background-only Dock, and Notes in front.
json notesDesktop() {
  return {{"accessibility", true},
          {"screen_recording", true},
          {"frontmost", 0},
          {"apps",
           {{{"name", "Notes"},
             {"bundle_id", "com.example.notes"},
             {"bundle_path", "/Applications/Notes.app"},
             {"pid", 4242}},
            {{"name", "Dock"}, {"policy", 2}, {"pid", 7}}}}};
}

std::shared_ptr<platform::Platform> simPlatform(const json& desktop) {
  auto made = sim::makeSimPlatform(desktop, std::make_shared<sim::Log>());
  if (auto* err = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << "desktop refused: " << *err;
    return nullptr;
  }
  return std::get<std::shared_ptr<platform::Platform>>(made);
}

TEST(RequireAppTest, NamesTheMissingOrAbsentApplication) {
  struct Case {
    std::string argument;  // argument 2 as given
    std::string result;    // the pid found, or the error message
  };
  const std::vector<Case> cases = {
      {R"({"app":"NOTES"})", "4242"},
      {R"({"app":" notes\n"})", "4242"},
      {R"({"app":"com.example.notes"})", "4242"},
      {R"({"app":"4242"})", "4242"},
      {R"({"app":4242})", "4242"},
      {"{}", kMissingApp},
      {"", kMissingApp},
      {R"(["Notes"])", kMissingApp},
      {R"({"app":""})", kMissingApp},
      {R"({"app":" \t\n"})", kMissingApp},
      {R"({"App":"Notes"})", kMissingApp},
      {R"({"app":"  TextEdit \n"})", "TextEdit is not running. Open it first."},
      {R"({"app":"Dock"})", "Dock is not running. Open it first."},
      {R"({"app":12})", "12 is not running. Open it first."},
      {R"({"app":"\"Q\" \\ caf\u00e9"})", "\"Q\" \\ caf\u00e9 is not running. Open it first."},
  };
  std::shared_ptr<platform::Platform> p = simPlatform(notesDesktop());
  ASSERT_TRUE(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Context cx{*p, "windows", Params::decode(c.argument)};
    OrReply<RunningApp> app = requireApp(cx);
    if (app) {
      EXPECT_EQ(std::to_string(app->processIdentifier), c.result);
    } else {
      EXPECT_EQ(app.reply().body, nlohmann::ordered_json({{"ok", false}, {"error", c.result}}));
    }
  }
  EXPECT_EQ(std::string(kMissingApp).size(), 49u);
}

TEST(RequireAppTest, TwoProcessesOfOneNameAreNamedNotGuessed) {
  json desk = notesDesktop();
  desk["apps"].push_back({{"name", "Notes"}, {"bundle_path", "/tmp/x\nNotes"}, {"pid", 5000}});
  std::shared_ptr<platform::Platform> p = simPlatform(desk);
  ASSERT_TRUE(p);
  for (const char* name : {"Notes", "not"}) {
    SCOPED_TRACE(name);
    Context cx{*p, "windows", Params::decode(json({{"app", name}}).dump())};
    OrReply<RunningApp> app = requireApp(cx);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.reply().body["error"],
              std::string(name) +
                  " names 2 running applications: Notes (pid 4242, /Applications/Notes.app); Notes "
                  "(pid 5000, /tmp/x\\nNotes). Pass the pid of the one you mean as app.");
  }
  Context cx{*p, "windows", Params::decode(R"({"app":"5000"})")};
  OrReply<RunningApp> app = requireApp(cx);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processIdentifier, 5000);
}

TEST(RequireAXTest, AccessibilityComesBeforeEveryOtherMessage) {
  json denied = notesDesktop();
  denied["accessibility"] = false;
  std::shared_ptr<platform::Platform> p = simPlatform(denied);
  ASSERT_TRUE(p);
  Context cx{*p, "ui_find", Params()};
  std::optional<Reply> reply = requireAX(cx);
  ASSERT_TRUE(reply);
  EXPECT_EQ(encodeReply(*reply), std::string(R"({"ok":false,"error":")") + kAXMessage + "\"}");
  EXPECT_EQ(std::string(kAXMessage).size(), 152u);

  std::shared_ptr<platform::Platform> trusted = simPlatform(notesDesktop());
  ASSERT_TRUE(trusted);
  Context ok{*trusted, "ui_find", Params()};
  EXPECT_EQ(requireAX(ok), std::nullopt);

  // Through a whole run: neither a missing nor an unknown app is looked at.
  for (const json& params :
       {json::object(), json({{"app", "TextEdit"}}), json({{"app", "Notes"}})}) {
    SCOPED_TRACE(params.dump());
    testing_support::SimRun run = runSim(denied, "ui_find", params);
    EXPECT_EQ(run.reply, json({{"ok", false}, {"error", kAXMessage}}));
    EXPECT_EQ(run.log, std::vector<json>({{{"op", "trust"}}}));
  }
}

TEST(StatusTest, ReportsPermissionsLockAndFrontmost) {
  struct Case {
    const char* what;
    json desktop;
    json reply;
  };
  auto desk = [](json changes) {
    json d = notesDesktop();
    d.merge_patch(changes);
    return d;
  };
  auto reply = [](bool ax, bool capture, bool locked, const char* frontmost) {
    return json{{"ok", true},
                {"accessibility", ax},
                {"screen_recording", capture},
                {"locked", locked},
                {"frontmost", frontmost}};
  };
  const std::vector<Case> cases = {
      {"no session", desk(json::object()), reply(true, true, false, "Notes")},
      {"locked by 1", desk({{"session", {{"CGSSessionScreenIsLocked", 1}}}}),
       reply(true, true, true, "Notes")},
      {"locked by true", desk({{"session", {{"CGSSessionScreenIsLocked", true}}}}),
       reply(true, true, true, "Notes")},
      {"locked by another number", desk({{"session", {{"CGSSessionScreenIsLocked", 2.5}}}}),
       reply(true, true, true, "Notes")},
      {"unlocked by 0", desk({{"session", {{"CGSSessionScreenIsLocked", 0}}}}),
       reply(true, true, false, "Notes")},
      {"unlocked by false", desk({{"session", {{"CGSSessionScreenIsLocked", false}}}}),
       reply(true, true, false, "Notes")},
      {"a text is no lock", desk({{"session", {{"CGSSessionScreenIsLocked", "1"}}}}),
       reply(true, true, false, "Notes")},
      {"an array is no lock", desk({{"session", {{"CGSSessionScreenIsLocked", {1}}}}}),
       reply(true, true, false, "Notes")},
      {"key missing", desk({{"session", {{"kCGSSessionOnConsoleKey", 1}}}}),
       reply(true, true, false, "Notes")},
      {"nothing granted", desk({{"accessibility", false}, {"screen_recording", false}}),
       reply(false, false, false, "Notes")},
      {"no front-most application", desk({{"frontmost", nullptr}}), reply(true, true, false, "")},
      {"front-most application without a name", desk({{"apps", {{{"name", nullptr}, {"pid", 1}}}}}),
       reply(true, true, false, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SimRun run = runSim(c.desktop, "status", {{"app", "Nowhere"}});
    EXPECT_EQ(run.reply, c.reply);
    // Only the four checks, in reply order; "app" is not looked up.
    EXPECT_EQ(run.log, std::vector<json>({{{"op", "trust"}},
                                          {{"op", "screen_capture_access"}},
                                          {{"op", "session"}},
                                          {{"op", "frontmost"}}}));
  }
}

}  // namespace
}  // namespace front
