#!/usr/bin/env bash
# The template server under load: an embedded database with 1,000 users and
# 1,000 PCs (each with a template), HoraSrv with pooled attachments and with an
# attachment per request, full "GET" exchanges at 50, 200 and 1,000 clients,
# then 60 seconds at 200 clients watching the server's resident memory.
#   bench/server_load.sh [BUILD_DIR] [SECONDS_PER_STEP]
set -euo pipefail
BIN="$(cd "${1:-build}" && pwd)/bin"
STEP="${2:-10}"
WORK="$(mktemp -d)"
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HORALIS_DATA_ROOT="$WORK/data" HORALIS_RUNTIME_DIR="$WORK/run"
unset NOTIFY_SOCKET
mkdir -p "$WORK/db"
printf '[Storage]\nHostName=\nPath=%s/db\n' "$WORK" > "$WORK/Settings.ini"
"$BIN/horalis-admin" create-db --settings "$WORK/Settings.ini" > /dev/null
"$BIN/server_load" populate --settings "$WORK/Settings.ini" --users 1000 --pcs 1000

start_server() { # pooled(1|0)
  printf '[Settings]\nPort=0\nBindAddress=127.0.0.1\nMaxConnections=1100\nPooledAttachments=%s\n' \
    "$1" > "$WORK/HoraSrv.INI"
  "$BIN/HoraSrv" --config "$WORK/HoraSrv.INI" --settings "$WORK/Settings.ini" > "$WORK/server.out" 2>&1 &
  SERVER=$!
  for _ in $(seq 300); do
    grep -q "listening on port" "$WORK/server.out" && break
    sleep 0.1
  done
  PORT="$(sed -n 's/.*listening on port //p' "$WORK/server.out")"
}
stop_server() {
  kill "$SERVER"; wait "$SERVER" || true; SERVER=""
}

for mode in 1 0; do
  label=$([ "$mode" = 1 ] && echo pooled || echo attach-per-request)
  start_server "$mode"
  for clients in 50 200 1000; do
    "$BIN/server_load" run --port "$PORT" --clients "$clients" --seconds "$STEP" \
      --server-pid "$SERVER" --label "$label" || true
  done
  stop_server
done

start_server 1
"$BIN/server_load" run --port "$PORT" --clients 200 --seconds 60 --server-pid "$SERVER" \
  --label "pooled, 60 s" || true
stop_server
