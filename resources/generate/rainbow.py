"""The "Rainbow" library: gradients, bokeh, stripes, rings and hue-shifted
photo fragments, spread evenly over hue and brightness."""

import colorsys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import common
import sources

RENDER = 72
GOLDEN = 0.6180339887498949

# Share of each brightness band given to colours common in photographs.
NATURAL_SHARE = 0.4


def rgb(h, s, v):
    return np.array(colorsys.hsv_to_rgb(h % 1.0, s, v)) * 255.0


def gradient(rng, h, s):
    y, x = np.mgrid[0:RENDER, 0:RENDER] / (RENDER - 1)
    a = rng.uniform(0, 2 * np.pi)
    t = (x - 0.5) * np.cos(a) + (y - 0.5) * np.sin(a) + 0.5
    if rng.random() < 0.4:
        t = np.hypot(x - rng.uniform(0.2, 0.8), y - rng.uniform(0.2, 0.8)) * 1.3
    t = np.clip(t, 0, 1)[..., None]
    spread = rng.uniform(0.04, 0.16) * rng.choice([-1, 1])
    c1, c2 = rgb(h - spread, s, rng.uniform(0.6, 1)), rgb(h + spread, s, rng.uniform(0.6, 1))
    return c1 * (1 - t) + c2 * t


def bokeh(rng, h, s):
    base = rgb(h + rng.uniform(-0.05, 0.05), s, rng.uniform(0.15, 0.5))
    img = Image.fromarray(np.full((RENDER, RENDER, 3), base, np.uint8).astype(np.uint8))
    layer = Image.new("RGB", (RENDER, RENDER), (0, 0, 0))
    d = ImageDraw.Draw(layer)
    for _ in range(int(rng.integers(4, 10))):
        r = rng.uniform(6, 20)
        cx, cy = rng.uniform(0, RENDER), rng.uniform(0, RENDER)
        c = rgb(h + rng.uniform(-0.08, 0.08), s * rng.uniform(0.5, 1), rng.uniform(0.5, 1))
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=tuple(int(v * 0.6) for v in c))
    layer = layer.filter(ImageFilter.GaussianBlur(rng.uniform(1.5, 4)))
    return np.clip(np.asarray(img, float) + np.asarray(layer, float), 0, 255)


def stripes(rng, h, s):
    y, x = np.mgrid[0:RENDER, 0:RENDER].astype(float)
    a = rng.choice([0, np.pi / 4, np.pi / 2, -np.pi / 4, rng.uniform(0, np.pi)])
    u = x * np.cos(a) + y * np.sin(a)
    period = rng.uniform(10, 30)
    n = int(rng.integers(2, 4))
    idx = (np.floor(u / period) % n).astype(int)
    step = rng.uniform(0.03, 0.12)
    cols = np.array([rgb(h + (i - n / 2) * step, s, rng.uniform(0.55, 1)) for i in range(n)])
    img = cols[idx]
    return np.asarray(Image.fromarray(img.astype(np.uint8)).filter(ImageFilter.GaussianBlur(0.7)), float)


def rings(rng, h, s):
    y, x = np.mgrid[0:RENDER, 0:RENDER].astype(float)
    r = np.hypot(x - rng.uniform(0, RENDER), y - rng.uniform(0, RENDER))
    w = 0.5 + 0.5 * np.sin(r / rng.uniform(3, 8))
    c1, c2 = rgb(h, s, rng.uniform(0.7, 1)), rgb(h + rng.uniform(-0.1, 0.1), s * 0.8, rng.uniform(0.3, 0.6))
    return c1 * w[..., None] + c2 * (1 - w[..., None])


def photo_fragment(rng, h, s, photos):
    p = photos[int(rng.integers(len(photos)))]
    side = int(rng.uniform(30, min(p.size) * 0.6))
    x, y = int(rng.integers(0, p.size[0] - side)), int(rng.integers(0, p.size[1] - side))
    g = np.asarray(p.crop((x, y, x + side, y + side)).resize((RENDER, RENDER), Image.LANCZOS)
                   .convert("L"), float) / 255.0
    lo, hi = rgb(h + rng.uniform(-0.08, 0.08), s, 0.15), rgb(h, s * 0.6, 1.0)
    return lo * (1 - g[..., None]) + hi * g[..., None]


def candidates(rng, total=4000):
    photos = sources.photos()
    makers = [gradient, bokeh, stripes, rings, "photo"]
    out = []
    for k in range(total):
        h = (k * GOLDEN + rng.uniform(-0.01, 0.01)) % 1.0
        # Mostly vivid colours, some soft ones, a few near greys and skin tones.
        r = rng.random()
        s = rng.uniform(0.55, 1.0) if r < 0.6 else (rng.uniform(0.15, 0.55) if r < 0.88 else rng.uniform(0.0, 0.15))
        maker = makers[k % len(makers)]
        arr = photo_fragment(rng, h, s, photos) if maker == "photo" else maker(rng, h, s)
        tile = common.to_tile(Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8)))
        # Brightness targets run evenly from near black to near white.
        target = 3 + (k * 0.7548776662466927 % 1.0) * 249
        out.append(common.set_level(tile, target))
    return out
