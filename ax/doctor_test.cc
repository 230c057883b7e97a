#include "ax/doctor.h"

#include <gtest/gtest.h>

#include "desktops.h"
#include "support.h"

namespace {

using namespace testing_support;

// Notes (readable) and a process that owns a window but shows nothing to accessibility tools.
json twoOwners(bool accessibility) {
  json desk = notesDesktop();
  desk["accessibility"] = accessibility;
  desk["windows"] = {windowEntry(55, "Shopping", 100, 80, 640, 480),
                     windowEntry(56, "Game", 0, 0, 320, 200, true, 77),
                     windowEntry(57, "Shopping", 0, 0, 10, 10, true)};  // one line per process
  return desk;
}

TEST(Doctor, OneLinePerWindowOwnerWithItsVerdict) {
  SimRun r = runSim(twoOwners(true), "doctor");
  ASSERT_EQ(r.reply["ok"], true) << r.line;
  const std::string out = r.reply["output"];
  EXPECT_NE(out.find("Accessibility: the accessibility bus and its registry answer."),
            std::string::npos);
  EXPECT_NE(out.find("Applications with windows: 2, 1 readable\n- Notes (pid 4242): readable\n"
                     "- process 77 (pid 77): not readable. It shows no window"),
            std::string::npos)
      << out;
  ASSERT_EQ(r.reply["applications"].size(), 2u);
  EXPECT_EQ(r.reply["applications"][0],
            json({{"name", "Notes"}, {"pid", 4242}, {"readable", true}}));
  EXPECT_EQ(r.reply["applications"][1]["readable"], false);
}

TEST(Doctor, WithoutTheBusNothingIsReadableAndNothingIsAsked) {
  SimRun r = runSim(twoOwners(false), "doctor");
  ASSERT_EQ(r.reply["ok"], true) << r.line;
  EXPECT_EQ(r.reply["accessibility"], false);
  EXPECT_NE(r.reply["output"].get<std::string>().find("cannot be reached"), std::string::npos);
  for (const json& a : r.reply["applications"]) EXPECT_EQ(a["readable"], false);
  EXPECT_TRUE(ops(r.log, "app_element").empty());
}

}  // namespace
