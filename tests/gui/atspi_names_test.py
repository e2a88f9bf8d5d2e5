#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvel-dl as a screen reader meets it over AT-SPI.

Walks the accessible tree of the running program: every control in sight
has a name (a drop-down its label), the port list, bar and log pane say what
they are, the Download Settings boxes are named and have a mnemonic, and the
history table is named. Dialogs are opened by the buttons' press actions,
sent without waiting, since a modal dialog holds the answer back. Run by
atspi_test.sh inside a D-Bus session with the AT-SPI bus and an X server.
"""
import os
import subprocess
import sys
import time

import pyatspi

INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_TABLE,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_PAGE_TAB,
}
failures = []


def wait_for(find, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    raise SystemExit(f"atspi: {what} did not appear")


def nodes(root):
    yield root
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def spoken(node):
    """The name, or for a control without one the label it is labelled by."""
    if node.name:
        return node.name
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return ""


def window(app, title):
    return next((w for w in app if w is not None and w.name == title), None)


def control(root, role, name):
    return next((n for n in nodes(root) if n.getRole() == role and spoken(n) == name), None)


def press(node):
    """The node's first action, without waiting for the answer."""
    subprocess.run(["dbus-send", "--type=method_call", f"--bus={os.environ['A11Y_ADDRESS']}",
                    f"--dest={node.app.bus_name}", node.path,
                    "org.a11y.atspi.Action.DoAction", "int32:0"], check=True)


def check_named(root, what):
    for node in nodes(root):
        if node.getRole() in INTERACTIVE and showing(node) and not spoken(node).strip():
            failures.append(f"{what}: a {node.getRoleName()} has no name")


def expect(condition, text):
    if not condition:
        failures.append(text)


def main():
    app = wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                 if a is not None and a.name == "korvel-dl"), None),
                   "korvel-dl")
    main_window = wait_for(lambda: window(app, "Korvel Firmware Download"), "the main window")
    press(wait_for(lambda: control(main_window, pyatspi.ROLE_PUSH_BUTTON, "Details..."),
                   "Details..."))
    log = wait_for(lambda: next((n for n in nodes(main_window) if n.getRole() == pyatspi.ROLE_TEXT
                                 and showing(n)), None), "the log pane")
    expect(spoken(log) == "Log", f"the log pane is named {spoken(log)!r}")
    check_named(main_window, "main window")
    for role, name in ((pyatspi.ROLE_COMBO_BOX, "Port"), (pyatspi.ROLE_PROGRESS_BAR, "Progress")):
        expect(control(main_window, role, name) is not None
               or control(main_window, role, name + ":") is not None,
               f"the main window has no {name} named so")

    press(control(main_window, pyatspi.ROLE_PUSH_BUTTON, "Options"))
    options = wait_for(lambda: window(app, "Download Settings"), "Download Settings")
    check_named(options, "Download Settings")
    boxes = [n for n in nodes(options) if n.getRole() == pyatspi.ROLE_CHECK_BOX]
    expect(len(boxes) == 7, f"Download Settings has {len(boxes)} check boxes")
    for box in boxes:
        action = box.queryAction()
        keys = action.getKeyBinding(0) if action.nActions else ""
        expect(bool(keys), f"the box {box.name!r} has no mnemonic")

    press(control(options, pyatspi.ROLE_PUSH_BUTTON, "History..."))
    history = wait_for(lambda: window(app, "Unit History"), "Unit History")
    check_named(history, "Unit History")
    expect(control(history, pyatspi.ROLE_TABLE, "Records") is not None,
           "the history table is not named Records")

    for failure in failures:
        print(f"atspi: {failure}")
    print(f"atspi: {'failed' if failures else 'passed'}: main window, Download Settings, "
          "Unit History")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
