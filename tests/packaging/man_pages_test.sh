#!/usr/bin/env bash
# Each generated manual page renders without a warning, is found by its NAME
# line (lexgrog reads it as mandb and apropos will), and has the sections
# written for it besides --help.
# Usage: man_pages_test.sh MAN_DIR PAGE:SECTIONS...   (SECTIONS: comma-separated)
set -uo pipefail
man_dir=$1
shift
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for spec in "$@"; do
    page=${spec%%:*}
    sections=${spec#*:}
    file=$man_dir/$page.gz
    name=${page%.*}
    if [[ ! -s $file ]]; then
        fail "$file is missing"
        continue
    fi
    errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -l "$file" 2>&1 >/dev/null)
    [[ -z $errors ]] || fail "$page: warnings while rendering:"$'\n'"$errors"
    groff_errors=$(zcat "$file" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $groff_errors ]] || fail "$page: groff warnings:"$'\n'"$groff_errors"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null | col -bx)
    grep -q "^NAME" <<<"$text" || fail "$page: no NAME section"
    grep -Eq "^ +$name - [[:alpha:]]" <<<"$text" || fail "$page: no NAME line '$name - ...'"
    whatis=$(lexgrog "$file" 2>&1) || fail "$page: lexgrog cannot read the NAME line: $whatis"
    grep -q "\"$name - " <<<"$whatis" || fail "$page: lexgrog: $whatis"
    grep -q "^SYNOPSIS" <<<"$text" || fail "$page: no SYNOPSIS section"
    IFS=, read -ra wanted <<<"$sections"
    for section in "${wanted[@]}"; do
        grep -q "^$section\$" <<<"$text" || fail "$page: no $section section"
    done
done
[[ $failures -eq 0 ]] && echo "all manual pages render"
exit $((failures > 0))
