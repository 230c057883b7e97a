"""Two GTK 3 windows of one process, "Kavio First" and "Kavio Second", each with one button named
as its window."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    for title in ("Kavio First", "Kavio Second"):
        win = Gtk.Window(title=title)
        win.set_default_size(360, 240)
        win.add(Gtk.Button(label=title.split()[1]))
        win.connect("destroy", Gtk.main_quit)
        win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
