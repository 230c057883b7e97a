// Random second arguments for every command word, on a desktop with a window to act on: whatever
// the argument (any shape, any nesting depth, any key), the reply is one JSON object with "ok".
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/agent.h"
#include "support.h"

namespace front {
namespace {

using nlohmann::json;

// The keys the commands read, and a few they do not. Not "out": a screenshot would be written.
const std::vector<std::string> kKeys = {"app",    "label",     "role",         "id",     "action",
                                        "value",  "text",      "keys",         "x",      "y",
                                        "button", "max_items", "include_menu", "window", "nth",
                                        "count",  "modifiers", "other",        ""};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    static const std::vector<std::string> pieces = {"Notes",
                                                    "New Note",
                                                    "w0",
                                                    "w0.0.1",
                                                    "m",
                                                    "button",
                                                    "cmd+s",
                                                    "ctrl+shift+",
                                                    "\n",
                                                    "Ünïcödé",
                                                    "\xF0\x9F\x98\x80",
                                                    "-1",
                                                    "1e309",
                                                    "0x10",
                                                    "  ",
                                                    "\"",
                                                    "\\",
                                                    "press",
                                                    "read"};
    std::string s;
    for (int i = below(4); i > 0; --i) s += pieces[below(static_cast<int>(pieces.size()))];
    return s;
  }

  // A value nested up to `depth` levels.
  json value(int depth) {
    switch (below(depth > 0 ? 8 : 6)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 0;
      case 2:
        return below(2000) - 1000;
      case 3:
        return std::ldexp(static_cast<double>(below(1000)) - 500.0, below(2100) - 1050);
      case 4:
      case 5:
        return text();
      case 6: {
        json a = json::array();
        for (int i = below(4); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        json o = json::object();
        for (int i = below(4); i > 0; --i) o[key()] = value(depth - 1);
        return o;
      }
    }
  }

  // A value far deeper than any limit: arrays and objects nested thousands of levels.
  std::string deep() {
    std::string open, close;
    for (int i = below(3000); i > 0; --i) {
      if (below(2)) {
        open += '[';
        close += ']';
      } else {
        open += "{" + json(key()).dump() + ":";
        close += '}';
      }
    }
    return open + value(0).dump() + std::string(close.rbegin(), close.rend());
  }

  std::string key() { return kKeys[below(static_cast<int>(kKeys.size()))]; }

  // An argument: mostly an object of known keys, sometimes another value, sometimes broken text.
  std::string argument() {
    const int kind = below(10);
    if (kind == 0) return value(4).dump();
    if (kind == 3) return deep();
    json o = json::object();
    for (int i = below(5); i > 0; --i) o[key()] = value(4);
    std::string s = o.dump();
    if (kind == 4) s.insert(1, json(key()).dump() + ":" + deep() + (o.empty() ? "" : ","));
    if (kind == 1 && !s.empty()) s.erase(static_cast<size_t>(below(static_cast<int>(s.size()))));
    if (kind == 2) s = std::string(static_cast<size_t>(below(5000)), '[') + s;
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(ArgumentFuzz, EveryCommandRepliesWithOneJsonObject) {
  std::ifstream in(std::string(KAVIO_SOURCE_DIR) + "/tests/fixtures/notes.json");
  std::stringstream text;
  text << in.rdbuf();
  const json desktop = json::parse(text.str());
  std::vector<std::string> words;
  for (const Command& c : commands()) words.emplace_back(c.name);
  words.push_back("no_such_command");
  Generator g(20261217);
  for (int i = 0; i < 1500; ++i) {
    const std::string& word = words[static_cast<size_t>(g.below(static_cast<int>(words.size())))];
    const std::string arg = g.argument();
    testing_support::SimRun run = testing_support::runSimArgs(desktop, {"kavio-agent", word, arg});
    SCOPED_TRACE(word + " " + arg.substr(0, 200));
    ASSERT_TRUE(run.reply.is_object());
    ASSERT_TRUE(run.reply.contains("ok") && run.reply["ok"].is_boolean());
    ASSERT_EQ(run.line.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace front
