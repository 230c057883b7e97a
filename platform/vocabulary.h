// The words of the accessibility service that both sides of the platform interface use: the
// attributes the agent reads and writes, the actions it performs and the roles elements have. Each
// backend answers to these names; the commands ask with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The attributes of an element that the agent reads or writes.
enum class Attr : uint8_t {
  kChildren,
  kRole,
  kSubrole,
  kTitle,
  kDescription,
  kPlaceholderValue,
  kHelp,
  kValue,
  kPosition,
  kSize,
  kParent,
  kFocused,
  kEnabled,
  kWindows,
  kMenuBar,
  kSelectedText,
  // Whether a window is the active one of its application's, where the desktop lets it know.
  kMain,
  // The key combination that presses the element, as its toolkit writes it ("Ctrl+S",
  // "<Primary>s"); read by the Linux backend's input route.
  kKeyShortcut,
};

// The actions the agent performs.
enum class Action : uint8_t {
  kPress,
  kRaise,
  kShowMenu,
  kOpen,
  kConfirm,
  kIncrement,
  kDecrement,
  kScrollToVisible,
  // The accessible toggle of an element whose press must be a click (Outcome::kPressNeedsClick):
  // its state changes, the command behind it may not run. For input that has no way to click.
  kToggleOnly,
};

// The name of an action in an element's list of actions (Accessibility::copyActionNames), the
// word a reply shows where it lists what an element offers.
constexpr const char* actionName(Action action) {
  switch (action) {
    case Action::kPress:
      return "AXPress";
    case Action::kRaise:
      return "AXRaise";
    case Action::kShowMenu:
      return "AXShowMenu";
    case Action::kOpen:
      return "AXOpen";
    case Action::kConfirm:
      return "AXConfirm";
    case Action::kIncrement:
      return "AXIncrement";
    case Action::kDecrement:
      return "AXDecrement";
    case Action::kScrollToVisible:
      return "AXScrollToVisible";
    case Action::kToggleOnly:
      return "AXToggleOnly";
  }
  return "";
}

// A role or subrole as replies show it: without the "AX" that the names below carry, wherever it
// stands in the name.
inline std::string roleWord(std::string_view role) {
  std::string out;
  for (size_t i = 0; i < role.size();) {
    if (role.substr(i, 2) == "AX") {
      i += 2;
    } else {
      out += role[i++];
    }
  }
  return out;
}

// Roles and subroles.
inline constexpr char kRoleApplication[] = "AXApplication";
inline constexpr char kRoleButton[] = "AXButton";
inline constexpr char kRoleCell[] = "AXCell";
inline constexpr char kRoleCheckBox[] = "AXCheckBox";
inline constexpr char kRoleComboBox[] = "AXComboBox";
inline constexpr char kRoleDialog[] = "AXDialog";
inline constexpr char kRoleDisclosureTriangle[] = "AXDisclosureTriangle";
inline constexpr char kRoleFloatingWindow[] = "AXFloatingWindow";
inline constexpr char kRoleGroup[] = "AXGroup";
inline constexpr char kRoleHeading[] = "AXHeading";
inline constexpr char kRoleImage[] = "AXImage";
inline constexpr char kRoleIncrementor[] = "AXIncrementor";
inline constexpr char kRoleLevelIndicator[] = "AXLevelIndicator";
inline constexpr char kRoleLink[] = "AXLink";
inline constexpr char kRoleList[] = "AXList";
inline constexpr char kRoleMenu[] = "AXMenu";
inline constexpr char kRoleMenuBar[] = "AXMenuBar";
inline constexpr char kRoleMenuBarItem[] = "AXMenuBarItem";
inline constexpr char kRoleMenuButton[] = "AXMenuButton";
inline constexpr char kRoleMenuItem[] = "AXMenuItem";
inline constexpr char kRoleOutline[] = "AXOutline";
inline constexpr char kRolePopUpButton[] = "AXPopUpButton";
inline constexpr char kRoleProgressIndicator[] = "AXProgressIndicator";
inline constexpr char kRoleRadioButton[] = "AXRadioButton";
inline constexpr char kRoleRow[] = "AXRow";
inline constexpr char kRoleScrollArea[] = "AXScrollArea";
inline constexpr char kRoleScrollBar[] = "AXScrollBar";
inline constexpr char kRoleSearchField[] = "AXSearchField";
inline constexpr char kRoleSecureTextField[] = "AXSecureTextField";
inline constexpr char kRoleSlider[] = "AXSlider";
inline constexpr char kRoleSplitGroup[] = "AXSplitGroup";
inline constexpr char kRoleStandardWindow[] = "AXStandardWindow";
inline constexpr char kRoleStaticText[] = "AXStaticText";
inline constexpr char kRoleSwitch[] = "AXSwitch";
inline constexpr char kRoleTab[] = "AXTab";
inline constexpr char kRoleTabGroup[] = "AXTabGroup";
inline constexpr char kRoleTable[] = "AXTable";
inline constexpr char kRoleTextArea[] = "AXTextArea";
inline constexpr char kRoleTextField[] = "AXTextField";
inline constexpr char kRoleToggle[] = "AXToggle";
inline constexpr char kRoleToolbar[] = "AXToolbar";
inline constexpr char kRoleWebArea[] = "AXWebArea";
inline constexpr char kRoleWindow[] = "AXWindow";

}  // namespace platform
