#!/bin/bash
# The bash completion: sourced in a plain bash (no bash-completion helpers),
# it offers what the programs take, and every option their help names.
# Usage: completion.sh SCRIPT VELTAR VELTAR_BBS
set -u
script=$1 veltar=$2 bbs=$3
# shellcheck source=/dev/null
source "$script"
failures=0

# The words offered for a command line whose last word is being typed.
offered() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local want=$1 got=$2 what=$3
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: offered [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/bbs-one" "$folder/bbs-two"
touch "$folder/bbs-file"

expect "--dry-run" "$(offered _veltar veltar --dry)" "veltar --dry"
expect "$(printf '%s\n' "$folder/bbs-one" "$folder/bbs-two")" \
  "$(offered _veltar veltar -C "$folder/bbs")" "veltar -C folders only"
expect "" "$(offered _veltar veltar --date 20)" "no words for a date"
expect "users" "$(offered _veltar_bbs veltar-bbs us)" "veltar-bbs us"
expect "users" "$(offered _veltar_bbs veltar-bbs -C /tmp us)" \
  "the command after -C DIR"
expect "--date" "$(offered _veltar_bbs veltar-bbs -C /tmp users --da)" \
  "users --da"
expect "--body" "$(offered _veltar_bbs veltar-bbs area MAIL --b)" "area --b"
expect "$folder/bbs-one" \
  "$(offered _veltar_bbs veltar-bbs repair MAIL --backup "$folder/bbs-o")" \
  "repair --backup folders only"
expect "" "$(offered _veltar_bbs veltar-bbs frobnicate --)" "unknown command"

# Every option a help text names is offered where it is taken.
missing() {
  local help=$1 offer=$2 option
  for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u); do
    grep -qxF -- "$option" <<<"$offer" || echo "$option"
  done
}
expect "" "$(missing "$("$veltar" --help)" "$(offered _veltar veltar -)")" \
  "veltar --help's options"
for command in users area check repair sample; do
  expect "" "$(missing "$("$bbs" "$command" --help)" \
    "$(offered _veltar_bbs veltar-bbs "$command" -)")" \
    "veltar-bbs $command --help's options"
done
expect "" "$(missing "$("$bbs" --help | grep -E '^  (-|veltar-bbs)')" \
  "$(offered _veltar_bbs veltar-bbs -)")" "veltar-bbs --help's options"

[[ $failures == 0 ]] && echo "completion: all offered as expected"
exit $((failures > 0))
