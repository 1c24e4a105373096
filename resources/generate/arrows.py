"""The spin box and combo box arrows of the skins: 9 x 5 triangles, light and dark, as RGBA PNGs."""
import os
import struct
import zlib


def _png(path, alphas, rgb):
    raw = b"".join(b"\x00" + b"".join(bytes(rgb) + bytes([a]) for a in row) for row in alphas)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", len(alphas[0]), len(alphas), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write(folder):
    # Pointing down: full inside the slope, half on it.
    down = [[255 if abs(x - 4) < 4 - y else 128 if abs(x - 4) == 4 - y else 0 for x in range(9)] for y in range(5)]
    for name, rgb in (("light", (240, 240, 240)), ("dark", (40, 40, 40))):
        _png(os.path.join(folder, f"arrow-down-{name}.png"), down, rgb)
        _png(os.path.join(folder, f"arrow-up-{name}.png"), down[::-1], rgb)
