"""Input into a GNOME session the way GNOME allows a program to make it: a remote-desktop session
of Mutter on the session bus. Prints "ready" once the session runs; then, for each line on
standard input, "input DX" moves the pointer DX pixels sideways and presses and releases Shift,
"key KEYSYM" presses and releases that key; each prints "done" when it is through. The session ends with this process (Mutter closes it when its caller leaves)."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DEST = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
SHIFT = 0xFFE1  # the keysym of the left Shift key

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(DEST, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", DEST, "CreateSession", None, "(o)").unpack()[0]
call(session, SESSION, "Start")
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if len(words) != 2:
        continue
    if words[0] == "input":
        call(session, SESSION, "NotifyPointerMotionRelative",
             GLib.Variant("(dd)", (float(words[1]), 0.0)))
        key = SHIFT
    elif words[0] == "key":
        key = int(words[1], 0)
    else:
        continue
    for pressed in (True, False):
        call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (key, pressed)))
    print("done", flush=True)
call(session, SESSION, "Stop")
