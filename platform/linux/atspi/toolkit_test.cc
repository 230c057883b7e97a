#include "platform/linux/atspi/toolkit.h"

#include <gtest/gtest.h>

namespace platform::linux_ {
namespace {

// The bulk answer, GetAll and Collection are for GTK 3 alone; plain requests are kept in flight
// for every toolkit measured, LibreOffice behind GTK's bridge included, and an unknown one is asked
// one request at a time.
TEST(RecogniseToolkit, FasterWaysOnlyWhereMeasured) {
  struct Case {
    const char* name;
    const char* version;
    const char* application;
    bool fast;
    bool inFlight;
    bool qt;
    bool hyperlinkEverywhere = false;
    bool showingUnset = false;
    bool coverClearsShowing = false;
    bool textLeaves = false;
    bool fractionalScales = false;
  };
  const Case cases[] = {
      {"gtk", "3.24.38", "mousepad", true, true, false},
      {"GTK", "3.24.38", "gtk3-widget-factory", true, true, false},
      {"gtk", "3.24.38", "soffice", false, true, false},
      {"gtk", "3.24.38", "LibreOffice Calc", false, true, false},
      {"GTK", "4.8.3", "gnome-calculator", false, true, false, false, true},
      {"gtk", "", "mousepad", false, false, false},
      {"Qt", "5.15.8", "FeatherPad", false, true, true, false, false, false, false, true},
      {"Qt", "6.4.2", "qt6ct", false, true, true, false, false, false, false, true},
      {"Gecko", "153.9.0", "Firefox", false, true, false, true, false, true},
      {"Chromium", "1.0", "Chromium", false, true, false, true, false, false, true, true},
      {"J2SE-access-bridge", "1.0", "Kavio Swing Form", false, true, false, false, false, false,
       false, true},
      {"", "", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version + " " + c.application);
    const Toolkit t = recogniseToolkit(c.name, c.version, c.application);
    EXPECT_EQ(t.bulkAnswer, c.fast);
    EXPECT_EQ(t.propertiesAtOnce, c.fast);
    EXPECT_EQ(t.actionNamesWithCount, c.fast);
    EXPECT_EQ(t.collection, c.fast);
    EXPECT_EQ(t.readAhead, c.inFlight);
    EXPECT_EQ(t.childrenAtOnce, c.inFlight && !c.showingUnset);  // not GTK 4's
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
