// The login session: whether the screen is locked (logind's LockedHint, else the session's screen
// saver), and the screen-capture permission, which on X11 is having the display.
#include <dbus/dbus.h>

#include <cstdlib>

#include <optional>
#include <string>

#include "platform/linux/dbus/pipeline.h"
#include "platform/linux/services.h"
#include "platform/linux/wayland/compositor.h"
#include "platform/linux/x11/display.h"

namespace platform::linux_ {
namespace {

// A screen-lock query must not hold up `status`; these services answer at once when present.
constexpr int kBusTimeoutMs = 500;

// logind's LockedHint of the caller's own session.
std::optional<bool> logindLocked() {
  BusConnection bus = openBus(DBUS_BUS_SYSTEM, true);
  if (!bus) return std::nullopt;
  std::optional<bool> out;
  Message session;
  dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  if (callAndWait(bus.get(), kBusTimeoutMs, "org.freedesktop.login1", "/org/freedesktop/login1",
                  "org.freedesktop.login1.Manager", "GetSessionByPID", &session, DBUS_TYPE_UINT32,
                  &pid, DBUS_TYPE_INVALID)) {
    const char* path = nullptr;
    if (dbus_message_get_type(session.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(session.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path,
                              DBUS_TYPE_INVALID)) {
      const char* iface = "org.freedesktop.login1.Session";
      const char* prop = "LockedHint";
      Message value;
      if (callAndWait(bus.get(), kBusTimeoutMs, "org.freedesktop.login1", path,
                      "org.freedesktop.DBus.Properties", "Get", &value, DBUS_TYPE_STRING, &iface,
                      DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID) &&
          dbus_message_get_type(value.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        DBusMessageIter it, var;
        if (dbus_message_iter_init(value.get(), &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
          dbus_message_iter_recurse(&it, &var);
          if (dbus_message_iter_get_arg_type(&var) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&var, &b);
            out = b != FALSE;
          }
        }
      }
    }
  }
  return out;
}

// The screen saver of the session bus (GNOME, KDE, xfce4-screensaver and others).
std::optional<bool> screenSaverActive() {
  // Without an address libdbus would try to autolaunch a session bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return std::nullopt;
  BusConnection bus = openBus(DBUS_BUS_SESSION, true);
  if (!bus) return std::nullopt;
  std::optional<bool> out;
  struct Service {
    const char *dest, *path, *iface;
  };
  const Service services[] = {
      {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
       "org.freedesktop.ScreenSaver"},
      {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
      {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
  };
  for (const Service& s : services) {
    Message r;
    if (!callAndWait(bus.get(), kBusTimeoutMs, s.dest, s.path, s.iface, "GetActive", &r)) continue;
    dbus_bool_t b = FALSE;
    if (dbus_message_get_type(r.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(r.get(), nullptr, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID)) {
      out = b != FALSE;
      break;
    }
  }
  return out;
}

// A variable of this process's environment, or empty; cut short, since it is only shown.
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v).substr(0, 200) : std::string();
}

class LinuxSession final : public Session {
 public:
  explicit LinuxSession(std::shared_ptr<wayland::Compositor> compositor)
      : compositor_(std::move(compositor)) {}

  // One window's own pixels can be had: from the X server, or where the Wayland desktop gives
  // them.
  bool preflightScreenCaptureAccess() override {
    return x11::threadConnection() != nullptr || (compositor_ && compositor_->capturesWindows());
  }

  std::optional<bool> screenLocked() override {
    std::optional<bool> locked = logindLocked();
    if (!locked) locked = screenSaverActive();
    return locked;
  }

  std::optional<DesktopFacts> desktopFacts() override {
    DesktopFacts f;
    const std::string display = variable("DISPLAY");
    const bool x = x11::threadConnection() != nullptr;
    if (compositor_) {
      const std::string name(compositor_->name());
      f.display = "Wayland (" + name + ", WAYLAND_DISPLAY=" + variable("WAYLAND_DISPLAY") + ")" +
                  (x ? ", with XWayland at DISPLAY=" + display : std::string());
      f.desktop = name;
      f.capture = compositor_->capturesWindows()
                      ? "one window's own pixels, as " + name + " gives them"
                      : "refused for Wayland applications: " + name +
                            " gives other programs no picture of one window" +
                            (x ? " (XWayland applications' windows come from the X server)" : "");
      f.remedy = compositor_->remedy();
      if (!f.remedy.empty()) f.capture += ". " + f.remedy;
      f.input =
          "through the accessibility bus (a press at the point, text inserted at the caret): no "
          "program may send another input under Wayland" +
          std::string(x ? "; XWayland applications by X events" : "");
    } else if (x) {
      f.display = "X11 (DISPLAY=" + display + ")";
      f.capture = "one window's own pixels, from the X server";
      f.input =
          "X events sent to the application's windows; through the accessibility bus for "
          "toolkits that ignore sent events (GTK 4)";
    } else {
      f.display = display.empty() && variable("WAYLAND_DISPLAY").empty()
                      ? "none: neither DISPLAY nor WAYLAND_DISPLAY is set"
                      : "none reached (DISPLAY=" + display +
                            ", WAYLAND_DISPLAY=" + variable("WAYLAND_DISPLAY") + ")";
      f.capture = "none without a display";
      f.input = "none without a display";
    }
    const std::string named = variable("XDG_CURRENT_DESKTOP");
    if (!named.empty()) f.desktop = named;
    if (f.desktop.empty()) f.desktop = "not named (XDG_CURRENT_DESKTOP is not set)";
    return f;
  }

 private:
  std::shared_ptr<wayland::Compositor> compositor_;
};

}  // namespace

std::shared_ptr<Session> makeSession(std::shared_ptr<wayland::Compositor> compositor) {
  return std::make_shared<LinuxSession>(std::move(compositor));
}

}  // namespace platform::linux_
