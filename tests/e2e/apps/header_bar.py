"""A GTK 3 window decorated by the application itself (a header bar, and on Wayland the shadows
round it), with a plain red button whose pixels a test can find on the screen."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

CSS = b"#red { background: #ff0000; background-image: none; border: none; box-shadow: none; }"


def main():
    window = Gtk.Window()
    bar = Gtk.HeaderBar(title="Kavio Header", show_close_button=True)
    window.set_titlebar(bar)
    provider = Gtk.CssProvider()
    provider.load_from_data(CSS)
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), provider,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    red = Gtk.Button(label="Red", name="red")
    red.set_size_request(120, 60)
    box = Gtk.Box(margin=30)
    box.pack_start(red, False, False, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
