# Bash completion for veltar and veltar-bbs: their options, veltar-bbs's
# commands and each command's options, folders after -C. Plain bash only,
# so it also works where the bash-completion helpers are not loaded.

_veltar() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -C | --directory)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --date | --since) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "-C --directory --dry-run --json
    --date --since --verbose --quiet --again --no-catch-up --no-run-lock
    --expire-overdue --despite-damage -h --help --version" -- "$cur")
}

_veltar_bbs() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -C | --directory | --backup)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --due | --date | --since | --user | --users | --due-users | --nodes | --drive)
      return
      ;;
  esac
  # The command is the first word that is no option and no -C's folder.
  local i=1 command=
  while ((i < COMP_CWORD)); do
    case ${COMP_WORDS[i]} in
      -C | --directory) ((i += 2)) ;;
      -*) ((i += 1)) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  local words
  case $command in
    "")
      words="users area check repair sample history status -C --directory -h
        --help --version"
      ;;
    users) words="--due --overdue --date --json --raw -h --help" ;;
    area) words="--body --json --raw -h --help" ;;
    check) words="--strict --json -h --help" ;;
    repair)
      words="--all --dry-run --backup --offline --no-run-lock --json -h --help"
      ;;
    history) words="--since --user --json -h --help" ;;
    status) words="--json -h --help" ;;
    sample)
      words="--users --chain --due-users --nodes --drive -h --help"
      if [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
      fi
      ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}

complete -F _veltar veltar
complete -F _veltar_bbs veltar-bbs
