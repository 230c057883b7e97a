"""A small Qt form for the end-to-end tests: a name field, a check box, a Submit button that
writes what was submitted into a label, a disabled Archive button, and a tool button with a
checkable action (Show Sidebar) whose command writes into a label of its own. `qt_form.py 5` uses PyQt5, `qt_form.py 6` PyQt6; with
`plain` after it, the top level is a plain widget instead of a main window."""

import sys

if sys.argv[1:2] == ["6"]:
    from PyQt6 import QtGui, QtWidgets
else:
    from PyQt5 import QtWidgets
    from PyQt5 import QtWidgets as QtGui  # QAction lives in QtWidgets in Qt 5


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
    archive = QtWidgets.QPushButton("Archive")
    archive.setEnabled(False)
    archived = QtWidgets.QLabel("Nothing archived")
    archive.clicked.connect(lambda: archived.setText("Archived"))
    # A checkable action on a tool button: Qt's accessible toggle flips the button and skips the
    # action, whose command is what the user wants.
    sidebar = QtGui.QAction("Show Sidebar", win)
    sidebar.setCheckable(True)
    shown = QtWidgets.QLabel("Sidebar hidden")
    sidebar.triggered.connect(lambda on: shown.setText("Sidebar shown" if on else "Sidebar hidden"))
    tool = QtWidgets.QToolButton()
    tool.setDefaultAction(sidebar)
    for w in (name, subscribe, submit, result, archive, archived, tool, shown):
        layout.addWidget(w)
    win.resize(360, 320)
    win.show()
    sys.exit(app.exec() if hasattr(app, "exec") else app.exec_())


main()
