#include "platform/linux/roles.h"
#include "platform/vocabulary.h"

#include <algorithm>
#include <cctype>

namespace platform::linux_ {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(const std::vector<AtspiRole>& roles, AtspiRole r) {
  return std::find(roles.begin(), roles.end(), r) != roles.end();
}

bool isMenuRole(AtspiRole r) {
  return r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_POPUP_MENU || r == ATSPI_ROLE_MENU_ITEM ||
         r == ATSPI_ROLE_CHECK_MENU_ITEM || r == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool isTextEntryRole(AtspiRole r) {
  return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_PASSWORD_TEXT ||
         r == ATSPI_ROLE_SPIN_BUTTON || r == ATSPI_ROLE_EDITBAR;
}

// Roles whose one-to-one equivalent needs no further facts.
struct PlainRole {
  AtspiRole role;
  const char* ax;
  const char* subrole;
};
constexpr PlainRole kPlainRoles[] = {
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", ""},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", ""},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", ""},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXSecureTextField", ""},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", ""},
    {ATSPI_ROLE_SLIDER, "AXSlider", ""},
    {ATSPI_ROLE_PAGE_TAB, "AXTab", ""},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", ""},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", ""},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", ""},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", ""},
    // A header is a cell of its table that names a column or a row.
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXCell", ""},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell", ""},
    {ATSPI_ROLE_COLUMN_HEADER, "AXCell", ""},
    {ATSPI_ROLE_ROW_HEADER, "AXCell", ""},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", ""},
    {ATSPI_ROLE_LIST_ITEM, "AXRow", ""},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", ""},
    {ATSPI_ROLE_LINK, "AXLink", ""},
    {ATSPI_ROLE_LABEL, "AXStaticText", ""},
    {ATSPI_ROLE_STATIC, "AXStaticText", ""},
    {ATSPI_ROLE_CAPTION, "AXStaticText", ""},
    // A paragraph of a document or a web page is text to read, not a group to look into.
    {ATSPI_ROLE_PARAGRAPH, "AXStaticText", ""},
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_WINDOW, "AXWindow", "AXFloatingWindow"},
    {ATSPI_ROLE_HEADING, "AXHeading", ""},
    {ATSPI_ROLE_IMAGE, "AXImage", ""},
    {ATSPI_ROLE_ICON, "AXImage", ""},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", ""},
    {ATSPI_ROLE_TABLE, "AXTable", ""},
    {ATSPI_ROLE_TREE, "AXOutline", ""},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", ""},
    {ATSPI_ROLE_LIST, "AXList", ""},
    {ATSPI_ROLE_LIST_BOX, "AXList", ""},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", ""},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", ""},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", ""},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", ""},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", ""},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", ""},
    {ATSPI_ROLE_APPLICATION, "AXApplication", ""},
    {ATSPI_ROLE_TERMINAL, "AXTextArea", ""},
};

}  // namespace

bool roleNeedsChildren(AtspiRole role) {
  return role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
         role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TEXT;
}

bool roleNeedsActions(AtspiRole role, bool qt) {
  return role == ATSPI_ROLE_TOGGLE_BUTTON || (qt && role == ATSPI_ROLE_PUSH_BUTTON);
}

bool roleTakesLabel(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return true;
    default:
      return false;
  }
}

bool roleNeedsAttributes(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY;
}

bool roleNeedsText(AtspiRole role) {
  return role == ATSPI_ROLE_SECTION || role == ATSPI_ROLE_BLOCK_QUOTE;
}

std::string withoutObjects(std::string_view text) {
  static constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC in UTF-8
  if (text.find(kObject) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kObject.size()) != kObject) {
      out += text[i++];
      continue;
    }
    i += kObject.size();
    // "Read the <link> first." reads "Read the first.", not with two spaces.
    if (!out.empty() && out.back() == ' ' && i < text.size() && text[i] == ' ') ++i;
  }
  return trimmed(out);
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT ||
         role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_FILE_CHOOSER;
}

