"""Gives a headless mutter's seat a keyboard, and holds it until stopped: a remote-desktop session
of mutter's own, which adds a virtual keyboard once a key goes through it (Shift, pressed and
released). Without a keyboard mutter activates no window, and no application shows a focused
field. Prints "ready" once the keyboard is there."""

import time

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = NAME + ".Session"
SHIFT = 0xFFE1


def call(bus, path, iface, method, args=None, reply=None):
    return bus.call_sync(NAME, path, iface, method, args, reply, Gio.DBusCallFlags.NONE, 5000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # mutter offers the service a moment after its Wayland socket.
    for attempt in range(100):
        try:
            path = call(bus, "/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession",
                        reply=GLib.VariantType("(o)")).unpack()[0]
            break
        except GLib.Error:
            if attempt == 99:
                raise
            time.sleep(0.1)
    call(bus, path, SESSION, "Start")
    for down in (True, False):
        call(bus, path, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (SHIFT, down)))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
