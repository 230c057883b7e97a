// The Node record and the bounded tree walk that assigns element ids.
//
// An element id is a path of positions: "w" and the window's position in the application's
// windows list, or "m" for the menu bar, then "." and a position in the children list per level,
// all counted from 0 (w0.3.1, m.0.2). Positions count every entry the service listed, whether or
// not it became a Node, so that a later run can follow the same path back to the same element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace ax {

// The role names that make an element a control.
const std::unordered_set<std::string>& interactiveRoles();

// One element worth showing to or acting on. Built once by `walk`, only read afterwards.
struct Node {
  std::string id;
  platform::ElementRef el;
  std::string role;                  // the role, or "?" when absent
  std::string label;                 // may be empty
  std::optional<std::string> value;  // read only for static text and controls
  std::optional<platform::Rect> rect;
  int64_t depth = 0;      // 0 for a window or the menu bar
  bool disabled = false;  // a control its application marks as not taking input now
};

inline constexpr int64_t kMaxDepth = 60;
// How long one request may wait on the application before it fails.
inline constexpr float kMessagingTimeoutSeconds = 3.0f;

struct WalkOptions {
  int64_t maxNodes = 0;  // at most this many Nodes; six times this many elements are examined
  int64_t maxDepth = kMaxDepth;
  bool includeMenu = false;
  std::optional<int64_t> windowIndex;  // absent: every window
};

// The application's Nodes in depth-first pre-order: windows in the service's order, then the menu
// bar. Never fails: unreadable parts are left out.
std::vector<Node> walk(platform::Accessibility& ax, const platform::RunningApp& app,
                       const WalkOptions& options);

}  // namespace ax
