"""A program that joins the accessibility bus as a toolkit bridge does and answers with chosen
data, to show that nothing it says can make the agent run, connect to or wait for anything.

    hostile_app.py ADDRESS    answers GetApplicationBusAddress with ADDRESS

Prints "ready" once the registry has embedded it."""

import subprocess
import sys

from gi.repository import Gio, GLib

ROOT = "/org/a11y/atspi/accessible/root"
XML = """<node>
<interface name="org.a11y.atspi.Application">
  <method name="GetApplicationBusAddress"><arg type="s" direction="out"/></method>
  <method name="GetLocale"><arg type="u" direction="in"/><arg type="s" direction="out"/></method>
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
</interface>
<interface name="org.a11y.atspi.Accessible">
  <method name="GetChildren"><arg type="a(so)" direction="out"/></method>
  <method name="GetRole"><arg type="u" direction="out"/></method>
  <method name="GetState"><arg type="au" direction="out"/></method>
  <method name="GetInterfaces"><arg type="as" direction="out"/></method>
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
</interface>
</node>"""


def main(argv):
    address = argv[1]
    bus_address = subprocess.run(["xprop", "-root", "AT_SPI_BUS"], capture_output=True,
                                 text=True).stdout.split('"')[1]
    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(conn, sender, path, iface, method, params, inv):
        answers = {
            "GetApplicationBusAddress": GLib.Variant("(s)", (address,)),
            "GetLocale": GLib.Variant("(s)", ("C",)),
            "GetChildren": GLib.Variant("(a(so))", ([],)),
            "GetRole": GLib.Variant("(u)", (75,)),
            "GetState": GLib.Variant("(au)", ([0, 0],)),
            "GetInterfaces": GLib.Variant("(as)", (["org.a11y.atspi.Accessible",
                                                    "org.a11y.atspi.Application"],)),
        }
        if method in answers:
            inv.return_value(answers[method])
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get(conn, sender, path, iface, prop):
        return {
            "ToolkitName": GLib.Variant("s", "hostile"),
            "Version": GLib.Variant("s", "1"),
            "AtspiVersion": GLib.Variant("s", "2.1"),
            "Id": GLib.Variant("i", 0),
            "Name": GLib.Variant("s", "Hostile"),
            "Description": GLib.Variant("s", ""),
            "ChildCount": GLib.Variant("i", 0),
            "Parent": GLib.Variant("(so)", ("", "/org/a11y/atspi/null")),
        }.get(prop)

    def set_(conn, sender, path, iface, prop, value):
        return True

    for info in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(ROOT, info, call, get, set_)
    bus.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed",
                  GLib.Variant("((so))", ((bus.get_unique_name(), ROOT),)),
                  GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 5000, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
