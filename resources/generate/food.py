"""The "Food" library: food emoji and clip art on varied grounds."""

import numpy as np
from PIL import Image

import backgrounds
import common
import sources

RENDER = 96

# Share of each brightness band given to colours common in photographs.
NATURAL_SHARE = 0.5


def place(obj, rng):
    """Set a food picture on a random ground, with random zoom, offset,
    mirror and a slight tilt."""
    ground = backgrounds.pick(RENDER, rng).convert("RGBA")
    o = obj
    if rng.random() < 0.5:
        o = o.transpose(Image.FLIP_LEFT_RIGHT)
    if rng.random() < 0.4:
        o = o.rotate(float(rng.uniform(-25, 25)), Image.BICUBIC, expand=True)
    # Mostly filling the tile; some small, so that the ground's colour leads.
    zoom = rng.uniform(0.7, 1.5) if rng.random() < 0.8 else rng.uniform(0.4, 0.65)
    scale = zoom * RENDER / max(o.size)
    w, h = max(1, int(o.size[0] * scale)), max(1, int(o.size[1] * scale))
    o = o.resize((w, h), Image.LANCZOS)
    jitter = RENDER * 0.12
    x = int((RENDER - w) / 2 + rng.uniform(-jitter, jitter))
    y = int((RENDER - h) / 2 + rng.uniform(-jitter, jitter))
    ground.alpha_composite(o, (x, y)) if x >= 0 and y >= 0 else _paste(ground, o, x, y)
    return common.to_tile(ground)


def _paste(ground, o, x, y):
    left, top = max(0, -x), max(0, -y)
    o = o.crop((left, top, o.size[0], o.size[1]))
    ground.alpha_composite(o, (max(0, x), max(0, y)))


def candidates(rng, total=4200):
    objs = sources.fluent_food() + sources.noto_food() + sources.clipart_food()
    out = []
    for k in range(total):
        _, o = objs[k % len(objs)] if k < len(objs) else objs[int(rng.integers(len(objs)))]
        tile = place(o, rng)
        if rng.random() < 0.1:
            # A few in deep shadow or bright light, so that the darkest and
            # lightest parts of a picture find food too.
            target = rng.uniform(4, 22) if rng.random() < 0.5 else rng.uniform(232, 250)
            tile = common.set_level(tile, target)
        out.append(tile)
    return out
