#include "platform/linux/wayland/kwin.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/dbus/decode.h"
#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/wayland/answer.h"
#include "platform/linux/wayland/io.h"

namespace platform::wayland {
namespace {

using linux_::BusConnection;
using linux_::Message;

constexpr char kKWin[] = "org.kde.KWin";
constexpr char kScripting[] = "org.kde.kwin.Scripting";
// Where the script calls back: an object of the agent's own connection, by its unique name.
constexpr char kCallbackPath[] = "/org/kavio/Agent";
constexpr char kCallbackIface[] = "org.kavio.Agent";
constexpr char kCallbackMethod[] = "Windows";
// Each call to KWin, and the script's answer, are waited for this long at most.
constexpr int kCallMs = 1000;
constexpr auto kAnswerWait = std::chrono::milliseconds(3000);
constexpr size_t kMaxWindows = 1000;
constexpr size_t kMaxAnswer = 8u << 20;
constexpr size_t kFields = 18;

// A script: `body` leaves its answer in `answer`; on any failure of the scripting interface
// (another KWin's API) the answer is null, so that the agent is never left waiting.
std::string script(const std::string& callback, const std::string& body) {
  return R"js((function () {
  var list = null, answer = null;
  try {
    list = workspace.windowList ? workspace.windowList() : workspace.clientList();
)js" + body +
         R"js(
  } catch (e) {
    answer = null;
  }
  callDBus(")js" +
         callback + R"js(", ")js" + kCallbackPath + R"js(", ")js" + kCallbackIface + R"js(", ")js" +
         kCallbackMethod + R"js(", JSON.stringify(answer));
})();
)js";
}

// Every window's facts as a list. A title cut inside a surrogate pair would make the whole answer
// unreadable JSON: the lone half is replaced.
std::string listingBody() {
  return R"js(
    var text = function (s) {
      return String(s).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/g, "\uFFFD")
                      .replace(/(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "$1\uFFFD");
    };
    answer = [];
    for (var i = 0; i < list.length && i < )js" +
         std::to_string(kMaxWindows) + R"js(; ++i) {
      var w = list[i], f = w.frameGeometry, b = w.bufferGeometry;
      answer.push([w.pid, text(w.caption), text(w.resourceClass), text(w.desktopFileName),
                   f.x, f.y, f.width, f.height, b.x, b.y, b.width, b.height, !!w.minimized,
                   !!w.active, String(w.internalId), !!(w.normalWindow || w.dialog),
                   w.stackingOrder, Number(w.windowId) || 0]);
    }
)js";
}

// Makes the window with this id (checked plain) the active one, raised; true when it was found.
std::string raisingBody(const std::string& id) {
  return R"js(
    answer = false;
    for (var i = 0; i < list.length; ++i) {
      if (String(list[i].internalId) === ")js" +
         id + R"js(") {
        if (list[i].minimized) list[i].minimized = false;
        workspace.activeClient = list[i];
        answer = true;
      }
    }
)js";
}

// A bus name as the bus daemon hands them out (":1.42"): nothing that could end the script's
// string.
bool uniqueName(std::string_view n) {
  return n.size() > 1 && n.size() <= 255 && n[0] == ':' &&
         std::all_of(n.begin() + 1, n.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
                  (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// The script's file, readable by KWin (the user's own), removed when done.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && *runtime == '/' ? runtime : "/tmp";
    std::string name = dir + "/kavio-kwin-XXXXXX.js";
    const int fd = mkstemps(name.data(), 3);
    if (fd < 0) return;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    path_ = name;
    if (!written) path_.clear(), unlink(name.c_str());
  }
  ~ScriptFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Waits for the script's call from KWin's connection `owner`, answers it, and gives its text.
std::optional<std::string> awaitCallback(DBusConnection* bus, const std::string& owner) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    while (DBusMessage* raw = dbus_connection_pop_message(bus)) {
      Message m(raw);
      const char* sender = dbus_message_get_sender(m.get());
      const char* path = dbus_message_get_path(m.get());
      if (!dbus_message_is_method_call(m.get(), kCallbackIface, kCallbackMethod) || !sender ||
          owner != sender || !path || std::string_view(path) != kCallbackPath)
        continue;  // not the answer: nothing else is served here
      const char* text = nullptr;
      if (!dbus_message_get_args(m.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) ||
          !text)
        return std::nullopt;
      std::string answer(text);
      if (Message reply{dbus_message_new_method_return(m.get())}) {
        dbus_connection_send(bus, reply.get(), nullptr);
        dbus_connection_flush(bus);
      }
      if (answer.size() > kMaxAnswer) return std::nullopt;
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!dbus_connection_read_write(bus, static_cast<int>(left.count()))) return std::nullopt;
  }
}

