#!/usr/bin/env bash
# Benchmarks: builds a Release veltar and the benchmark programs into
# build-bench/, writes the fixtures into a scratch folder and prints the
# ratios, each against its baseline measured in the same run.
#
#   bash bench/run.sh           full sizes (1,000,000 users; about 700 MB of
#                               fixtures, a quarter of an hour or more)
#   bash bench/run.sh --quick   each benchmark once at a small size
#   ... --earlier PROGRAM       also runs PROGRAM (the veltar of an earlier
#                               build) beside this one in the night benchmark
#
# The scratch folder is $VELTAR_BENCH_DIR (default: a new folder under
# ${TMPDIR:-/tmp}, removed at the end). The figures also go to
# build-bench/bench-results.md. System calls are counted with perf when it
# can read the syscall tracepoints (as root), else with strace.
set -euo pipefail
cd "$(dirname "$0")/.."

options=()
while (($#)); do
  case "$1" in
    --quick) options+=(--quick); shift ;;
    --earlier)
      [[ $# -ge 2 ]] || { echo "usage: bash bench/run.sh [--quick] [--earlier PROGRAM]" >&2; exit 2; }
      options+=(--earlier "$(realpath "$2")"); shift 2 ;;
    *) echo "usage: bash bench/run.sh [--quick] [--earlier PROGRAM]" >&2; exit 2 ;;
  esac
done
command -v python3 >/dev/null || { echo "bench/run.sh needs python3" >&2; exit 1; }

mkdir -p build-bench
if ! { cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF \
         -DVELTAR_BENCH=ON &&
       cmake --build build-bench -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" \
         --target veltar veltar-bbs veltar_nosync bare_walk veltar_measure \
         veltar_bench_fixture veltar_bench_peer veltar_bench_repair; } >build-bench/build.log 2>&1
then
  cat build-bench/build.log >&2
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi

if [[ -n "${VELTAR_BENCH_DIR:-}" ]]; then
  work=$VELTAR_BENCH_DIR
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/veltar-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
python3 bench/bench.py --bin build-bench --work "$work" \
  --results build-bench/bench-results.md "${options[@]}"
