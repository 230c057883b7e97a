// kavio-agent-sim DESKTOP.json [--record LOG.jsonl] [agent arguments ...]
// kavio-agent-sim DESKTOP.json mcp
//
// The agent, unchanged, on a simulated desktop. A desktop file that cannot be used is this tool's
// own error (standard error, exit status 2); once the agent runs, the agent's rules hold.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/agent.h"
#include "cli/mcp/server.h"
#include "platform/sim/sim.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kavio-agent-sim: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest(argv + 1, argv + argc);
  const bool server = rest.size() == 2 && rest[1] == "mcp";
  if (!server) front::replyWhenStopped();
  if (rest.empty())
    die("usage: kavio-agent-sim DESKTOP.json [--record LOG.jsonl] [command] [json]");
  const std::string desktopPath = rest.front();
  rest.erase(rest.begin());
  auto log = std::make_shared<sim::Log>();
  if (rest.size() >= 2 && rest[0] == "--record") {
    if (!log->recordTo(rest[1])) die(rest[1] + ": cannot open the log for writing");
    rest.erase(rest.begin(), rest.begin() + 2);
  }

  std::ifstream in(desktopPath, std::ios::binary);
  // A directory opens as a stream but reads as nothing; it is no more readable than a missing file.
  std::error_code ec;
  if (!in || std::filesystem::is_directory(desktopPath, ec)) {
    die(desktopPath + ": cannot read the file");
  }
  std::stringstream buf;
  buf << in.rdbuf();
  nlohmann::json desktop =
      nlohmann::json::parse(buf.str(), nullptr, false, /*ignore_comments=*/true);
  if (desktop.is_discarded()) die(desktopPath + ": not valid JSON");
  auto made = sim::makeSimPlatform(desktop, log);
  if (auto* err = std::get_if<std::string>(&made)) die(desktopPath + ": " + *err);
  if (server) {
    // Every call starts from the desktop as the file describes it, as every run does.
    return mcp::serve(
        [desktop, log] {
          return std::get<std::shared_ptr<platform::Platform>>(sim::makeSimPlatform(desktop, log));
        },
        STDIN_FILENO, STDOUT_FILENO);
  }

  std::vector<std::string> args = {argv[0]};
  args.insert(args.end(), rest.begin(), rest.end());
  front::emit(front::runAgent(*std::get<std::shared_ptr<platform::Platform>>(made), args));
}