// Loads a script of `body`, runs it and takes its answer; the script is unloaded again in every
// case.
std::optional<std::string> runScript(const std::string& body) {
  BusConnection bus = linux_::openBus(DBUS_BUS_SESSION);
  if (!bus) return std::nullopt;
  const char* self = dbus_bus_get_unique_name(bus.get());
  if (!self || !uniqueName(self)) return std::nullopt;
  std::optional<std::string> owner = linux_::nameOwner(bus.get(), kKWin, kCallMs);
  if (!owner) return std::nullopt;
  ScriptFile file(script(self, body));
  if (file.path().empty()) return std::nullopt;
  const std::string plugin = "kavio-agent-windows-" + std::to_string(getpid());
  const char* path = file.path().c_str();
  const char* name = plugin.c_str();
  Message loaded;
  linux_::callAndWait(bus.get(), kCallMs, kKWin, "/Scripting", kScripting, "loadScript", &loaded,
                      DBUS_TYPE_STRING, &path, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  std::optional<dbus_int32_t> id = linux_::decodeInt(loaded);
  const bool isLoaded = id && *id >= 0;
  std::optional<std::string> answer;
  if (isLoaded) {
    Message started;
    if (linux_::callAndWait(bus.get(), kCallMs, kKWin, "/Scripting", kScripting, "start", &started))
      answer = awaitCallback(bus.get(), *owner);
  }
  Message unloaded;
  linux_::callAndWait(bus.get(), kCallMs, kKWin, "/Scripting", kScripting, "unloadScript",
                      &unloaded, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return answer;
}

bool plainId(std::string_view id) {
  return id.size() >= 3 && id.size() <= 64 && id.front() == '{' && id.back() == '}' &&
         std::all_of(id.begin() + 1, id.end() - 1, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '-';
         });
}

// A number for the window list from KWin's id for the window (a UUID): the same in every run, with
// the top bit set, which X window numbers leave clear.
uint32_t numberFor(const std::string& id) {
  uint32_t h = 2166136261u;
  for (unsigned char c : id) h = (h ^ c) * 16777619u;
  return h | 0x80000000u;
}

// KWin's screenshot service: one window's own pixels, covered or not, written raw into a pipe the
// caller hands over. KWin lets only the programs that an installed desktop file authorises use it.
constexpr char kScreenShot[] = "org.kde.KWin.ScreenShot2";
constexpr int kCaptureCallMs = 5000;
constexpr auto kPixelWait = std::chrono::milliseconds(5000);
constexpr int64_t kMaxSide = 16384;
// QImage's formats, as KWin names the pixels' layout.
constexpr uint32_t kFormatRgb32 = 4, kFormatArgb32 = 5, kFormatArgb32Premultiplied = 6,
                   kFormatRgbx8888 = 16, kFormatRgba8888 = 17, kFormatRgba8888Premultiplied = 18;

void appendBoolEntry(DBusMessageIter* dict, const char* key, bool value) {
  DBusMessageIter entry, variant;
  dbus_bool_t b = value ? TRUE : FALSE;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                   &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

struct Picture {
  uint32_t width = 0, height = 0, stride = 0, format = 0;
  std::string type;
};

// The answer's description of the pixels (a{sv}); what is missing stays zero.
Picture describe(const Message& reply) {
  Picture p;
  DBusMessageIter it, dict;
  if (!dbus_message_iter_init(reply.get(), &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return p;
  for (dbus_message_iter_recurse(&it, &dict);
       dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    dbus_message_iter_recurse(&entry, &variant);
    const int type = dbus_message_iter_get_arg_type(&variant);
    const std::string_view k = key ? key : "";
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      if (k == "width") p.width = v;
      if (k == "height") p.height = v;
      if (k == "stride") p.stride = v;
      if (k == "format") p.format = v;
    } else if (type == DBUS_TYPE_STRING && k == "type") {
      const char* v = nullptr;
      dbus_message_iter_get_basic(&variant, &v);
      p.type = v ? v : "";
    }
  }
  return p;
}

PlatformError failure(std::string description) {
  return PlatformError{"KWin", 1, std::move(description)};
}

Expected<Image> captureWindow(const std::string& handle) {
  BusConnection bus = linux_::openBus(DBUS_BUS_SESSION);
  if (!bus) return failure("The session bus cannot be reached.");
  if (!dbus_connection_can_send_type(bus.get(), DBUS_TYPE_UNIX_FD))
    return failure("The session bus cannot pass KWin a pipe.");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failure("No pipe for the window's pixels.");
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  Message m(dbus_message_new_method_call(kKWin, "/org/kde/KWin/ScreenShot2", kScreenShot,
                                         "CaptureWindow"));
  if (!m) return failure("Out of memory.");
  DBusMessageIter it, dict;
  const char* h = handle.c_str();
  int fd = writeEnd.get();
  dbus_message_iter_init_append(m.get(), &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &h);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  appendBoolEntry(&dict, "include-cursor", false);
  // With the title bar and borders KWin draws: the window as the window list places it.
  appendBoolEntry(&dict, "include-decoration", true);
  appendBoolEntry(&dict, "native-resolution", true);
  dbus_message_iter_close_container(&it, &dict);
  // The message holds a copy of the descriptor; KWin's is the only writer once it is sent.
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UNIX_FD, &fd);
  writeEnd.reset();
  DBusError err;
  dbus_error_init(&err);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), m.get(), kCaptureCallMs, &err));
  m.reset();
  if (dbus_error_is_set(&err)) {
    std::string text = err.message ? err.message : "KWin refused the capture.";
    dbus_error_free(&err);
    if (text.size() > 300) text.resize(300);
    return failure("KWin refused to capture the window: " + text);
  }
  if (!reply) return failure("KWin did not answer.");
  const Picture p = describe(reply);
  if (p.type != "raw" || p.width == 0 || p.height == 0 || p.width > kMaxSide ||
      p.height > kMaxSide || p.stride < uint64_t(p.width) * 4 ||
      p.stride > uint64_t(p.width) * 4 + 256)
    return failure("KWin described the window's pixels in a way the agent does not read.");
  const bool bgra = p.format == kFormatRgb32 || p.format == kFormatArgb32 ||
                    p.format == kFormatArgb32Premultiplied;
  const bool rgba = p.format == kFormatRgbx8888 || p.format == kFormatRgba8888 ||
                    p.format == kFormatRgba8888Premultiplied;
  if (!bgra && !rgba) return failure("KWin gave the window's pixels in an unknown format.");
  std::vector<uint8_t> raw(size_t(p.stride) * p.height);
  // KWin writes exactly the picture and does not close the pipe: read no more than that.
  if (!readExactly(readEnd.get(), raw.data(), raw.size(),
                   std::chrono::steady_clock::now() + kPixelWait))
    return failure("KWin did not hand over the window's pixels in time.");
  const bool opaque = p.format == kFormatRgb32 || p.format == kFormatRgbx8888;
  const bool premultiplied =
      p.format == kFormatArgb32Premultiplied || p.format == kFormatRgba8888Premultiplied;
  Image image;
  image.width = p.width;
  image.height = p.height;
  image.rgba.resize(size_t(p.width) * p.height * 4);
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = raw.data() + size_t(y) * p.stride;
    uint8_t* out = image.rgba.data() + size_t(y) * p.width * 4;
    for (uint32_t x = 0; x < p.width; ++x, row += 4, out += 4) {
      // Little-endian ARGB32 words lie in memory as B, G, R, A.
      uint8_t r = bgra ? row[2] : row[0], g = row[1], b = bgra ? row[0] : row[2];
      const uint8_t a = opaque ? 255 : row[3];
      if (premultiplied && a != 0 && a != 255) {
        r = static_cast<uint8_t>(std::min(255, r * 255 / a));
        g = static_cast<uint8_t>(std::min(255, g * 255 / a));
        b = static_cast<uint8_t>(std::min(255, b * 255 / a));
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
    }
  }
  return image;
}

