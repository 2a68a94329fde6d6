#!/usr/bin/env bash
# The service's check for missing settings, as systemd runs it: started in /
# (no WorkingDirectory= from a drop-in) it fails and says how to write them;
# started in a BBS's folder it lets the run go on.
set -euo pipefail
unit=$1
line=$(grep '^ExecStartPre=.*pwd' "$unit")
# systemd's own expansions: $$ is a dollar sign, %i the instance name.
command=${line#ExecStartPre=}
command=${command//\$\$/\$}
command=${command//%i/mybbs}
[[ $command == "/bin/sh -c '"*"'" ]] || { echo "unexpected form: $command"; exit 1; }
script=${command#/bin/sh -c \'}
script=${script%\'}

if out=$(cd / && /bin/sh -c "$script" 2>&1); then
  echo "a service without settings went on"
  exit 1
fi
grep -q 'systemctl edit veltar@mybbs' <<<"$out" || { echo "no advice: $out"; exit 1; }

bbs=$(mktemp -d)
trap 'rm -rf "$bbs"' EXIT
(cd "$bbs" && /bin/sh -c "$script") || { echo "a service with settings was stopped"; exit 1; }
echo "settings check: fails in /, goes on in a BBS folder"
