#!/bin/bash
# Fidelity table: structural similarity of mosaics to their sources (luminance, 4 x 4 samples per tile,
# 7 x 7 windows) for the default matching, detail matching and, when installed, the offline tool
# metapixel with the same tiles. The photographs come from Debian wallpaper packages, fetched into
# WORK (not kept in the repository), and are taken alternately as sources and as tile pictures: the
# tiles, a user library of 1,000, are random crops of the latter, so no source shows in its tiles.
#
#   bash bench/fidelity.sh [BUILD_DIR] [WORK] [TILES_ACROSS]
set -euo pipefail
build=${1:-build/default}
work=${2:-/tmp/vorlind-fidelity}
across=${3:-40}
cli=$build/cli/vorlind-cli
fid=$build/bench/fidelity
side=24
w=$((across * side)) h=$((across * side * 3 / 4))
mkdir -p "$work/debs" "$work/sources" "$work/out"

if [ ! -d "$work/root" ]; then
    (cd "$work/debs" && apt-get download lomiri-wallpapers-16.04 lomiri-wallpapers-20.04)
    for d in "$work"/debs/lomiri-wallpapers-*.deb; do dpkg-deb -x "$d" "$work/root"; done
fi
# Photographs, alternately sources and tile pictures.
mapfile -t photos < <(find "$work/root" -type f -iname '*.jpg' -size +300k | sort)
sources=() tilePictures=()
for i in "${!photos[@]}"; do
    if ((i % 2 == 0)); then sources+=("${photos[$i]}"); else tilePictures+=("${photos[$i]}"); fi
done

if [ ! -d "$work/tiles" ]; then
    "$fid" tiles "$work/tiles" 1000 23 "${tilePictures[@]}"
fi
data="$work/data"
mkdir -p "$data"
if ! "$cli" libraries --data-folder "$data" | grep -q fidelity1000; then
    "$cli" build-library "$work/tiles" fidelity1000 --tile-size $side --data-folder "$data" >/dev/null 2>&1
fi
if command -v metapixel >/dev/null && [ ! -d "$work/metapixel-lib" ]; then
    mkdir -p "$work/metapixel-lib"
    metapixel-prepare -r "$work/tiles" "$work/metapixel-lib" --width=$side --height=$side >/dev/null 2>&1
fi

printf '%-40s %8s %8s %8s %8s %8s\n' picture default dist0 detail det-d0 metapixel
for src in "${sources[@]}"; do
    name=$(basename "${src%.*}")
    cut="$work/sources/$name.png"
    "$fid" cut "$src" "$cut" $w $h
    row=()
    for mode in "" "--distance 0" "--detail" "--detail --distance 0"; do
        out="$work/out/$name-$(echo "$mode" | tr -d ' -').png"
        # shellcheck disable=SC2086
        "$cli" mosaic "$cut" "$out" --library fidelity1000 --data-folder "$data" --tiles $across --blend 0 \
            --seed 1 $mode
        row+=("$("$fid" ssim "$cut" "$out" $across $((h / side)))")
    done
    if command -v metapixel >/dev/null; then
        out="$work/out/$name-metapixel.png"
        metapixel --metapixel "$cut" "$out" --library "$work/metapixel-lib" --width=$side --height=$side >/dev/null 2>&1
        row+=("$("$fid" ssim "$cut" "$out" $across $((h / side)))")
    else
        row+=("-")
    fi
    printf '%-40s %8s %8s %8s %8s %8s\n' "$name" "${row[@]}"
done | tee "$work/table.txt"
awk '{for (i = 2; i <= NF; ++i) if ($i != "-") { s[i] += $i; n[i]++ }} END {
    printf "%-40s", "mean"; for (i = 2; i <= 6; ++i) printf " %8.4f", n[i] ? s[i] / n[i] : 0; printf "\n" }' \
    "$work/table.txt"
