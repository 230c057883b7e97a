// How AT-SPI roles and action names read as the agent's accessibility vocabulary. Pure functions
// over plain facts, so that the mapping can be tested without a desktop; agent_roles.cc gathers
// the facts from the application (and only those a role needs).
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::linux_ {

struct AXRoleName {
  std::string role;     // platform::kRoleButton ...
  std::string subrole;  // empty when the role has none
  bool operator==(const AXRoleName&) const = default;
};

// What the role of one element depends on. `childRoles` and `actionNames` are filled only when
// roleNeedsChildren / roleNeedsActions say so: reading them costs requests.
struct RoleFacts {
  AtspiRole role = ATSPI_ROLE_INVALID;
  AtspiRole parentRole = ATSPI_ROLE_INVALID;  // INVALID when unknown
  bool multiLine = false;                     // STATE_MULTI_LINE
  bool expandable = false;                    // STATE_EXPANDABLE
  bool hyperlink = false;                     // has the Hyperlink interface
  bool qt = false;                            // the toolkit is Qt
  bool ownText = false;  // text of its own beyond the objects it holds (see roleNeedsText)
  // A push button that holds a button and offers no action of its own (GTK 4's menu button
  // around the button that opens it); read only for push buttons that hold one.
  bool wrapper = false;
  // A tab whose place is at most a point (GTK's notebook that shows no tabs); read only for tabs.
  bool unplaced = false;
  // A named widget of no kind of its own that holds nothing (Qt's filler that draws a text, such
  // as Dolphin's free space); read only for Qt's fillers.
  bool namedLeaf = false;
  std::string name;
  std::string computedRole;  // the "computed-role" object attribute (WebKit), or empty
  std::vector<AtspiRole> childRoles;
  std::vector<std::string> childNames;
  std::vector<std::string> actionNames;
};

bool roleNeedsChildren(AtspiRole role);
bool roleNeedsActions(AtspiRole role, bool qt);
bool roleNeedsAttributes(AtspiRole role);
// Containers that read as text where they hold text of their own (a web page's <div>, a
// notification's message): whether they do is read from their Text interface.
bool roleNeedsText(AtspiRole role);

// A text as the user reads it: without the placeholders that stand for the objects inside it
// (U+FFFC), which are listed as elements of their own.
std::string withoutObjects(std::string_view text);

// Without the white space at either end.
std::string trimmed(std::string_view text);
// Controls that a separate label may name (the labelled-by relation), when they have no name.
bool roleTakesLabel(AtspiRole role);

AXRoleName mapRole(const RoleFacts& facts);

// True for roles whose element is a top-level window of its application.
bool isWindowRole(AtspiRole role);

// Whether a window of the window system, `xWidth` x `xHeight`, can be the one an application's
// top level of `width` x `height` stands for: the same size give or take the margins a toolkit
// draws its shadows in, or the same shape at one scale of the toolkit's own (1 to 4).
bool sameWindowSize(double xWidth, double xHeight, double width, double height);

// The scale a toolkit draws a window at, told by the size it gives the window (`width` x
// `height`, in its own units) against the sizes the window system shows it at (`shown`, width and
// height, the likeliest first: the client window, the client with the window manager's frame round
// it, the client within the shadows it draws); the one ratio both sides agree on. GTK scales by
// whole numbers only (`whole`); Qt by any factor, the screen's dots per inch too. Nothing where no
// size agrees.
std::optional<double> toolkitScale(const std::vector<std::pair<double, double>>& shown,
                                   double width, double height, bool whole);

// What the walk reads of an element by its role, for the read-ahead to ask only that:
bool statesUnread(AtspiRole role);  // nothing of the state set beyond whether it is on screen
bool showsText(AtspiRole role);     // the value is the element's text
bool neverListed(AtspiRole role);   // a container never listed, so its place is never read

// One action as the agent sees it, and the AT-SPI action index that performs it.
struct MappedAction {
  std::string name;
  int index = 0;
};

// The index of a press that is no AT-SPI action: an item of a list or table that has no press of
// its own is pressed by selecting it in its list, as a click does.
inline constexpr int kSelectItem = -1;

// Items of lists and tables (rows, cells, list and tree items).
bool isItemRole(AtspiRole role);

// The element's actions in the agent's names, in the order of its AT-SPI actions, each name once.
// AT-SPI names without an equivalent are kept unchanged, so that a refusal can list what the
// element really offers. `role` is the element's AT-SPI role, `axRole` the role it maps to.
std::vector<MappedAction> mapActions(AtspiRole role, std::string_view axRole,
                                     const std::vector<std::string>& atspiNames);

// A cell named by reference, as spreadsheets name them: column letters then the row number from 1
// ("C3", "ab12"), as the zero-based row and column. Nothing for anything else, or for a place past
// any sheet (more than three letters, a row beyond 2^31 - 1).
struct CellPlace {
  int32_t row = 0;
  int32_t column = 0;
};
std::optional<CellPlace> cellReference(std::string_view label);

}  // namespace platform::linux_
