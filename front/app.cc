#include "front/app.h"

#include <utility>

#include "front/text.h"

namespace front {

std::optional<Reply> requireAX(Context& cx) {
  if (cx.platform.ax->isProcessTrusted()) return std::nullopt;
  return fail(
      "Accessibility is not available: the desktop's accessibility bus (AT-SPI) cannot be reached. "
      "Run inside the desktop session, with at-spi2-core installed.");
}

bool screenLocked(platform::Session& session) {
  return session.screenLocked().value_or(false);
}

Reply status(Context& cx) {
  platform::Platform& p = cx.platform;
  Reply r;
  r.body["ok"] = true;
  r.body["accessibility"] = p.ax->isProcessTrusted();
  r.body["screen_recording"] = p.session->preflightScreenCaptureAccess();
  r.body["locked"] = screenLocked(*p.session);
  std::optional<platform::RunningApp> front = p.workspace->frontmostApplication();
  r.body["frontmost"] = front ? displayName(*front) : std::string();
  return r;
}

std::string displayName(const platform::RunningApp& app, std::string_view fallback) {
  // The name is the application's own word (its accessible name, its window's class).
  return app.localizedName ? text::shown(*app.localizedName, text::kNameClusters)
                           : std::string(fallback);
}

namespace {

// The last path component without its extension: /Applications/Safari.app gives Safari.
std::string bundleFileName(const std::optional<std::string>& path) {
  if (!path) return "";
  std::string_view p = *path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

std::string lowered(const std::optional<std::string>& s) {
  return s ? text::lower(*s) : "";
}

}  // namespace

namespace {

// A process id written in plain decimal, as a caller copies it from a reply.
std::optional<int32_t> pidText(std::string_view s) {
  if (s.empty() || s.size() > 10 || s.front() == '0') return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

std::vector<platform::RunningApp> findApps(platform::Workspace& workspace, std::string_view name) {
  std::vector<platform::RunningApp> candidates;
  for (platform::RunningApp& app : workspace.runningApplications()) {
    if (app.activationPolicy != platform::ActivationPolicy::kProhibited) {
      candidates.push_back(std::move(app));
    }
  }
  if (std::optional<int32_t> pid = pidText(name)) {
    for (const platform::RunningApp& app : candidates) {
      if (app.processIdentifier == *pid) return {app};
    }
  }
  const std::string query = text::lower(name);
  struct Key {
    std::string name, id, file;
  };
  std::vector<Key> keys;
  keys.reserve(candidates.size());
  for (const platform::RunningApp& app : candidates) {
    keys.push_back({lowered(app.localizedName), lowered(app.bundleIdentifier),
                    text::lower(bundleFileName(app.bundlePath))});
  }
  // The first rule that matches anything decides: its first match, and every later one that
  // presents itself the same way (the same text for the rule's key).
  auto pass = [&](auto&& rule, std::string Key::*field) {
    std::vector<platform::RunningApp> out;
    std::optional<size_t> first;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!rule(keys[i])) continue;
      if (!first) {
        first = i;
      } else if (!text::equal(keys[i].*field, keys[*first].*field)) {
        continue;
      }
      out.push_back(candidates[i]);
    }
    return out;
  };
  std::vector<platform::RunningApp> found =
      pass([&](const Key& k) { return text::equal(k.name, query); }, &Key::name);
  if (found.empty()) found = pass([&](const Key& k) { return text::equal(k.id, query); }, &Key::id);
  if (found.empty()) {
    found = pass([&](const Key& k) { return text::startsWith(k.name, query); }, &Key::name);
  }
  if (found.empty()) {
    found = pass([&](const Key& k) { return text::equal(k.file, query); }, &Key::file);
  }
  if (found.empty()) {
    // What users also call an application ("terminal", or "python3" for a script it runs) may fit
    // several: each is offered, none is guessed.
    for (const platform::RunningApp& app : candidates) {
      for (const std::string& other : app.otherNames) {
        if (!text::equal(text::lower(other), query)) continue;
        found.push_back(app);
        break;
      }
    }
  }
  return found;
}

std::optional<platform::RunningApp> findApp(platform::Workspace& workspace, std::string_view name) {
  std::vector<platform::RunningApp> found = findApps(workspace, name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

OrReply<platform::RunningApp> requireApp(Context& cx) {
  std::optional<std::string> name = cx.input.str("app");
  if (!name) return fail("app is required (the app's name, e.g. \"Mousepad\")");
  std::vector<platform::RunningApp> found = findApps(*cx.platform.workspace, *name);
  if (found.empty()) return fail(*name + " is not running. Open it first.");
  if (found.size() > 1) {
    // Two processes that present themselves as one application (a second instance, or one that
    // poses as another): which one is meant is the caller's choice, never a guess.
    std::string which;
    for (const platform::RunningApp& app : found) {
      which += which.empty() ? "" : "; ";
      which += displayName(app, "(no name)") + " (pid " + std::to_string(app.processIdentifier);
      if (app.bundlePath) which += ", " + text::shown(*app.bundlePath, text::kValueClusters);
      which += ")";
    }
    return fail(text::shown(*name, text::kNameClusters) + " names " + std::to_string(found.size()) +
                " running applications: " + which + ". Pass the pid of the one you mean as app.");
  }
  return found.front();
}

}  // namespace front
