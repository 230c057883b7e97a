#include "platform/linux/atspi/toolkit.h"

#include <gtest/gtest.h>

namespace platform::linux_ {
namespace {

// The faster ways of asking are for GTK 3 alone; everything else, LibreOffice behind GTK's bridge
// included, is read with plain requests.
TEST(RecogniseToolkit, FasterWaysOnlyForGtk3) {
  struct Case {
    const char* name;
    const char* version;
    const char* application;
    bool fast;
    bool qt;
    bool hyperlinkEverywhere = false;
    bool showingUnset = false;
    bool coverClearsShowing = false;
    bool textLeaves = false;
    bool fractionalScales = false;
  };
  const Case cases[] = {
      {"gtk", "3.24.38", "mousepad", true, false},
      {"GTK", "3.24.38", "gtk3-widget-factory", true, false},
      {"gtk", "3.24.38", "soffice", false, false},
      {"gtk", "3.24.38", "LibreOffice Calc", false, false},
      {"GTK", "4.8.3", "gnome-calculator", false, false, false, true},
      {"gtk", "", "mousepad", false, false},
      {"Qt", "5.15.8", "FeatherPad", false, true, false, false, false, false, true},
      {"Qt", "6.4.2", "qt6ct", false, true, false, false, false, false, true},
      {"Gecko", "153.9.0", "Firefox", false, false, true, false, true},
      {"Chromium", "1.0", "Chromium", false, false, true, false, false, true, true},
      {"J2SE-access-bridge", "1.0", "Kavio Swing Form", false, false, false, false, false, false,
       true},
      {"", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version + " " + c.application);
    const Toolkit t = recogniseToolkit(c.name, c.version, c.application);
    EXPECT_EQ(t.bulkAnswer, c.fast);
    EXPECT_EQ(t.readAhead, c.fast);
    EXPECT_EQ(t.collection, c.fast);
    EXPECT_EQ(t.qt, c.qt);
    EXPECT_EQ(t.hyperlinkEverywhere, c.hyperlinkEverywhere);
    EXPECT_EQ(t.showingUnset, c.showingUnset);
    // The conventions of GTK 4 come together.
    EXPECT_EQ(t.windowRelative, c.showingUnset);
    EXPECT_EQ(t.classNames, c.showingUnset);
    EXPECT_EQ(t.sentEventsIgnored, c.showingUnset);
    EXPECT_EQ(t.coverClearsShowing, c.coverClearsShowing);
    EXPECT_EQ(t.textLeaves, c.textLeaves);
    EXPECT_EQ(t.fractionalScales, c.fractionalScales);
    EXPECT_EQ(t.pageInPixels, c.textLeaves);  // Chromium's
    EXPECT_EQ(t.name, c.name);
  }
}

}  // namespace
}  // namespace platform::linux_
