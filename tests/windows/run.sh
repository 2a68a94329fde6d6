#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds into build-win, then runs
# the DOS layer's tests of the Windows build and whole runs of veltar.exe
# beside the Linux build's veltar on twin folders.
#
#   tests/windows/run.sh [LINUX_BUILD]     (default build-test, built already)
#
# Needs g++-mingw-w64-x86-64-posix and wine64; .ci/run installs them. The
# Wine prefix lives in the build folder, so nothing outside it is touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=$(cd "${1:-build-test}" && pwd)
win_build=build-win
jobs=$(($(nproc) < 6 ? $(nproc) : 6))

cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELTAR_WERROR=ON -DVELTAR_LINUX_BUILD="$linux_build"
cmake --build "$win_build" -j"$jobs"
cmake --build "$linux_build" -j"$jobs" --target veltar_wine_runs

export WINEPREFIX="$PWD/$win_build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko to offer: nothing here needs them, and nobody answers.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
started=$SECONDS
# One Wine server for every program of the tests, instead of one started
# anew for each run.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
timeout 120 wineboot --init
status=0
timeout 300 ctest --test-dir "$win_build" --output-on-failure -j4 || status=$?

# The zip: it unpacks into one folder, and the programs from there write a
# sample BBS and run on it.
(cd "$win_build" && cpack -G ZIP >/dev/null)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
zip=$(ls "$PWD/$win_build"/veltar-*-windows-x64.zip)
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(ls -d "$unpacked"/veltar-*-windows-x64)
for file in veltar.exe veltar-bbs.exe README.txt veltar-nightly.cmd \
  manual/veltar.1.txt manual/veltar-bbs.1.txt manual/veltar.cfg.5.txt; do
  [[ -s $folder/$file ]] || { echo "zip: $file is missing"; status=1; }
done
# The sample's folder is drive C: of an emulator, the BBS in C:\BBS\; the
# task's script, edited as the README says, maps the drive and runs
# veltar.exe in the BBS folder.
drive="$unpacked/drive"
bbs="$drive/BBS"
mkdir "$drive"
# (Backslashes doubled for sed.)
windows_drive="Z:$(echo "$drive" | sed 's|/|\\\\|g')"
sed -e "s|^set VELTAR_DRIVE_C=.*|set VELTAR_DRIVE_C=$windows_drive\r|" \
  -e "s|^cd /d .*|cd /d \"$windows_drive\\\\BBS\"\r|" "$folder/veltar-nightly.cmd" \
  >"$folder/nightly-test.cmd"
if (cd "$drive" && timeout 60 wine "$folder/veltar-bbs.exe" sample . --drive C >/dev/null) &&
  timeout 60 wine cmd /c "Z:$(echo "$folder" | tr / '\\')\\nightly-test.cmd" &&
  grep -q "^Experation date is" "$bbs/VELTAR.LOG"; then
  echo "zip: $(basename "$zip") unpacks, and its task script runs veltar.exe on a sample BBS"
else
  echo "zip: the unpacked programs did not run on a sample BBS"
  cat "$bbs/VELTAR.LOG" 2>/dev/null || true
  status=1
fi
wineserver -k || true
echo "Wine part: $((SECONDS - started)) s"
exit "$status"
