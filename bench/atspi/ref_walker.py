"""A reference walker written with pyatspi, without any caching: it makes the same requests for
the same elements as the agent's ui_inspect and ui_find walks (the on-screen filter, role facts,
label, value, children, extents), so that the two can be timed side by side.

    /usr/bin/python3 ref_walker.py inspect PID MAX_NODES
    /usr/bin/python3 ref_walker.py find PID LABEL

Prints the number of nodes (and matches), and the seconds spent walking.
"""

import sys
import time

import pyatspi

WINDOW_ROLES = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_WINDOW, pyatspi.ROLE_FILE_CHOOSER}
TEXT_VALUE = {pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_CAPTION, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
              pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_HEADING}
NUMBER_VALUE = {pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_LEVEL_BAR}
STATE_VALUE = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PAGE_TAB}
OTHER_INTERACTIVE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU,
                     pyatspi.ROLE_TABLE_ROW, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_PAGE_TAB_LIST,
                     pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_PUSH_BUTTON_MENU}
NEEDS_CHILD_ROLES = {pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON}


def app_for_pid(pid):
    d = pyatspi.Registry.getDesktop(0)
    for i in range(d.childCount):
        a = d.getChildAtIndex(i)
        if a is not None and a.get_process_id() == pid:
            return a
    return None


class Walk:
    def __init__(self, max_nodes):
        self.max_nodes = max_nodes
        self.examined = 0
        self.nodes = []

    def shown(self, acc):
        st = acc.getState()
        return st.contains(pyatspi.STATE_SHOWING)

    def children(self, acc):
        out = []
        for i in range(max(acc.childCount, 0)):
            k = acc.getChildAtIndex(i)
            if k is not None and self.shown(k):
                out.append(k)
        return out

    def role_facts(self, acc, role):
        if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_TOGGLE_BUTTON):
            acc.getState()
        if role == pyatspi.ROLE_PUSH_BUTTON:
            acc.get_interfaces()
        if role in NEEDS_CHILD_ROLES:
            for i in range(max(acc.childCount, 0)):
                k = acc.getChildAtIndex(i)
                if k is not None:
                    k.getRole()

    def value(self, acc, role):
        try:
            if role in TEXT_VALUE:
                return acc.queryText().getText(0, -1) or None
            if role in NUMBER_VALUE:
                return str(acc.queryValue().currentValue)
            if role in STATE_VALUE:
                return "1" if acc.getState().contains(pyatspi.STATE_CHECKED) else "0"
            if role == pyatspi.ROLE_COMBO_BOX:
                return acc.name or None
        except NotImplementedError:
            return None
        return None

    def label(self, acc):
        if acc.name:
            return acc.name
        if acc.description:
            return acc.description
        attrs = acc.get_attributes() or {}
        if attrs.get("placeholder-text"):
            return attrs["placeholder-text"]
        for k in self.children(acc)[:3]:
            if k.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_CAPTION):
                t = self.value(k, pyatspi.ROLE_LABEL)
                if t:
                    return t
        return ""

    def visit(self, acc, depth):
        if self.examined >= self.max_nodes * 6 or len(self.nodes) >= self.max_nodes or depth > 60:
            return
        self.examined += 1
        role = acc.getRole()
        self.role_facts(acc, role)
        label = self.label(acc)
        interactive = role in STATE_VALUE or role in NUMBER_VALUE or role in OTHER_INTERACTIVE or \
            role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TABLE_CELL)
        value = self.value(acc, role) if interactive or role in TEXT_VALUE else None
        keep = interactive or role in WINDOW_ROLES or role == pyatspi.ROLE_HEADING or \
            (role in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_CAPTION) and value) or \
            (role in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON) and label) or role == pyatspi.ROLE_DOCUMENT_WEB
        if keep:
            try:
                e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                rect = (e.x, e.y, e.width, e.height)
            except NotImplementedError:
                rect = None
            self.nodes.append((label, value, rect))
        for k in self.children(acc):
            self.visit(k, depth + 1)

    def run(self, app):
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is None or w.getRole() not in WINDOW_ROLES:
                continue
            st = w.getState()
            if st.contains(pyatspi.STATE_SHOWING) or st.contains(pyatspi.STATE_ICONIFIED):
                self.visit(w, 0)
        return self.nodes


def main(argv):
    mode, pid = argv[1], int(argv[2])
    start = time.monotonic()
    app = app_for_pid(pid)
    if app is None:
        print("no such application")
        return 1
    if mode == "inspect":
        nodes = Walk(min(int(argv[3]), 1500)).run(app)
        print("nodes %d walk %.3f" % (len(nodes), time.monotonic() - start))
    else:
        query = argv[3].lower()
        nodes = Walk(4000).run(app)
        hits = [n for n in nodes if query in (n[0] or "").lower() or query in (n[1] or "").lower()]
        print("nodes %d matches %d walk %.3f" % (len(nodes), len(hits), time.monotonic() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
