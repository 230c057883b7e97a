// Until the desktop services are reached for real, the native platform answers as a machine where
// nothing has been granted and nothing runs.
#include "platform/linux/x11/x11.h"
#include "platform/platform.h"

namespace platform {
namespace {

class NoElement : public Element {};

class NoAccessibility : public Accessibility {
 public:
  bool isProcessTrusted() override { return false; }
  ElementRef createApplication(int32_t) override { return std::make_shared<NoElement>(); }
  void setMessagingTimeout(const ElementRef&, float) override {}
  AXResult copyAttributeValue(const ElementRef&, std::string_view) override {
    return {kAXInvalidElement, std::nullopt};
  }
  AXResult copyActionNames(const ElementRef&) override { return {kAXInvalidElement, std::nullopt}; }
  AXError performAction(const ElementRef&, std::string_view) override { return kAXInvalidElement; }
  AXError setAttributeValue(const ElementRef&, std::string_view, const AXWrite&) override {
    return kAXInvalidElement;
  }
};

class NoWorkspace : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override { return {}; }
  std::optional<RunningApp> frontmostApplication() override { return std::nullopt; }
};

class NoSession : public Session {
 public:
  bool preflightScreenCaptureAccess() override { return false; }
  std::optional<nlohmann::json> copyCurrentSessionDictionary() override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Platform> makeNativePlatform() {
  auto p = std::make_shared<Platform>();
  p->ax = std::make_shared<NoAccessibility>();
  p->workspace = std::make_shared<NoWorkspace>();
  p->session = std::make_shared<NoSession>();
  p->windowServer = x11::makeWindowServer();
  p->capture = x11::makeScreenCapture();
  p->events = x11::makeEventPoster();
  return p;
}

}  // namespace platform
