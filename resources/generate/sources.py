"""Access to the source material: photographs, paintings, fonts and food
pictures, all read from installed Debian packages and the unpacked npm
package (see SOURCES.md)."""

import colorsys
import os
import re
import struct
import zlib
from io import BytesIO

import numpy as np
from PIL import Image, ImageFont

Image.MAX_IMAGE_PIXELS = None  # trusted, packaged clip art; some posters are huge

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
GCOMPRIS_RCC = "/usr/share/gcompris-qt/rcc"
OPENCLIPART_FOOD = "/usr/share/openclipart/png/food"
NOTO_EMOJI = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
CACHE = os.environ.get("VORLIND_SOURCE_CACHE", "/tmp/vorlind-resource-sources")
FLUENT_ASSETS = os.path.join(CACHE, "package", "assets")

FONTS = [
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf",
    "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Black.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Light.otf",
    "/usr/share/fonts/opentype/lobster/lobster.otf",
    "/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf",
    "/usr/share/fonts/truetype/comfortaa/Comfortaa-Light.ttf",
]

# Public-domain and CC0 photographs shipped with scikit-image.
PHOTOS = ["astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg",
          "hubble_deep_field.jpg"]


def photos():
    return [Image.open(os.path.join(SKIMAGE_DATA, n)).convert("RGB") for n in PHOTOS]


_font_cache = {}


def font(path, size):
    key = (path, size)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(path, size)
    return _font_cache[key]


