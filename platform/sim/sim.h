// The simulated desktop: every platform service answers from a JSON description of a desktop, and
// every request is recorded in a log, so that the agent's logic can be run and checked without a
// real desktop.
#pragma once

#include <memory>
#include <mutex>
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
int resultNumber(platform::AxStatus status);

// An attribute read or written by the name a desktop file gives it (any "AX" key, also those the
// agent never asks for) through `ax`, the simulated desktop's service, and logged as the agent's
// own requests are: for tests of the desktop file's format. Refused for any other service.
platform::AXResult readKey(platform::Accessibility& ax, const platform::ElementRef& el,
                           std::string_view key);
platform::AxStatus writeKey(platform::Accessibility& ax, const platform::ElementRef& el,
                            std::string_view key, const platform::AXWrite& value);

// The name a simulated element has in the log ("app", "w0.3"); empty for any other handle.
std::string elementName(const platform::ElementRef& el);

}  // namespace sim
