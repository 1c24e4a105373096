#!/usr/bin/env bash
# Fetches the photographs the face-crop tests and benchmark use, from OpenCV's example data in the
# Debian package opencv-doc: a footballer with the crowd behind him (faces large and small) and a
# close-up of a notebook (no face). Nothing of it is kept in the repository.
# Usage: scripts/fetch-face-pictures.sh [OUT_FOLDER] (default build/face-pictures). Needs apt-get and
# dpkg-deb.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$(realpath -m "${1:-build/face-pictures}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download opencv-doc >/dev/null 2>&1)
data=./usr/share/doc/opencv-doc/examples/data
dpkg-deb --fsys-tarfile "$work"/opencv-doc_*.deb |
  tar -x -C "$work" "$data/messi5.jpg" "$data/ela_original.jpg"
cp "$work/$data/messi5.jpg" "$out/footballer.jpg"
cp "$work/$data/ela_original.jpg" "$out/notebook.jpg"
echo "face pictures in $out"
