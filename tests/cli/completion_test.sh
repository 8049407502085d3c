#!/usr/bin/env bash
# The bash completion of emldatefix-cli: options as the program's --help lists them, folders (not
# files) for the folder and for the backup folder, folders only after "--".
#   completion_test.sh PROGRAM COMPLETION
# Exits 77 (skipped) without bash-completion, whose helpers the completion uses.
set -uo pipefail
program=$(realpath "$1")
completion=$2
[[ -r /usr/share/bash-completion/bash_completion ]] || {
  echo "bash-completion is not installed"
  exit 77
}
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir mail mailbox -- -old
touch mail.eml

# The command name is the program's full path, so that its --help is the one asked.
complete_line() {  # WORDS...: completes the last word; prints the candidates, sorted, on one line
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _emldatefix_cli "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

failures=0
while IFS='|' read -r words expected; do
  read -ra args <<<"$words"
  [[ $words == *' ' ]] && args+=("")  # a trailing space: complete an empty word
  actual=$(complete_line "${args[@]}")
  if [[ $actual != "$expected" ]]; then
    echo "emldatefix-cli $words<TAB>: got '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'CASES'
--d|--dry-run 
--ver|--verbose --version 
--|--backup= --dry-run --help --keep-going --null --recursive --verbose --version 
-n --v|--verbose --version 
ma|mail mailbox 
mailb|mailbox 
-v mail|mail mailbox 
-|--backup= --dry-run --help --keep-going --null --recursive --verbose --version 
-- -|-old 
-- |-old mail mailbox 
--r|--recursive 
-rk --n|--null 
--b|--backup= 
-b |-old mail mailbox 
-k --backup ma|mail mailbox 
--backup=mailb|mailbox 
-b mail ma|mail mailbox 
CASES
[[ $failures -eq 0 ]] && echo "completion: every case passed"
exit $((failures > 0))
