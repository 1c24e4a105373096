"""The program's icons: the mosaic "V" of the logo, cut square and reduced to
the usual icon sizes (PNG with full opacity)."""

import os

from PIL import Image

SIZES = [16, 24, 32, 48, 64, 128, 256]
# The square around the first letter of the name in the 800 x 600 logo.
BOX = (45, 165, 265, 385)


def write(logo_path, folder, name):
    os.makedirs(folder, exist_ok=True)
    square = Image.open(logo_path).convert("RGB").crop(BOX)
    for size in SIZES:
        path = os.path.join(folder, f"{name}-{size}.png")
        tmp = path + ".tmp"
        square.resize((size, size), Image.LANCZOS).save(tmp, "PNG", optimize=True)
        os.replace(tmp, path)
