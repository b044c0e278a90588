# Shared by scripts/install-deps and scripts/release: where the JUCE framework the program builds on
# lives, and how it gets there.
#
# The framework is Debian's source package of JUCE from trixie, of the version cmake/JuceVersion.txt names
# (the build finds the framework by the same file). It is fetched once, through an apt configuration of
# our own that reads only trixie's source index (the machine's own apt sources are never touched; apt
# checks the downloaded files against that index, which is checked against the archive keyring),
# unpacked once and installed once, all into a cache outside the clone: a fresh clone on the same
# machine, and every build folder, reuse it.

bk_juce_version_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/JuceVersion.txt"
bk_juce_version=$(sed -n 's/^version=//p' "$bk_juce_version_file")
bk_juce_package_version=$(sed -n 's/^debian_package_version=//p' "$bk_juce_version_file")
: "${bk_juce_version:?no version= line in $bk_juce_version_file}" \
  "${bk_juce_package_version:?no debian_package_version= line in $bk_juce_version_file}"
bk_cache="${XDG_CACHE_HOME:-$HOME/.cache}/bk-installer"
bk_juce_cache="$bk_cache/juce-$bk_juce_version"
bk_juce_source="$bk_juce_cache/source"
bk_juce_prefix="$bk_juce_cache/install"

# Fetches and unpacks the source package into $bk_juce_source (nothing to do when it is there).
bk_juce_fetch_source() {
  [ -f "$bk_juce_source/.bk-unpacked" ] && return 0
  local apt_dir="$bk_juce_cache/apt" download="$bk_juce_cache/download"
  rm -rf "$apt_dir" "$download" "$bk_juce_source"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$download"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    >"$apt_dir/sources.list"
  local apt_options=(
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    # apt's download sandbox user cannot write into a cache under a private home
    -o "APT::Sandbox::User=$(id -un)"
  )
  echo "Fetching the JUCE $bk_juce_package_version source package (once, into $bk_juce_cache)"
  local log="$bk_juce_cache/fetch.log"
  if ! { apt-get "${apt_options[@]}" update &&
    (cd "$download" && apt-get "${apt_options[@]}" source --download-only "juce=$bk_juce_package_version") &&
    dpkg-source -x "$download/juce_$bk_juce_package_version.dsc" "$bk_juce_source.partial"; } \
    </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: fetching the JUCE source package failed (see above)" >&2
    return 1
  fi
  # Debian's patch that points the installed CMake files at /usr/share/juce would send find_package to
  # the system's modules instead of ours.
  patch -R -p1 -s -d "$bk_juce_source.partial" <"$bk_juce_source.partial/debian/patches/debian_cmake.patch"
  mv "$bk_juce_source.partial" "$bk_juce_source"
  rm -rf "$download" "$apt_dir" "$bk_juce_cache"/juce_*.orig.tar.*
  touch "$bk_juce_source/.bk-unpacked"
}

# Configures the framework from $1 (a source tree) and installs it under $2, with its build folder in $3.
# The tools it builds on the way (juceaide, the resource compiler) are the only compiled part.
bk_juce_install() {
  local source="$1" prefix="$2" build="$3"
  rm -rf "$build" "$prefix"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DJUCE_BUILD_EXTRAS=OFF -DJUCE_BUILD_EXAMPLES=OFF &&
    cmake --build "$build" -j"$(nproc)" &&
    cmake --install "$build" &&
    rm -rf "$build" &&
    touch "$prefix/.bk-installed"
}
