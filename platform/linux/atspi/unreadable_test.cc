#include "platform/linux/atspi/unreadable.h"

#include <gtest/gtest.h>

namespace {

using platform::linux_::hintFor;
using platform::linux_::ProcessMakeup;

// Each toolkit is told by what it loads, and the hint names its own switch.
TEST(UnreadableHint, NamesTheToolkitAndItsSwitch) {
  struct Case {
    const char* what;
    ProcessMakeup makeup;
    const char* says;  // a part of the hint; empty: no hint
  };
  const std::vector<Case> cases = {
      {"Chromium by name", {"chromium", {"libc.so.6"}, {}, {}}, "--force-renderer-accessibility"},
      {"Electron by the files beside it",
       {"code", {"libc.so.6"}, {"icudtl.dat", "v8_context_snapshot.bin", "resources"}, {}},
       "--force-renderer-accessibility"},
      {"Firefox's engine",
       {"firefox-esr", {"libxul.so", "libgtk-3.so.0"}, {}, {}},
       "GNOME_ACCESSIBILITY=1"},
      {"Qt 5", {"okular", {"libQt5Gui.so.5", "libQt5Core.so.5"}, {}, {}}, "QT_LINUX_ACCESSIBILITY"},
      {"Qt 6", {"app", {"libQt6Gui.so.6"}, {}, {}}, "QT_LINUX_ACCESSIBILITY"},
      {"Java", {"java", {"libjvm.so"}, {}, {}}, "AtkWrapper"},
      {"LibreOffice's own widgets",
       {"soffice.bin", {"libvclplug_genlo.so"}, {}, {}},
       "SAL_USE_VCLPLUGIN"},
      {"GTK 2", {"gimp-2.10", {"libgtk-x11-2.0.so.0"}, {}, {}}, "gail:atk-bridge"},
      {"GTK 3 without its bridge", {"mousepad", {"libgtk-3.so.0"}, {}, {}}, "NO_AT_BRIDGE"},
      {"GTK 3 with its bridge says nothing",
       {"mousepad", {"libgtk-3.so.0", "libatk-bridge-2.0.so.0"}, {}, {}},
       ""},
      {"Tk", {"python3.11", {"libtk8.6.so", "libtcl8.6.so"}, {}, {}}, "Tk shows nothing"},
      {"xterm", {"xterm", {"libXaw.so.7"}, {}, {}}, "allowSendEvents"},
      {"nothing known", {"game", {"libSDL2-2.0.so.0"}, {}, {}}, ""},
      {"GTK 3 told to leave its bridge off",
       {"mousepad", {"libgtk-3.so.0", "libatk-bridge-2.0.so.0"}, {}, {"NO_AT_BRIDGE=1"}},
       "started with NO_AT_BRIDGE=1"},
      {"the switch means nothing to Tk",
       {"wish", {"libtk8.6.so"}, {}, {"NO_AT_BRIDGE=1"}},
       "Tk shows nothing"},
      {"icudtl.dat alone is not Chromium", {"tool", {}, {"icudtl.dat"}, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hint = hintFor(c.makeup);
    if (*c.says == '\0') {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    }
  }
}

}  // namespace
