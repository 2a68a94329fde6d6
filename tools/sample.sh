#!/usr/bin/env bash
# Builds the programs, writes a small sample host BBS into a temporary folder
# (veltar-bbs sample), runs the nightly job there and shows what it did. Run
# from the repository root: bash tools/sample.sh [SAMPLE OPTIONS]
# The options go to veltar-bbs sample: --nodes 4 for a BBS whose run locks
# the files, --drive C for one laid out as an emulator's drive C: holds it.
set -euo pipefail

if [[ ! -f CMakeLists.txt || ! -f tools/sample.sh ]]; then
  echo "run this from the repository root: bash tools/sample.sh" >&2
  exit 1
fi
root=$(pwd)

# The tests need GoogleTest; the sample does not, so build without them when
# it is missing.
if ! cmake -S . -B build >/dev/null 2>build-configure.log; then
  cmake -S . -B build -DVELTAR_TESTS=OFF >/dev/null
fi
rm -f build-configure.log
cmake --build build -j"$(nproc)" --target veltar veltar-bbs >/dev/null
bbs() { "$root/build/veltar-bbs" "$@"; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/veltar-sample.XXXXXX")
written=$(bbs sample "$dir" "$@")
echo "$written"
# With --drive the BBS lies below the folder, which the printed setting maps
# to the drive.
run_in=$(sed -n 's/^Run in \(.*\) (where VELTAR.CFG is) with$/\1/p' <<<"$written")
setting=$(sed -n 's/^\(VELTAR_DRIVE_[A-Z]=.*\)$/\1/p' <<<"$written")
if [[ -n $setting ]]; then
  export "${setting?}"
fi
cd "${run_in:-$dir}"
dir=$(pwd)

echo
echo "=== What tonight's run will do (veltar-bbs users) ==="
bbs users | tee users.before

echo
echo "=== Console of the run (in $dir) ==="
set +e
"$root/build/veltar"
code=$?
set -e
echo
echo "=== Exit code: $code ==="

echo
echo "=== VELTAR.RPT ==="
if [[ -f VELTAR.RPT ]]; then
  tr -d '\r' <VELTAR.RPT
else
  echo "(none written)"
fi

echo
echo "=== Users whose record changed (before -> after) ==="
bbs users >users.after
diff <(sed '1d;$d' users.before) <(sed '1d;$d' users.after) |
  sed -n 's/^< /before: /p; s/^> /after:  /p' || true

echo
echo "=== Messages in the MAIL area (veltar-bbs area MAIL --body) ==="
bbs area MAIL --body

echo
echo "=== veltar-bbs check ==="
bbs check || true

echo
echo "The sample BBS stays in $dir"
