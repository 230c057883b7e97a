// The running applications: every process with a managed X window or an application object on
// the accessibility bus, named after its desktop entry where one matches.
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/ascii.h"
#include "platform/linux/atspi/bus.h"
#include "platform/linux/atspi/messages.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/services.h"
#include "platform/linux/wayland/compositor.h"
#include "platform/linux/x11/clients.h"

namespace platform::linux_ {
namespace {

namespace fs = std::filesystem;

struct DesktopEntry {
  std::string id;  // file name without ".desktop"
  std::string name;
  std::string startupWMClass;
  std::string exec;  // the Exec line, as written
  // What users also call it: the generic name ("Terminal Emulator") and the keywords.
  std::vector<std::string> otherNames;
};

// A desktop file is read whole, but only this much of what it lists is kept.
constexpr size_t kMaxOtherNames = 24;
constexpr size_t kMaxOtherNameBytes = 100;

void addOtherNames(std::vector<std::string>& out, const std::string& list) {
  size_t from = 0;
  while (from <= list.size() && out.size() < kMaxOtherNames) {
    size_t semi = list.find(';', from);
    if (semi == std::string::npos) semi = list.size();
    std::string word = list.substr(from, semi - from);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    while (!word.empty() && word.front() == ' ') word.erase(word.begin());
    if (!word.empty() && word.size() <= kMaxOtherNameBytes) out.push_back(std::move(word));
    from = semi + 1;
  }
}

std::optional<DesktopEntry> parseDesktopEntry(const fs::path& file, std::string id) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  DesktopEntry e;
  e.id = std::move(id);
  bool inMain = false, hidden = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (key == "Name") e.name = value;
    if (key == "StartupWMClass") e.startupWMClass = value;
    if (key == "Exec") e.exec = value;
    // Only the untranslated lists: what a caller types is matched as the entry writes it.
    if (key == "GenericName" || key == "Keywords") addOtherNames(e.otherNames, value);
    if (key == "Hidden" && value == "true") hidden = true;
  }
  if (hidden || e.name.empty()) return std::nullopt;
  return e;
}

std::vector<fs::path> applicationDirs() {
  std::vector<fs::path> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) {
    dirs.push_back(fs::path(dataHome) / "applications");
  } else if (home && *home) {
    dirs.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::stringstream ss(list);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty()) dirs.push_back(fs::path(dir) / "applications");
  }
  return dirs;
}

