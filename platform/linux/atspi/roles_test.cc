// The AT-SPI vocabulary as the agent reads it: the cases where a role depends on more than the
// role itself, and how action names turn into the agent's.
#include "platform/linux/atspi/roles.h"
#include "platform/linux/atspi/element.h"

#include <gtest/gtest.h>

namespace platform::linux_ {
namespace {

// Runs the role, action, size, scale and cell-name functions on tables of literal facts, plus
// WindowFrame's conversion of places, so no desktop is needed. A test builds its table, loops over
// it and compares each result with a value written out by hand. Role and action names are expected
// as literal strings such as "AXButton", not through the shared constants, so a changed constant
// shows up as a failure. This helper starts a role case with every fact but the role at its
// default, which leaves the parent unknown. The tests share no state and can run in any order.
RoleFacts facts(AtspiRole role) {
  RoleFacts f;
  f.role = role;
  return f;
}

// mapRole tests its facts in a fixed order: a menu-bar parent, then an application parent, then a
// window inside something else, then the switch on the role, and last the plain table. Several
// cases exist to pin that order. A filler directly under the application becomes a window because
// the parent is looked at before the filler's own branch is reached.
TEST(MapRole, DependsOnStatesChildrenParentAndToolkit) {
  struct Case {
    const char* what;
    RoleFacts f;
    AXRoleName want;
  };
  // Each tweak is a lambda of its own type, hence the generic parameter. It changes a fresh
  // RoleFacts that is returned by value, so no case can leak a fact into another.
  auto with = [](AtspiRole role, auto&& tweak) {
    RoleFacts f = facts(role);
    tweak(f);
    return f;
  };
  // Where a case sets no parent, the role stays INVALID, which mapRole takes as neither top level
  // nor nested. That is why the bare frame and alert still come out as windows, while the same
  // roles with a frame or filler as parent become groups.
  const Case cases[] = {
      {"plain button", facts(ATSPI_ROLE_PUSH_BUTTON), {"AXButton", ""}},
      {"paragraph", facts(ATSPI_ROLE_PARAGRAPH), {"AXStaticText", ""}},
      {"section with text of its own (a web page's div)",
       with(ATSPI_ROLE_SECTION, [](RoleFacts& f) { f.ownText = true; }),
       {"AXStaticText", ""}},
      {"section holding only objects", facts(ATSPI_ROLE_SECTION), {"AXGroup", ""}},
      {"column header", facts(ATSPI_ROLE_COLUMN_HEADER), {"AXCell", ""}},
      {"a top level of another role (Qt's plain widget)",
       with(ATSPI_ROLE_FILLER, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_APPLICATION; }),
       {"AXWindow", "AXStandardWindow"}},
      {"a window inside a window (KDE's) is a part of it",
       with(ATSPI_ROLE_FRAME, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_FRAME; }),
       {"AXGroup", ""}},
      {"a message bar (GTK's alert inside a window)",
       with(ATSPI_ROLE_ALERT, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_FILLER; }),
       {"AXGroup", ""}},
      {"a top-level alert",
       with(ATSPI_ROLE_ALERT, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_APPLICATION; }),
       {"AXWindow", "AXDialog"}},
      {"a tab shown as no tab",
       with(ATSPI_ROLE_PAGE_TAB, [](RoleFacts& f) { f.unplaced = true; }),
       {"AXGroup", ""}},
      {"a tab", facts(ATSPI_ROLE_PAGE_TAB), {"AXTab", ""}},
      {"a named filler holding nothing draws its name (Qt)",
       with(ATSPI_ROLE_FILLER, [](RoleFacts& f) { f.namedLeaf = true; }),
       {"AXStaticText", ""}},
      {"a filler", facts(ATSPI_ROLE_FILLER), {"AXGroup", ""}},
      {"a separator in a menu bar is no title",
       with(ATSPI_ROLE_SEPARATOR, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_MENU_BAR; }),
       {"AXGroup", ""}},
      {"link button",
       with(ATSPI_ROLE_PUSH_BUTTON, [](RoleFacts& f) { f.hyperlink = true; }),
       {"AXLink", ""}},
      {"Qt tool button with a menu",
       with(ATSPI_ROLE_PUSH_BUTTON,
            [](RoleFacts& f) {
              // The mixed case matters: mapRole lowers each action name before comparing it with
              // "showmenu". No child roles are given, so the action alone has to make this a menu
              // button.
              f.actionNames = {"Press", "ShowMenu"};
            }),
       {"AXMenuButton", ""}},
      {"GTK 4 menu button around the button that opens it",
       with(ATSPI_ROLE_PUSH_BUTTON,
            [](RoleFacts& f) {
              // The menu among the children would by itself give AXMenuButton. With the wrapper
              // fact set as well, the case proves that the wrapper is tested first; moving that
              // test below the menu test would break it.
              f.childRoles = {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_MENU};
              f.wrapper = true;
            }),
       {"AXGroup", ""}},
      {"expander",
       with(ATSPI_ROLE_TOGGLE_BUTTON, [](RoleFacts& f) { f.expandable = true; }),
       {"AXDisclosureTriangle", ""}},
      {"menu button",
       with(ATSPI_ROLE_TOGGLE_BUTTON, [](RoleFacts& f) { f.childRoles = {ATSPI_ROLE_MENU}; }),
       {"AXMenuButton", ""}},
      // No subrole, which would label an unnamed one with a name no one gave it.
      {"toggle button", facts(ATSPI_ROLE_TOGGLE_BUTTON), {"AXCheckBox", ""}},
      {"editable combo",
       with(ATSPI_ROLE_COMBO_BOX,
            [](RoleFacts& f) {
              // The text child decides, not the menu. It stands second because the whole list is
              // searched, so its position must not matter.
              f.childRoles = {ATSPI_ROLE_MENU, ATSPI_ROLE_TEXT};
            }),
       {"AXComboBox", ""}},
      {"plain combo",
       with(ATSPI_ROLE_COMBO_BOX, [](RoleFacts& f) { f.childRoles = {ATSPI_ROLE_MENU}; }),
       {"AXPopUpButton", ""}},
      {"single-line text", facts(ATSPI_ROLE_TEXT), {"AXTextField", ""}},
      {"multi-line text",
       with(ATSPI_ROLE_TEXT, [](RoleFacts& f) { f.multiLine = true; }),
       {"AXTextArea", ""}},
      {"web search box",
       with(ATSPI_ROLE_ENTRY, [](RoleFacts& f) { f.computedRole = "searchbox"; }),
       {"AXSearchField", ""}},
      {"GTK search entry",
       with(ATSPI_ROLE_TEXT,
            [](RoleFacts& f) {
              f.name = "Search";
              f.childRoles = {ATSPI_ROLE_ICON};
              // Names and roles of children are parallel lists: the icon role and the icon name
              // must sit at the same index. The loop stops at the shorter list, so without this
              // line the entry would read as a plain AXTextField.
              f.childNames = {"edit-find-symbolic"};
            }),
       {"AXSearchField", ""}},
      {"text named Search without the icon",
       with(ATSPI_ROLE_TEXT, [](RoleFacts& f) { f.name = "Search"; }),
       {"AXTextField", ""}},
      {"GTK menu in a menu bar",
       with(ATSPI_ROLE_MENU, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_MENU_BAR; }),
       {"AXMenuBarItem", ""}},
      {"Qt menu item in a menu bar",
       with(ATSPI_ROLE_MENU_ITEM, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_MENU_BAR; }),
       {"AXMenuBarItem", ""}},
      {"submenu",
       with(ATSPI_ROLE_MENU, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_MENU; }),
       {"AXMenuItem", ""}},
      {"combo's menu",
       with(ATSPI_ROLE_MENU, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_COMBO_BOX; }),
       {"AXMenu", ""}},
      {"top-level file chooser",
       with(ATSPI_ROLE_FILE_CHOOSER, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_APPLICATION; }),
       {"AXWindow", "AXDialog"}},
      {"embedded file chooser",
       with(ATSPI_ROLE_FILE_CHOOSER, [](RoleFacts& f) { f.parentRole = ATSPI_ROLE_DIALOG; }),
       {"AXGroup", ""}},
      {"frame", facts(ATSPI_ROLE_FRAME), {"AXWindow", "AXStandardWindow"}},
      {"alert", facts(ATSPI_ROLE_ALERT), {"AXWindow", "AXDialog"}},
      {"table cell", facts(ATSPI_ROLE_TABLE_CELL), {"AXCell", ""}},
      {"panel", facts(ATSPI_ROLE_PANEL), {"AXGroup", ""}},
      {"unreadable role", facts(ATSPI_ROLE_INVALID), {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares role and subrole together through the defaulted operator==. A mismatch is recorded
    // and the loop goes on, so one run reports all failing cases.
    EXPECT_EQ(mapRole(c.f), c.want);
  }
}

