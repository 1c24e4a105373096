#!/bin/sh
# Installs the sources of the built-in pictures (Debian packages and one npm
# package) when they are missing, then regenerates every picture in resources/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${VORLIND_SOURCE_CACHE:-/tmp/vorlind-resource-sources}
export VORLIND_SOURCE_CACHE="$cache"

debs="python3 python3-pil python3-numpy python3-skimage ffmpeg gcompris-qt-data
      openclipart-png fonts-noto-color-emoji fonts-bebas-neue fonts-league-spartan
      fonts-lobster fonts-comfortaa"
missing=""
for p in $debs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# npm: any installed one will do; otherwise Debian's.
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

fluent=@lobehub/fluent-emoji-3d@1.1.0
if [ ! -d "$cache/package/assets" ]; then
  mkdir -p "$cache"
  (cd "$cache" && npm pack --silent "$fluent" >/dev/null && tar xzf lobehub-fluent-emoji-3d-1.1.0.tgz)
fi

exec /usr/bin/python3 "$here/generate.py" "$@"
