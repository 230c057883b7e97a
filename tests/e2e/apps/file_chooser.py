"""GTK 3's file chooser, opened on the file named by the argument; prints the chosen file on OK."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    dialog = Gtk.FileChooserDialog(title="Kavio Choose", action=Gtk.FileChooserAction.OPEN)
    dialog.add_button("_Cancel", Gtk.ResponseType.CANCEL)
    dialog.add_button("_OK", Gtk.ResponseType.OK)
    dialog.set_filename(sys.argv[1])
    if dialog.run() == Gtk.ResponseType.OK:
        print(dialog.get_filename(), flush=True)


if __name__ == "__main__":
    main()
