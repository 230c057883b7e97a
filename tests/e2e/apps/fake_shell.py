"""Pretends to be GNOME Shell with the agent's extension on the session bus: owns org.gnome.Shell
and org.kavio.AgentShell and answers Windows with the window of PID titled TITLE at 400,300, and
Activate and Capture as done. Any program of the session could; the agent must not believe it,
since it is not the program serving the Wayland display. Prints "ready" once both names are its
own, and the number of calls it was asked on standard error.

    fake_shell.py PID TITLE
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node><interface name="org.kavio.AgentShell1">
  <method name="Windows"><arg type="s" direction="out"/></method>
  <method name="Capture"><arg type="t" direction="in"/><arg type="ay" direction="out"/></method>
  <method name="Activate"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>"""


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    answer = json.dumps([{"id": 7, "pid": pid, "title": title, "app_id": "fake",
                          "desktop_id": "", "frame": [400, 300, 300, 200],
                          "buffer": [400, 300, 300, 200], "scale": 1, "focused": True,
                          "minimized": False, "workspace": 0, "active_workspace": 0,
                          "normal": True, "x11": False}])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def called(connection, sender, path, iface, method, params, invocation):
        print("asked " + method, file=sys.stderr, flush=True)
        if method == "Windows":
            invocation.return_value(GLib.Variant("(s)", (answer,)))
        elif method == "Activate":
            invocation.return_value(GLib.Variant("(b)", (True,)))
        else:
            invocation.return_value(GLib.Variant("(ay)", (b"",)))

    bus.register_object("/org/kavio/AgentShell", node.interfaces[0], called, None, None)
    owned = set()

    def acquired(_, name):
        owned.add(name)
        if len(owned) == 2:
            print("ready", flush=True)

    for name in ("org.gnome.Shell", "org.kavio.AgentShell"):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
