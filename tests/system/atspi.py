#!/usr/bin/python3
# What assistive technology finds in a running program, read over the AT-SPI bus with pyatspi:
#
#   atspi.py tree PID           the program's accessible tree as JSON: each node's role, name,
#                               states and object attributes, with its depth
#   atspi.py listen SECONDS PID...
#                               events from the processes PID (the program and its web process,
#                               which has objects of its own on the bus) while SECONDS pass, one
#                               JSON line each as it comes, after a first line "ready": a text
#                               inserted, a child added, an announcement, a name changed, an object
#                               shown or hidden, the focus gained or lost; each with the role and
#                               name of its source and the nearest live region round it
#
# Errors of a node that went away while it was read are skipped: the page changes as it is read.
import json
import sys

import pyatspi
from gi.repository import GLib

STATES = ("focusable", "focused", "showing", "visible", "sensitive", "enabled", "checked",
          "expanded", "expandable", "busy", "selected")


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def attributes(node):
    try:
        return dict(node.get_attributes() or {})
    except GLib.Error:
        return {}


def describe(node):
    states = node.getState()
    return {
        "role": node.getRoleName(),
        "name": node.name or "",
        "states": [s for s in STATES if states.contains(getattr(pyatspi, "STATE_" + s.upper()))],
        "attributes": attributes(node),
    }


def tree(pid):
    app = application(pid)
    if app is None:
        return []
    found = []

    def walk(node, depth):
        try:
            entry = describe(node)
        except GLib.Error:
            return
        entry["depth"] = depth
        found.append(entry)
        try:
            count = node.childCount
        except GLib.Error:
            return
        for index in range(count):
            try:
                child = node.getChildAtIndex(index)
            except GLib.Error:
                continue
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)
    return found


def live_round(node):
    """The nearest node at or above `node` that says how live it is, as Orca looks for it."""
    for _ in range(40):
        if node is None:
            return None
        attrs = attributes(node)
        if "live" in attrs or "container-live" in attrs:
            return {"role": node.getRoleName(), "live": attrs.get("live", attrs.get("container-live"))}
        try:
            node = node.parent
        except GLib.Error:
            return None
    return None


def listen(seconds, pids):
    def heard(event):
        try:
            source = event.source
            if source.get_process_id() not in pids:
                return
            entry = {"type": event.type, "detail": event.detail1}
            if isinstance(event.any_data, str):
                entry["text"] = event.any_data
            elif event.any_data is not None and hasattr(event.any_data, "name"):
                entry["child"] = {"role": event.any_data.getRoleName(), "name": event.any_data.name or ""}
                try:
                    entry["child"]["text"] = event.any_data.queryText().getText(0, -1)
                except (GLib.Error, NotImplementedError):
                    pass
            entry["source"] = {"role": source.getRoleName(), "name": source.name or ""}
            entry["live"] = live_round(source)
            print(json.dumps(entry, ensure_ascii=False), flush=True)
        except Exception as error:  # noqa: BLE001 - a listener that raises is dropped silently
            print(json.dumps({"type": "unreadable", "error": repr(error)}), flush=True)

    kinds = ["object:text-changed:insert", "object:children-changed:add", "object:announcement",
             "object:property-change:accessible-name", "object:state-changed:showing",
             "object:state-changed:focused"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() and False)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        print(json.dumps(tree(int(sys.argv[2])), ensure_ascii=False))
    elif sys.argv[1] == "listen":
        listen(float(sys.argv[2]), {int(pid) for pid in sys.argv[3:]})
    else:
        sys.exit("usage: atspi.py tree PID | listen SECONDS PID...")
