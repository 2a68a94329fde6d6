#!/usr/bin/env bash
# Builds the program, writes a small sample host BBS into a temporary folder,
# runs the nightly job there and shows what it did. Run from the repository
# root: bash tools/sample.sh
set -euo pipefail

root=$(pwd)
if [[ ! -f "$root/CMakeLists.txt" || ! -f "$root/tools/MakeSample.cpp" ]]; then
  echo "run this from the repository root: bash tools/sample.sh" >&2
  exit 1
fi

# The tests need GoogleTest; the sample does not, so build without them when
# it is missing.
if ! cmake -S . -B build >/dev/null 2>build-configure.log; then
  cmake -S . -B build -DVELTAR_TESTS=OFF >/dev/null
fi
rm -f build-configure.log
cmake --build build -j --target veltar veltar_sample >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/veltar-sample.XXXXXX")
build/veltar_sample "$dir"
build/veltar_sample --users "$dir" >"$dir/users.before"

echo
echo "=== Console of the run (in $dir) ==="
set +e
(cd "$dir" && "$root/build/veltar")
code=$?
set -e
echo
echo "=== Exit code: $code ==="

echo
echo "=== VELTAR.RPT ==="
if [[ -f "$dir/VELTAR.RPT" ]]; then
  tr -d '\r' <"$dir/VELTAR.RPT"
else
  echo "(none written)"
fi

echo
echo "=== Users whose record changed (before -> after) ==="
build/veltar_sample --users "$dir" >"$dir/users.after"
changed=0
while IFS= read -r before && IFS= read -r after <&3; do
  if [[ "$before" != "$after" ]]; then
    echo "before: $before"
    echo "after:  $after"
    changed=1
  fi
done <"$dir/users.before" 3<"$dir/users.after"
[[ $changed == 1 ]] || echo "(none)"

echo
echo "=== All users now ==="
cat "$dir/users.after"

echo
echo "=== Messages in the MAIL area ==="
build/veltar_sample --messages "$dir" || true

echo
echo "The sample BBS stays in $dir"