class KWin final : public Compositor {
 public:
  std::string_view name() const override { return "KWin"; }
  bool capturesWindows() const override { return true; }
  Outcome raise(const CompositorWindow& window) override {
    if (window.handle.empty()) return Outcome::kRefused;
    std::optional<std::string> answer = runScript(raisingBody(window.handle));
    if (!answer) return Outcome::kNoAnswer;
    // The script finds no window of that id once it has closed.
    return *answer == "true" ? Outcome::kOk : Outcome::kGone;
  }
  Expected<WindowPicture> capture(const CompositorWindow& window) override {
    if (window.handle.empty()) return Compositor::capture(window);
    Expected<Image> shot = captureWindow(window.handle);
    if (auto* err = std::get_if<PlatformError>(&shot)) return *err;
    return framedPicture(std::move(std::get<Image>(shot)), window.content, window.surface);
  }
  std::optional<std::vector<CompositorWindow>> windows() override {
    // One script a run: every reader of the list sees the same windows.
    if (!asked_) {
      asked_ = true;
      if (std::optional<std::string> answer = runScript(listingBody()))
        listed_ = kwinWindows(*answer, kMaxWindows);
    }
    return listed_;
  }

 private:
  bool asked_ = false;
  std::optional<std::vector<CompositorWindow>> listed_;
};

}  // namespace

