#!/usr/bin/env bash
# Every text marked for translation in the sources has a translation in every
# po/<language>.po, no translation is left over from a text that is gone, each
# translation keeps the placeholders {1}, {2}, ... of its text, and msgfmt
# accepts the catalogue with all its checks.
# Usage: catalogue_test.sh COLLECT_TEXTS_SCRIPT PO_DIR
set -uo pipefail
collect=$1
po_dir=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sh "$collect" "$work/current.pot" || {
    echo "FAIL: xgettext failed" >&2
    exit 1
}
grep -q '^msgid "[^"]' "$work/current.pot" || fail "no marked texts found in the sources"

cat >"$work/placeholders.sh" <<'SH'
#!/bin/sh
# Run by msgexec per message: its msgid in MSGEXEC_MSGID, its msgstr on stdin.
[ -z "$MSGEXEC_MSGID" ] && exit 0
wanted=$(printf '%s' "$MSGEXEC_MSGID" | grep -o '{[1-9]}' | sort | tr -d '\n')
got=$(grep -o '{[1-9]}' | sort | tr -d '\n')
[ "$wanted" = "$got" ] && exit 0
echo "placeholders differ: '$MSGEXEC_MSGID' has '$wanted', its translation '$got'" >&2
exit 1
SH

found=0
for po in "$po_dir"/*.po; do
    [[ -e $po ]] || continue
    found=1
    language=$(basename "$po" .po)
    # Texts of the sources without a (non-fuzzy) translation.
    msgcmp "$po" "$work/current.pot" 2>"$work/missing" ||
        fail "$language: texts without a translation:"$'\n'"$(cat "$work/missing")"
    # Translations of texts no longer in the sources.
    msgcmp --use-untranslated "$work/current.pot" "$po" 2>"$work/stale" ||
        fail "$language: translations of texts that are gone (run the target horalis_po_update):"$'\n'"$(cat "$work/stale")"
    fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid ')
    ((fuzzy == 0)) || fail "$language: $fuzzy fuzzy entries"
    msgfmt --check --check-accelerators=_ -o /dev/null "$po" 2>"$work/msgfmt" ||
        fail "$language: msgfmt --check:"$'\n'"$(cat "$work/msgfmt")"
    msgexec -i "$po" sh "$work/placeholders.sh" >/dev/null 2>"$work/placeholders" ||
        fail "$language:"$'\n'"$(cat "$work/placeholders")"
done
((found)) || fail "no catalogue in $po_dir"
[[ $failures -eq 0 ]] && echo "every catalogue complete and consistent"
exit $((failures > 0))
