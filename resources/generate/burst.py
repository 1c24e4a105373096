"""The pointer picture: a burst of colourful streaks from the centre on white."""

import colorsys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

SIZE = 360
SS = 4  # drawn at four times the size, then reduced for smooth edges


def make(rng):
    big = SIZE * SS
    img = Image.new("RGB", (big, big), (255, 255, 255))
    d = ImageDraw.Draw(img)
    c = big / 2
    n = 56
    for k in range(n):
        angle = 2 * np.pi * (k + rng.uniform(-0.3, 0.3)) / n
        length = rng.uniform(0.55, 0.98) * c
        width = rng.uniform(0.035, 0.075)  # half-angle of the streak's base
        start = rng.uniform(0.02, 0.12) * c
        r, g, b = colorsys.hsv_to_rgb((k * 0.381966 + rng.uniform(0, 0.05)) % 1.0,
                                      rng.uniform(0.75, 1.0), rng.uniform(0.8, 1.0))
        colour = (int(r * 255), int(g * 255), int(b * 255))
        pts = [(c + start * np.cos(angle - width * 3), c + start * np.sin(angle - width * 3)),
               (c + length * 0.6 * np.cos(angle - width), c + length * 0.6 * np.sin(angle - width)),
               (c + length * np.cos(angle), c + length * np.sin(angle)),
               (c + length * 0.6 * np.cos(angle + width), c + length * 0.6 * np.sin(angle + width)),
               (c + start * np.cos(angle + width * 3), c + start * np.sin(angle + width * 3))]
        d.polygon(pts, fill=colour)
        # A round drop at the tip of some streaks.
        if rng.random() < 0.4:
            rr = rng.uniform(0.015, 0.03) * c
            tx, ty = c + (length + rr * 2) * np.cos(angle), c + (length + rr * 2) * np.sin(angle)
            d.ellipse((tx - rr, ty - rr, tx + rr, ty + rr), fill=colour)
    img = img.resize((SIZE, SIZE), Image.LANCZOS)
    # A soft white glow at the centre where the streaks meet.
    glow = Image.new("L", (SIZE, SIZE), 0)
    ImageDraw.Draw(glow).ellipse((SIZE / 2 - 16, SIZE / 2 - 16, SIZE / 2 + 16, SIZE / 2 + 16), fill=255)
    glow = glow.filter(ImageFilter.GaussianBlur(8))
    return Image.composite(Image.new("RGB", (SIZE, SIZE), (255, 255, 255)), img, glow)
