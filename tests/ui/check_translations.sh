#!/bin/sh
# Every source text of the window and the certificates has a finished English translation, and the
# translation file holds nothing the sources no longer have. The sources are
# scanned afresh into a copy of the file; lupdate marks a new text
# "unfinished" and a text gone from the sources "vanished".
#   check_translations.sh LUPDATE SOURCE_DIR
set -eu
lupdate=$1
src=$2
ts=$src/translations/kd7263-tool_en.ts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
(cd "$src" && "$lupdate" -silent -locations none ui protocol/exceptionnames.h report -ts "$work/check.ts")
status=0
for file in "$ts" "$work/check.ts"; do
    if grep -n -E 'type="(unfinished|vanished|obsolete)"' "$file" >"$work/bad"; then
        echo "translations: not in step with the sources (build the kd_ui_lupdate target, then translate):" >&2
        grep -B2 -E 'type="(unfinished|vanished|obsolete)"' "$file" | grep '<source>' >&2 || cat "$work/bad" >&2
        status=1
        break
    fi
done
sources=$(grep -c '<source>' "$work/check.ts")
[ "$sources" -gt 0 ] || { echo "translations: no source texts found" >&2; exit 1; }
[ $status -eq 0 ] && echo "translations: $sources texts, all translated"
exit $status
