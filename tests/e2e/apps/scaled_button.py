"""One solid red button and a label that counts its presses ("Presses: 1"), in the toolkit named
first (gtk3, gtk3-csd, gtk3-x11, gtk4, gtk4-csd, qt5), for places at a scale: a test finds the button's
pixels in a capture and compares them with the place the agent lists. The window is titled "Kavio
Scale <toolkit>"; the -csd windows draw their own title bar (and round it their margins or, where
the desktop composites, their shadows).
With `dpi` after the toolkit, Qt derives its scale from the screen's dots per inch, as KDE's
applications ask it to."""

import sys

TOOLKIT = sys.argv[1]
TITLE = "Kavio Scale " + TOOLKIT
CSS = (b"#red { background: #ff0000; background-image: none; border: none; border-radius: 0;"
       b" box-shadow: none; outline: none; color: #ff0000; }")


def gtk(version):
    import gi

    gi.require_version("Gtk", version)
    gi.require_version("Gdk", version)
    from gi.repository import Gdk, GLib, Gtk

    provider = Gtk.CssProvider()
    provider.load_from_data(CSS)
    result = Gtk.Label(label="Presses: 0")
    red = Gtk.Button(label="Red", name="red")
    red.set_size_request(160, 80)
    presses = [0]

    def pressed(_button):
        presses[0] += 1
        result.set_text("Presses: %d" % presses[0])

    red.connect("clicked", pressed)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
    for side in ("top", "bottom", "start", "end"):
        getattr(box, "set_margin_" + side)(24)
    if version == "3.0":
        window = Gtk.Window(title=TITLE)
        if TOOLKIT == "gtk3-csd":
            window.set_titlebar(Gtk.HeaderBar(title=TITLE, show_close_button=True))
        Gtk.StyleContext.add_provider_for_screen(window.get_screen(), provider,
                                                 Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        box.pack_start(red, False, False, 0)
        box.pack_start(result, False, False, 0)
        window.add(box)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
        Gtk.main()
        return
    Gtk.StyleContext.add_provider_for_display(Gdk.Display.get_default(), provider,
                                              Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    loop = GLib.MainLoop()
    window = Gtk.Window(title=TITLE)
    if TOOLKIT == "gtk4-csd":
        window.set_titlebar(Gtk.HeaderBar())
    box.append(red)
    box.append(result)
    window.set_child(box)
    window.connect("close-request", lambda _w: loop.quit() or False)
    window.present()
    loop.run()


def qt(dpi):
    from PyQt5 import QtCore, QtWidgets

    if dpi:
        QtWidgets.QApplication.setAttribute(QtCore.Qt.AA_EnableHighDpiScaling, True)
    app = QtWidgets.QApplication(sys.argv[:1])
    win = QtWidgets.QWidget()
    win.setWindowTitle(TITLE)
    layout = QtWidgets.QVBoxLayout(win)
    layout.setContentsMargins(24, 24, 24, 24)
    red = QtWidgets.QPushButton("Red")
    red.setObjectName("red")
    red.setStyleSheet("#red { background: #ff0000; border: none; color: #ff0000; }")
    red.setFixedSize(160, 80)
    result = QtWidgets.QLabel("Presses: 0")
    presses = [0]

    def pressed():
        presses[0] += 1
        result.setText("Presses: %d" % presses[0])

    red.clicked.connect(pressed)
    layout.addWidget(red)
    layout.addWidget(result)
    win.show()
    sys.exit(app.exec_())


if TOOLKIT in ("gtk3", "gtk3-csd", "gtk3-x11"):
    gtk("3.0")
elif TOOLKIT in ("gtk4", "gtk4-csd"):
    gtk("4.0")
else:
    qt(sys.argv[2:3] == ["dpi"])
