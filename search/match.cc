#include "search/match.h"

#include <algorithm>
#include <vector>

#include "front/text.h"
#include "platform/vocabulary.h"

namespace search {

int matches(const ax::Node& node, std::string_view query, const std::optional<std::string>& role) {
  if (role && !text::contains(text::lower(node.role), text::lower(*role))) return 0;
  const std::string q = text::lower(query);
  const std::string label = text::lower(node.label);
  const std::string value = node.value ? text::lower(*node.value) : std::string();
  if (text::equal(label, q) || text::equal(value, q)) return 3;
  if (text::startsWith(label, q)) return 2;
  if (text::contains(label, q)) return 1;
  // A static text's value is its visible text; a partial hit there is already the label's job.
  if (node.role == platform::kRoleStaticText) return 0;
  return text::contains(value, q) ? 1 : 0;
}

ax::WalkOptions searchWalk() {
  ax::WalkOptions options;
  options.maxNodes = 4000;
  options.maxDepth = ax::kMaxDepth;
  options.includeMenu = true;
  return options;
}

std::optional<ax::Node> findBest(platform::Accessibility& ax, const platform::RunningApp& app,
                                 std::string_view query, const std::optional<std::string>& role,
                                 int64_t nth) {
  // A negative position names no candidate; no need to ask the application anything.
  if (nth < 0) return std::nullopt;
  struct Candidate {
    ax::Node* node;
    int score;
    bool interactive;
  };
  ax.seek(query);
  std::vector<ax::Node> nodes = ax::walk(ax, app, searchWalk());
  std::vector<Candidate> candidates;
  for (ax::Node& node : nodes) {
    if (int score = matches(node, query, role); score > 0) {
      candidates.push_back({&node, score, ax::interactiveRoles().count(node.role) > 0});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.interactive != b.interactive) return a.interactive;
                     return a.score > b.score;
                   });
  if (static_cast<uint64_t>(nth) >= candidates.size()) return std::nullopt;
  return std::move(*candidates[static_cast<size_t>(nth)].node);
}

}  // namespace search
