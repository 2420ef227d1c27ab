#!/usr/bin/env python3
"""What a screen reader reads from the application's window over AT-SPI.

Usage: atspi_probe.py PID SECONDS

Prints one JSON object: "tree", every object of the application with process id PID (role, name,
text, states and the live-region attributes), and "events", what the accessibility bus carried
from it during SECONDS: text and name changes with the attributes of their source, the events a
screen reader turns into speech.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LIVE_KEYS = ("live", "container-live", "atomic", "container-atomic", "relevant", "container-relevant")


def attributes(obj):
    try:
        attrs = obj.get_attributes() or {}
    except GLib.Error:
        return {}
    return {k: v for k, v in attrs.items() if k in LIVE_KEYS}


def text_of(obj):
    try:
        t = obj.get_text_iface()
        if t is None:
            return None
        return Atspi.Text.get_text(t, 0, Atspi.Text.get_character_count(t))
    except GLib.Error:
        return None


def describe(obj):
    try:
        states = obj.get_state_set()
        return {
            "role": obj.get_role_name(),
            "name": obj.get_name() or "",
            "text": text_of(obj),
            "states": [s.value_nick for s in Atspi.StateType.__enum_values__.values() if states.contains(s)],
            "attributes": attributes(obj),
        }
    except GLib.Error as e:
        return {"error": str(e)}


def walk(obj, out, depth=0):
    if obj is None or depth > 80 or len(out) > 5000:
        return
    out.append({**describe(obj), "depth": depth})
    try:
        n = obj.get_child_count()
    except GLib.Error:
        return
    for i in range(n):
        try:
            child = obj.get_child_at_index(i)
        except GLib.Error:
            continue
        walk(child, out, depth + 1)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def main():
    pid = int(sys.argv[1])
    seconds = float(sys.argv[2])
    app = application(pid)
    if app is None:
        names = []
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            names.append(f"{a.get_name()} ({a.get_process_id()})" if a else "?")
        print(json.dumps({"error": f"no application with process {pid} on the bus", "apps": names}))
        return 0

    events = []

    def on_event(event):
        source = event.source
        entry = {"type": event.type, "detail": event.any_data if isinstance(event.any_data, str) else None}
        entry.update(describe(source) if source is not None else {})
        events.append(entry)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:text-changed", "object:property-change:accessible-name",
                 "object:property-change:accessible-description", "object:children-changed"):
        listener.register(kind)

    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    for kind in ("object:text-changed", "object:property-change:accessible-name",
                 "object:property-change:accessible-description", "object:children-changed"):
        listener.deregister(kind)

    tree = []
    walk(app, tree)
    print(json.dumps({"tree": tree, "events": events}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
