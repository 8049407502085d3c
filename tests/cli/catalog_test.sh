#!/usr/bin/env bash
# emldatefix-cli's message catalogs hold a translation of every text its sources mark, and of no
# text they no longer have; msgfmt finds nothing to say about them (format strings included).
#   tests/cli/catalog_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$source_dir/po/make-pot" "$work/template.pot"
status=0
for catalog in "$source_dir"/po/*.po; do
  language=$(basename "$catalog" .po)
  msgcmp "$catalog" "$work/template.pot" 2>"$work/missing" ||
    { echo "$language: texts without a translation:"; cat "$work/missing"; status=1; }
  msgcmp --use-untranslated "$work/template.pot" "$catalog" 2>"$work/stale" ||
    { echo "$language: translations of texts the sources no longer have:"; cat "$work/stale"; status=1; }
  if ! msgfmt --check --statistics -o /dev/null "$catalog" 2>"$work/check" ||
    grep -qv ' translated messages\.$' "$work/check"; then
    echo "$language: msgfmt says:"
    cat "$work/check"
    status=1
  fi
done
exit $status
