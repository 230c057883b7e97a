"""Owns org.a11y.Bus on the session bus and never answers GetAddress: an accessibility bus
launcher that hangs. Prints "ready" once the name is owned."""

import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.a11y.Bus">
  <method name="GetAddress"><arg type="s" direction="out"/></method>
</interface></node>"""

held = []  # unanswered calls stay referenced, so GDBus never answers them for us


def on_call(connection, sender, path, interface, method, params, invocation):
    held.append(invocation)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/org/a11y/bus", info, on_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, acquired,
                                   None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
