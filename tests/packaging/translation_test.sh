#!/usr/bin/env bash
# The daemons speak German on the terminal when the environment asks for it,
# from the catalogue in the build tree (build/locale beside build/bin), and
# English otherwise. No locale needs generating: C.UTF-8 is built into glibc,
# and gettext honours LANGUAGE with it (not with plain C, which keeps the
# texts exactly as written).
# Usage: translation_test.sh BIN_DIR
set -uo pipefail
bin=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of this machine's installation is touched or asked.
export HORALIS_DATA_ROOT=$work/data HORALIS_RUNTIME_DIR=$work/run HORALIS_UNIT_DIR=$work/units
mkdir -p "$HORALIS_DATA_ROOT" "$HORALIS_RUNTIME_DIR" "$HORALIS_UNIT_DIR"

# run LANGUAGE LC_ALL PROGRAM ARGS...: stdout and stderr together, then
# "status N".
run() {
    local language=$1 lc_all=$2
    shift 2
    env -u LANG -u LC_MESSAGES LANGUAGE="$language" LC_ALL="$lc_all" "$@" 2>&1
    echo "status $?"
}
expect() {
    local what=$1 pattern=$2 output=$3
    grep -Eq -- "$pattern" <<<"$output" ||
        fail "$what: expected /$pattern/ in:"$'\n'"$output"
}

for program in HoraSrv HoraCli; do
    out=$(run de C.UTF-8 "$bin/$program" --help)
    expect "$program --help, German" "^Aufruf: $program " "$out"
    expect "$program --help, German" "Rückgabewert:" "$out"
    expect "$program --help, German" "status 0" "$out"
    out=$(run de C.UTF-8 "$bin/$program" /bogus)
    expect "$program /bogus, German" "^$program: unbekanntes Argument: /bogus \(siehe --help\)$" "$out"
    expect "$program /bogus, German" "status 2" "$out"
    out=$(run de C.UTF-8 "$bin/$program" --config "$work/missing.INI")
    expect "$program missing settings file, German" \
        "^$program: --config $work/missing.INI: Datei nicht vorhanden$" "$out"
    out=$(run de C.UTF-8 "$bin/$program" /status)
    expect "$program /status, German" \
        ": [0-4] (unbekannt|nicht installiert|installiert|läuft|startet)" "$out"

    # Plain C keeps the texts as written, whatever LANGUAGE says.
    out=$(run de C "$bin/$program" --help)
    expect "$program --help, C" "^Usage: $program " "$out"
    expect "$program --help, C" "^Exit status:" "$out"
    out=$(run de C "$bin/$program" /bogus)
    expect "$program /bogus, C" "^$program: unknown argument: /bogus \(see --help\)$" "$out"
    out=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C "$bin/$program" /bogus 2>&1)
    expect "$program /bogus, LANG=C" "^$program: unknown argument: /bogus \(see --help\)$" "$out"
    # A language without a catalogue: English.
    out=$(run fr C.UTF-8 "$bin/$program" /bogus)
    expect "$program /bogus, French" "^$program: unknown argument: /bogus \(see --help\)$" "$out"
done

[[ $failures -eq 0 ]] && echo "German and English as asked"
exit $((failures > 0))
