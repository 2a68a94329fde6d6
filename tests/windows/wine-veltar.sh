#!/bin/sh
# veltar.exe of the Windows build under Wine, for the whole-run comparisons.
# Its output goes through files: Wine services that a first Wine program
# starts would otherwise hold the caller's pipes open after it ends.
out=$(mktemp) && err=$(mktemp) || exit 125
wine "$VELTAR_WINDOWS_BUILD/veltar.exe" "$@" >"$out" 2>"$err"
code=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$code"