AXRoleName mapRole(const RoleFacts& f) {
  // Anything placed directly in a menu bar is one of its titles, whatever the toolkit calls it
  // (GTK: MENU, Qt: MENU_ITEM).
  if (f.parentRole == ATSPI_ROLE_MENU_BAR && f.role != ATSPI_ROLE_MENU_BAR) {
    return {"AXMenuBarItem", ""};
  }
  auto hasAction = [&](std::string_view name) {
    return std::any_of(f.actionNames.begin(), f.actionNames.end(),
                       [&](const std::string& a) { return lowerAscii(a) == name; });
  };
  // A top level of the application is a window, whatever role its toolkit gives it.
  if (f.parentRole == ATSPI_ROLE_APPLICATION && !isWindowRole(f.role)) {
    return {"AXWindow", "AXStandardWindow"};
  }
  switch (f.role) {
    case ATSPI_ROLE_PUSH_BUTTON:
      if (f.hyperlink) return {"AXLink", ""};  // GtkLinkButton
      if (hasAction("showmenu") || contains(f.childRoles, ATSPI_ROLE_POPUP_MENU) ||
          contains(f.childRoles, ATSPI_ROLE_MENU)) {
        return {"AXMenuButton", ""};
      }
      return {"AXButton", ""};
    case ATSPI_ROLE_TOGGLE_BUTTON:
      if (f.expandable) return {"AXDisclosureTriangle", ""};  // GtkExpander
      if (std::any_of(f.childRoles.begin(), f.childRoles.end(), isMenuRole)) {
        return {"AXMenuButton", ""};  // GtkMenuButton
      }
      if (hasAction("toggle")) return {"AXCheckBox", "AXSwitch"};  // GtkSwitch
      return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_COMBO_BOX:
      if (contains(f.childRoles, ATSPI_ROLE_TEXT) || contains(f.childRoles, ATSPI_ROLE_ENTRY)) {
        return {"AXComboBox", ""};
      }
      return {"AXPopUpButton", ""};
    case ATSPI_ROLE_ENTRY:
      if (f.computedRole == "searchbox") return {"AXSearchField", ""};
      return {f.multiLine ? "AXTextArea" : "AXTextField", ""};
    case ATSPI_ROLE_TEXT: {
      // GtkSearchEntry shows itself only through its name and its magnifier icon.
      if (!f.multiLine && lowerAscii(f.name) == "search") {
        for (size_t i = 0; i < f.childRoles.size() && i < f.childNames.size(); ++i) {
          if (f.childRoles[i] == ATSPI_ROLE_ICON && f.childNames[i] == "edit-find-symbolic") {
            return {"AXSearchField", ""};
          }
        }
      }
      return {f.multiLine ? "AXTextArea" : "AXTextField", ""};
    }
    case ATSPI_ROLE_MENU:
      // A menu inside a menu is a submenu's item; a combo box's list is its menu.
      if (f.parentRole == ATSPI_ROLE_MENU || f.parentRole == ATSPI_ROLE_POPUP_MENU) {
        return {"AXMenuItem", ""};
      }
      return {"AXMenu", ""};
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
      if (f.ownText) return {"AXStaticText", ""};
      break;
    case ATSPI_ROLE_FILE_CHOOSER:
      // A top-level file chooser is a dialog; one embedded in a dialog is a part of it.
      if (f.parentRole == ATSPI_ROLE_APPLICATION) return {"AXWindow", "AXDialog"};
      return {"AXGroup", ""};
    case ATSPI_ROLE_INVALID:
      return {"", ""};
    default:
      break;
  }
  for (const PlainRole& p : kPlainRoles) {
    if (p.role == f.role) return {p.ax, p.subrole};
  }
  return {"AXGroup", ""};
}

namespace {

// AT-SPI names that press an element, best first, as GTK, Qt and WebKit spell them.
constexpr std::string_view kPressNames[] = {"click", "press", "toggle",
                                            "check", "jump",  "activate"};

int pressRank(std::string_view lowered) {
  for (size_t i = 0; i < std::size(kPressNames); ++i) {
    if (kPressNames[i] == lowered) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool isItemRole(AtspiRole role) {
  return role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_LIST_ITEM ||
         role == ATSPI_ROLE_TREE_ITEM || role == ATSPI_ROLE_TABLE_ROW;
}

std::vector<MappedAction> mapActions(AtspiRole role, std::string_view axRole,
                                     const std::vector<std::string>& atspiNames) {
  std::vector<MappedAction> out;
  auto add = [&](std::string name, int index) {
    for (const MappedAction& a : out) {
      if (a.name == name) return;
    }
    out.push_back({std::move(name), index});
  };
  const bool entry = isTextEntryRole(role);
  const bool item = isItemRole(role);
  // Elements whose press opens a menu: combo boxes and menu buttons; menu-bar titles.
  const bool opensMenu = axRole == "AXPopUpButton" || axRole == "AXComboBox" ||
                         axRole == "AXMenuButton" || axRole == "AXMenuBarItem";

  // The best press name among the element's actions decides AXPress; entries and list items use
  // "activate" for something else.
  int pressIndex = -1, bestRank = -1;
  for (size_t i = 0; i < atspiNames.size(); ++i) {
    std::string n = lowerAscii(atspiNames[i]);
    int rank = pressRank(n);
    if (rank < 0 || ((entry || item) && n == "activate")) continue;
    if (bestRank < 0 || rank < bestRank) {
      bestRank = rank;
      pressIndex = static_cast<int>(i);
    }
  }

  for (size_t i = 0; i < atspiNames.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::string n = lowerAscii(atspiNames[i]);
    if (index == pressIndex) {
      add(kActionPress, index);
      if (opensMenu) add(kActionShowMenu, index);
      if (n == "jump") add(kActionOpen, index);
      continue;
    }
    if (pressRank(n) >= 0) {
      if (n == "activate" && entry) {
        add(kActionConfirm, index);
      } else if (n == "activate" && item) {
        add(kActionOpen, index);
      }
      // Any other press name is a second way to do the same press: not listed twice.
      continue;
    }
    if (n == "showmenu") {
      add(kActionShowMenu, index);
    } else if (n == "increase") {
      add(kActionIncrement, index);
    } else if (n == "decrease") {
      add(kActionDecrement, index);
    } else {
      add(atspiNames[i], index);
    }
  }
  return out;
}

// Roles the walk reads nothing of the state set for, beyond whether they are on screen.
bool statesUnread(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE:
      return true;
    default:
      return false;
  }
}

// Roles whose value is their text.
bool showsText(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_EDITBAR:
      return true;
    default:
      return false;
  }
}

// Containers and decoration: never a line of the outline, so the walk never asks where they are.
bool neverListed(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SEPARATOR:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_REDUNDANT_OBJECT:
      return true;
    default:
      return false;
  }
}

}  // namespace platform::linux_
