// What a command body works with. Below the commands: every command folder includes it, and it
// includes nothing of theirs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/params.h"
#include "front/reply.h"
#include "platform/platform.h"

namespace front {

// An element as an outline or a search printed it, for a later act on its id.
struct ListedElement {
  int32_t pid = 0;   // the process it was read from
  std::string role;  // as the platform names it
  std::string label;
  std::string app;  // the application's name then, to tell it when it runs as another process
};

// A label as a listing keeps it: whole up to 512 bytes; a longer one (an application's own text)
// as its start and a hash of the whole, so that what a server remembers of thousands of ids stays
// small. Compared in the same form.
inline std::string listedLabel(const std::string& label) {
  constexpr size_t kWhole = 512, kStart = 480;
  if (label.size() <= kWhole) return label;
  size_t cut = kStart;
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(label));
  return label.substr(0, cut) + "\u2026#" + hash;
}

// What a long-lived server carries through one command (the command line keeps nothing between
// runs): in, what the id of this call was listed as; out, the target and the ids printed.
struct Served {
  // Every listing of this call's id, one per process it was listed from.
  std::vector<ListedElement> listedBefore;
  int32_t pid = 0;      // the target application, once found
  std::string appName;  // and its name
  std::vector<std::pair<std::string, ListedElement>> listed;
  // A capture's pixels, for the caller to show; app_screenshot then needs no file.
  std::shared_ptr<const platform::Image> picture;
  // Something of this call may still be running (a capture past its time-out): the process
  // that ran it is not to run another.
  bool leftRunning = false;
};

struct Context {
  platform::Platform& platform;
  std::string command;
  Params input;
  // The target application, found by dispatch before the body of a command that needs one runs.
  std::optional<platform::RunningApp> target = std::nullopt;
  Served* served = nullptr;  // only in a server

  const platform::RunningApp& app() const { return *target; }
};

using CommandBody = Reply (*)(Context&);

}  // namespace front
