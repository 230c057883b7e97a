"""A small Qt form for the end-to-end tests: a name field, a check box, a Submit button that
writes what was submitted into a label. `qt_form.py 5` uses PyQt5, `qt_form.py 6` PyQt6; with
`plain` after it, the top level is a plain widget instead of a main window."""

import sys

if sys.argv[1:2] == ["6"]:
    from PyQt6 import QtWidgets
else:
    from PyQt5 import QtWidgets


def main():
    app = QtWidgets.QApplication(sys.argv[:1])
    # A main window, as applications have; a top level that is a plain widget has no window role
    # (Qt calls it a filler).
    if sys.argv[2:3] == ["plain"]:
        win = central = QtWidgets.QWidget()
    else:
        win = QtWidgets.QMainWindow()
        central = QtWidgets.QWidget()
        win.setCentralWidget(central)
    win.setWindowTitle("Kavio Qt Form")
    layout = QtWidgets.QVBoxLayout(central)
    name = QtWidgets.QLineEdit()
    name.setAccessibleName("Name")
    subscribe = QtWidgets.QCheckBox("Subscribe")
    submit = QtWidgets.QPushButton("Submit")
    result = QtWidgets.QLabel("Nothing submitted")

    def on_submit():
        result.setText("Submitted: %s%s" % (name.text(), " (subscribed)" if subscribe.isChecked() else ""))

    submit.clicked.connect(on_submit)
    for w in (name, subscribe, submit, result):
        layout.addWidget(w)
    win.resize(360, 200)
    win.show()
    sys.exit(app.exec() if hasattr(app, "exec") else app.exec_())


main()
