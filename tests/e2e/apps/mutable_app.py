"""A GTK 3 window whose buttons change when told to, for ids that go stale between a listing and
an action.

    mutable_app.py PRESSED_FILE

Each press of a button appends "NAME\n" to PRESSED_FILE. Lines on standard input change the
window: "rename OLD NEW" relabels a button, "remove NAME" takes it out (the buttons after it move
up one place).
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    pressed_path = sys.argv[1]
    GLib.set_prgname("kavio-mutable")
    window = Gtk.Window(title="Kavio Mutable")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6, margin=12)
    buttons = {}

    def pressed(button):
        with open(pressed_path, "a") as f:
            f.write(button.get_label() + "\n")

    for label in ("Cancel", "Keep", "Close"):
        button = Gtk.Button(label=label)
        button.connect("clicked", pressed)
        box.pack_start(button, False, False, 0)
        buttons[label] = button
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def order(channel, _condition):
        line = channel.readline()
        if not line:
            return False
        words = line.split()
        if len(words) == 3 and words[0] == "rename" and words[1] in buttons:
            button = buttons.pop(words[1])
            button.set_label(words[2])
            buttons[words[2]] = button
        elif len(words) == 2 and words[0] == "remove" and words[1] in buttons:
            box.remove(buttons.pop(words[1]))
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      order)
    Gtk.main()


if __name__ == "__main__":
    main()
