#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks its control data and contents:
# package_check.sh <build folder> <work folder>.
set -euo pipefail
build=$1
work=$2
id=com.example.Vorlind
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
shopt -s nullglob
debs=("$work"/vorlind_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one vorlind_*.deb, found ${#debs[@]}"
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
echo "$info"
grep -q "^ Package: vorlind$" <<<"$info" || fail "package name"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# Taken from the programs' shared libraries, plus what Qt and the text mosaic load at run time.
for d in libc6 libqt6widgets6 libavcodec libavformat libturbojpeg0 libpng16-16 libminizip1 libheif1 libwebp7 \
         libwebpdemux2 libtiff6 qt6-qpa-plugins fonts-liberation2; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/vorlind ./usr/bin/vorlind-cli ./usr/share/applications/$id.desktop \
         ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/48x48/apps/$id.png \
         ./usr/share/icons/hicolor/256x256/apps/$id.png ./usr/share/man/man1/vorlind.1 \
         ./usr/share/man/man1/vorlind-cli.1 ./usr/share/vorlind/libraries/cd-covers.jpg \
         ./usr/share/vorlind/logo.jpg ./usr/share/vorlind/movie.wmv ./usr/share/vorlind/help/index.html; do
  grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done
grep -q '^\./usr/lib/.*/vorlind-cli-media\.so$' <<<"$contents" || fail "the video commands' module is not in the package"
grep -q '^\./usr/lib/.*/vorlind-cli-text\.so$' <<<"$contents" || fail "the text mosaic's module is not in the package"
grep -q '^\./usr/lib/.*/vorlind-cli-faces\.so$' <<<"$contents" || fail "the face detector's module is not in the package"
# Every picture that the help page shows is packaged beside it.
dpkg-deb -x "$deb" "$work/root"
help="$work/root/usr/share/vorlind/help"
for picture in $(tr '\n' ' ' <"$help/index.html" | grep -o '<img[^>]*src="[^"]*"' | sed 's/.*src="//; s/"$//'); do
  [ -s "$help/$picture" ] || fail "the help page's picture $picture is not in the package"
done
# Nothing outside /usr.
if grep -v '^\./usr/\|^\./$\|^\./usr$' <<<"$contents" | grep -q .; then fail "files outside /usr"; fi
echo "$deb"
