#!/usr/bin/python3
"""A stand-in for a desktop panel, for the system tests: it serves org.kde.StatusNotifierWatcher on
the session bus, notes the items that register and the signals they send, and reads and drives an
item and its dbusmenu menu the way a panel does.

It reads one JSON request per line on standard input and answers each with one JSON line on
standard output:

  {"op": "items"}                                   -> {"items": [service, ...]} registered so far
  {"op": "props", "service": S}                     -> {"props": {...}} every item property
  {"op": "layout", "service": S}                    -> {"layout": {...}} the menu, as a tree
  {"op": "click", "service": S, "id": N}            -> {} the menu row N is clicked
  {"op": "call", "service": S, "method": M}         -> {} Activate, SecondaryActivate or ContextMenu
  {"op": "activate", "service": S, "token": T}      -> {} ProvideXdgActivationToken(T), then Activate
  {"op": "signals", "service": S}                   -> {"signals": [name, ...]} item signals seen

A failed request is answered {"error": "..."}. The first line it writes is {"ready": true}, once it
owns the watcher's name; it ends when its standard input closes.
"""

import base64
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
signals = {}  # sender's unique name -> signal names
owners = {}  # service -> its unique name


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An object path alone means "the caller's unique name, at this path".
        name = sender if service.startswith("/") else service
        if name not in items:
            items.append(name)
        owners[name] = sender
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (name,)))
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_item_signal(connection, sender, path, interface, name, params):
    signals.setdefault(sender, []).append(name)


def call(service, path, interface, method, params=None, reply=None):
    result = bus.call_sync(service, path, interface, method, params,
                           GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)
    return result.unpack() if result is not None else None


def plain(value):
    """Property values as JSON can hold them; images as [width, height, base64 bytes]."""
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode()
    if isinstance(value, (list, tuple)):
        if len(value) == 3 and isinstance(value[0], int) and isinstance(value[2], (list, bytes)):
            return [value[0], value[1], base64.b64encode(bytes(value[2])).decode()]
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def tree(node):
    number, props, children = node
    return {"id": number, "props": plain(props), "children": [tree(child) for child in children]}


def handle(request):
    op = request["op"]
    service = request.get("service")
    if op == "items":
        return {"items": items}
    if op == "props":
        props = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
        return {"props": plain(props)}
    if op == "layout":
        menu = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]
        _, layout = call(service, menu, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return {"menu": menu, "layout": tree(layout)}
    if op == "click":
        menu = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]
        call(service, menu, MENU, "Event",
             GLib.Variant("(isvu)", (request["id"], "clicked", GLib.Variant("i", 0), 0)))
        return {}
    if op == "call":
        call(service, "/StatusNotifierItem", ITEM, request["method"], GLib.Variant("(ii)", (0, 0)))
        return {}
    if op == "activate":
        # As a panel on Wayland clicks: the click's activation token first, for the window it brings up.
        call(service, "/StatusNotifierItem", ITEM, "ProvideXdgActivationToken", GLib.Variant("(s)", (request["token"],)))
        call(service, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        return {}
    if op == "signals":
        owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                     GLib.Variant("(s)", (service,)), "(s)")[0]
        return {"signals": signals.get(owner, [])}
    return {"error": "unknown op " + op}


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        answer(handle(json.loads(line)))
    except Exception as error:  # every failure is an answer, never the end of the helper
        answer({"error": str(error)})
    return True


info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
bus.register_object("/StatusNotifierWatcher", info, on_watcher_call, on_watcher_property, None)
bus.signal_subscribe(None, ITEM, None, "/StatusNotifierItem", None, Gio.DBusSignalFlags.NONE, on_item_signal)

loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                               lambda *_: answer({"ready": True}), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop.run()
