#include "support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

SimRun runSimArgs(const nlohmann::json& desktop, const std::vector<std::string>& args) {
  auto log = std::make_shared<sim::Log>();
  auto made = sim::makeSimPlatform(desktop, log);
  if (auto* err = std::get_if<std::string>(&made)) throw std::runtime_error("bad desktop: " + *err);
  auto platform = std::get<std::shared_ptr<platform::Platform>>(made);
  std::vector<std::string> argv = {"kavio-agent"};
  argv.insert(argv.end(), args.begin(), args.end());
  SimRun run;
  run.line = front::encodeReply(front::runAgent(*platform, argv));
  run.reply = nlohmann::json::parse(run.line);
  run.log = log->entries();
  return run;
}

SimRun runSim(const nlohmann::json& desktop, const std::string& command,
              const nlohmann::json& params) {
  return runSimArgs(desktop, {command, params.dump()});
}

nlohmann::json windowEntry(nlohmann::json number, nlohmann::json title, double x, double y,
                           double w, double h, nlohmann::json onscreen, int32_t pid) {
  nlohmann::json e = {{sim::kWindowOwnerPID, pid},
                      {sim::kWindowLayer, 0},
                      {sim::kWindowBounds, {{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}}}};
  e[sim::kWindowNumber] = std::move(number);
  if (!title.is_null()) e[sim::kWindowName] = std::move(title);
  if (!onscreen.is_null()) e[sim::kWindowIsOnscreen] = std::move(onscreen);
  return e;
}

nlohmann::json notesApp() {
  return {{"name", "Notes"},
          {"bundle_id", "com.example.notes"},
          {"bundle_path", "/Applications/Notes.app"},
          {"policy", 0},
          {"pid", kPid}};
}

std::vector<nlohmann::json> ops(const std::vector<nlohmann::json>& log, const std::string& op) {
  std::vector<nlohmann::json> out;
  for (const auto& e : log) {
    if (e.value("op", "") == op) out.push_back(e);
  }
  return out;
}

namespace {
std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv) {
  std::string dir = makeTempDir();
  std::string outPath = dir + "/out", errPath = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ProcessResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  int o = open(outPath.c_str(), O_RDONLY), e = open(errPath.c_str(), O_RDONLY);
  r.out = readAll(o);
  r.err = readAll(e);
  close(o);
  close(e);
  return r;
}

std::string makeTempDir() {
  std::string tmpl = "/tmp/kavio-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string writeTempFile(const std::string& name, const std::string& content) {
  std::string path = makeTempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace testing_support
