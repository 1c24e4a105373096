"""Procedural backgrounds (plain, pastel, dark, wood, cloth) for tiles."""

import colorsys

import numpy as np
from PIL import Image, ImageFilter


def hsv(h, s, v):
    return tuple(int(round(c * 255)) for c in colorsys.hsv_to_rgb(h % 1.0, s, v))


def plain(size, colour):
    return Image.new("RGB", (size, size), colour)


def vertical_gradient(size, top, bottom):
    t = np.linspace(0, 1, size)[:, None, None]
    a = np.array(top, float) * (1 - t) + np.array(bottom, float) * t
    return Image.fromarray(np.repeat(a, size, axis=1).astype(np.uint8))


def wood(size, rng, dark=False):
    """Planks with wavy grain in browns."""
    y, x = np.mgrid[0:size, 0:size].astype(float)
    angle = rng.uniform(-0.3, 0.3)
    u = x * np.cos(angle) + y * np.sin(angle)
    v = -x * np.sin(angle) + y * np.cos(angle)
    freq = rng.uniform(0.25, 0.6)
    grain = np.sin(v * freq + 3.0 * np.sin(u * 0.05 + rng.uniform(0, 6))
                   + rng.normal(0, 0.4, (size, size)).cumsum(axis=1) * 0.05)
    plank = (np.floor((v + rng.uniform(0, 40)) / (size / rng.integers(2, 4))) % 2) * 0.08
    base = np.array(hsv(rng.uniform(0.05, 0.1), rng.uniform(0.45, 0.75),
                        rng.uniform(0.18, 0.35) if dark else rng.uniform(0.5, 0.85)), float)
    shade = 1.0 + 0.16 * grain - plank
    img = np.clip(base[None, None, :] * shade[..., None], 0, 255).astype(np.uint8)
    return Image.fromarray(img).filter(ImageFilter.GaussianBlur(0.6))


def cloth(size, rng):
    """Gingham or linen."""
    y, x = np.mgrid[0:size, 0:size]
    if rng.random() < 0.6:
        period = int(rng.integers(10, 24))
        a = ((x // (period // 2)) % 2).astype(float)
        b = ((y // (period // 2)) % 2).astype(float)
        colour = np.array(hsv(rng.choice([0.0, 0.6, 0.33, 0.08, 0.75]), 0.7,
                              rng.uniform(0.55, 0.85)), float)
        white = np.array([245, 243, 236], float)
        mix = (a + b) / 2.0
        img = white * (1 - mix[..., None]) + colour * mix[..., None]
    else:
        base = np.array(hsv(rng.uniform(0, 1), rng.uniform(0.08, 0.3),
                            rng.uniform(0.6, 0.92)), float)
        weave = rng.normal(0, 1, (size, size))
        weave = (np.roll(weave, 1, 0) + weave) * 0.5 + (np.roll(weave, 1, 1) + weave) * 0.5
        img = base * (1 + 0.06 * weave[..., None])
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))


def ground_hue(rng):
    """Hues for grounds: half of them blue, cyan or violet, which food itself
    rarely offers."""
    return rng.uniform(0.45, 0.78) if rng.random() < 0.5 else rng.uniform(0, 1)


def pick(size, rng):
    """A random background among all kinds, balanced so that dark, mid and
    light grounds all occur."""
    kind = rng.choice(["dark", "pastel", "wood", "darkwood", "cloth", "white", "deep"],
                      p=[0.2, 0.2, 0.14, 0.1, 0.14, 0.07, 0.15])
    if kind == "dark":
        h = ground_hue(rng)
        c1 = hsv(h, rng.uniform(0.1, 0.95), rng.uniform(0.03, 0.25))
        c2 = hsv(h + rng.uniform(-0.1, 0.1), rng.uniform(0.1, 0.95), rng.uniform(0.02, 0.18))
        return vertical_gradient(size, c1, c2)
    if kind == "pastel":
        h = ground_hue(rng)
        return vertical_gradient(size, hsv(h, rng.uniform(0.15, 0.4), 0.97),
                                 hsv(h + 0.05, rng.uniform(0.2, 0.45), 0.9))
    if kind == "deep":
        h = ground_hue(rng)
        return vertical_gradient(size, hsv(h, rng.uniform(0.6, 1), rng.uniform(0.45, 0.8)),
                                 hsv(h + 0.04, rng.uniform(0.6, 1), rng.uniform(0.35, 0.7)))
    if kind == "wood":
        return wood(size, rng)
    if kind == "darkwood":
        return wood(size, rng, dark=True)
    if kind == "cloth":
        return cloth(size, rng)
    return plain(size, hsv(rng.uniform(0, 1), rng.uniform(0, 0.05), rng.uniform(0.93, 1.0)))
