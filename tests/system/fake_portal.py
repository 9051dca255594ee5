#!/usr/bin/python3
"""A stand-in for the desktop portal's settings, for the system tests: it owns
org.freedesktop.portal.Desktop on the session bus and answers org.freedesktop.appearance
color-scheme with a value the test sets, as a desktop whose own back end reports it would.

Each line on standard input is a new value (0 no preference, 1 dark, 2 light); it is announced
with SettingChanged and answered "ok". The first line it writes is "ready", once it owns the
name; it ends when its standard input closes, and the name goes with it.
"""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>
"""

value = int(sys.argv[1]) if len(sys.argv) > 1 else 0
loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    namespace, key = parameters.unpack()
    if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    # As older portals answer Read: the value wrapped in one more variant.
    invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", value)),)))


bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)


def on_line(channel, condition):
    global value
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    value = int(line)
    bus.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", value))))
    bus.flush_sync(None)
    print("ok", flush=True)
    return True


def on_acquired(connection, name):
    print("ready", flush=True)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)


Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_acquired, lambda *_: loop.quit())
loop.run()
