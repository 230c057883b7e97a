#include "platform/linux/atspi/roles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/ascii.h"
#include "platform/vocabulary.h"

namespace platform::linux_ {
namespace {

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
    {ATSPI_ROLE_PUSH_BUTTON_MENU, kRoleMenuButton, ""},
    {ATSPI_ROLE_CHECK_BOX, kRoleCheckBox, ""},
    {ATSPI_ROLE_RADIO_BUTTON, kRoleRadioButton, ""},
    {ATSPI_ROLE_PASSWORD_TEXT, kRoleSecureTextField, ""},
    {ATSPI_ROLE_SPIN_BUTTON, kRoleIncrementor, ""},
    {ATSPI_ROLE_SLIDER, kRoleSlider, ""},
    {ATSPI_ROLE_PAGE_TAB, kRoleTab, ""},
    {ATSPI_ROLE_PAGE_TAB_LIST, kRoleTabGroup, ""},
    {ATSPI_ROLE_MENU_BAR, kRoleMenuBar, ""},
    {ATSPI_ROLE_POPUP_MENU, kRoleMenu, ""},
    {ATSPI_ROLE_MENU_ITEM, kRoleMenuItem, ""},
    {ATSPI_ROLE_CHECK_MENU_ITEM, kRoleMenuItem, ""},
    {ATSPI_ROLE_RADIO_MENU_ITEM, kRoleMenuItem, ""},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, kRoleMenuItem, ""},
    {ATSPI_ROLE_TABLE_CELL, kRoleCell, ""},
    // A header is a cell of its table that names a column or a row.
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, kRoleCell, ""},
    {ATSPI_ROLE_TABLE_ROW_HEADER, kRoleCell, ""},
    {ATSPI_ROLE_COLUMN_HEADER, kRoleCell, ""},
    {ATSPI_ROLE_ROW_HEADER, kRoleCell, ""},
    {ATSPI_ROLE_TABLE_ROW, kRoleRow, ""},
    {ATSPI_ROLE_LIST_ITEM, kRoleRow, ""},
    {ATSPI_ROLE_TREE_ITEM, kRoleRow, ""},
    {ATSPI_ROLE_LINK, kRoleLink, ""},
    {ATSPI_ROLE_LABEL, kRoleStaticText, ""},
    {ATSPI_ROLE_STATIC, kRoleStaticText, ""},
    {ATSPI_ROLE_CAPTION, kRoleStaticText, ""},
    // A paragraph of a document or a web page is text to read, not a group to look into.
    {ATSPI_ROLE_PARAGRAPH, kRoleStaticText, ""},
    // A document viewer's page (Evince) holds the page's text.
    {ATSPI_ROLE_PAGE, kRoleStaticText, ""},
    // GTK's status bar carries its message as its name ("line: 4 / 7 ..."); Qt's holds labels.
    {ATSPI_ROLE_STATUS_BAR, kRoleStaticText, ""},
    {ATSPI_ROLE_FRAME, kRoleWindow, kRoleStandardWindow},
    {ATSPI_ROLE_DIALOG, kRoleWindow, kRoleDialog},
    {ATSPI_ROLE_ALERT, kRoleWindow, kRoleDialog},
    {ATSPI_ROLE_WINDOW, kRoleWindow, kRoleFloatingWindow},
    {ATSPI_ROLE_HEADING, kRoleHeading, ""},
    {ATSPI_ROLE_IMAGE, kRoleImage, ""},
    {ATSPI_ROLE_ICON, kRoleImage, ""},
    {ATSPI_ROLE_DOCUMENT_WEB, kRoleWebArea, ""},
    {ATSPI_ROLE_TABLE, kRoleTable, ""},
    {ATSPI_ROLE_TREE, kRoleOutline, ""},
    {ATSPI_ROLE_TREE_TABLE, kRoleOutline, ""},
    {ATSPI_ROLE_LIST, kRoleList, ""},
    {ATSPI_ROLE_LIST_BOX, kRoleList, ""},
    {ATSPI_ROLE_SCROLL_PANE, kRoleScrollArea, ""},
    {ATSPI_ROLE_SCROLL_BAR, kRoleScrollBar, ""},
    {ATSPI_ROLE_PROGRESS_BAR, kRoleProgressIndicator, ""},
    {ATSPI_ROLE_LEVEL_BAR, kRoleLevelIndicator, ""},
    {ATSPI_ROLE_TOOL_BAR, kRoleToolbar, ""},
    {ATSPI_ROLE_SPLIT_PANE, kRoleSplitGroup, ""},
    {ATSPI_ROLE_APPLICATION, kRoleApplication, ""},
    {ATSPI_ROLE_TERMINAL, kRoleTextArea, ""},
};

}  // namespace

bool roleNeedsChildren(AtspiRole role) {
  return role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
         role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TEXT;
}

