#!/bin/sh
# veltar.exe of the Windows build under Wine, for the whole-run comparisons.
exec wine "$VELTAR_WINDOWS_BUILD/veltar.exe" "$@"
