#!/usr/bin/env bash
# The bash completion of horalis-admin offers every command and every option
# that "horalis-admin --help" lists, and completes a table of command lines
# as expected (the completion function run the way bash runs it).
# Usage: completion_test.sh HORALIS_ADMIN COMPLETION_FILE
set -uo pipefail
admin=$1
completion=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion" || {
    echo "FAIL: cannot source $completion" >&2
    exit 1
}
[[ $(complete -p horalis-admin 2>/dev/null) == *"-F _horalis_admin"* ]] ||
    fail "the file does not register _horalis_admin for horalis-admin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Completes LINE (the cursor at its end; a trailing blank starts a new word)
# in folder $work and prints the offers sorted, one a line.
complete_line() {
    local line=$1
    (
        cd "$work" || exit 1
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        # bash breaks words at "=" as well.
        local -a split=()
        local w
        for w in "${COMP_WORDS[@]}"; do
            if [[ $w == --*=* ]]; then
                split+=("${w%%=*}" "=" "${w#*=}")
            else
                split+=("$w")
            fi
        done
        [[ ${split[-1]} == "" && ${split[-2]:-} == "=" && $line != *" " ]] && unset 'split[-1]'
        COMP_WORDS=("${split[@]}")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        COMPREPLY=()
        _horalis_admin horalis-admin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}" | sort
    )
}

# What --help lists: "  horalis-admin WORDS SYNOPSIS"; the words are those
# before the first that is not a lower-case word.
help=$("$admin" --help) || fail "horalis-admin --help failed"
commands=0
while read -r line; do
    read -ra parts <<<"${line#horalis-admin }"
    words=()
    for part in "${parts[@]}"; do
        [[ $part =~ ^[a-z][a-z-]*$ ]] || break
        words+=("$part")
    done
    synopsis=${line#horalis-admin "${words[*]}"}
    ((commands++))
    # Each word is offered where it stands.
    prefix=""
    for word in "${words[@]}"; do
        offers=$(complete_line "horalis-admin $prefix")
        grep -qx -- "$word" <<<"$offers" ||
            fail "'horalis-admin $prefix<Tab>' does not offer '$word' (offers: $(echo $offers))"
        prefix+="$word "
    done
    # Each option of its synopsis, and --help, is offered after the words.
    offers=$(complete_line "horalis-admin $prefix--")
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$synopsis" | sort -u) --help; do
        grep -qx -- "$option" <<<"$offers" ||
            fail "'horalis-admin $prefix--<Tab>' does not offer $option (offers: $(echo $offers))"
    done
    # And nothing the command does not take.
    for offer in $offers; do
        [[ $offer == --help ]] || grep -q -- "$offer\b" <<<"$synopsis" ||
            fail "'horalis-admin $prefix--<Tab>' offers $offer, which the command does not list"
    done
done < <(grep -E '^  horalis-admin [a-z]' <<<"$help" | sed 's/^  //')
((commands > 10)) || fail "only $commands commands found in --help"

# The program's own options ("or:  horalis-admin --help | --version").
offers=$(complete_line "horalis-admin -")
for option in $(grep -E '^(Usage:|  or:) +horalis-admin --' <<<"$help" | grep -o -- '--[a-z][a-z-]*'); do
    grep -qx -- "$option" <<<"$offers" ||
        fail "'horalis-admin -<Tab>' does not offer $option (offers: $(echo $offers))"
done

# Commands the completion offers that --help does not list.
for word in $(complete_line "horalis-admin "); do
    [[ $word == --* ]] && continue
    grep -qE "^  horalis-admin $word( |$)" <<<"$help" ||
        fail "the completion offers '$word', which --help does not list"
done

# A table of cases: LINE|EXPECTED OFFERS (blank-separated, sorted; empty: none).
mkdir -p "$work/sub"
touch "$work/a.hrl" "$work/b.txt" "$work/Settings.ini"
while IFS='|' read -r line expected; do
    [[ -z $line || $line == \#* ]] && continue
    got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$expected" ]] || fail "'$line<Tab>': expected '$expected', got '$got'"
done <<'CASES'
horalis-admin te|template
horalis-admin a|agent assign assignments
horalis-admin --v|--version
horalis-admin --h|--help --help-all
horalis-admin template |--help check delete export import list new show
horalis-admin template im|import
horalis-admin agent |--help refresh status
horalis-admin agent status --|--all --data --expect --help --json --settings
horalis-admin agent status --expect |
horalis-admin template show |a.hrl sub
horalis-admin template import x.hrl |
horalis-admin template new |Settings.ini a.hrl b.txt sub
horalis-admin template new out.hrl --type |liberal restrictive
horalis-admin template new out.hrl --allow |Fri Mon Mon-Fri Sat Sat,Sun Sun Thu Tue Wed all
horalis-admin template new out.hrl --allow Mon |
horalis-admin template new out.hrl --allow Mon 09:00-12:00 --s|--site
horalis-admin template export Pupils |Settings.ini a.hrl b.txt sub
horalis-admin template export |
horalis-admin user list --settings |Settings.ini sub
horalis-admin user list --settings=|Settings.ini sub
horalis-admin user list --data |sub
horalis-admin user remove |
horalis-admin pc add lab7 --|--help --ip --settings
horalis-admin assign |pc user
horalis-admin assign user alice |
horalis-admin assign user alice --n|--none
horalis-admin effective |
horalis-admin create-db |Settings.ini a.hrl b.txt sub
CASES

[[ $failures -eq 0 ]] && echo "completion of $commands commands as expected"
exit $((failures > 0))
