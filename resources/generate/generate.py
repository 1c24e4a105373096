#!/usr/bin/python3
"""Writes the program's built-in pictures into resources/: the four library
sheets, the logo, the pointer picture and the demo movie. Deterministic:
every picture has its own fixed seed. Run through generate.sh, which first
installs the sources."""

import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import arrows  # noqa: E402
import burst  # noqa: E402
import cdcovers  # noqa: E402
import common  # noqa: E402
import food  # noqa: E402
import icons  # noqa: E402
import logo  # noqa: E402
import movie  # noqa: E402
import paintings  # noqa: E402
import rainbow  # noqa: E402
import sources  # noqa: E402

RESOURCES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# file name, cells a side, module, seed
LIBRARIES = [
    ("cd-covers.jpg", 36, cdcovers, 101),
    ("rainbow.jpg", 31, rainbow, 202),
    ("food.jpg", 35, food, 303),
    ("paintings.jpg", 31, paintings, 404),
]


def save_jpeg(img, path):
    tmp = path + ".tmp"
    img.save(tmp, "JPEG", quality=90, subsampling=0, optimize=True, progressive=False)
    os.replace(tmp, path)


def build_library(name, size, module, seed):
    rng = np.random.default_rng(seed)
    natural = sources.natural_colours(np.random.default_rng(seed + 1))
    tiles = common.select_tiles(module.candidates(rng), size * size, rng, natural=natural,
                                natural_share=module.NATURAL_SHARE)
    grid = common.arrange(tiles, size, rng)
    path = os.path.join(RESOURCES, "libraries", name)
    tmp = path + ".tmp"
    common.write_sheet(grid, size, tmp)
    os.replace(tmp, path)
    return common.coverage(common.read_sheet(path, size))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--only", nargs="*", help="names to make (libraries, logo, burst, movie, arrows, icons)")
    args = ap.parse_args()
    want = set(args.only or ["libraries", "logo", "burst", "movie", "arrows", "icons"])
    os.makedirs(os.path.join(RESOURCES, "libraries"), exist_ok=True)
    if "libraries" in want:
        for name, size, module, seed in LIBRARIES:
            figures = build_library(name, size, module, seed)
            print(name, json.dumps(figures), flush=True)
    if "logo" in want:
        tiles = (common.read_sheet(os.path.join(RESOURCES, "libraries", "rainbow.jpg"), 31)
                 + common.read_sheet(os.path.join(RESOURCES, "libraries", "cd-covers.jpg"), 36))
        save_jpeg(logo.make(tiles, np.random.default_rng(505)), os.path.join(RESOURCES, "logo.jpg"))
        print("logo.jpg", flush=True)
    if "burst" in want:
        save_jpeg(burst.make(np.random.default_rng(606)), os.path.join(RESOURCES, "burst.jpg"))
        print("burst.jpg", flush=True)
    if "movie" in want:
        movie.write(os.path.join(RESOURCES, "movie.wmv"))
        print("movie.wmv", flush=True)
    if "arrows" in want:
        arrows.write(os.path.join(RESOURCES, "skins"))
        print("skins/arrow-*.png", flush=True)
    if "icons" in want:
        icons.write(os.path.join(RESOURCES, "logo.jpg"), os.path.join(RESOURCES, "icons"), "vorlind")
        print("icons/vorlind-*.png", flush=True)


if __name__ == "__main__":
    main()