bool roleNeedsActions(AtspiRole role, bool qt) {
  return qt && role == ATSPI_ROLE_PUSH_BUTTON;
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

bool sameWindowSize(double xWidth, double xHeight, double width, double height) {
  if (width <= 0 || height <= 0 || xWidth <= 0 || xHeight <= 0) return false;
  // Shadows drawn round a window's content take up to this much on each side.
  constexpr double kMargins = 2 * 64;
  if (xWidth >= width - 2 && xHeight >= height - 2 && xWidth <= width + kMargins &&
      xHeight <= height + kMargins)
    return true;
  const double sx = xWidth / width, sy = xHeight / height;
  return sx >= 1 && sx <= 4 && std::abs(sx - sy) <= 0.03 * sx;
}

std::optional<double> toolkitScale(const std::vector<std::pair<double, double>>& shown,
                                   double width, double height, bool whole) {
  if (width <= 0 || height <= 0) return std::nullopt;
  for (const auto& [w, h] : shown) {
    if (w <= 0 || h <= 0) continue;
    const double sx = w / width, sy = h / height;
    // Within a point of rounding on either side.
    if (std::abs(sx - sy) > (1.5 / width + 1.5 / height) * std::max(sx, sy)) continue;
    const double s = (sx + sy) / 2;
    if (s < 0.5 || s > 4) continue;
    if (std::abs(s - 1) < 0.01) return 1.0;
    if (whole) {
      if (std::abs(s - std::round(s)) > 0.02) continue;
      return std::round(s);
    }
    // Scales are set in steps (1.25, 1.5; Wayland speaks of 120ths): where such a step gives both
    // sizes within a point of rounding, it is the scale, and places land on whole pixels.
    const double step = std::round(s * 120) / 120;
    if (std::abs(w - width * step) <= 1.5 && std::abs(h - height * step) <= 1.5) return step;
    return s;
  }
  // GTK 4 draws margins round its window that it does not announce and does not count in the
  // window's size (5 points a side, measured on gnome-calculator 43 under openbox): the scale is
  // the whole number that leaves the same margin across and down.
  if (whole) {
    for (int scale = 1; scale <= 4; ++scale) {
      for (const auto& [w, h] : shown) {
        const double dx = w - width * scale, dy = h - height * scale;
        if (dx >= 0 && dx <= 2 * 64 * scale && std::abs(dx - dy) <= 1) return double(scale);
      }
    }
  }
  return std::nullopt;
}

AXRoleName mapRole(const RoleFacts& f) {
  // Anything placed directly in a menu bar is one of its titles, whatever the toolkit calls it
  // (GTK: MENU, Qt: MENU_ITEM).
  // A separator between them is none (Qt).
  if (f.parentRole == ATSPI_ROLE_MENU_BAR && f.role != ATSPI_ROLE_MENU_BAR &&
      f.role != ATSPI_ROLE_SEPARATOR) {
    return {kRoleMenuBarItem, ""};
  }
  auto hasAction = [&](std::string_view name) {
    return std::any_of(f.actionNames.begin(), f.actionNames.end(),
                       [&](const std::string& a) { return lowerAscii(a) == name; });
  };
  // A top level of the application is a window, whatever role its toolkit gives it.
  if (f.parentRole == ATSPI_ROLE_APPLICATION && !isWindowRole(f.role)) {
    return {kRoleWindow, kRoleStandardWindow};
  }
  // A window inside another element is a part of that window (Qt's main window inside KDE's
  // main window, GTK's message bar with the alert role, Chromium's bars).
  if (isWindowRole(f.role) && f.role != ATSPI_ROLE_FILE_CHOOSER &&
      f.parentRole != ATSPI_ROLE_INVALID && f.parentRole != ATSPI_ROLE_APPLICATION) {
    return {kRoleGroup, ""};
  }
  switch (f.role) {
    case ATSPI_ROLE_PUSH_BUTTON:
      if (f.hyperlink) return {kRoleLink, ""};  // GtkLinkButton
      // Only the button inside can be pressed: the wrapper is not a second one of the same name.
      if (f.wrapper) return {kRoleGroup, ""};
      if (hasAction("showmenu") || contains(f.childRoles, ATSPI_ROLE_POPUP_MENU) ||
          contains(f.childRoles, ATSPI_ROLE_MENU)) {
        return {kRoleMenuButton, ""};
      }
      return {kRoleButton, ""};
    case ATSPI_ROLE_TOGGLE_BUTTON:
      if (f.expandable) return {kRoleDisclosureTriangle, ""};  // GtkExpander
      if (std::any_of(f.childRoles.begin(), f.childRoles.end(), isMenuRole)) {
        return {kRoleMenuButton, ""};  // GtkMenuButton
      }
      // A switch too. No subrole: an unnamed one would be labelled by it ("Toggle"), a name no
      // one gave it.
      return {kRoleCheckBox, ""};
    case ATSPI_ROLE_COMBO_BOX:
      if (contains(f.childRoles, ATSPI_ROLE_TEXT) || contains(f.childRoles, ATSPI_ROLE_ENTRY)) {
        return {kRoleComboBox, ""};
      }
      return {kRolePopUpButton, ""};
    case ATSPI_ROLE_ENTRY:
      if (f.computedRole == "searchbox") return {kRoleSearchField, ""};
      return {f.multiLine ? kRoleTextArea : kRoleTextField, ""};
    case ATSPI_ROLE_TEXT: {
      // GtkSearchEntry shows itself only through its name and its magnifier icon.
      if (!f.multiLine && lowerAscii(f.name) == "search") {
        for (size_t i = 0; i < f.childRoles.size() && i < f.childNames.size(); ++i) {
          if (f.childRoles[i] == ATSPI_ROLE_ICON && f.childNames[i] == "edit-find-symbolic") {
            return {kRoleSearchField, ""};
          }
        }
      }
      return {f.multiLine ? kRoleTextArea : kRoleTextField, ""};
    }
    case ATSPI_ROLE_MENU:
      // A menu inside a menu is a submenu's item; a combo box's list is its menu.
      if (f.parentRole == ATSPI_ROLE_MENU || f.parentRole == ATSPI_ROLE_POPUP_MENU) {
        return {kRoleMenuItem, ""};
      }
      return {kRoleMenu, ""};
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
      if (f.ownText) return {kRoleStaticText, ""};
      break;
    case ATSPI_ROLE_FILLER:
      if (f.namedLeaf) return {kRoleStaticText, ""};
      break;
    case ATSPI_ROLE_PAGE_TAB:
      // The tab of a notebook that hides its tabs (one page) is a point off its corner.
      if (f.unplaced) return {kRoleGroup, ""};
      break;
    case ATSPI_ROLE_FILE_CHOOSER:
      // A top-level file chooser is a dialog; one embedded in a dialog is a part of it.
      if (f.parentRole == ATSPI_ROLE_APPLICATION) return {kRoleWindow, kRoleDialog};
      return {kRoleGroup, ""};
    case ATSPI_ROLE_INVALID:
      return {"", ""};
    default:
      break;
  }
  for (const PlainRole& p : kPlainRoles) {
    if (p.role == f.role) return {p.ax, p.subrole};
  }
  return {kRoleGroup, ""};
}

namespace {

// AT-SPI names that press an element, best first, as GTK, Qt, WebKit and Chromium spell them
// (Chromium names the one action by what it does: a drop-down "open"s, a checked box "uncheck"s,
// an option is "select"ed).
constexpr std::string_view kPressNames[] = {"click", "press",    "toggle", "check", "uncheck",
                                            "jump",  "activate", "open",   "select"};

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
  const bool opensMenu = axRole == kRolePopUpButton || axRole == kRoleComboBox ||
                         axRole == kRoleMenuButton || axRole == kRoleMenuBarItem;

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
      add(actionName(Action::kPress), index);
      if (opensMenu) add(actionName(Action::kShowMenu), index);
      if (n == "jump") add(actionName(Action::kOpen), index);
      continue;
    }
    if (pressRank(n) >= 0) {
      if (n == "activate" && entry) {
        add(actionName(Action::kConfirm), index);
      } else if (n == "activate" && item) {
        add(actionName(Action::kOpen), index);
      }
      // Any other press name is a second way to do the same press: not listed twice.
      continue;
    }
    if (n == "showmenu") {
      add(actionName(Action::kShowMenu), index);
    } else if (n == "increase") {
      add(actionName(Action::kIncrement), index);
    } else if (n == "decrease") {
      add(actionName(Action::kDecrement), index);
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
    case ATSPI_ROLE_PAGE:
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

std::optional<CellPlace> cellReference(std::string_view label) {
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  size_t letters = 0;
  int64_t column = 0;
  for (; letters < label.size() && letters < 4; ++letters) {
    const char c = label[letters];
    int digit = 0;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 1;
    else
      break;
    column = column * 26 + digit;
  }
  if (letters == 0 || letters > 3 || letters == label.size() || label[letters] == '0')
    return std::nullopt;
  int64_t row = 0;
  for (size_t i = letters; i < label.size(); ++i) {
    const char c = label[i];
    if (c < '0' || c > '9' || i - letters >= 10) return std::nullopt;
    row = row * 10 + (c - '0');
  }
  if (row > INT32_MAX) return std::nullopt;
  return CellPlace{static_cast<int32_t>(row - 1), static_cast<int32_t>(column - 1)};
}

}  // namespace platform::linux_
