"""The "CD covers" library: generated album cover designs (full-bleed photo,
duotone, flat colour with shapes, grids, photo in a circle, big type, retro
sunsets) with titles set in free fonts."""

import colorsys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageOps

import common
import sources

R = 96  # covers are drawn at this size, then reduced to a tile

WORDS_A = ["Neon", "Silver", "Midnight", "Velvet", "Electric", "Golden", "Paper", "Quiet",
           "Wild", "Blue", "Static", "Lunar", "Solar", "Broken", "Crystal", "Hidden",
           "Summer", "Winter", "Northern", "Distant", "Slow", "Red", "Ocean", "Urban"]
WORDS_B = ["Echoes", "Tapes", "Lights", "Waves", "Hearts", "Roads", "Dreams", "Rivers",
           "Signals", "Machines", "Gardens", "Shadows", "Sessions", "Stories", "Skies",
           "Lovers", "Islands", "Motion", "Colours", "Nights", "Voices", "Cities"]

# Share of each brightness band given to colours common in photographs.
NATURAL_SHARE = 0.5


def title(rng):
    t = f"{rng.choice(WORDS_A)} {rng.choice(WORDS_B)}"
    return t.upper() if rng.random() < 0.5 else t


def hsv(h, s, v):
    return tuple(int(round(c * 255)) for c in colorsys.hsv_to_rgb(h % 1.0, min(max(s, 0), 1), min(max(v, 0), 1)))


def palette(rng, photos, target):
    """Five colours: hues sampled from a photograph or built around one hue.
    The first (the ground) sits near the target level of the cover; the
    others stand out from it in brightness."""
    v0 = target / 255.0

    def accent_value():
        d = rng.uniform(0.3, 0.65)
        v = v0 - d if (v0 > 0.5) == (rng.random() < 0.8) else v0 + d
        return float(np.clip(v, 0.05, 1.0))

    if rng.random() < 0.45:
        p = photos[int(rng.integers(len(photos)))].resize((32, 32), Image.BILINEAR)
        px = np.asarray(p).reshape(-1, 3)
        hs = [colorsys.rgb_to_hsv(*(px[i] / 255.0))[:2] for i in rng.choice(len(px), 5, replace=False)]
    else:
        h = rng.uniform(0, 1)
        scheme = rng.choice([0.0, 0.08, 0.33, 0.5])
        hs = [(h + scheme * (i % 3) * rng.choice([-1, 1]), rng.uniform(0.3, 1.0)) for i in range(5)]
    cols = [hsv(hs[0][0], hs[0][1] * 1.1, v0 + rng.uniform(-0.05, 0.05))]
    cols += [hsv(h, s * 1.15, accent_value()) for h, s in hs[1:]]
    return cols


def contrast_colour(bg, rng):
    lum = 0.3 * bg[0] + 0.59 * bg[1] + 0.11 * bg[2]
    if rng.random() < 0.3:
        h = rng.uniform(0, 1)
        return hsv(h, 0.8, 1.0) if lum < 128 else hsv(h, 0.9, 0.3)
    return (250, 248, 240) if lum < 128 else (18, 18, 22)


