// The Node record and the bounded tree walk that assigns element ids.
#pragma once

#include <string>
#include <unordered_set>

namespace ax {

// The role names that make an element a control.
const std::unordered_set<std::string>& interactiveRoles();

}  // namespace ax
