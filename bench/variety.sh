#!/bin/bash
# Tile variety table: distinct tiles per frame, the largest number of uses of one tile and the
# fidelity (SSIM, 4 x 4 samples per tile, blend 0) for the repeat distance, the use limit and the fill
# orders, over the photographs and the 1,000-tile library of bench/fidelity.sh, which must have run
# first with the same WORK and TILES_ACROSS (it also makes the peer's mosaics when metapixel is
# installed). Mean colour matching first, then detail matching.
#
#   bash bench/variety.sh [BUILD_DIR] [WORK] [TILES_ACROSS]
set -euo pipefail
build=${1:-build/default}
work=${2:-/tmp/vorlind-fidelity}
across=${3:-40}
if [ ! -d "$work/sources" ] || [ ! -d "$work/data" ]; then
    echo "run bench/fidelity.sh $build $work $across first" >&2
    exit 1
fi
for mode in "" --detail; do
    echo "== ${mode:-mean colour}"
    # shellcheck disable=SC2086
    "$build/bench/variety" "$work/data" fidelity1000 "$across" $mode --peer "$work/out" "$work"/sources/*.png
done
