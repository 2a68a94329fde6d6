#!/usr/bin/env bash
# Builds the fuzz targets with clang-19 and runs each for a bounded time.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 15); TARGETs among run, compress, settings,
# textfile, journal, repair (default all). New inputs go to
# build-fuzz/corpus/<target>; the seeds in fuzz/corpus/<target> are only
# read. A crash, a sanitizer report
# or a timeout leaves its input in build-fuzz/artifacts/ and fails the
# script. More workers: FUZZ_JOBS=4 bash fuzz/run.sh 600; fewer build jobs:
# BUILD_JOBS=6.
#
# clang-19: clang 14 cannot compile std::source_location against
# libstdc++ 12, and clang 16 deduces no template arguments for aggregates
# (TreeWalkSteps{.read = ...}).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(run compress settings textfile journal repair)
jobs=${FUZZ_JOBS:-1}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-19 -DVELTAR_FUZZ=ON \
  -DVELTAR_TESTS=OFF -DVELTAR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build build-fuzz -j"${BUILD_JOBS:-$(nproc)}" \
  --target "${targets[@]/#/fuzz_}" >/dev/null

declare -A max_len=([run]=65536 [compress]=512 [settings]=1024 [textfile]=16384 [journal]=16384
  [repair]=16384)
mkdir -p build-fuzz/artifacts
for target in "${targets[@]}"; do
  if [[ -z "${max_len[$target]:-}" ]]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "=== fuzz_$target for ${seconds}s"
  args=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25
        -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix=build-fuzz/artifacts/"$target"-)
  if ((jobs > 1)); then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  if ! build-fuzz/fuzz_"$target" "${args[@]}" "$corpus" fuzz/corpus/"$target" \
    2>build-fuzz/"$target".log; then
    tail -n 60 build-fuzz/"$target".log >&2
    echo "fuzz_$target FAILED; inputs in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|DONE' \
    build-fuzz/"$target".log || true
done
