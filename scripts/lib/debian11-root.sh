# Shared by scripts/release and scripts/check-release: minimal Debian 11 (bullseye, glibc 2.31) roots,
# made once with debootstrap and kept in the user's cache beside the framework.
#
# One bare root is made with debootstrap; every other root starts as a copy of it (seconds instead of
# a minute and a half each) and gets its packages with the root's own apt. A root is complete once its
# marker file exists; an interrupted one is made again from the start.
#
# Needs: scripts/lib/juce-framework.sh sourced first (for $bk_cache), root, debootstrap.

bk_debian_mirror=http://deb.debian.org/debian
bk_roots="$bk_cache/debian11"

# A command inside root $1, with a clean environment. chroot and env exec, so a background job's $! is
# the command's own process.
bk_in_root() {
  local root="$1"
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

bk_bare_root() {
  local root="$bk_roots/bare"
  [ -f "$root/.bk-complete" ] && return 0
  echo "Making a minimal Debian 11 root with debootstrap (once, into $root)" >&2
  rm -rf "$root"
  mkdir -p "$bk_roots"
  if ! debootstrap --variant=minbase bullseye "$root" "$bk_debian_mirror" >"$bk_roots/bare.log" 2>&1; then
    tail -n 30 "$bk_roots/bare.log" >&2
    echo "debootstrap of Debian 11 failed (see $bk_roots/bare.log)" >&2
    return 1
  fi
  touch "$root/.bk-complete"
}

# bk_derived_root NAME PACKAGE...: the root $bk_roots/NAME, a copy of the bare root with PACKAGEs added
# (no recommended ones). Prints nothing on stdout; the root's path is $bk_roots/NAME.
bk_derived_root() {
  local name="$1"
  shift
  local root="$bk_roots/$name"
  # The marker holds the package list, so a changed list makes the root again.
  [ -f "$root/.bk-complete" ] && [ "$(cat "$root/.bk-complete")" = "$*" ] && return 0
  bk_bare_root || return 1
  echo "Making the Debian 11 root '$name' (once, into $root)" >&2
  rm -rf "$root"
  cp -a "$bk_roots/bare" "$root"
  rm -f "$root/.bk-complete"
  if [ $# -gt 0 ]; then
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    if ! { bk_in_root "$root" apt-get update -q &&
      bk_in_root "$root" DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; } \
      </dev/null >"$bk_roots/$name.log" 2>&1; then
      tail -n 30 "$bk_roots/$name.log" >&2
      echo "apt-get in the Debian 11 root '$name' failed (see $bk_roots/$name.log)" >&2
      return 1
    fi
    bk_in_root "$root" apt-get clean
    rm -rf "$root/var/lib/apt/lists/"*
  fi
  echo "$*" >"$root/.bk-complete"
}
