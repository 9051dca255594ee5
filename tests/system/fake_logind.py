#!/usr/bin/python3
"""A stand-in for logind, for the system tests: it owns org.freedesktop.login1 on the system bus
that DBUS_SYSTEM_BUS_ADDRESS names and emits the Manager's PrepareForSleep signal on request.

It reads one word per line on standard input and answers each with one JSON line on standard
output:

  sleep  -> {"emitted": true}    PrepareForSleep(true), as before the machine sleeps
  wake   -> {"emitted": false}   PrepareForSleep(false), as after it woke up

The first line it writes is {"ready": true}, once it owns the name; it ends when its standard
input closes.
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
DO_NOT_QUEUE = 4
PRIMARY_OWNER = 1


def say(answer):
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    (reply,) = bus.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (NAME, DO_NOT_QUEUE)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()
    if reply != PRIMARY_OWNER:
        say({"error": f"cannot own {NAME} (reply {reply})"})
        return 1
    say({"ready": True})
    for line in sys.stdin:
        word = line.strip()
        if word not in ("sleep", "wake"):
            say({"error": f"unknown request {word!r}"})
            continue
        going_to_sleep = word == "sleep"
        bus.emit_signal(None, PATH, MANAGER, "PrepareForSleep", GLib.Variant("(b)", (going_to_sleep,)))
        bus.flush_sync(None)
        say({"emitted": going_to_sleep})
    return 0


if __name__ == "__main__":
    sys.exit(main())
