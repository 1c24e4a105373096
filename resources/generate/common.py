"""Shared helpers for the resource generator: tile statistics, tile selection
that spreads tiles over brightness and hue, and writing tile sheets."""

import colorsys

import numpy as np
from PIL import Image

TILE = 24


def tile_level(tile):
    """Brightness level 0..255 of a tile, as the matcher computes it."""
    means = tile.reshape(-1, 3).astype(np.float64).mean(axis=0)
    return int(round(means.sum() * 33.333 / 100))


def tile_means(tiles):
    return np.array([t.reshape(-1, 3).astype(np.float64).mean(axis=0) for t in tiles])


def hue_of(mean):
    h, s, v = colorsys.rgb_to_hsv(*(mean / 255.0))
    return h * 360.0, s, v


def to_tile(img, size=TILE):
    """Resize a PIL image (any size, RGB) to a tile with good antialiasing."""
    img = img.convert("RGB")
    if img.size != (size, size):
        img = img.resize((size, size), Image.LANCZOS, reducing_gap=3.0)
    return np.asarray(img, dtype=np.uint8).copy()


def set_level(tile, target):
    """Change a tile's brightness so that its level becomes `target`, by a
    gamma curve on all three channels (keeps the pattern, darkens or lightens
    it smoothly). Returns the new tile."""
    x = tile.astype(np.float64) / 255.0
    lo, hi = -6.0, 6.0
    for _ in range(40):
        mid = (lo + hi) / 2
        y = x ** np.exp(mid)
        lvl = y.mean() * 255.0
        if lvl > target:
            lo = mid
        else:
            hi = mid
    y = x ** np.exp((lo + hi) / 2)
    return np.clip(np.round(y * 255.0), 0, 255).astype(np.uint8)


def opponent(means):
    """A rough perceptual colour space: lightness and two opponent axes."""
    r, g, b = means[:, 0], means[:, 1], means[:, 2]
    return np.stack([(r + g + b) / 3.0, (r - g) * 0.9, (r + g) / 2.0 - b], axis=1)


