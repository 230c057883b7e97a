"""A GTK 4 window with an entry, a text view and a button, which reports on its standard output
what a test cannot read through the accessibility bus (GTK 4.8 answers '' for an entry's text):
every change of the entry's text, each press of the button, and whether its window is active and
which widget has its focus."""

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    app = Gtk.Application(application_id="org.kavio.Gtk4Form")

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title="Kavio GTK 4 Form")
        window.set_default_size(420, 300)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
        for side in ("top", "bottom", "start", "end"):
            getattr(box, "set_margin_" + side)(12)
        entry = Gtk.Entry()
        entry.set_text("Hello ")
        entry.connect("changed", lambda e: say("entry:", repr(e.get_text())))
        button = Gtk.Button(label="Count")
        presses = [0]

        def pressed(_):
            presses[0] += 1
            say("pressed:", presses[0])

        button.connect("clicked", pressed)
        view = Gtk.TextView()
        view.set_vexpand(True)
        view.get_buffer().set_text("Notes")
        for w in (entry, button, view):
            box.append(w)
        window.set_child(box)
        window.connect("notify::is-active", lambda w, _: say("active:", w.is_active()))
        window.connect("notify::focus-widget",
                       lambda w, _: say("focus:", type(w.get_focus()).__name__))
        window.present()
        # The caret stays after the text: typing continues it.
        GLib.idle_add(lambda: (entry.grab_focus(), entry.set_position(-1), False)[-1])

    app.connect("activate", activate)
    app.run([])


if __name__ == "__main__":
    main()
