"""The logo: the program's name over a photomosaic of a soft colour field,
made from the built-in tiles the way the program makes mosaics."""

import colorsys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import common
import sources

W, H = 800, 600
CELL = 20  # 40 x 30 tiles
NAME = "Vorlind!"


def colour_field(rng):
    """A smooth field of hues sweeping across the picture, like light through
    stained glass, with gentle waves of brightness."""
    y, x = np.mgrid[0:H // CELL, 0:W // CELL].astype(float)
    hue = (x / (W // CELL) * 0.8 + y / (H // CELL) * 0.25
           + 0.06 * np.sin(x * 0.3 + rng.uniform(0, 6)) + rng.uniform(0, 1)) % 1.0
    sat = 0.55 + 0.2 * np.sin(y * 0.25 + x * 0.1)
    val = 0.72 + 0.18 * np.sin(x * 0.21 + rng.uniform(0, 6)) * np.cos(y * 0.19)
    out = np.zeros(x.shape + (3,))
    for idx in np.ndindex(x.shape):
        out[idx] = colorsys.hsv_to_rgb(hue[idx], sat[idx], val[idx])
    return out * 255.0


def mosaic(tiles, target, rng):
    """Nearest mean colour per cell, chosen among the closest tiles so that a
    smooth area does not repeat one tile; never the tile left of or above."""
    means = common.tile_means(tiles)
    small = [np.asarray(Image.fromarray(t).resize((CELL, CELL), Image.LANCZOS)) for t in tiles]
    rows, cols = target.shape[:2]
    img = np.zeros((rows * CELL, cols * CELL, 3), np.uint8)
    used = -np.ones((rows, cols), int)
    for r in range(rows):
        for c in range(cols):
            d = np.linalg.norm(means - target[r, c], axis=1)
            near = [int(i) for i in np.argsort(d)[:12]
                    if i != used[r, c - 1 if c else 0] and i != used[r - 1 if r else 0, c]]
            pick = near[int(rng.integers(min(6, len(near))))]
            used[r, c] = pick
            img[r * CELL:(r + 1) * CELL, c * CELL:(c + 1) * CELL] = small[pick]
    return Image.fromarray(img)


def make(tiles, rng):
    img = mosaic(tiles, colour_field(rng), rng)
    # Darken a band behind the name so that it reads well.
    shade = Image.new("L", (W, H), 0)
    ImageDraw.Draw(shade).rounded_rectangle((70, 190, 730, 420), 60, fill=150)
    shade = shade.filter(ImageFilter.GaussianBlur(30))
    img = Image.composite(Image.new("RGB", (W, H), (10, 10, 20)), img, shade)
    f = sources.font("/usr/share/fonts/opentype/lobster/lobster.otf", 190)
    text = Image.new("L", (W, H), 0)
    ImageDraw.Draw(text).text((W / 2, H / 2 - 10), NAME, font=f, anchor="mm", fill=255)
    shadow = text.filter(ImageFilter.GaussianBlur(7))
    img = Image.composite(Image.new("RGB", (W, H), (0, 0, 0)), img,
                          shadow.point(lambda v: int(v * 0.8)))
    outline = text.filter(ImageFilter.MaxFilter(9))
    img = Image.composite(Image.new("RGB", (W, H), (20, 16, 40)), img, outline)
    img = Image.composite(Image.new("RGB", (W, H), (255, 252, 240)), img, text)
    return img
