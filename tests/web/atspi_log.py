"""Prints, as JSON, the name of the page's log (the role "log" under the
running browser) and the text of each line that WebKitGTK's accessibility
tree (AT-SPI, what a screen reader reads on Linux) shows in it. Needs the browser's D-Bus session in
DBUS_SESSION_BUS_ADDRESS."""
import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_log(node, depth=0):
    if node.get_role() == Atspi.Role.LOG:
        return node
    if depth > 40:
        return None
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        found = child and find_log(child, depth + 1)
        if found:
            return found
    return None


def text_of(node):
    # The text interface's own method: from AT-SPI 2.56 on, the accessible
    # has a get_text of its own, with other arguments, that hides it.
    text = node.get_text_iface()
    return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)) if text else ""


desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    log = find_log(desktop.get_child_at_index(index))
    if log:
        # Each block of the log holds lines, each ended by a line break.
        blocks = [log.get_child_at_index(at) for at in range(log.get_child_count())]
        lines = [line for block in blocks if block for line in text_of(block).removesuffix("\n").split("\n")]
        print(json.dumps({"name": log.get_name(), "lines": lines}, ensure_ascii=False))
        break
else:
    print(json.dumps(None))
