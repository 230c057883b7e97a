"""A GTK 3 window whose text field is named only by the label beside it (its mnemonic widget)."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Kavio Labels")
    grid = Gtk.Grid(column_spacing=8, margin=12)
    label = Gtk.Label.new_with_mnemonic("_Name:")
    entry = Gtk.Entry()
    label.set_mnemonic_widget(entry)
    grid.attach(label, 0, 0, 1, 1)
    grid.attach(entry, 1, 0, 1, 1)
    window.add(grid)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