def natural_colours(rng, block=16, count=30000):
    """Mean colours of small blocks of the photographs and paintings, and
    sky colours from noon blue to night: the colours that ordinary pictures
    are made of."""
    pics = photos() + [p.convert("RGB") for _, p in whole_paintings()]
    cols = []
    for p in pics:
        a = np.asarray(p, float)
        h, w = a.shape[0] // block * block, a.shape[1] // block * block
        m = a[:h, :w].reshape(h // block, block, w // block, block, 3).mean(axis=(1, 3))
        cols.append(m.reshape(-1, 3))
    cols = np.concatenate(cols)
    cols = cols[rng.permutation(len(cols))[:count]]
    n_sky = count // 6
    h = rng.uniform(0.55, 0.68, n_sky)
    s = rng.uniform(0.25, 0.9, n_sky)
    v = rng.uniform(0.08, 1.0, n_sky) ** 0.8
    sky = np.array([colorsys.hsv_to_rgb(*hsv) for hsv in zip(h, s, v)]) * 255.0
    return np.concatenate([cols, sky])


# --- Qt resource bundles -----------------------------------------------------

def read_rcc(path):
    """Unpack a compiled Qt resource file into {path: bytes}."""
    b = open(path, "rb").read()
    if b[:4] != b"qres":
        raise ValueError(f"{path}: not a Qt resource file")
    ver, tree, data, names = struct.unpack(">IIII", b[4:20])
    node = 14 if ver == 1 else 22
    out = {}

    def name(off):
        o = names + off
        n = struct.unpack(">H", b[o:o + 2])[0]
        return b[o + 6:o + 6 + 2 * n].decode("utf-16-be")

    def walk(i, prefix):
        o = tree + i * node
        noff, flags = struct.unpack(">IH", b[o:o + 6])
        nm = name(noff) if i else ""
        if flags & 2:
            cnt, first = struct.unpack(">II", b[o + 6:o + 14])
            for k in range(cnt):
                walk(first + k, prefix + nm + "/" if i else "")
        else:
            doff = struct.unpack(">I", b[o + 10:o + 14])[0]
            p = data + doff
            size = struct.unpack(">I", b[p:p + 4])[0]
            raw = b[p + 4:p + 4 + size]
            if flags & 1:
                raw = zlib.decompress(raw[4:])
            elif flags & 4:
                raise ValueError(f"{path}: zstd-compressed entry not supported")
            out[prefix + nm] = raw

    walk(0, "")
    return out


PIECE = re.compile(r'"pixmapfile"\s*:\s*"image/([^"]+)",\s*"x"\s*:\s*"([\d.]+)",\s*"y"\s*:\s*"([\d.]+)"')


def puzzle_paintings():
    """Reassemble the puzzle paintings: each board places its pieces by their
    centres, as fractions of a 702 x 515 board."""
    res = read_rcc(os.path.join(GCOMPRIS_RCC, "paintings.rcc"))
    base = "gcompris/src/activities/paintings/resource/"
    out = []
    boards = sorted(k for k in res if re.search(r"board/board\d+_0\.qml$", k))
    seen = set()
    for key in boards:
        pieces = PIECE.findall(res[key].decode("utf-8"))
        if not pieces or pieces[0][0] in seen:
            continue
        seen.add(pieces[0][0])
        W, H, pad = 702, 515, 200
        canvas = Image.new("RGBA", (W + 2 * pad, H + 2 * pad), (0, 0, 0, 0))
        for f, x, y in pieces:
            p = Image.open(BytesIO(res[base + "image/" + f])).convert("RGBA")
            w, h = p.size
            canvas.alpha_composite(p, (int(round(float(x) * W - w / 2)) + pad,
                                       int(round(float(y) * H - h / 2)) + pad))
        out.append((key.split("/")[-1], canvas.crop(canvas.getbbox())))
    return out


# Pictures in the "details" bundle that are paintings (the others are photos).
DETAIL_PAINTINGS = ["Eglise_dAuvers-sur-Oise", "Gogh4", "PortraitOfPereTanguy",
                    "Van_Gogh_The_Night_Cafe", "VincentVanGogh0012",
                    "VincentVanGogh0013", "VincentVanGogh0019", "VincentVanGoghBridge"]


def whole_paintings():
    """Complete paintings: the backgrounds of the 'details' bundle."""
    out = []
    res = read_rcc(os.path.join(GCOMPRIS_RCC, "details.rcc"))
    for n in DETAIL_PAINTINGS:
        key = f"gcompris/src/activities/details/resource/image/{n}_background.webp"
        out.append((n, Image.open(BytesIO(res[key])).convert("RGBA")))
    return out


# --- food pictures -------------------------------------------------------------

FOOD_CODEPOINTS = sorted(set(
    list(range(0x1F345, 0x1F37D)) + [0x1F37E, 0x1F37F, 0x1F382]
    + list(range(0x1F950, 0x1F970)) + list(range(0x1F9C0, 0x1F9CC))
    + list(range(0x1FAD0, 0x1FADC))
    + [0x1F32D, 0x1F32E, 0x1F32F, 0x1F330, 0x1F336, 0x1F33D, 0x1F344,
       0x1F980, 0x1F990, 0x1F991, 0x1F99E, 0x1F9AA]))


def crop_alpha(img):
    """Crop an RGBA picture to its visible part."""
    a = np.asarray(img)[..., 3]
    ys, xs = np.nonzero(a > 24)
    if len(xs) == 0:
        return None
    return img.crop((xs.min(), ys.min(), xs.max() + 1, ys.max() + 1))


def fluent_food():
    out = []
    for cp in FOOD_CODEPOINTS:
        p = os.path.join(FLUENT_ASSETS, f"{cp:x}.webp")
        if os.path.exists(p):
            img = crop_alpha(Image.open(p).convert("RGBA"))
            if img is not None:
                out.append((f"fluent-{cp:x}", img))
    return out


def noto_food():
    from PIL import ImageDraw
    f = ImageFont.truetype(NOTO_EMOJI, 109)
    out = []
    for cp in FOOD_CODEPOINTS:
        if not f.getmask(chr(cp)).getbbox():
            continue
        img = Image.new("RGBA", (160, 160), (0, 0, 0, 0))
        ImageDraw.Draw(img).text((10, 10), chr(cp), font=f, embedded_color=True)
        img = crop_alpha(img)
        if img is not None and img.size[0] > 40:
            out.append((f"noto-{cp:x}", img))
    return out


def clipart_food():
    """Colourful food clip art (black-and-white drawings left out)."""
    out = []
    for root, _, files in sorted(os.walk(OPENCLIPART_FOOD)):
        for n in sorted(files):
            if not n.endswith(".png") or "bw" in n.lower():
                continue
            img = Image.open(os.path.join(root, n))
            if img.size[0] * img.size[1] > 40_000_000:
                continue  # a few posters of huge size; not needed
            img = img.convert("RGBA")
            img.thumbnail((256, 256), Image.LANCZOS)
            img = crop_alpha(img)
            if img is None or min(img.size) < 24:
                continue
            rgb = np.asarray(img.convert("RGB")).reshape(-1, 3).astype(float)
            vis = np.asarray(img)[..., 3].reshape(-1) > 128
            if vis.mean() < 0.15:
                continue
            sat = (rgb.max(1) - rgb.min(1))[vis].mean()
            if sat < 40:
                continue
            out.append((os.path.relpath(os.path.join(root, n), OPENCLIPART_FOOD), img))
    return out