// What tells a file or folder changed: a file replaced, rewritten or grown, a folder that gained
// or lost an entry. Missing is a stamp too.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  off_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const fs::path& p) {
  struct stat st;
  Stamp s;
  if (::stat(p.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  s.size = st.st_size;
  return s;
}

// Across the commands of one process (keptAcrossCommands): each file's entry as last read, used
// again while the file's stamp is the same; at most this many.
constexpr size_t kMaxKeptEntries = 4096;
std::map<fs::path, std::pair<Stamp, std::optional<DesktopEntry>>> keptEntries;

std::optional<DesktopEntry> readDesktopEntry(const fs::path& file, std::string id) {
  if (!keptAcrossCommands()) return parseDesktopEntry(file, std::move(id));
  const Stamp now = stampOf(file);
  auto it = keptEntries.find(file);
  if (it != keptEntries.end() && it->second.first == now && now.exists) {
    std::optional<DesktopEntry> e = it->second.second;
    if (e) e->id = std::move(id);
    return e;
  }
  std::optional<DesktopEntry> e = parseDesktopEntry(file, id);
  if (keptEntries.size() < kMaxKeptEntries || it != keptEntries.end()) {
    keptEntries[file] = {now, e};
  }
  return e;
}

// The folders' listing, kept the same way, with the stamp of every folder it went through.
struct KeptListing {
  std::vector<fs::path> roots;
  std::vector<std::pair<fs::path, Stamp>> folders;
  std::map<std::string, std::vector<fs::path>> files;
};
std::optional<KeptListing> keptListing;

// Desktop entries by id, each file read only when its id is looked for: most runs need the entry
// of one or two processes, not the hundred a system has. The folders are listed once (names
// only); for an id in several, the first folder whose file is an entry wins, as the desktop menu
// standard orders them.
class DesktopEntries {
 public:
  const DesktopEntry* byId(const std::string& id) {
    auto found = read_.find(id);
    if (found != read_.end()) return found->second ? &*found->second : nullptr;
    std::optional<DesktopEntry>& entry = read_[id];
    auto it = files().find(id);
    if (it == files().end()) return nullptr;
    for (const fs::path& file : it->second) {
      if ((entry = readDesktopEntry(file, id))) break;
    }
    return entry ? &*entry : nullptr;
  }

  // The first entry, in the order of ids, whose id is `key` but for case.
  const DesktopEntry* byIdIgnoringCase(const std::string& key) {
    if (key.empty()) return nullptr;
    for (const auto& [id, paths] : files()) {
      if (lowerAscii(id) != lowerAscii(key)) continue;
      if (const DesktopEntry* e = byId(id)) return e;
    }
    return nullptr;
  }

  // The first entry, in the order of ids, that names this window class as its windows' own:
  // every entry has to be read for it.
  const DesktopEntry* byWindowClass(const std::string& cls) {
    if (cls.empty()) return nullptr;
    for (const auto& [id, paths] : files()) {
      const DesktopEntry* e = byId(id);
      if (e && e->startupWMClass == cls) return e;
    }
    return nullptr;
  }

 private:
  const std::map<std::string, std::vector<fs::path>>& files() {
    if (files_) return *files_;
    const std::vector<fs::path> roots = applicationDirs();
    if (keptAcrossCommands() && keptListing && keptListing->roots == roots &&
        std::all_of(keptListing->folders.begin(), keptListing->folders.end(),
                    [](const auto& f) { return stampOf(f.first) == f.second; })) {
      files_ = keptListing->files;
      return *files_;
    }
    files_.emplace();
    std::vector<std::pair<fs::path, Stamp>> folders;
    for (const fs::path& dir : roots) {
      folders.emplace_back(dir, stampOf(dir));
      std::error_code ec;
      fs::recursive_directory_iterator it(dir, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) folders.emplace_back(it->path(), stampOf(it->path()));
        if (it->path().extension() != ".desktop") continue;
        // Entries in subfolders have ids joined with "-". The iterator's paths all start with
        // `dir`; cutting it off spares the symbolic-link lookups fs::relative makes per component.
        std::string id = it->path().lexically_relative(dir).replace_extension().string();
        std::replace(id.begin(), id.end(), '/', '-');
        (*files_)[id].push_back(it->path());
      }
    }
    if (keptAcrossCommands()) keptListing = KeptListing{roots, std::move(folders), *files_};
    return *files_;
  }

  std::optional<std::map<std::string, std::vector<fs::path>>> files_;
  std::map<std::string, std::optional<DesktopEntry>> read_;
};

