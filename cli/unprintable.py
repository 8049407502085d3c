#!/usr/bin/env python3
"""Writes unprintable.inc: the code points from U+00A0 on that GNU ls shows escaped on a
terminal, as ranges. ls asks the C library (iswprint in a UTF-8 locale); so does this script, so
that the table is the one of the C library it runs on. Run it again after that library moves to a
newer Unicode version:  python3 cli/unprintable.py > cli/unprintable.inc"""
import ctypes
import ctypes.util
import sys

LC_CTYPE = 0
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.setlocale.restype = ctypes.c_char_p
if not libc.setlocale(LC_CTYPE, b"C.UTF-8"):
    sys.exit("unprintable.py: the C library has no C.UTF-8 locale")

ranges = []
for code in range(0xA0, 0x110000):
    if 0xD800 <= code <= 0xDFFF or libc.iswprint(code):  # surrogates are never valid UTF-8
        continue
    if ranges and ranges[-1][1] == code - 1:
        ranges[-1][1] = code
    else:
        ranges.append([code, code])

version = libc.gnu_get_libc_version
version.restype = ctypes.c_char_p
print(f"// Made by unprintable.py from GNU C library {version().decode()}: do not edit.")
items = [f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges]
line = ""
for item in items:
    if len(line) + 1 + len(item) > 100:
        print(line)
        line = ""
    line = f"{line} {item}" if line else item
print(line)