std::optional<std::vector<CompositorWindow>> kwinWindows(const std::string& answer, size_t limit) {
  nlohmann::json list = nlohmann::json::parse(answer, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::pair<int64_t, CompositorWindow>> ranked;
  for (const nlohmann::json& e : list) {
    if (!e.is_array() || e.size() != kFields || !e[0].is_number_integer() || !e[1].is_string() ||
        !e[2].is_string() || !e[3].is_string() || !e[12].is_boolean() || !e[13].is_boolean() ||
        !e[14].is_string() || !e[15].is_boolean() || !e[16].is_number_integer())
      continue;
    // Only the windows a user works with: not panels, menus or tooltips.
    if (!e[15].get<bool>()) continue;
    const int64_t pid = e[0].is_number_unsigned() && e[0].get<uint64_t>() > uint64_t(INT32_MAX)
                            ? 0
                            : e[0].get<int64_t>();
    std::optional<Rect> frame = rectAt(e, 4), surface = rectAt(e, 8);
    if (pid <= 0 || pid > INT32_MAX || !frame) continue;
    CompositorWindow w;
    w.pid = static_cast<int32_t>(pid);
    w.title = e[1].get<std::string>();
    w.appId = e[3].get<std::string>().empty() ? e[2].get<std::string>() : e[3].get<std::string>();
    w.content = *frame;
    w.surface = surface;
    w.visible = !e[12].get<bool>();
    w.focused = e[13].get<bool>();
    // The id goes back to KWin in a D-Bus string: only its plain form ("{…}" of hex digits and
    // dashes) is kept.
    const std::string id = e[14].get<std::string>();
    if (plainId(id)) w.handle = id;
    w.id = numberFor(id);
    const int64_t stack = e[16].is_number_unsigned() && e[16].get<uint64_t>() > uint64_t(INT64_MAX)
                              ? INT64_MAX
                              : e[16].get<int64_t>();
    // The X window's number of a window KWin shows through XWayland. Such a window is still
    // KWin's to list where the X server cannot be asked (the agent without DISPLAY).
    if (e[17].is_number_unsigned() && e[17].get<uint64_t>() <= UINT32_MAX)
      w.x11Id = static_cast<uint32_t>(e[17].get<uint64_t>());
    ranked.emplace_back(stack, std::move(w));
  }
  // KWin numbers its stacking order from the bottom.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<CompositorWindow> out;
  for (auto& [stack, w] : ranked) {
    if (out.size() >= limit) break;
    out.push_back(std::move(w));
  }
  return out;
}

std::shared_ptr<Compositor> makeKWin() {
  BusConnection bus = linux_::openBus(DBUS_BUS_SESSION);
  if (!bus) return nullptr;
  Message has;
  const char* kwin = kKWin;
  if (!linux_::callAndWait(bus.get(), kCallMs, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                           DBUS_INTERFACE_DBUS, "NameHasOwner", &has, DBUS_TYPE_STRING, &kwin,
                           DBUS_TYPE_INVALID))
    return nullptr;
  if (!linux_::decodeBool(has).value_or(false)) return nullptr;
  return std::make_shared<KWin>();
}

}  // namespace platform::wayland
