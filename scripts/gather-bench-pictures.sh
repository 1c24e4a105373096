#!/usr/bin/env bash
# Gathers a few hundred real photographs (JPEG, PNG and BMP, about 0.1 to 12 megapixels) for the
# library builder benchmark, from the wallpaper packages of Debian. Nothing of it is kept in the
# repository. Usage: scripts/gather-bench-pictures.sh [OUT_FOLDER] (default build/bench-pictures).
# Needs apt-get, dpkg-deb and ffmpeg (for the smaller variants and the BMPs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$(realpath -m "${1:-build/bench-pictures}")
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download plasma-workspace-wallpapers mate-backgrounds >/dev/null)
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

# Every photograph as shipped up to 12 megapixels (the wallpaper packages hold each picture at several
# sizes).
n=0
while IFS= read -r -d '' f; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$f" | head -n 1)
  [ -n "$size" ] && [ $(( ${size%,*} * ${size#*,} )) -le 12000000 ] || continue
  n=$((n + 1))
  ext=${f##*.}
  cp "$f" "$out/$(printf 'w%04d' "$n").${ext,,}"
done < <(find "$work/root" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -size +20k -print0 | sort -z)

# Two smaller variants of every shipped JPEG, among them PNGs and BMPs, so that every format and
# size range is present.
i=0
for f in $(ls "$out" | grep -E '^w[0-9]+\.(jpg|jpeg)$'); do
  i=$((i + 1))
  for kind in $((i % 4)) $(((i + 2) % 4)); do
    case $kind in
      0) ffmpeg -loglevel error -y -i "$out/$f" -vf scale=400:-2 "$out/s${i}k${kind}.jpg" ;;
      1) ffmpeg -loglevel error -y -i "$out/$f" -vf scale=640:-2 "$out/s${i}k${kind}.png" ;;
      2) ffmpeg -loglevel error -y -i "$out/$f" -vf scale=800:-2 -pix_fmt bgr24 "$out/s${i}k${kind}.bmp" ;;
      3) ffmpeg -loglevel error -y -i "$out/$f" -vf scale=1600:-2 "$out/s${i}k${kind}.jpeg" ;;
    esac
  done
done
echo "$(ls "$out" | wc -l) pictures in $out"
