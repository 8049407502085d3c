#!/usr/bin/env python3
"""Reads the pointer's cursor from the X server, which screenshots leave out.

  x11_cursor.py current OUT       the cursor shown now, where the pointer is
  x11_cursor.py font SHAPE OUT    the X cursor font's glyph SHAPE (150: the watch), shown for a
                                  moment in a small window in the screen's top left corner

Each prints "X Y WIDTH HEIGHT XHOT YHOT NAME" (X Y: the pointer, NAME: "-" for an unnamed cursor)
and writes the picture to OUT as WIDTH x HEIGHT RGBA bytes. Needs libX11 and libXfixes.
"""
import ctypes
import sys
from ctypes import POINTER, byref, c_char_p, c_int, c_short, c_uint, c_ulong, c_ushort, c_void_p


class CursorImage(ctypes.Structure):
    _fields_ = [("x", c_short), ("y", c_short), ("width", c_ushort), ("height", c_ushort),
                ("xhot", c_ushort), ("yhot", c_ushort), ("cursor_serial", c_ulong),
                ("pixels", POINTER(c_ulong)), ("atom", c_ulong), ("name", c_char_p)]


x11 = ctypes.CDLL("libX11.so.6")
xfixes = ctypes.CDLL("libXfixes.so.3")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XCreateSimpleWindow.restype = c_ulong
x11.XCreateSimpleWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint,
                                    c_ulong, c_ulong]
x11.XCreateFontCursor.restype = c_ulong
x11.XCreateFontCursor.argtypes = [c_void_p, c_uint]
x11.XDefineCursor.argtypes = [c_void_p, c_ulong, c_ulong]
x11.XMapRaised.argtypes = [c_void_p, c_ulong]
x11.XDestroyWindow.argtypes = [c_void_p, c_ulong]
x11.XFreeCursor.argtypes = [c_void_p, c_ulong]
x11.XSync.argtypes = [c_void_p, c_int]
x11.XWarpPointer.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int, c_uint, c_uint, c_int,
                             c_int]
x11.XQueryPointer.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                              POINTER(c_int), POINTER(c_int), POINTER(c_int), POINTER(c_int),
                              POINTER(c_uint)]
x11.XFree.argtypes = [c_void_p]
x11.XCloseDisplay.argtypes = [c_void_p]
xfixes.XFixesQueryExtension.argtypes = [c_void_p, POINTER(c_int), POINTER(c_int)]
xfixes.XFixesGetCursorImage.restype = POINTER(CursorImage)
xfixes.XFixesGetCursorImage.argtypes = [c_void_p]


def read_cursor(display, out):
    image = xfixes.XFixesGetCursorImage(display)
    if not image:
        sys.exit("x11_cursor: the X server gave no cursor image")
    c = image.contents
    pixels = bytearray()
    for i in range(c.width * c.height):
        argb = c.pixels[i] & 0xFFFFFFFF  # one premultiplied ARGB pixel in each long
        pixels += bytes(((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24))
    with open(out, "wb") as f:
        f.write(pixels)
    name = c.name.decode() if c.name else ""
    print(c.x, c.y, c.width, c.height, c.xhot, c.yhot, name or "-")
    x11.XFree(image)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("current", "font") or \
            (sys.argv[1] == "font") != (len(sys.argv) == 4):
        sys.exit(__doc__)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x11_cursor: cannot open the display")
    event_base, error_base = c_int(), c_int()
    if not xfixes.XFixesQueryExtension(display, byref(event_base), byref(error_base)):
        sys.exit("x11_cursor: the X server has no XFIXES extension")
    if sys.argv[1] == "current":
        read_cursor(display, sys.argv[2])
    else:
        root = x11.XDefaultRootWindow(display)
        child, window_root = c_ulong(), c_ulong()
        x, y, wx, wy, mask = c_int(), c_int(), c_int(), c_int(), c_uint()
        x11.XQueryPointer(display, root, byref(window_root), byref(child), byref(x), byref(y),
                          byref(wx), byref(wy), byref(mask))
        window = x11.XCreateSimpleWindow(display, root, 0, 0, 48, 48, 0, 0, 0)
        cursor = x11.XCreateFontCursor(display, int(sys.argv[2]))
        x11.XDefineCursor(display, window, cursor)
        x11.XMapRaised(display, window)
        x11.XSync(display, 0)
        x11.XWarpPointer(display, 0, window, 0, 0, 0, 0, 24, 24)
        x11.XSync(display, 0)
        read_cursor(display, sys.argv[3])
        x11.XWarpPointer(display, 0, root, 0, 0, 0, 0, x.value, y.value)
        x11.XDestroyWindow(display, window)
        x11.XFreeCursor(display, cursor)
        x11.XSync(display, 0)
    x11.XCloseDisplay(display)


main()
