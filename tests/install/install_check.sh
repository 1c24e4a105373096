#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user see there:
# install_check.sh <build folder> <source folder> <work folder> <version text>.
#  - the desktop entry and the AppStream metadata pass their validators;
#  - every installed file that a desktop or a packager looks for is there;
#  - the installed programs, moved to another folder, carry no path of the source tree and find their
#    resources beside them: vorlind-cli lists the built-in libraries and makes a mosaic from one, and
#    vorlind answers --version without a display;
#  - vorlind-cli does not link the video libraries: its video commands load them from their module.
set -euo pipefail
build=$1
source=$2
work=$3
version_text=$4
id=com.example.Vorlind
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null

desktop-file-validate "$work/prefix/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$work/prefix/share/metainfo/$id.metainfo.xml" || fail "AppStream metadata"

for f in bin/vorlind bin/vorlind-cli \
         share/vorlind/logo.jpg share/vorlind/burst.jpg share/vorlind/movie.wmv share/vorlind/help/index.html \
         share/vorlind/libraries/cd-covers.jpg share/vorlind/libraries/rainbow.jpg \
         share/vorlind/libraries/food.jpg share/vorlind/libraries/paintings.jpg \
         share/man/man1/vorlind.1 share/man/man1/vorlind-cli.1 \
         share/doc/vorlind/LICENSE share/doc/vorlind/SOURCES.md \
         share/icons/hicolor/16x16/apps/$id.png share/icons/hicolor/48x48/apps/$id.png \
         share/icons/hicolor/256x256/apps/$id.png; do
  [ -s "$work/prefix/$f" ] || fail "$f is not installed"
done
# Every picture that the help page shows is installed beside it.
help="$work/prefix/share/vorlind/help"
for picture in $(tr '\n' ' ' <"$help/index.html" | grep -o '<img[^>]*src="[^"]*"' | sed 's/.*src="//; s/"$//'); do
  [ -s "$help/$picture" ] || fail "the help page's picture $picture is not installed"
done
# The desktop entry's icon and program are the installed ones.
grep -qx "Icon=$id" "$work/prefix/share/applications/$id.desktop" || fail "desktop entry names another icon"
grep -qx "Exec=vorlind" "$work/prefix/share/applications/$id.desktop" || fail "desktop entry starts another program"

module=$(cd "$work/prefix" && find . -name vorlind-cli-media.so)
[ -n "$module" ] || fail "the video commands' module is not installed"
if readelf -d "$work/prefix/bin/vorlind-cli" | grep -q 'NEEDED.*\(libav\|libopencv\)'; then
  fail "vorlind-cli links the video or the face detector's libraries"
fi

# No path of the source tree is compiled into the programs' data.
for program in bin/vorlind bin/vorlind-cli "$module"; do
  objcopy -O binary --only-section=.rodata "$work/prefix/$program" "$work/rodata"
  if grep -q -F "$source" "$work/rodata"; then fail "$program holds the path $source"; fi
done

mkdir -p "$work/elsewhere"
mv "$work/prefix" "$work/elsewhere/moved"
bin="$work/elsewhere/moved/bin"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" TEMP="$work"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
cd "$work"

listed=$("$bin/vorlind-cli" libraries)
[ "$listed" = $'CD covers\nRainbow\nFood\nPaintings' ] || fail "libraries listed: $listed"
"$bin/vorlind-cli" mosaic "$work/elsewhere/moved/share/vorlind/logo.jpg" "$work/mosaic.png" \
    --library Food --tiles 12 || fail "no mosaic"
[ -s "$work/mosaic.png" ] || fail "empty mosaic"
# The text mosaic from the moved program.
"$bin/vorlind-cli" mosaic "$work/elsewhere/moved/share/vorlind/logo.jpg" "$work/text.png" \
    --library Food --tiles 12 --text "Hello" || fail "no text mosaic"
[ -s "$work/text.png" ] || fail "empty text mosaic"
# The video command's own usage error shows that its module was found beside the moved program.
status=0; usage=$("$bin/vorlind-cli" video 2>&1) || status=$?
[ $status -eq 2 ] && grep -q "^error: expected INPUT" <<<"$usage" || fail "video from the moved tree: $usage"
# Reading commands leave the data folder alone; the first command that writes lays it down from the
# installed resources.
[ ! -e "$XDG_DATA_HOME/BRK/Vorlind" ] || fail "a reading command laid down the data folder"
"$bin/vorlind-cli" build-library "$work/elsewhere/moved/share/vorlind" Mine >/dev/null || fail "no library built"
cmp "$work/elsewhere/moved/share/vorlind/logo.jpg" "$XDG_DATA_HOME/BRK/Vorlind/Resources/Logo.jpg" \
    || fail "data folder's logo"
[ "$("$bin/vorlind-cli" libraries | tail -n 1)" = "Mine" ] || fail "the built library is not listed"

# Where the machine lets us, once more with the source tree's resources hidden behind an empty folder.
mkdir -p "$work/empty"
if unshare -m sh -c 'mount --bind "$1" "$1"' sh "$work/empty" 2>/dev/null; then
  hidden=$(unshare -m sh -c 'mount --bind "$1" "$2" && "$3" libraries' sh "$work/empty" "$source/resources" \
           "$bin/vorlind-cli") || fail "libraries with the source tree hidden"
  [ "$hidden" = "$listed"$'\nMine' ] || fail "libraries with the source tree hidden: $hidden"
fi

# The guest commands (in the media module, with the face detector) run from the moved program.
"$bin/vorlind-cli" guests add "$work/elsewhere/moved/share/vorlind/logo.jpg" >/dev/null || fail "no guest added"
[ "$("$bin/vorlind-cli" guests list | wc -l)" = 1 ] || fail "the guest was not kept"

rm -rf "$XDG_DATA_HOME"
version=$("$bin/vorlind" --version)
[ "$version" = "Vorlind $("$bin/vorlind-cli" --version | cut -d" " -f2)" ] || fail "vorlind --version: $version"
[ ! -e "$XDG_DATA_HOME" ] || fail "vorlind --version laid down the data folder"
echo "installed, validated and run from $work/elsewhere/moved"
