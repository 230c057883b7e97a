"""A GTK 3 window of controls whose press or reading can be mistaken: an empty field named by its
label, a disabled button whose press would write into a label, a notebook of two tabs, and a drop-
down showing "Green"."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Kavio States")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6, margin=12)
    row = Gtk.Box(spacing=8)
    label = Gtk.Label.new_with_mnemonic("_Notes")
    entry = Gtk.Entry()
    label.set_mnemonic_widget(entry)
    row.pack_start(label, False, False, 0)
    row.pack_start(entry, True, True, 0)
    box.pack_start(row, False, False, 0)
    archived = Gtk.Label(label="Nothing archived")
    archive = Gtk.Button(label="Archive")
    archive.connect("clicked", lambda _b: archived.set_text("Archived"))
    archive.set_sensitive(False)
    box.pack_start(archive, False, False, 0)
    box.pack_start(archived, False, False, 0)
    notebook = Gtk.Notebook()
    for title in ("First", "Second"):
        notebook.append_page(Gtk.Label(label="Page " + title.lower()), Gtk.Label(label=title))
    box.pack_start(notebook, False, False, 0)
    colour = Gtk.ComboBoxText()
    for name in ("Red", "Green", "Blue"):
        colour.append_text(name)
    colour.set_active(1)
    box.pack_start(colour, False, False, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
