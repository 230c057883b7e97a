#include "front/app.h"

#include <utility>

#include "front/text.h"

namespace front {

std::optional<Reply> requireAX(Context& cx) {
  if (cx.platform.ax->isProcessTrusted()) return std::nullopt;
  return fail(
      "Accessibility access is required. Allow Kavio in System Settings > Privacy & Security > "
      "Accessibility.");
}


bool screenLocked(platform::Session& session) {
  std::optional<nlohmann::json> dict = session.copyCurrentSessionDictionary();
  if (!dict || !dict->is_object()) return false;
  auto it = dict->find("CGSSessionScreenIsLocked");
  if (it == dict->end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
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
  return app.localizedName ? *app.localizedName : std::string(fallback);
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

std::optional<platform::RunningApp> findApp(platform::Workspace& workspace, std::string_view name) {
  const std::string query = text::lower(name);
  std::vector<platform::RunningApp> candidates;
  for (platform::RunningApp& app : workspace.runningApplications()) {
    if (app.activationPolicy != platform::ActivationPolicy::kProhibited) {
      candidates.push_back(std::move(app));
    }
  }
  struct Key {
    std::string name, id, file;
  };
  std::vector<Key> keys;
  keys.reserve(candidates.size());
  for (const platform::RunningApp& app : candidates) {
    keys.push_back({lowered(app.localizedName), lowered(app.bundleIdentifier),
                    text::lower(bundleFileName(app.bundlePath))});
  }
  auto pass = [&](auto&& rule) -> std::optional<platform::RunningApp> {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (rule(keys[i])) return candidates[i];
    }
    return std::nullopt;
  };
  if (auto a = pass([&](const Key& k) { return text::equal(k.name, query); })) return a;
  if (auto a = pass([&](const Key& k) { return text::equal(k.id, query); })) return a;
  if (auto a = pass([&](const Key& k) { return text::startsWith(k.name, query); })) return a;
  return pass([&](const Key& k) { return text::equal(k.file, query); });
}

OrReply<platform::RunningApp> requireApp(Context& cx) {
  std::optional<std::string> name = cx.input.str("app");
  if (!name) return fail("app is required (the app's name, e.g. \"Safari\")");
  std::optional<platform::RunningApp> app = findApp(*cx.platform.workspace, *name);
  if (!app) return fail(*name + " is not running. Open it first.");
  return *app;
}

}  // namespace front
