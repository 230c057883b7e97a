#include "front/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace front {
namespace {

using platform::ActivationPolicy;
using platform::RunningApp;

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

}  // namespace
}  // namespace front
