#!/usr/bin/env bash
# The inside of package_install_test.sh: runs in namespaces of its own.
set -euo pipefail
work=$1
root=$work/root
# The installed programs find the system's folders, as they would on a PC.
unset HORALIS_DATA_ROOT HORALIS_RUNTIME_DIR HORALIS_UNIT_DIR FIREBIRD

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "== $*"; }
in_root() { chroot "$root" "$@"; }

# A copy-on-write view of this machine's root; its writes stay in memory.
mkdir -p "$work/layer"
mount -t tmpfs -o mode=0755 layer "$work/layer"
mkdir -p "$work/layer/upper" "$work/layer/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
for folder in tmp run; do mount -t tmpfs -o mode=1777 "$folder" "$root/$folder"; done
chmod 0755 "$root/run"
ip link set lo up

# A machine that never had Horalis.
for package in horalis-console horalis-agent horalis-server horalis-common; do
    in_root dpkg --purge "$package" >/dev/null 2>&1 || true
done
rm -rf "$root/etc/horalis" "$root/var/lib/Tellwright"
mkdir -p "$root/debs"
cp "$work/debs"/*.deb "$root/debs/"

step "install"
in_root sh -c 'dpkg -i /debs/*.deb' || fail "dpkg -i"
for package in horalis-common horalis-server horalis-agent horalis-console; do
    status=$(in_root dpkg-query -W -f='${Status}' "$package")
    [ "$status" = "install ok installed" ] || fail "$package: $status"
done
depends=$(in_root dpkg-query -W -f='${Depends}' horalis-server)
case "$depends" in *libc6*firebird3.0-server-core*|*firebird3.0-server-core*libc6*) ;;
    *) fail "horalis-server depends on: $depends" ;; esac
conffiles=$(in_root dpkg-query -W -f='${Conffiles}' horalis-server horalis-agent)
for file in /etc/horalis/HoraSrv.INI /etc/horalis/Settings.ini /etc/horalis/HoraCli.INI; do
    grep -q " $file " <<<"$conffiles" || fail "$file is no configuration file: $conffiles"
done
in_root getent passwd horasrv >/dev/null || fail "no account horasrv"
database=/var/lib/Tellwright/Horalis/Horalis.fdb
[ "$(in_root stat -c '%U:%G %a' $database)" = "root:horasrv 660" ] ||
    fail "database: $(in_root stat -c '%U:%G %a' $database)"
[ "$(in_root stat -c '%a' /etc/horalis/HoraCli.INI)" = "600" ] || fail "HoraCli.INI is not root's alone"
[ "$(in_root stat -c '%G %a' /etc/horalis/HoraSrv.INI)" = "horasrv 640" ] ||
    fail "HoraSrv.INI: $(in_root stat -c '%G %a' /etc/horalis/HoraSrv.INI)"
for program in HoraSrv HoraCli; do
    status_text=$(in_root "$program" /status || true)
    grep -q ": 2 installed" <<<"$status_text" || fail "$program /status before the start: $status_text"
done
for file in /usr/share/man/man8/HoraSrv.8.gz /usr/share/man/man8/HoraCli.8.gz \
    /usr/share/man/man1/horalis-admin.1.gz /usr/share/man/man1/Horalis.1.gz \
    /usr/share/bash-completion/completions/horalis-admin \
    /usr/share/locale/de/LC_MESSAGES/horalis.mo /usr/share/applications/horalis.desktop; do
    [ -f "$root$file" ] || fail "$file is not installed"
done

step "a template for alice"
in_root horalis-admin template new /tmp/Pupils.hrl --name Pupils --desc "Pupils" --allow Mon-Fri 08:00-16:00 \
    --site games.example >/dev/null
in_root horalis-admin template import /tmp/Pupils.hrl >/dev/null
in_root horalis-admin user add alice >/dev/null
in_root horalis-admin assign user alice Pupils >/dev/null

# HoraSrv as its unit runs it: the unit's command, as the unit's account,
# in the folders the unit has made for it.
unit=$root/lib/systemd/system/HoraSrv.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
account=$(sed -n 's/^User=//p' "$unit")
[ -n "$exec_start" ] && [ "$account" = horasrv ] || fail "unit: ExecStart=$exec_start User=$account"
[ -x "$root${exec_start%% *}" ] || fail "ExecStart names ${exec_start%% *}, which is not installed"
in_root install -d -m 0755 -o horasrv -g horasrv /run/horalis

server_pid=
start_server() {
    # shellcheck disable=SC2086 # the unit's command line, split as systemd does for plain words
    chroot "$root" setpriv --reuid=horasrv --regid=horasrv --init-groups --reset-env \
        $exec_start >>"$work/HoraSrv.out" 2>&1 &
    server_pid=$!
}
stop_server() {
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 200); do kill -0 "$server_pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
}
trap 'stop_server' EXIT
# The agent's settings name localhost:5970, the server's defaults.
get_template() {
    local answer
    for _ in $(seq 1 300); do
        if answer=$(in_root horalis-admin server get alice lab7 2>&1); then
            echo "$answer"; return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || { echo "HoraSrv ended: $(cat "$work/HoraSrv.out")"; return 1; }
        sleep 0.2
    done
    echo "no answer: $answer"; return 1
}
expected_answer=$'user: Y Pupils revision 0\npc: N'

step "HoraSrv from its unit"
start_server
answer=$(get_template) || fail "$answer"
[ "$answer" = "$expected_answer" ] || fail "server get: $answer"
owner=$(in_root stat -c %U "/proc/$server_pid")
[ "$owner" = horasrv ] || fail "HoraSrv runs as $owner"
in_root HoraSrv /status | grep -q ": 3 running" || fail "HoraSrv /status while running: $(in_root HoraSrv /status)"

step "reload"
kill -HUP "$server_pid"
answer=$(get_template) || fail "after SIGHUP: $answer"
kill -0 "$server_pid" || fail "SIGHUP ended HoraSrv"
stop_server

step "upgrade over itself"
echo "; kept across upgrades" >>"$root/etc/horalis/HoraSrv.INI"
in_root sh -c 'dpkg -i /debs/*.deb' || fail "dpkg -i over the installed packages"
grep -q "kept across upgrades" "$root/etc/horalis/HoraSrv.INI" || fail "the changed HoraSrv.INI was replaced"
start_server
answer=$(get_template) || fail "after the upgrade: $answer"
[ "$answer" = "$expected_answer" ] || fail "after the upgrade: $answer"
stop_server

step "purge"
packages=$(in_root dpkg-query -W -f='${Package}\n' 'horalis-*' 2>/dev/null | sort -u)
files=$(for p in $packages; do in_root dpkg -L "$p"; done | sort -u)
in_root dpkg --purge $packages || fail "dpkg --purge"
left=
while read -r file; do
    [ -n "$file" ] || continue
    if [ -e "$root$file" ] && [ ! -d "$root$file" ]; then left="$left $file"; fi
done <<<"$files"
[ -z "$left" ] || fail "left after purge:$left"
[ ! -e "$root/etc/horalis" ] || fail "/etc/horalis left after purge: $(ls -A "$root/etc/horalis")"
kept=$(cd "$root/var/lib/Tellwright/Horalis" && ls -A)
[ "$kept" = "Horalis.fdb" ] || fail "left in the data folder besides the database: $kept"
in_root getent passwd horasrv >/dev/null || fail "the account is gone (Debian keeps system accounts)"

echo "PASS"
