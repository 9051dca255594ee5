#!/usr/bin/python3
"""Asks the Wayland compositor for an activation token and prints it, as a launcher does before it
starts a program (it hands the token on in XDG_ACTIVATION_TOKEN). Spoken to the compositor through
libwayland-client itself: GTK's own launch context always names the last input serial, and a seat
without input devices has none, so wlroots would refuse its request; a request that names no
serial is granted.
"""

import ctypes as C
import sys

wl = C.CDLL("libwayland-client.so.0")


class Message(C.Structure):
    _fields_ = [("name", C.c_char_p), ("signature", C.c_char_p), ("types", C.POINTER(C.c_void_p))]


class Interface(C.Structure):
    pass


Interface._fields_ = [("name", C.c_char_p), ("version", C.c_int), ("method_count", C.c_int),
                      ("methods", C.POINTER(Message)), ("event_count", C.c_int), ("events", C.POINTER(Message))]


# The two interfaces of the xdg-activation-v1 protocol, as libwayland describes an interface: each
# message with its name, its argument signature and the interfaces of its object arguments.
def interface(name, requests, events=()):
    def messages(specs):
        array = (Message * max(len(specs), 1))()
        for i, (message, signature, types) in enumerate(specs):
            array[i] = Message(message, signature, (C.c_void_p * max(len(types), 1))(*types))
        return array
    return Interface(name, 1, len(requests), messages(requests), len(events), messages(events))


token_interface = interface(b"xdg_activation_token_v1",
                            [(b"set_serial", b"uo", [None, None]), (b"set_app_id", b"s", [None]),
                             (b"set_surface", b"o", [None]), (b"commit", b"", []), (b"destroy", b"", [])],
                            [(b"done", b"s", [None])])
activation_interface = interface(b"xdg_activation_v1",
                                 [(b"destroy", b"", []), (b"get_activation_token", b"n", [C.addressof(token_interface)]),
                                  (b"activate", b"so", [None, None])])
registry_interface = Interface.in_dll(wl, "wl_registry_interface")

wl.wl_display_connect.restype = C.c_void_p
wl.wl_proxy_marshal_flags.restype = C.c_void_p
display = wl.wl_display_connect(None)
if not display:
    sys.exit("no Wayland display")
# wl_display.get_registry, then the globals; wl_registry.bind of xdg_activation_v1.
registry = wl.wl_proxy_marshal_flags(C.c_void_p(display), C.c_uint32(1), C.byref(registry_interface),
                                     C.c_uint32(1), C.c_uint32(0), C.c_void_p(None))
found = {}
Global = C.CFUNCTYPE(None, C.c_void_p, C.c_void_p, C.c_uint32, C.c_char_p, C.c_uint32)
GlobalRemove = C.CFUNCTYPE(None, C.c_void_p, C.c_void_p, C.c_uint32)
on_global = Global(lambda data, proxy, name, iface, version: found.setdefault(iface, name))
on_remove = GlobalRemove(lambda data, proxy, name: None)
registry_listener = (C.c_void_p * 2)(C.cast(on_global, C.c_void_p), C.cast(on_remove, C.c_void_p))
wl.wl_proxy_add_listener(C.c_void_p(registry), registry_listener, None)
wl.wl_display_roundtrip(C.c_void_p(display))
if b"xdg_activation_v1" not in found:
    sys.exit("the compositor has no xdg_activation_v1")
activation = wl.wl_proxy_marshal_flags(C.c_void_p(registry), C.c_uint32(0), C.byref(activation_interface),
                                       C.c_uint32(1), C.c_uint32(0), C.c_uint32(found[b"xdg_activation_v1"]),
                                       C.c_char_p(b"xdg_activation_v1"), C.c_uint32(1), C.c_void_p(None))
# get_activation_token, then commit (request 3) with nothing set; the answer is the "done" event.
token = wl.wl_proxy_marshal_flags(C.c_void_p(activation), C.c_uint32(1), C.byref(token_interface),
                                  C.c_uint32(1), C.c_uint32(0), C.c_void_p(None))
given = []
Done = C.CFUNCTYPE(None, C.c_void_p, C.c_void_p, C.c_char_p)
on_done = Done(lambda data, proxy, text: given.append(text.decode()))
token_listener = (C.c_void_p * 1)(C.cast(on_done, C.c_void_p))
wl.wl_proxy_add_listener(C.c_void_p(token), token_listener, None)
wl.wl_proxy_marshal_flags(C.c_void_p(token), C.c_uint32(3), None, C.c_uint32(1), C.c_uint32(0))
while not given:
    if wl.wl_display_roundtrip(C.c_void_p(display)) < 0:
        sys.exit("the compositor went away")
print(given[0])
