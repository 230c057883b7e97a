#include "search/resolve.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "ax/element.h"
#include "platform/vocabulary.h"

namespace search {

namespace {

// An optional sign and one or more ASCII digits, fitting int64. Leading zeros are fine (w01 is w1).
std::optional<int64_t> parseIndex(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulating the negative side reaches INT64_MIN, which the positive side cannot hold.
  int64_t v = 0;
  for (char c : s) {
    int64_t digit = c - '0';
    if (v < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

// The entry at `index`, or nothing when the index is negative or past the end.
std::optional<platform::ElementRef> pick(std::vector<platform::ElementRef> list, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= list.size()) return std::nullopt;
  return std::move(list[static_cast<size_t>(index)]);
}

// Consumes one index at `pos`: "0", or a digit 1-9 and at most 17 more digits.
bool plainIndex(std::string_view id, size_t& pos) {
  size_t start = pos;
  while (pos < id.size() && id[pos] >= '0' && id[pos] <= '9') ++pos;
  const size_t n = pos - start;
  return n > 0 && n <= 18 && (id[start] != '0' || n == 1);
}

}  // namespace

bool wellFormedId(std::string_view id) {
  if (id.empty() || (id.front() != 'w' && id.front() != 'm')) return false;
  size_t pos = 1;
  if (id.front() == 'w' && !plainIndex(id, pos)) return false;
  while (pos < id.size()) {
    if (id[pos++] != '.' || !plainIndex(id, pos)) return false;
  }
  return true;
}

std::optional<platform::ElementRef> resolve(platform::Accessibility& ax,
                                            const platform::RunningApp& app, std::string_view id) {
  // The platform's default time-out applies here: a path is a handful of requests.
  platform::ElementRef appEl = ax.createApplication(app.processIdentifier);
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start <= id.size();) {
    size_t dot = id.find('.', start);
    if (dot == std::string_view::npos) dot = id.size();
    if (dot > start) pieces.push_back(id.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.empty()) return std::nullopt;

  std::optional<platform::ElementRef> current;
  std::string_view root = pieces.front();
  if (root == "m") {
    current = ax::elementAttr(ax, appEl, platform::Attr::kMenuBar);
  } else if (root.size() > 1 && root.front() == 'w') {
    std::optional<int64_t> index = parseIndex(root.substr(1));
    if (!index) return std::nullopt;
    current = pick(ax::windows(ax, appEl), *index);
  }
  for (size_t i = 1; current && i < pieces.size(); ++i) {
    std::optional<int64_t> index = parseIndex(pieces[i]);
    if (!index) return std::nullopt;
    current = pick(ax::children(ax, *current), *index);
  }
  return current;
}

}  // namespace search