def draw_title(img, rng, text_colour=None, where=None):
    d = ImageDraw.Draw(img)
    fpath = sources.FONTS[int(rng.integers(len(sources.FONTS)))]
    text = title(rng)
    size = int(rng.integers(12, 24))
    f = sources.font(fpath, size)
    while d.textlength(text, font=f) > R - 8 and size > 8:
        size -= 2
        f = sources.font(fpath, size)
    if text_colour is None:
        text_colour = contrast_colour(img.getpixel((R // 2, 8)), rng)
    where = where or rng.choice(["top", "bottom", "centre"])
    y = {"top": 5, "bottom": R - size - 8, "centre": (R - size) // 2}[where]
    x = 6 if rng.random() < 0.5 else int((R - d.textlength(text, font=f)) / 2)
    d.text((x, y), text, font=f, fill=text_colour)


def crop(rng, photo, side=None):
    side = side or int(rng.uniform(0.25, 0.9) * min(photo.size))
    x = int(rng.integers(0, photo.size[0] - side + 1))
    y = int(rng.integers(0, photo.size[1] - side + 1))
    c = photo.crop((x, y, x + side, y + side)).resize((R, R), Image.LANCZOS)
    return c.transpose(Image.FLIP_LEFT_RIGHT) if rng.random() < 0.5 else c


def full_bleed(rng, photos, pal):
    img = crop(rng, photos[int(rng.integers(len(photos)))])
    if rng.random() < 0.5:
        tint = Image.new("RGB", img.size, pal[0])
        img = Image.blend(img, tint, rng.uniform(0.15, 0.4))
    draw_title(img, rng)
    return img


def duotone(rng, photos, pal):
    g = ImageOps.autocontrast(crop(rng, photos[int(rng.integers(len(photos)))]).convert("L"))
    dark, light = sorted([pal[0], pal[1]], key=sum)
    img = ImageOps.colorize(g, dark, light)
    draw_title(img, rng)
    return img


def shapes(rng, photos, pal):
    img = Image.new("RGB", (R, R), pal[0])
    d = ImageDraw.Draw(img)
    for _ in range(int(rng.integers(1, 5))):
        c = pal[int(rng.integers(1, 5))]
        kind = rng.choice(["circle", "rect", "triangle", "band"])
        x, y, s = rng.uniform(0, R), rng.uniform(0, R), rng.uniform(12, 60)
        if kind == "circle":
            d.ellipse((x - s / 2, y - s / 2, x + s / 2, y + s / 2), fill=c)
        elif kind == "rect":
            d.rectangle((x - s / 2, y - s / 3, x + s / 2, y + s / 3), fill=c)
        elif kind == "triangle":
            d.polygon([(x, y - s / 2), (x - s / 2, y + s / 2), (x + s / 2, y + s / 2)], fill=c)
        else:
            d.rectangle((0, y, R, y + s / 4), fill=c)
    draw_title(img, rng)
    return img


def grid(rng, photos, pal):
    n = int(rng.choice([2, 3]))
    img = Image.new("RGB", (R, R), pal[0])
    step = R // n
    for i in range(n):
        for j in range(n):
            if rng.random() < 0.5:
                cell = crop(rng, photos[int(rng.integers(len(photos)))]).resize((step, step), Image.LANCZOS)
            else:
                cell = Image.new("RGB", (step, step), pal[int(rng.integers(5))])
            img.paste(cell, (i * step, j * step))
    if rng.random() < 0.5:
        draw_title(img, rng, where="centre")
    return img


def photo_circle(rng, photos, pal):
    img = Image.new("RGB", (R, R), pal[0])
    s = int(rng.uniform(48, 80))
    ph = crop(rng, photos[int(rng.integers(len(photos)))]).resize((s, s), Image.LANCZOS)
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).ellipse((0, 0, s - 1, s - 1), fill=255)
    top = int(rng.uniform(4, R - s - 4))
    img.paste(ph, ((R - s) // 2, top), mask)
    draw_title(img, rng, where="bottom" if top < 20 else "top")
    return img


def big_type(rng, photos, pal):
    img = Image.new("RGB", (R, R), pal[0])
    d = ImageDraw.Draw(img)
    fpath = sources.FONTS[int(rng.integers(len(sources.FONTS)))]
    word = str(rng.choice(WORDS_B + WORDS_A))
    # One or two letters, large enough to run off the edges: a shape first,
    # a word second, so that a repeated cover does not spell along a row.
    letters = word[: int(rng.integers(1, 3))].upper()
    f = sources.font(fpath, int(rng.integers(80, 140)))
    d.text((R / 2 + rng.uniform(-20, 20), R / 2 + rng.uniform(-15, 15)), letters, font=f,
           fill=tuple((a + b) // 2 for a, b in zip(pal[0], pal[2])), anchor="mm")
    if rng.random() < 0.5:
        draw_title(img, rng, text_colour=pal[3], where=rng.choice(["top", "bottom"]))
    return img


def sunset(rng, photos, pal):
    top, bottom = pal[0], pal[1]
    t = np.linspace(0, 1, R)[:, None, None]
    arr = np.array(top, float) * (1 - t) + np.array(bottom, float) * t
    img = Image.fromarray(np.repeat(arr, R, axis=1).astype(np.uint8))
    d = ImageDraw.Draw(img)
    s = rng.uniform(30, 60)
    cy = rng.uniform(40, 60)
    d.ellipse((R / 2 - s / 2, cy - s / 2, R / 2 + s / 2, cy + s / 2), fill=pal[2])
    horizon = int(cy + s / 4)
    for k in range(6):
        y = horizon + k * k * 1.5
        d.line((0, y, R, y), fill=pal[3], width=1)
    d.rectangle((0, horizon, R, R), outline=None)
    draw_title(img, rng, where="top")
    return img.filter(ImageFilter.SMOOTH) if rng.random() < 0.3 else img


LAYOUTS = [full_bleed, full_bleed, duotone, shapes, shapes, grid, photo_circle, big_type, sunset]


def candidates(rng, total=3600):
    photos = sources.photos() + [p.convert("RGB") for _, p in sources.whole_paintings()]
    out = []
    for k in range(total):
        target = 3 + (k * 0.7548776662466927 % 1.0) * 249
        pal = palette(rng, photos, target)
        img = LAYOUTS[k % len(LAYOUTS)](rng, photos, pal)
        tile = common.to_tile(img)
        if abs(common.tile_level(tile) - target) > 20:
            tile = common.set_level(tile, target)
        out.append(tile)
    return out