def select_tiles(cands, count, rng, natural=None, natural_share=0.5, bins=64,
                 light_weight=0.35):
    """Pick `count` tiles from `cands` so that brightness levels are covered
    evenly (one quota per brightness band). Inside each band, part of the
    quota goes to the colours farthest apart (farthest-point sampling), the
    rest to the candidates nearest to colours common in photographs
    (`natural`, mean colours of picture blocks), so that skin, sky, foliage
    and greys find many close tiles. Flat tiles, which look like empty cells,
    are left out, and so are the busiest tiles."""
    cands = [t for t in cands if np.ptp(t.reshape(-1, 3), axis=0).max() >= 10]
    # The busiest tenth goes too: a tile of strong contrasts (a white letter on
    # red) matches by its mean colour but looks like neither of its colours.
    busy = np.array([t.reshape(-1, 3).astype(np.float64).std(axis=0).mean() for t in cands])
    cands = [t for t, b in zip(cands, busy) if b <= np.percentile(busy, 90)]
    means = tile_means(cands)
    levels = np.round(means.sum(axis=1) * 33.333 / 100).astype(int)
    feats = opponent(means)
    feats[:, 0] *= light_weight
    band = np.minimum(levels * bins // 256, bins - 1)
    members = [list(np.nonzero(band == b)[0]) for b in range(bins)]
    for m in members:
        rng.shuffle(m)
    if natural is not None:
        nat_feats = opponent(np.asarray(natural, float))
        nat_feats[:, 0] *= light_weight
        nat_band = np.minimum(np.round(np.asarray(natural, float).sum(axis=1) * 33.333 / 100)
                              .astype(int) * bins // 256, bins - 1)
    # Quotas: equal share per band, capped by what the band offers; what a
    # band cannot use goes to the others.
    quota = np.zeros(bins, int)
    avail = np.array([len(m) for m in members])
    left = min(count, len(cands))
    while left > 0:
        open_bands = np.nonzero(quota < avail)[0]
        share = max(1, left // len(open_bands))
        for b in open_bands:
            take = min(share, avail[b] - quota[b], left)
            quota[b] += take
            left -= take
            if left == 0:
                break
    chosen = []
    for b in range(bins):
        idx = members[b]
        q = int(quota[b])
        if q == 0:
            continue
        f = feats[idx]
        taken = np.zeros(len(idx), bool)
        targets = np.zeros((0, 3))
        if natural is not None:
            targets = nat_feats[nat_band == b]
        n_nat = min(int(round(q * natural_share)), len(targets)) if len(targets) else 0
        # Colours common in photographs first: each draws its nearest free tile.
        if n_nat:
            for t in targets[rng.permutation(len(targets))[:n_nat]]:
                d = np.linalg.norm(f - t, axis=1)
                d[taken] = np.inf
                taken[int(np.argmin(d))] = True
        # Then spread the rest as far from all taken tiles as possible.
        if taken.any():
            dist = np.min([np.linalg.norm(f - f[i], axis=1) for i in np.nonzero(taken)[0]], axis=0)
        else:
            taken[0] = True
            dist = np.linalg.norm(f - f[0], axis=1)
        while taken.sum() < q:
            nxt = int(np.argmax(np.where(taken, -1.0, dist)))
            taken[nxt] = True
            dist = np.minimum(dist, np.linalg.norm(f - f[nxt], axis=1))
        chosen.extend(idx[i] for i in np.nonzero(taken)[0])
    return [cands[i] for i in chosen]


def too_close(a, b, limit=4.0):
    return np.abs(a.astype(np.int16) - b.astype(np.int16)).mean() < limit


def arrange(tiles, size, rng):
    """Shuffle tiles into sheet order (column by column) so that no tile sits
    beside a near-identical one."""
    order = list(range(len(tiles)))
    rng.shuffle(order)
    grid = [tiles[i] for i in order]

    def neighbours(k):
        c, r = divmod(k, size)
        for dc, dr in ((-1, 0), (1, 0), (0, -1), (0, 1)):
            cc, rr = c + dc, r + dr
            if 0 <= cc < size and 0 <= rr < size and cc * size + rr < len(grid):
                yield cc * size + rr

    def bad(k):
        return any(too_close(grid[k], grid[n]) for n in neighbours(k))

    for _ in range(20):
        clashes = [k for k in range(len(grid)) if bad(k)]
        if not clashes:
            break
        for k in clashes:
            j = int(rng.integers(len(grid)))
            grid[k], grid[j] = grid[j], grid[k]
    return grid


def write_sheet(tiles, size, path, quality=90):
    assert len(tiles) == size * size, (len(tiles), size)
    sheet = np.zeros((size * TILE, size * TILE, 3), np.uint8)
    for k, t in enumerate(tiles):
        c, r = divmod(k, size)
        sheet[r * TILE:(r + 1) * TILE, c * TILE:(c + 1) * TILE] = t
    Image.fromarray(sheet).save(path, "JPEG", quality=quality, subsampling=0,
                                optimize=True, progressive=False)


def read_sheet(path, size):
    a = np.asarray(Image.open(path).convert("RGB"))
    return [a[r * TILE:(r + 1) * TILE, c * TILE:(c + 1) * TILE]
            for c in range(size) for r in range(size)]


def coverage(tiles):
    """Figures of how well a set of tiles covers brightness and hue."""
    means = tile_means(tiles)
    levels = sorted(set(np.round(means.sum(axis=1) * 33.333 / 100).astype(int)))
    lv = np.array(levels)
    covered = sum(1 for v in range(256) if np.abs(lv - v).min() <= 6)
    gaps = np.diff(np.concatenate([[0], lv, [255]]))
    hues = []
    grey = 0
    for m in means:
        h, s, v = hue_of(m)
        if s < 0.12 or v < 0.08:
            grey += 1
        else:
            hues.append(h)
    hist = np.histogram(hues, bins=12, range=(0, 360))[0]
    return {
        "levels_covered": covered,
        "lowest": int(lv.min()), "highest": int(lv.max()),
        "biggest_gap": int(np.diff(lv).max()) if len(lv) > 1 else 0,
        "gap_to_ends": (int(lv.min()), int(255 - lv.max())),
        "hue_sectors_30deg": hist.tolist(),
        "greyish": grey,
    }
