// The agent's own cost per examined element of a tree walk, with the accessibility service
// answering at once.
//
// Two services answer: a minimal fake that serves a prebuilt tree from memory (so that nearly all
// of the time measured is the agent's), and the simulated desktop (which adds its own cost of
// finding and converting each answer, and of logging each request in memory). BM_FakeReplay makes
// exactly the requests of one walk, in order, with nothing around them: the service's share.
// BM_WalkFake minus BM_FakeReplay, per element, is the agent's own cost.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-rel walk_bench
//   build-rel/bench/walk_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ax/walk.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

using platform::AXResult;
using platform::AXValue;
using platform::ElementRef;

constexpr int kElements = 4000;
constexpr int kFanout = 8;

struct FakeElement : platform::Element {
  std::string role, title, value;
  platform::Rect rect;
  std::vector<ElementRef> children;
};

// Answers from the prebuilt tree, allocating only what the interface makes it return.
class FakeAccessibility : public platform::Accessibility {
 public:
  ElementRef app = std::make_shared<FakeElement>();
  long requests = 0;
  // When set, every attribute read is appended here, to be replayed without the agent.
  std::vector<std::pair<ElementRef, platform::Attr>>* recording = nullptr;

  bool isProcessTrusted() override { return true; }
  ElementRef createApplication(int32_t) override { return app; }
  void setMessagingTimeout(const ElementRef&, float) override {}
  AXResult copyAttributeValue(const ElementRef& el, platform::Attr attr) override {
    ++requests;
    if (recording) recording->emplace_back(el, attr);
    const auto& e = static_cast<const FakeElement&>(*el);
    if (attr == platform::Attr::kRole) return text(e.role);
    if (attr == platform::Attr::kTitle) return text(e.title);
    if (attr == platform::Attr::kValue) return text(e.value);
    if (attr == platform::Attr::kChildren || attr == platform::Attr::kWindows) {
      platform::AXArray items;
      items.reserve(e.children.size());
      for (const ElementRef& c : e.children) items.push_back(AXValue{c});
      return {platform::Outcome::kOk, AXValue{std::move(items)}};
    }
    if (attr == platform::Attr::kPosition) return {platform::Outcome::kOk, AXValue{e.rect.origin}};
    if (attr == platform::Attr::kSize) return {platform::Outcome::kOk, AXValue{e.rect.size}};
    return {platform::Outcome::kNoSuchAttribute, std::nullopt};
  }
  AXResult copyActionNames(const ElementRef&) override { return {}; }
  platform::Outcome performAction(const ElementRef&, platform::Action) override {
    return platform::Outcome::kOk;
  }
  platform::Outcome setAttributeValue(const ElementRef&, platform::Attr,
                                      const platform::AXWrite&) override {
    return platform::Outcome::kOk;
  }

 private:
  static AXResult text(const std::string& s) {
    if (s.empty()) return {platform::Outcome::kOk, std::nullopt};
    return {platform::Outcome::kOk, AXValue{s}};
  }
};

// The same mix of elements for both services: element i sits below element (i - 1) / kFanout,
// and cycles through a titled button, a static text, an untitled group (the costliest label) and
// a titled image.
struct Shape {
  std::string role, title, value;
};
Shape shapeOf(int i) {
  if (i == 0) return {"AXWindow", "Main", ""};
  switch (i % 4) {
    case 0:
      return {"AXButton", "Button " + std::to_string(i), ""};
    case 1:
      return {"AXStaticText", "", "Text " + std::to_string(i)};
    case 2:
      return {"AXGroup", "", ""};
    default:
      return {"AXImage", "Picture " + std::to_string(i), ""};
  }
}

std::unique_ptr<FakeAccessibility> fakeTree() {
  auto ax = std::make_unique<FakeAccessibility>();
  std::vector<std::shared_ptr<FakeElement>> els;
  for (int i = 0; i < kElements; ++i) {
    auto e = std::make_shared<FakeElement>();
    Shape s = shapeOf(i);
    e->role = s.role;
    e->title = s.title;
    e->value = s.value;
    e->rect = {{10.0 * i, 5.0}, {80, 24}};
    if (i > 0) els[(i - 1) / kFanout]->children.push_back(e);
    els.push_back(e);
  }
  static_cast<FakeElement&>(*ax->app).children.push_back(els[0]);
  return ax;
}

nlohmann::json simTree() {
  std::vector<nlohmann::json> els;
  for (int i = 0; i < kElements; ++i) {
    Shape s = shapeOf(i);
    nlohmann::json e = {{"AXRole", s.role}, {"frame", {10.0 * i, 5.0, 80, 24}}};
    if (!s.title.empty()) e["AXTitle"] = s.title;
    if (!s.value.empty()) e["AXValue"] = s.value;
    els.push_back(std::move(e));
  }
  // Children are attached from the leaves up, so that each element is complete when copied in.
  for (int i = kElements - 1; i > 0; --i) {
    nlohmann::json& parent = els[(i - 1) / kFanout];
    if (!parent.contains("AXChildren")) parent["AXChildren"] = nlohmann::json::array();
    parent["AXChildren"].insert(parent["AXChildren"].begin(), std::move(els[i]));
  }
  nlohmann::json app = {{"name", "Bench"}, {"pid", 77}, {"windows", {els[0]}}};
  return {{"apps", {app}}};
}

// Every element examined: the Node cap is far above what the tree holds.
ax::WalkOptions everything() {
  ax::WalkOptions o;
  o.maxNodes = kElements;
  return o;
}

void BM_WalkFake(benchmark::State& state) {
  std::unique_ptr<FakeAccessibility> ax = fakeTree();
  platform::RunningApp app;
  size_t nodes = 0;
  ax->requests = 0;
  for (auto _ : state) {
    std::vector<ax::Node> out = ax::walk(*ax, app, everything());
    nodes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["requests_per_element"] =
      static_cast<double>(ax->requests) / static_cast<double>(state.iterations()) / kElements;
  state.counters["per_element"] = benchmark::Counter(
      kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkFake)->Unit(benchmark::kMillisecond);

// The requests of one walk, made in the same order with nothing around them.
void BM_FakeReplay(benchmark::State& state) {
  std::unique_ptr<FakeAccessibility> ax = fakeTree();
  std::vector<std::pair<ElementRef, platform::Attr>> requests;
  ax->recording = &requests;
  platform::RunningApp app;
  (void)ax::walk(*ax, app, everything());
  ax->recording = nullptr;
  for (auto _ : state) {
    for (const auto& [el, attr] : requests) {
      AXResult r = ax->copyAttributeValue(el, attr);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["requests"] = static_cast<double>(requests.size());
  state.counters["per_element"] = benchmark::Counter(
      kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FakeReplay)->Unit(benchmark::kMillisecond);

void BM_WalkSim(benchmark::State& state) {
  const nlohmann::json desk = simTree();
  platform::RunningApp app;
  app.processIdentifier = 77;
  size_t nodes = 0;
  std::shared_ptr<platform::Platform> services;
  for (auto _ : state) {
    // A fresh desktop per walk, made and dropped outside the timing, so that the in-memory
    // request log does not grow across runs.
    state.PauseTiming();
    services.reset();
    auto made = sim::makeSimPlatform(desk, std::make_shared<sim::Log>());
    if (auto* err = std::get_if<std::string>(&made)) {
      state.SkipWithError(err->c_str());
      return;
    }
    services = std::get<std::shared_ptr<platform::Platform>>(made);
    state.ResumeTiming();
    std::vector<ax::Node> out = ax::walk(*services->ax, app, everything());
    nodes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["per_element"] = benchmark::Counter(
      kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkSim)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
