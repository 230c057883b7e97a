// The simulated desktop: every platform service answers from a JSON description of a desktop, and
// every request is recorded in a log, so that the agent's logic can be run and checked without a
// real desktop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace sim {

// The requests made of the simulated desktop, in order, one JSON object each. Safe to append from
// the capture task's worker thread.
class Log {
 public:
  Log() = default;
  // Also appends each entry, as it is made, as one line of the file at `path` (created when
  // missing). Returns false when the file cannot be opened.
  bool recordTo(const std::string& path);
  ~Log();

  // Keeps the entry's key order, in memory and in the file.
  void add(nlohmann::ordered_json entry);
  std::vector<nlohmann::json> entries() const;
  // The entries with their keys in the order written.
  std::vector<nlohmann::ordered_json> orderedEntries() const;

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::ordered_json> entries_;
  int fd_ = -1;
};

// A platform whose services answer from `desktop`, a parsed desktop file. The text is the fault
// when the description does not follow the format.
std::variant<std::shared_ptr<platform::Platform>, std::string> makeSimPlatform(
    const nlohmann::json& desktop, std::shared_ptr<Log> log);

// The number that a desktop file and the request log give for a result (0 for success).
int resultNumber(platform::Outcome status);

// An attribute read or written by the name a desktop file gives it (any "AX" key, also those the
// agent never asks for) through `ax`, the simulated desktop's service, and logged as the agent's
// own requests are: for tests of the desktop file's format. Refused for any other service.
platform::AXResult readKey(platform::Accessibility& ax, const platform::ElementRef& el,
                           std::string_view key);
platform::Outcome writeKey(platform::Accessibility& ax, const platform::ElementRef& el,
                           std::string_view key, const platform::AXWrite& value);

// The keys of an entry of a desktop file's window list; its bounds have the keys X, Y, Width and
// Height.
inline constexpr char kWindowOwnerPID[] = "kCGWindowOwnerPID";
inline constexpr char kWindowLayer[] = "kCGWindowLayer";
inline constexpr char kWindowBounds[] = "kCGWindowBounds";
inline constexpr char kWindowIsOnscreen[] = "kCGWindowIsOnscreen";
inline constexpr char kWindowName[] = "kCGWindowName";
inline constexpr char kWindowNumber[] = "kCGWindowNumber";

// A desktop file's window list as the window server gives it: nothing when it is not a list, and
// no entries at all when any entry is not a dictionary (one odd entry makes the answer unusable).
// An entry whose layer is not a whole number, or whose bounds are not a dictionary with a numeric
// height, is left out: no application can be said to own it. An owner or a number that is not a
// whole number in range is unknown; an on-screen flag other than a boolean and a name other than
// text are absent; X, Y and width that are not numbers read as 0.
std::optional<std::vector<platform::WindowEntry>> decodeWindowList(const nlohmann::json& list);

// The name a simulated element has in the log ("app", "w0.3"); empty for any other handle.
std::string elementName(const platform::ElementRef& el);

}  // namespace sim
