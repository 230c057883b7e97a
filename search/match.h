// Scoring nodes against a search text, and choosing one element for a label.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ax/walk.h"

namespace search {

// How well a node answers a search by label: 3 the label or value equals the query, 2 the label
// starts with it, 1 the label (or, except for static text, the value) contains it, 0 no match or
// the role filter rejects the node. The filter is a substring of the role's name as
// platform/vocabulary.h gives it ("button" admits kRolePopUpButton). Everything is compared
// lower-cased, under canonical equivalence.
int matches(const ax::Node& node, std::string_view query, const std::optional<std::string>& role);

// The walk every search makes: every window and the menu bar, up to 4000 Nodes.
ax::WalkOptions searchWalk();

// The candidate at rank `nth` (from 0): controls before everything else, then higher scores,
// then walk order. Nothing when there are fewer candidates, or when `nth` is negative.
std::optional<ax::Node> findBest(platform::Accessibility& ax, const platform::RunningApp& app,
                                 std::string_view query, const std::optional<std::string>& role,
                                 int64_t nth);

}  // namespace search