std::optional<std::string> readLink(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::vector<std::string> cmdline(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::optional<std::string> environValue(int32_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string kv;
  while (std::getline(in, kv, '\0')) {
    if (kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '=') {
      return kv.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The executable; for a script run by an interpreter, the script.
std::optional<std::string> bundlePath(int32_t pid) {
  std::optional<std::string> exe = readLink("/proc/" + std::to_string(pid) + "/exe");
  if (!exe) return std::nullopt;
  std::string base = fs::path(*exe).filename().string();
  static const char* kInterpreters[] = {"python", "perl", "ruby", "node",  "gjs",  "bash",
                                        "dash",   "sh",   "lua",  "tclsh", "wish", "java"};
  bool interpreter = false;
  for (const char* i : kInterpreters) {
    if (base.rfind(i, 0) == 0) interpreter = true;
  }
  if (!interpreter) return exe;
  std::vector<std::string> args = cmdline(pid);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i][0] == '-') continue;
    fs::path script(args[i]);
    if (script.is_relative()) {
      std::optional<std::string> cwd = readLink("/proc/" + std::to_string(pid) + "/cwd");
      if (cwd) script = fs::path(*cwd) / script;
    }
    return script.lexically_normal().string();
  }
  return exe;
}

// "python3.11" is also typed "python3" or "python", "wish8.6" "wish": the file name, then without
// the version after a dot, then without any version at its end.
std::vector<std::string> interpreterNames(const std::string& file) {
  std::vector<std::string> out = {file};
  auto add = [&](std::string word) {
    if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
  };
  const size_t dot = file.find('.');
  if (dot != std::string::npos && file.find_first_not_of("0123456789.", dot) == std::string::npos) {
    add(file.substr(0, dot));
  }
  const size_t end = file.find_last_not_of("0123456789.");
  if (end != std::string::npos) add(file.substr(0, end + 1));
  return out;
}

// The program a desktop entry's Exec line starts: its first word (in double quotes where desktop
// files quote it), past an "env NAME=VALUE" prefix, looked up in PATH as the desktop would.
// Nothing when the line names none that exists here.
std::optional<fs::path> execProgram(const std::string& exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < exec.size() && words.size() < 16; ++i) {
    const char ch = exec[i];
    if (ch == '"') {
      quoted = !quoted;
      any = true;
    } else if (ch == '\\' && quoted && i + 1 < exec.size()) {
      word += exec[++i];
    } else if (ch == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += ch;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  size_t first = 0;
  if (first < words.size() && words[first] == "env") {
    ++first;
    while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
  }
  if (first >= words.size() || words[first].empty()) return std::nullopt;
  const fs::path program(words[first]);
  std::error_code ec;
  if (program.is_absolute()) {
    if (fs::is_regular_file(program, ec)) return program;
    return std::nullopt;
  }
  if (words[first].find('/') != std::string::npos) return std::nullopt;
  const char* pathVar = std::getenv("PATH");
  std::stringstream dirs(pathVar && *pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / program;
    if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool isScript(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[2] = {0, 0};
  in.read(head, 2);
  return in.gcount() == 2 && head[0] == '#' && head[1] == '!';
}

fs::path canonical(const std::string& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : out;
}

// Whether the process runs the program the entry starts: the same file (or the script an
// interpreter runs), or a program beside the entry's own launcher script (LibreOffice's soffice
// script starts soffice.bin). A process that only calls itself by an entry's window class or
// application id (any program can) does not take that entry's name. An entry whose program
// cannot be found here is not checked.
bool entryFits(const DesktopEntry& e, int32_t pid) {
  std::optional<fs::path> program = execProgram(e.exec);
  if (!program) return true;
  const fs::path theirs = canonical(program->string());
  std::optional<std::string> exe = readLink("/proc/" + std::to_string(pid) + "/exe");
  std::optional<std::string> runs = bundlePath(pid);
  if (!exe || !runs) return true;  // gone meanwhile
  const fs::path mine = canonical(*exe), script = canonical(*runs);
  if (mine == theirs || script == theirs) return true;
  return script == mine && isScript(theirs) && mine.parent_path() == theirs.parent_path();
}

// What X tells about one process's windows.
struct XFacts {
  bool any = false;
  bool regular = false;
  std::optional<std::string> gtkAppId;
  std::optional<x11::WmClass> wmClass;
};

// How long the application list waits for the names applications give themselves.
constexpr int kNameWaitMs = 300;

class LinuxWorkspace final : public Workspace {
 public:
  LinuxWorkspace(std::shared_ptr<AtspiBus> bus, std::shared_ptr<wayland::Compositor> compositor)
      : bus_(std::move(bus)), compositor_(std::move(compositor)) {}

  std::vector<RunningApp> runningApplications() override { return applications(std::nullopt); }

  std::optional<RunningApp> frontmostApplication() override {
    std::optional<int32_t> pid = compositorFrontPid();
    if (!pid) {
      x11::ScopedConnection d;
      if (d) pid = frontPid(*d);
    }
    if (!pid) return std::nullopt;
    // Only the front one is described: the others' desktop entries and names are not needed.
    for (RunningApp& app : applications(*pid)) {
      if (app.processIdentifier == *pid) return app;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<AtspiBus> bus_;
  std::shared_ptr<wayland::Compositor> compositor_;

  // The running applications, or only the one of process `only`.
  std::vector<RunningApp> applications(std::optional<int32_t> only) {
    x11::ScopedConnection d;
    std::vector<int32_t> order;
    std::map<int32_t, XFacts> x;
    if (d) {
      for (Window w : x11::clientWindows(*d)) {
        std::optional<int32_t> pid = x11::windowPid(*d, w);
        // Another process's windows say nothing of the one asked for.
        if (!pid || (only && *pid != *only)) continue;
        auto [it, fresh] = x.try_emplace(*pid);
        if (fresh) order.push_back(*pid);
        XFacts& f = it->second;
        f.any = true;
        f.regular |= x11::regularWindow(*d, w);
        if (!f.gtkAppId) f.gtkAppId = x11::stringProperty(*d, w, d->atoms.gtkApplicationId);
        if (!f.wmClass) f.wmClass = x11::wmClass(*d, w);
      }
    }
    // Whether a process without a window in the lists above has none at all.
    bool listed = static_cast<bool>(d);
    if (compositor_) {
      // In a Wayland session the X server knows only XWayland's windows.
      std::optional<std::vector<wayland::CompositorWindow>> shown = compositor_->windows();
      listed = shown.has_value();
      for (const wayland::CompositorWindow& w :
           shown.value_or(std::vector<wayland::CompositorWindow>{})) {
        if (w.xwayland) continue;
        auto [it, fresh] = x.try_emplace(w.pid);
        if (fresh) order.push_back(w.pid);
        XFacts& f = it->second;
        f.any = f.regular = true;
        // The Wayland application id is the GTK application id, or the program's class.
        if (!f.gtkAppId && !w.appId.empty()) f.gtkAppId = w.appId;
      }
    }
    std::map<int32_t, ObjectRef> onBus;
    for (BusApp& a : bus_->applications()) {
      if (onBus.emplace(a.pid, a.root).second && !x.count(a.pid)) order.push_back(a.pid);
    }
    std::vector<int32_t> live;
    for (int32_t pid : order) {
      if ((!only || pid == *only) && !processGone(pid)) live.push_back(pid);
    }
    // Applications that only their own answer can name are all asked at once.
    std::vector<int32_t> unnamed;
    for (int32_t pid : live) {
      auto xf = x.find(pid);
      const XFacts* f = xf == x.end() ? nullptr : &xf->second;
      if (!matchEntry(pid, f) && policyOf(f, listed) != ActivationPolicy::kProhibited)
        unnamed.push_back(pid);
    }
    const std::map<int32_t, std::string> names = busNames(unnamed, onBus);
    std::vector<RunningApp> out;
    for (int32_t pid : live) {
      auto xf = x.find(pid);
      out.push_back(describe(pid, xf == x.end() ? nullptr : &xf->second, listed, names));
    }
    return out;
  }

  // The process of the compositor's focused window, unless that is an XWayland window (the X
  // server then tells).
  std::optional<int32_t> compositorFrontPid() {
    if (!compositor_) return std::nullopt;
    std::optional<std::vector<wayland::CompositorWindow>> shown = compositor_->windows();
    if (!shown) return std::nullopt;
    for (const wayland::CompositorWindow& w : *shown) {
      if (w.focused && !w.xwayland) return w.pid;
    }
    return std::nullopt;
  }
  DesktopEntries entries_;

  const DesktopEntry* matchEntry(int32_t pid, const XFacts* x) {
    const DesktopEntry* e = claimedEntry(pid, x);
    return e && entryFits(*e, pid) ? e : nullptr;
  }

  // The desktop entry the process's windows or environment point at: by the GTK application id,
  // the desktop file that launched it, an entry that claims its window class (the one way that
  // needs every entry read, so only for a process the first two do not name), and an entry named
  // as its window class (any case).
  const DesktopEntry* claimedEntry(int32_t pid, const XFacts* x) {
    if (x && x->gtkAppId) {
      if (const DesktopEntry* e = entries_.byId(*x->gtkAppId)) return e;
    }
    if (std::optional<std::string> file = environValue(pid, "GIO_LAUNCHED_DESKTOP_FILE")) {
      if (const DesktopEntry* e = entries_.byId(fs::path(*file).stem().string())) return e;
    }
    if (x && x->wmClass) {
      if (const DesktopEntry* e = entries_.byWindowClass(x->wmClass->cls)) return e;
      for (const std::string& key : {x->wmClass->name, x->wmClass->cls}) {
        if (const DesktopEntry* e = entries_.byIdIgnoringCase(key)) return e;
      }
    }
    return nullptr;
  }

  // The names the applications give themselves, asked of all of them in one exchange that waits
  // a short while of its own: an application answers this in milliseconds, and one that hangs
  // must not cost every command a time-out when it is not even the one aimed at. A name that did
  // not come in time leaves the application to be named by its window class or program.
  std::map<int32_t, std::string> busNames(const std::vector<int32_t>& pids,
                                          const std::map<int32_t, ObjectRef>& roots) {
    std::map<int32_t, std::string> out;
    if (pids.empty() || !bus_->available()) return out;
    std::vector<int32_t> asked;
    std::vector<Message> requests;
    for (int32_t pid : pids) {
      auto it = roots.find(pid);
      if (it == roots.end()) continue;
      Message m = propertyCall(it->second, kAccessibleIface, "Name");
      if (!m) continue;
      asked.push_back(pid);
      requests.push_back(std::move(m));
    }
    if (requests.empty()) return out;
    Exchange x =
        exchange(bus_->connection(), requests, std::min(bus_->timeoutMs(), kNameWaitMs), true);
    for (size_t i = 0; i < asked.size(); ++i) {
      std::optional<const char*> name = decodeProperty<const char*>(x.replies[i], DBUS_TYPE_STRING);
      if (name && *name && **name) out[asked[i]] = *name;
    }
    return out;
  }

  static ActivationPolicy policyOf(const XFacts* x, bool listed) {
    // A process with no window on screen cannot be operated; where no window list is had, nothing
    // tells.
    if (!x || !x->any) return listed ? ActivationPolicy::kProhibited : ActivationPolicy::kRegular;
    return x->regular ? ActivationPolicy::kRegular : ActivationPolicy::kAccessory;
  }

  RunningApp describe(int32_t pid, const XFacts* x, bool listed,
                      const std::map<int32_t, std::string>& names) {
    RunningApp app;
    app.processIdentifier = pid;
    app.bundlePath = bundlePath(pid);
    app.activationPolicy = policyOf(x, listed);
    const DesktopEntry* entry = matchEntry(pid, x);
    if (x && x->gtkAppId) {
      app.bundleIdentifier = x->gtkAppId;
    } else if (entry) {
      app.bundleIdentifier = entry->id;
    } else if (x && x->wmClass && !x->wmClass->cls.empty()) {
      app.bundleIdentifier = x->wmClass->cls;
    }
    if (entry) {
      app.localizedName = entry->name;
      app.otherNames = entry->otherNames;
    } else if (app.activationPolicy != ActivationPolicy::kProhibited) {
      // The application's own name, where it answered.
      if (auto it = names.find(pid); it != names.end()) app.localizedName = it->second;
      if (!app.localizedName && x && x->wmClass && !x->wmClass->cls.empty()) {
        app.localizedName = x->wmClass->cls;
      }
    }
    if (!app.localizedName && app.bundlePath) {
      app.localizedName = fs::path(*app.bundlePath).filename().string();
    }
    // A script is known by its file; the interpreter that runs it is a name users type too.
    std::optional<std::string> exe = readLink("/proc/" + std::to_string(pid) + "/exe");
    if (exe && app.bundlePath && *exe != *app.bundlePath) {
      for (std::string word : interpreterNames(fs::path(*exe).filename().string())) {
        if (app.otherNames.size() < kMaxOtherNames) app.otherNames.push_back(std::move(word));
      }
    }
    return app;
  }

  // The process of the active window (where the X server's focus agrees); else of the client
  // that holds the keyboard focus; where nothing has it, of the top-most client.
  std::optional<int32_t> frontPid(const x11::Connection& c) {
    Display* d = c.dpy;
    if (std::optional<Window> active = x11::activeWindow(c)) return x11::windowPid(c, *active);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus != None && focus != PointerRoot) {
      // Climb to the client (the window with WM_STATE), or without a window manager to the
      // top-level window below the root; a window manager's frame is not the application's.
      const bool managed = x11::haveWindowManager(c);
      for (Window w = focus; w != c.root;) {
        if (x11::longsProperty(d, w, c.atoms.wmState, c.atoms.wmState, 1)) {
          return x11::windowPid(c, w);
        }
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        if (parent == r || parent == 0) {
          if (!managed) return x11::windowPid(c, w);
          break;
        }
        w = parent;
      }
    }
    std::vector<Window> stacked = x11::clientWindowsStacked(c);
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, *it, &a) && a.map_state == IsViewable) {
        if (auto pid = x11::windowPid(c, *it)) return pid;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Workspace> makeWorkspace(std::shared_ptr<AtspiBus> bus,
                                         std::shared_ptr<wayland::Compositor> compositor) {
  return std::make_shared<LinuxWorkspace>(std::move(bus), std::move(compositor));
}

}  // namespace platform::linux_
