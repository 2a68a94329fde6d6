#!/usr/bin/env bash
# Builds the Debian package the plain way and the README's way (prefix /usr)
# from the source tree in $1, in a scratch folder under $2, and has lintian
# check each: no error and no warning, and every file under /usr.
set -euo pipefail
source_dir=$1
work=$2/package-check
rm -rf "$work"
mkdir -p "$work"

check() {
  local build=$1
  shift
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF "$@" >"$build.log" 2>&1 ||
    { cat "$build.log"; exit 1; }
  cmake --build "$build" -j"$(nproc)" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
  (cd "$build" && cpack -G DEB >>"$build.log" 2>&1) || { cat "$build.log"; exit 1; }
  local deb
  deb=$(ls "$build"/veltar_*.deb)
  if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -E '^\./(usr/)?$|^\./usr/' ; then
    echo "$deb: files outside /usr"
    exit 1
  fi
  if dpkg-deb -c "$deb" | grep -q 'usr/local'; then
    echo "$deb: files under /usr/local"
    exit 1
  fi
  # (lintian's own note that it runs as root is about CI, not the package.)
  lintian --fail-on error,warning "$deb" ||
    { echo "$deb: lintian reports errors or warnings"; exit 1; }
  echo "$deb: lintian clean"
}

check "$work/plain"
check "$work/usr" -DCMAKE_INSTALL_PREFIX=/usr
