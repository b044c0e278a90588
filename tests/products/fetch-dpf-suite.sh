#!/bin/sh
# DISTRHO's whole dpf-plugins collection as a maker's folders of per-format plug-ins, as the packages ship them:
# bookworm's dpf-plugins-lv2 and dpf-plugins-vst (15 LV2 bundles, 15 VST2 items, ProM.vst a folder) and trixie's
# dpf-plugins-vst3 and dpf-plugins-clap (15 VST3 bundles, 15 CLAP items, ProM.clap a folder). Fetched with
# apt-get download (nothing is installed) into the user's cache, trixie's through an apt configuration of our own
# that reads only trixie's package index (the machine's apt sources are never touched), so that a second run needs
# no network:
#
#   fetch-dpf-suite.sh <folder> <artwork folder>
#
#   <folder>/packages/      the four packages unpacked (usr/lib/lv2, usr/lib/vst, usr/lib/vst3, usr/lib/clap)
#   <folder>/suite-1/       lv2/, vst/, vst3/ and clap/ exactly as shipped, the maker's changelog and logo
#   <folder>/suite-2/       the same without glBars in any format: the next version, which retires one plug-in
set -eu
folder=$1 artwork=$2
cache="${XDG_CACHE_HOME:-$HOME/.cache}/bk-installer/debian-plugins"
mkdir -p "$cache"

have() {
  for package in "$@"; do
    ls "$cache/${package}_"*.deb >/dev/null 2>&1 || return 1
  done
}

bookworm="dpf-plugins-lv2 dpf-plugins-vst"
if ! have $bookworm; then
  # apt's own download user cannot write into root's cache: it says so and downloads as root, which is fine.
  if ! (cd "$cache" && apt-get download $bookworm 2>&1); then
    apt-get update >/dev/null
    (cd "$cache" && apt-get download $bookworm 2>&1)
  fi
fi

trixie="dpf-plugins-vst3 dpf-plugins-clap"
if ! have $trixie; then
  apt_dir="$cache/trixie-apt"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    >"$apt_dir/sources.list"
  set -- -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d" \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)"
  apt-get "$@" update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log"; exit 1; }
  (cd "$cache" && apt-get "$@" download $trixie 2>&1)
  rm -rf "$apt_dir"
fi

rm -rf "$folder"
mkdir -p "$folder/packages"
for package in $bookworm $trixie; do
  deb=$(ls "$cache/${package}_"*.deb | sort | tail -n 1)
  echo "unpacking $(basename "$deb")"
  dpkg-deb -x "$deb" "$folder/packages"
done
for suite in suite-1 suite-2; do
  mkdir -p "$folder/$suite"
  for format in lv2 vst vst3 clap; do
    cp -a "$folder/packages/usr/lib/$format" "$folder/$suite/$format"
  done
  cp "$artwork/CHANGELOG.md" "$artwork/logo_brannock.svg" "$folder/$suite/"
done
rm -rf "$folder/suite-2/lv2/glBars.lv2" "$folder/suite-2/vst/glBars-vst.so" "$folder/suite-2/vst3/glBars.vst3" \
  "$folder/suite-2/clap/glBars.clap"
for format in lv2 vst vst3 clap; do
  echo "$format: $(ls "$folder/suite-1/$format" | wc -l) items, $(ls "$folder/suite-2/$format" | wc -l) in the next version"
done
