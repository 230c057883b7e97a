// Permission checks, the status command, and finding the target application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/context.h"

namespace front {

// Nothing when Accessibility permission is granted; otherwise the reply that ends the run.
std::optional<Reply> requireAX(Context& cx);
// True when the login session's screen is locked.
bool screenLocked(platform::Session& session);
Reply status(Context& cx);

// The running application named by "app", or the reply that ends the run.
OrReply<platform::RunningApp> requireApp(Context& cx);
// The first candidate by exact name, then bundle identifier, then name prefix, then bundle file
// name, all lower-cased and compared under canonical equivalence.
std::optional<platform::RunningApp> findApp(platform::Workspace& workspace, std::string_view name);
// The application of that process id when `name` is one (plain decimal); else the candidates the
// first matching rule gives: its first match and every other that the rule sees the same way (the
// same name, identifier or file name), in workspace order. More than one means more than one
// process presents itself as that application.
std::vector<platform::RunningApp> findApps(platform::Workspace& workspace, std::string_view name);

// The display name, or `fallback` when the application has none.
std::string displayName(const platform::RunningApp& app, std::string_view fallback = "");

}  // namespace front
