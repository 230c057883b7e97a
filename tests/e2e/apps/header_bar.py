"""A GTK 3 window decorated by the application itself (a header bar, and on Wayland the shadows
round it), with a plain red button whose pixels a test can find on the screen, and a menu whose
"Count" item (Ctrl+K) says on standard output how often it was activated."""

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

CSS = b"#red { background: #ff0000; background-image: none; border: none; box-shadow: none; }"


def main():
    window = Gtk.Window()
    window.set_titlebar(Gtk.HeaderBar(title="Kavio Header", show_close_button=True))
    provider = Gtk.CssProvider()
    provider.load_from_data(CSS)
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), provider,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    red = Gtk.Button(label="Red", name="red")
    red.set_size_request(120, 60)
    box = Gtk.Box(margin=30)
    box.pack_start(red, False, False, 0)
    accelerators = Gtk.AccelGroup()
    window.add_accel_group(accelerators)
    count = Gtk.MenuItem(label="Count")
    count.add_accelerator("activate", accelerators, Gdk.KEY_k, Gdk.ModifierType.CONTROL_MASK,
                          Gtk.AccelFlags.VISIBLE)
    counted = [0]

    def activated(_):
        counted[0] += 1
        print("count:", counted[0], flush=True)

    count.connect("activate", activated)
    menu = Gtk.Menu()
    menu.append(count)
    file_item = Gtk.MenuItem(label="File")
    file_item.set_submenu(menu)
    bar = Gtk.MenuBar()
    bar.append(file_item)
    column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    column.pack_start(bar, False, False, 0)
    column.pack_start(box, False, False, 0)
    window.add(column)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
