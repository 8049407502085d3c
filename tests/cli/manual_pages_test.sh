#!/usr/bin/env bash
# The Japanese manual pages hold what the English ones hold: the same sections, options, exit
# statuses and examples, in the same order, so that neither falls behind when the other changes.
#   tests/cli/manual_pages_test.sh DOC_DIR
set -euo pipefail
doc=$1
# What must agree: the number of sections, each option or exit status a definition list names, and
# each line of an example (between ``` lines, as the commands and output are the same).
outline() {
  awk '
    /^```/ { example = !example; print; next }
    example { print; next }
    /^# / { print "section"; next }
    /^\*[-0-9]/ { print; next }
    /^_FOLDER_$/ { print }
  ' "$1"
}
status=0
for english in "$doc"/*.scd; do
  japanese=$doc/ja/$(basename "$english")
  if [[ ! -f $japanese ]]; then
    echo "no Japanese page beside $english"
    status=1
  elif ! diff <(outline "$english") <(outline "$japanese"); then
    echo "$japanese differs from $english in the lines above"
    status=1
  fi
done
exit $status
