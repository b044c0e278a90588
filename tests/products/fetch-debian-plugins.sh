#!/bin/sh
# A real maker's product as its build leaves it: DISTRHO's 3BandEQ from Debian's dpf-plugins-lv2 and
# dpf-plugins-vst, fetched with apt-get download (nothing is installed) into the user's cache, so that a second
# run needs no network, and laid out as a maker's folder:
#
#   fetch-debian-plugins.sh <folder> <artwork folder>
#
#   <folder>/packages/       both packages unpacked (usr/lib/lv2/3BandEQ.lv2, usr/lib/vst/3BandEQ-vst.so, ...)
#   <folder>/maker-files/    3BandEQ.lv2 exactly as shipped, 3BandEQ.so (the VST2 file under the item's name),
#                            and the maker's changelog and logo from <artwork folder>
set -eu
folder=$1 artwork=$2
cache="${XDG_CACHE_HOME:-$HOME/.cache}/bk-installer/debian-plugins"
mkdir -p "$cache"
packages="dpf-plugins-lv2 dpf-plugins-vst"
have_all() {
  for package in $packages; do
    ls "$cache/${package}_"*.deb >/dev/null 2>&1 || return 1
  done
}
if ! have_all; then
  # apt's own download user cannot write into root's cache: it says so and downloads as root, which is fine.
  if ! (cd "$cache" && apt-get download $packages 2>&1); then
    apt-get update >/dev/null
    (cd "$cache" && apt-get download $packages 2>&1)
  fi
fi
rm -rf "$folder"
mkdir -p "$folder/packages" "$folder/maker-files"
for package in $packages; do
  deb=$(ls "$cache/${package}_"*.deb | sort | tail -n 1)
  echo "unpacking $(basename "$deb")"
  dpkg-deb -x "$deb" "$folder/packages"
done
cp -a "$folder/packages/usr/lib/lv2/3BandEQ.lv2" "$folder/maker-files/"
cp -p "$folder/packages/usr/lib/vst/3BandEQ-vst.so" "$folder/maker-files/3BandEQ.so"
cp "$artwork/CHANGELOG.md" "$artwork/logo_brannock.svg" "$folder/maker-files/"
ls -l "$folder/maker-files" "$folder/maker-files/3BandEQ.lv2"
