// The words of the accessibility service that both sides of the platform interface use: the
// attributes the agent reads and writes, and the actions it performs. Each backend answers to
// these names; the commands ask with them.
#pragma once

namespace platform {

// Attributes.
inline constexpr char kAttrChildren[] = "AXChildren";
inline constexpr char kAttrRole[] = "AXRole";
inline constexpr char kAttrSubrole[] = "AXSubrole";
inline constexpr char kAttrTitle[] = "AXTitle";
inline constexpr char kAttrDescription[] = "AXDescription";
inline constexpr char kAttrPlaceholderValue[] = "AXPlaceholderValue";
inline constexpr char kAttrHelp[] = "AXHelp";
inline constexpr char kAttrValue[] = "AXValue";
inline constexpr char kAttrPosition[] = "AXPosition";
inline constexpr char kAttrSize[] = "AXSize";
inline constexpr char kAttrParent[] = "AXParent";
inline constexpr char kAttrFocused[] = "AXFocused";
inline constexpr char kAttrEnabled[] = "AXEnabled";
inline constexpr char kAttrWindows[] = "AXWindows";
inline constexpr char kAttrMenuBar[] = "AXMenuBar";
inline constexpr char kAttrSelectedText[] = "AXSelectedText";

// Actions.
inline constexpr char kActionPress[] = "AXPress";
inline constexpr char kActionRaise[] = "AXRaise";
inline constexpr char kActionShowMenu[] = "AXShowMenu";
inline constexpr char kActionOpen[] = "AXOpen";
inline constexpr char kActionConfirm[] = "AXConfirm";
inline constexpr char kActionIncrement[] = "AXIncrement";
inline constexpr char kActionDecrement[] = "AXDecrement";
inline constexpr char kActionScrollToVisible[] = "AXScrollToVisible";

}  // namespace platform
