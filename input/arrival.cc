#include "input/arrival.h"

#include <chrono>
#include <utility>
#include <vector>

#include "ax/element.h"
#include "ax/walk.h"
#include "platform/vocabulary.h"

namespace input {

namespace {

// Far more than a window shows; the children lists hold only what is on screen.
constexpr int kMaxVisited = 4000;
// The search is given up after this long: a slow application costs the typing this much, not the
// run's whole deadline.
constexpr auto kSearchBudget = std::chrono::seconds(2);
constexpr int64_t kMaxDepth = 64;
// Keys are confirmed as read before the run ends; what they do to the text may still be queued.
constexpr int kArrivalReads = 50;
constexpr uint32_t kArrivalPauseMicros = 100000;

std::optional<std::string> textValue(platform::Accessibility& ax, const platform::ElementRef& el) {
  platform::AXResult r = ax.copyAttributeValue(el, platform::Attr::kValue);
  if (r.code != platform::Outcome::kOk || !r.value) return std::nullopt;
  if (const std::string* s = std::get_if<std::string>(&r.value->v)) return *s;
  return std::nullopt;
}

}  // namespace

std::optional<Field> focusedField(platform::Accessibility& ax, int32_t pid) {
  platform::ElementRef app = ax.createApplication(pid);
  ax.setMessagingTimeout(app, ax::kMessagingTimeoutSeconds);
  std::vector<std::pair<platform::ElementRef, int64_t>> stack;
  std::vector<platform::ElementRef> wins = ax::windows(ax, app);
  for (auto w = wins.rbegin(); w != wins.rend(); ++w) stack.emplace_back(*w, 0);
  int budget = kMaxVisited;
  const auto giveUp = std::chrono::steady_clock::now() + kSearchBudget;
  while (!stack.empty() && budget-- > 0 && std::chrono::steady_clock::now() < giveUp) {
    auto [el, depth] = std::move(stack.back());
    stack.pop_back();
    if (ax::attrStr(ax, el, platform::Attr::kFocused) == "1") {
      // A password field shows its text masked: what arrived cannot be read back.
      if (ax::attrStr(ax, el, platform::Attr::kRole) == platform::kRoleSecureTextField) {
        return std::nullopt;
      }
      std::optional<std::string> text = textValue(ax, el);
      if (!text) return std::nullopt;
      return Field{el, ax::label(ax, el), std::move(*text)};
    }
    if (depth >= kMaxDepth) continue;
    std::vector<platform::ElementRef> kids = ax::children(ax, el, budget);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, depth + 1);
  }
  return std::nullopt;
}

std::optional<bool> showsTyped(const std::string& before, const std::string& now,
                               const std::string& typed) {
  auto plain = [](std::string s) {
    std::erase_if(s, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
    return s;
  };
  const std::string want = plain(typed);
  // Line breaks and tabs alone are keys a field may act on rather than hold.
  if (want.empty()) return std::nullopt;
  auto count = [&](const std::string& text) {
    const std::string in = plain(text);
    size_t n = 0;
    for (size_t at = in.find(want); at != std::string::npos; at = in.find(want, at + want.size())) {
      ++n;
    }
    return n;
  };
  // Typed into the middle of what was there, or over a selection: the text shows it once more than
  // before (the same words already there are not what arrived).
  return count(now) > count(before);
}

Arrived arrival(platform::Accessibility& ax, platform::EventPoster& events, const Field& field,
                const std::string& typed, std::string* now) {
  *now = field.before;
  if (!showsTyped(field.before, field.before, typed)) return Arrived::kUnknown;
  for (int i = 0; i < kArrivalReads; ++i) {
    if (i > 0) events.sleepMicros(kArrivalPauseMicros);
    ax.forget(field.el);
    std::optional<std::string> text = textValue(ax, field.el);
    if (!text) return Arrived::kUnknown;
    *now = std::move(*text);
    if (showsTyped(field.before, *now, typed) == true) return Arrived::kWhole;
  }
  return *now == field.before ? Arrived::kNothing : Arrived::kChanged;
}

}  // namespace input
