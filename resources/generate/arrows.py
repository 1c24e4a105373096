"""The spin box and combo box arrows of the skins (9 x 5 triangles) and the tick of a check box
(10 x 10), light and dark, as RGBA PNGs."""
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
    write_ticks(folder)


def _tick():
    # Two strokes, (1.5, 5) to (4, 7.5) to (8.5, 2), 1.6 pixels wide, edges softened over one pixel.
    def distance(px, py, ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5

    rows = []
    for y in range(10):
        row = []
        for x in range(10):
            d = min(distance(x + 0.5, y + 0.5, 1.5, 5.0, 4.0, 7.5), distance(x + 0.5, y + 0.5, 4.0, 7.5, 8.5, 2.0))
            row.append(int(round(255 * max(0.0, min(1.0, 1.3 - d)))))
        rows.append(row)
    return rows


def write_ticks(folder):
    for name, rgb in (("light", (250, 250, 250)), ("dark", (30, 30, 30))):
        _png(os.path.join(folder, f"tick-{name}.png"), _tick(), rgb)
