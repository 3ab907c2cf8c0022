#!/usr/bin/python3
"""Turns the X server's frame buffer (Xvfb -fbdir writes it as an XWD file,
Xvfb_screen0) into a PNG, for a look at what a client shows under a
virtual display where no screenshot tool is installed. 24- and 32-bit
TrueColor only, as Xvfb -screen 0 WxHx24 makes it.

    bench/hamlib_clients_xwd2png.py Xvfb_screen0 out.png
"""

import struct
import sys
import zlib


def convert(data):
    f = struct.unpack(">25I", data[:100])
    header_size, width, height = f[0], f[4], f[5]
    byte_order, bpp, stride, ncolors = f[7], f[11], f[12], f[19]
    masks = f[14:17]
    if bpp != 32:
        raise ValueError("only 32 bits per pixel, not %d" % bpp)
    start = header_size + 12 * ncolors
    fmt = "<I" if byte_order == 0 else ">I"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    for y in range(height):
        line = data[start + y * stride:start + y * stride + width * 4]
        out = bytearray(b"\0")
        for (p,) in struct.iter_unpack(fmt, line):
            out += bytes(((p & m) >> s) & 0xFF for m, s in zip(masks, shifts))
        rows.append(bytes(out))
    raw = zlib.compress(b"".join(rows), 6)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", raw) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[1], "rb") as src:
        png = convert(src.read())
    with open(sys.argv[2], "wb") as dst:
        dst.write(png)
