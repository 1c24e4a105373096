"""The "Paintings" library: crops of old-master paintings at several scales."""

import numpy as np
from PIL import Image

import common
import sources

# Share of each brightness band given to colours common in photographs.
NATURAL_SHARE = 0.5


def candidates(rng, per_painting=260):
    out = []
    pics = [img for _, img in sources.puzzle_paintings()] + \
           [img for _, img in sources.whole_paintings()]
    for img in pics:
        arr = np.asarray(img)
        alpha = arr[..., 3]
        h, w = alpha.shape
        made = 0
        for _ in range(per_painting * 6):
            if made >= per_painting:
                break
            # Crop sides from a close look at the brush (24 px) to a wide view.
            side = int(24 * 2 ** rng.uniform(0, 2.8))
            if side >= min(w, h):
                continue
            x = int(rng.integers(0, w - side))
            y = int(rng.integers(0, h - side))
            if alpha[y:y + side, x:x + side].min() < 250:
                continue
            crop = img.crop((x, y, x + side, y + side))
            if (np.asarray(crop)[..., :3].min(axis=2) >= 250).mean() > 0.01:
                continue  # blank paper or a gap between puzzle pieces
            if rng.random() < 0.5:
                crop = crop.transpose(Image.FLIP_LEFT_RIGHT)
            tile = common.to_tile(crop)
            if tile.reshape(-1, 3).std(axis=0).mean() < 6:
                continue  # flat varnish or plain background
            if rng.random() < 0.03:
                # A few in deep shadow or strong light, for the darkest and
                # lightest parts of a picture.
                target = rng.uniform(3, 14) if rng.random() < 0.5 else rng.uniform(240, 250)
                tile = common.set_level(tile, target)
            out.append(tile)
            made += 1
    return out