// U+FFFC stands for an object inside the text (a link), which is listed on its own.
TEST(WithoutObjects, ReadsAsTheUserSeesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"},
      {"Read the \uFFFC first.", "Read the first."},
      {"less secure. \uFFFC", "less secure."},
      {"\uFFFC\uFFFC", ""},
      {"  spaces kept without objects  ", "  spaces kept without objects  "},
      {"caf\u00E9\uFFFC", "caf\u00E9"},
      {" \uFFFC \n", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(withoutObjects(text), want) << text;
}

TEST(MapActions, PressConfirmOpenAndPassThrough) {
  struct Case {
    const char* what;
    AtspiRole role;
    // Given apart from the AT-SPI role because mapActions uses both: the AT-SPI role decides what
    // "activate" means, and this one decides whether a press also counts as AXShowMenu.
    const char* axRole;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, int>> want;
  };
  // The rank in the press list decides, not the order offered. For {"activate", "jump"} the ranks
  // are 6 and 5, so "jump" at index 1 becomes AXPress and also AXOpen; "activate" is then dropped,
  // since a link is neither an entry nor an item. Two names may therefore carry one index.
  const Case cases[] = {
      {"GTK button", ATSPI_ROLE_PUSH_BUTTON, "AXButton", {"click"}, {{"AXPress", 0}}},
      {"Qt button, any case",
       ATSPI_ROLE_PUSH_BUTTON,
       "AXButton",
       {"SetFocus", "Press"},
       {{"SetFocus", 0}, {"AXPress", 1}}},
      {"best press name wins whatever its place",
       ATSPI_ROLE_LINK,
       "AXLink",
       {"activate", "jump"},
       {{"AXPress", 1}, {"AXOpen", 1}}},
      {"entry activates to confirm",
       ATSPI_ROLE_TEXT,
       "AXTextField",
       {"activate"},
       {{"AXConfirm", 0}}},
      {"cell activates to open; the rest passes through",
       ATSPI_ROLE_TABLE_CELL,
       "AXCell",
       {"expand or contract", "edit", "activate"},
       {{"expand or contract", 0}, {"edit", 1}, {"AXOpen", 2}}},
      {"GTK combo opens its menu by press",
       ATSPI_ROLE_COMBO_BOX,
       "AXPopUpButton",
       {"press"},
       {{"AXPress", 0}, {"AXShowMenu", 0}}},
      {"Chromium drop-down opens its list",
       ATSPI_ROLE_COMBO_BOX,
       "AXPopUpButton",
       {"open", "showContextMenu"},
       {{"AXPress", 0}, {"AXShowMenu", 0}, {"showContextMenu", 1}}},
      {"Chromium option is chosen by select",
       ATSPI_ROLE_MENU_ITEM,
       "AXMenuItem",
       {"select", "showContextMenu"},
       {{"AXPress", 0}, {"showContextMenu", 1}}},
      {"Qt menu and stepper",
       ATSPI_ROLE_SPIN_BUTTON,
       "AXIncrementor",
       {"ShowMenu", "Increase", "Decrease"},
       {{"AXShowMenu", 0}, {"AXIncrement", 1}, {"AXDecrement", 2}}},
      {"a second press name is not listed twice",
       ATSPI_ROLE_CHECK_BOX,
       "AXCheckBox",
       {"toggle", "click"},
       {{"AXPress", 1}}},
      {"no actions", ATSPI_ROLE_LABEL, "AXStaticText", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, int>> got;
    // MappedAction has no equality operator, so the results are copied into pairs. Comparing whole
    // vectors checks the order too, and that nothing extra was added.
    for (const MappedAction& a : mapActions(c.role, c.axRole, c.names)) {
      got.emplace_back(a.name, a.index);
    }
    EXPECT_EQ(got, c.want);
  }
}

// A top level the window system has a window for: the same size, with shadow margins, or scaled.
TEST(SameWindowSize, SizeMarginsAndScale) {
  struct Case {
    double xw, xh, w, h;
    bool same;
  };
  // 854 x 683 is too large for the margin rule (569 + 128 = 697), so it passes by shape: both
  // ratios are about 1.501. 4000 x 400 has the shape of 880 x 88 as well, but its ratio of about
  // 4.55 is over the limit of 4. The swapped pair 880 x 88 for 1050 x 1004 fails because a ratio
  // below 1 is refused.
  const Case cases[] = {
      {63, 50, 63, 50, true},  // a popup
      {1050, 1004, 1050, 1004, true},
      {451 + 52, 287 + 52, 451, 287, true},  // drawn shadows round it
      {854, 683, 569, 455, true},            // Qt at 1.5
      {1050, 1004, 880, 88, false},          // the main window is no closed suggestion window
      {880, 88, 1050, 1004, false},
      {0, 0, 880, 88, false},
      {880, 88, 0, 0, false},
      {4000, 400, 880, 88, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xw << "x" << c.xh << " for " << c.w << "x" << c.h);
    EXPECT_EQ(sameWindowSize(c.xw, c.xh, c.w, c.h), c.same);
  }
}

// The scale a toolkit draws a window at, from its size against the window system's sizes.
TEST(ToolkitScale, QtAnyFactorGtkWholeNumbers) {
  struct Case {
    const char* what;
    // The client size, the size with the window manager's frame, then the toolkit's own size for
    // the window.
    double cw, ch, fw, fh, w, h;
    bool whole;
    std::optional<double> want;
  };
  // At 1.37 the nearest 120th is 164 / 120 = 1.3667, which gives 1093.3 for a width of 1096, more
  // than 1.5 off, so the raw ratio is returned. For the GTK 4 margins at 2, 730 - 2 x 355 and 992
  // - 2 x 486 both leave 20, so 2 is the answer; with a height of 1012 they leave 20 and 40, and
  // no scale fits.
  const Case cases[] = {
      {"Qt at 1.5: the client", 852, 682, 852, 718, 568, 455, false, 1.5},
      // 834 x 1.5 = 1251: the toolkit rounds its own size; the scale is the step it was set at.
      {"Chromium at 1.5, rounded", 1250, 993, 1250, 993, 834, 662, false, 1.5},
      {"Qt at 100 / 96 dpi", 833, 640, 835, 665, 800, 614, false, 100.0 / 96},
      {"Qt at 1.37, no step", 1096, 822, 1096, 822, 800, 600, false, 1.37},
      {"GTK 3 at 2: the frame", 388, 238, 390, 264, 195, 132, true, 2.0},
      {"unscaled Qt", 800, 614, 802, 639, 800, 614, false, 1.0},
      {"unscaled GTK 3 (its frame)", 232, 120, 234, 141, 234, 141, true, 1.0},
      // Shadows drawn round a large window give ratios that nearly agree: no scale.
      {"client-side shadows", 1040, 840, 1040, 840, 1000, 800, false, std::nullopt},
      {"GTK scales by whole numbers", 852, 682, 852, 682, 568, 455, true, std::nullopt},
      // gnome-calculator at GDK_SCALE=2 under openbox: 10 pixels a side it does not count.
      {"GTK 4's unannounced margins at 2", 730, 992, 730, 992, 355, 486, true, 2.0},
      {"GTK 4's unannounced margins at 1", 365, 496, 365, 496, 355, 486, true, 1.0},
      {"margins that differ across and down", 730, 1012, 730, 1012, 355, 486, true, std::nullopt},
      {"nothing known", 0, 0, 0, 0, 568, 455, false, std::nullopt},
      {"no size", 852, 682, 852, 682, 0, 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client goes first because the first size whose two ratios agree wins. For GTK 3 at 2 the
    // client gives 1.99 and 1.80 and is skipped, and the frame gives 2 both ways.
    std::optional<double> got = toolkitScale({{c.cw, c.ch}, {c.fw, c.fh}}, c.w, c.h, c.whole);
    // An ASSERT, as a scale on one side only must not reach the dereferences below. It ends the
    // whole test, so later cases do not run after such a failure.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.want, 0.0005);
    }
  }
}

// Places a toolkit gives in its window or in units of its own, on the screen and back.
TEST(WindowFrame, PlacesMoveToTheScreenAndPointsBack) {
  struct Case {
    const char* what;
    Box rect;
    std::optional<Box> screen;
    double scale;
    Rect own, onScreen;
  };
  // The expected places can be worked out by hand. At scale 2, 33 + 40 x 2 = 113 and 544 + 28 x 2
  // = 600. Where the window's own origin is not zero it is taken off first: -1270 + (15 - 10) =
  // -1265. With no screen box only the scale applies: 346 x 1.5 = 519.
  const Case cases[] = {
      {"GTK 4 under X11 at GDK_SCALE=2",
       {0, 0, 208, 156},
       Box{33, 544, 416, 312},
       2,
       {{40, 28}, {128, 72}},
       {{113, 600}, {256, 144}}},
      {"Qt at 1.5, screen places in its own units",
       {322, 270, 207, 151},
       std::nullopt,
       1.5,
       {{346, 294}, {160, 80}},
       {{519, 441}, {240, 120}}},
      {"a window that places relative to itself, not at 0,0",
       {10, 20, 300, 200},
       Box{-1270, 40, 300, 200},
       1,
       {{15, 30}, {50, 20}},
       {{-1265, 50}, {50, 20}}},
      {"unscaled, nowhere known",
       {0, 0, 300, 200},
       std::nullopt,
       1,
       {{15, 30}, {50, 20}},
       {{15, 30}, {50, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFrame f;
    f.rect = c.rect;
    f.screen = c.screen;
    f.scale = c.scale;
    const Rect got =
        f.onScreen(c.own.origin.x, c.own.origin.y, c.own.size.width, c.own.size.height);
    EXPECT_EQ(got.origin.x, c.onScreen.origin.x);
    EXPECT_EQ(got.origin.y, c.onScreen.origin.y);
    EXPECT_EQ(got.size.width, c.onScreen.size.width);
    EXPECT_EQ(got.size.height, c.onScreen.size.height);
    // Feeds the computed origin back, not the expected one, so the two conversions are checked as
    // inverses of each other. The comparison allows for rounding in the last digits, which undoing
    // a factor like 1.5 can bring.
    const Point back = f.own(got.origin);
    EXPECT_DOUBLE_EQ(back.x, c.own.origin.x);
    EXPECT_DOUBLE_EQ(back.y, c.own.origin.y);
  }
}

TEST(CellReference, ColumnLettersThenRowFromOne) {
  struct Case {
    const char* label;
    std::optional<std::pair<int32_t, int32_t>> place;  // row, column
  };
  // Letters count in base 26 without a zero: AMJ is 1 x 676 + 13 x 26 + 10 = 1024, so column 1023.
  // The two long rows fail for different reasons: 2147483648 is one past the 32-bit limit, while
  // 99999999999 is stopped at its eleventh digit. "Sort Ascending" already fails at its fourth
  // letter.
  const Case cases[] = {
      {"A1", std::pair{0, 0}},
      {"C3", std::pair{2, 2}},
      {" c3 ", std::pair{2, 2}},
      {"Z10", std::pair{9, 25}},
      {"AA1", std::pair{0, 26}},
      {"AMJ1048576", std::pair{1048575, 1023}},
      {"XFD2147483647", std::pair{2147483646, 16383}},
      {"A0", std::nullopt},
      {"A01", std::nullopt},
      {"A", std::nullopt},
      {"12", std::nullopt},
      {"ABCD1", std::nullopt},
      {"A2147483648", std::nullopt},
      {"A99999999999", std::nullopt},
      {"C3 total", std::nullopt},
      {"Sort Ascending", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<CellPlace> got = cellReference(c.label);
    ASSERT_EQ(got.has_value(), c.place.has_value());
    // Both sides are empty here, which is the expected refusal, so there is no place to compare.
    if (!got) continue;
    EXPECT_EQ(got->row, c.place->first);
    EXPECT_EQ(got->column, c.place->second);
  }
}

}  // namespace
}  // namespace platform::linux_
