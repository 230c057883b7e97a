"""A GTK 3 window with a button that writes into a label when pressed, for places at a scale."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Kavio Press")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6, margin=12)
    result = Gtk.Label(label="Not pressed")
    button = Gtk.Button(label="Press me")
    button.connect("clicked", lambda _b: result.set_text("Pressed"))
    box.pack_start(Gtk.Label(label="A button below its caption"), False, False, 0)
    box.pack_start(button, False, False, 0)
    box.pack_start(result, False, False, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
