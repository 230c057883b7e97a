#include "ax/walk.h"

namespace ax {

const std::unordered_set<std::string>& interactiveRoles() {
  static const std::unordered_set<std::string> roles = {"AXButton",
                                                        "AXLink",
                                                        "AXTextField",
                                                        "AXTextArea",
                                                        "AXSearchField",
                                                        "AXCheckBox",
                                                        "AXRadioButton",
                                                        "AXPopUpButton",
                                                        "AXMenuButton",
                                                        "AXComboBox",
                                                        "AXSlider",
                                                        "AXTab",
                                                        "AXMenuItem",
                                                        "AXMenuBarItem",
                                                        "AXCell",
                                                        "AXRow",
                                                        "AXDisclosureTriangle",
                                                        "AXIncrementor",
                                                        "AXSecureTextField",
                                                        "AXTabGroup"};
  return roles;
}

}  // namespace ax
