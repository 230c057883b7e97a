// Placeholder: being written.
#include "platform/sim/sim.h"
namespace sim {
bool Log::recordTo(const std::string&) {
  return false;
}
Log::~Log() {}
void Log::add(nlohmann::json e) {
  std::lock_guard<std::mutex> l(mu_);
  entries_.push_back(std::move(e));
}
std::vector<nlohmann::json> Log::entries() const {
  std::lock_guard<std::mutex> l(mu_);
  return entries_;
}
std::variant<std::shared_ptr<platform::Platform>, std::string> makeSimPlatform(
    const nlohmann::json&, std::shared_ptr<Log>) {
  return std::string("not built");
}
}  // namespace sim
