"""The demo movie: a still table scene; a butterfly flies through it and
away; the scene stands still again. The first and the last frame are the
same picture, so the loop has no jump."""

import os
import subprocess

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import sources

W, H = 640, 480
FPS = 25
STILL_START, FLIGHT, STILL_END = 7.0, 10.0, 7.0


def scene():
    p = Image.open(os.path.join(sources.SKIMAGE_DATA, "coffee.png")).convert("RGB")
    scale = H / p.size[1]
    p = p.resize((int(round(p.size[0] * scale)), H), Image.LANCZOS)
    left = (p.size[0] - W) // 2
    return p.crop((left, 0, left + W, H))


def butterfly():
    img = Image.open(os.path.join(sources.FLUENT_ASSETS, "1f98b.webp")).convert("RGBA")
    return sources.crop_alpha(img).resize((150, 150), Image.LANCZOS)


def path(t):
    """Position (centre), tilt and wing phase at time t in [0, 1] of the flight:
    in from the left, a loop over the cup, out at the top right."""
    x = -110 + t * (W + 240) + 90 * np.sin(t * 2 * np.pi)
    y = 330 - 200 * t + 70 * np.sin(t * 3 * np.pi) - 60 * np.sin(t * 2 * np.pi) ** 2
    tilt = 12 * np.sin(t * 5 * np.pi)
    return x, y, tilt


def frames():
    bg = scene()
    fly = butterfly()
    n_start, n_flight, n_end = (int(round(s * FPS)) for s in (STILL_START, FLIGHT, STILL_END))
    for _ in range(n_start):
        yield bg
    for i in range(n_flight):
        t = i / (n_flight - 1)
        x, y, tilt = path(t)
        flap = 0.35 + 0.65 * abs(np.cos(i * 2 * np.pi / 9))  # wings beat about 3 times a second
        w = max(8, int(fly.size[0] * flap))
        b = fly.resize((w, fly.size[1]), Image.LANCZOS).rotate(tilt, Image.BICUBIC, expand=True)
        frame = bg.copy()
        # A soft shadow on the table under the butterfly.
        shadow = Image.new("L", (W, H), 0)
        sy = min(H - 30, y + 120)
        ImageDraw.Draw(shadow).ellipse((x - w * 0.4, sy - 12, x + w * 0.4, sy + 12), fill=90)
        frame = Image.composite(Image.new("RGB", (W, H), (0, 0, 0)), frame,
                                shadow.filter(ImageFilter.GaussianBlur(8)))
        frame.paste(b, (int(x - b.size[0] / 2), int(y - b.size[1] / 2)), b)
        yield frame
    for _ in range(n_end):
        yield bg


def write(path_out):
    tmp = path_out + ".tmp.wmv"
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
           "-s", f"{W}x{H}", "-r", str(FPS), "-i", "-", "-an",
           # Constant quality, and a key frame where the scene stands still
           # again: both still parts are then the same picture, so the loop and
           # the return to stillness show no jump or flicker.
           "-c:v", "wmv2", "-q:v", "2", "-g", "250",
           "-force_key_frames", f"0,{STILL_START + FLIGHT}", "-pix_fmt", "yuv420p",
           "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
           "-f", "asf", tmp]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    for f in frames():
        proc.stdin.write(np.asarray(f, np.uint8).tobytes())
    proc.stdin.close()
    if proc.wait() != 0:
        raise RuntimeError("ffmpeg failed")
    os.replace(tmp, path_out)
