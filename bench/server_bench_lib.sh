# Shared by the template server benchmarks (sourced, not run): a work folder
# removed at exit, the bench database, HoraSrv and reference_server started
# and stopped by pid, and one measured step of server_load.
#   bench_init BUILD_DIR      sets BIN and WORK; everything started is stopped at exit
#   bench_prepare_database    embedded database with 1,000 users and 1,000 PCs
#   start_horasrv KEY=VALUE.. HoraSrv with these [Settings] lines besides the
#                             port, the address and MaxConnections=1100;
#                             sets STARTED_PID and STARTED_PORT
#   start_reference           reference_server; sets STARTED_PID and STARTED_PORT
#   stop_process PID          SIGTERM, then waits for it
#   measure LABEL PID PORT CLIENTS SECONDS
#                             one step of server_load run; shows its report and
#                             appends its result line, with "label=LABEL", to
#                             $WORK/results

BENCH_PIDS=()

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
  return 0
}

bench_init() {
  BIN="$(cd "$1" && pwd)/bin"
  WORK="$(mktemp -d)"
  trap bench_cleanup EXIT
  export HORALIS_DATA_ROOT="$WORK/data" HORALIS_RUNTIME_DIR="$WORK/run"
  unset NOTIFY_SOCKET
  # The servers hold a descriptor per connection, and slow peers take thousands.
  ulimit -n "$(ulimit -Hn)"
  : > "$WORK/results"
}

bench_prepare_database() {
  mkdir -p "$WORK/db"
  printf '[Storage]\nHostName=\nPath=%s/db\n' "$WORK" > "$WORK/Settings.ini"
  "$BIN/horalis-admin" create-db --settings "$WORK/Settings.ini" > /dev/null
  "$BIN/server_load" populate --settings "$WORK/Settings.ini" --users 1000 --pcs 1000
}

# Waits until the program's output names its port: sets STARTED_PORT.
bench_wait_for_port() { # OUTPUT_FILE PID
  local _
  STARTED_PORT=""
  for _ in $(seq 300); do
    STARTED_PORT="$(sed -n 's/.*listening on port //p' "$1")"
    [ -n "$STARTED_PORT" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "no port from pid $2:" >&2
  cat "$1" >&2
  return 1
}

start_horasrv() {
  local config="$WORK/HoraSrv-${#BENCH_PIDS[@]}.INI" line
  printf '[Settings]\nPort=0\nBindAddress=127.0.0.1\nMaxConnections=1100\n' > "$config"
  for line in "$@"; do
    printf '%s\n' "$line" >> "$config"
  done
  "$BIN/HoraSrv" --config "$config" --settings "$WORK/Settings.ini" > "$config.out" 2>&1 &
  STARTED_PID=$!
  BENCH_PIDS+=("$STARTED_PID")
  bench_wait_for_port "$config.out" "$STARTED_PID"
}

start_reference() {
  local output="$WORK/reference-${#BENCH_PIDS[@]}.out"
  "$BIN/reference_server" --port 0 > "$output" 2>&1 &
  STARTED_PID=$!
  BENCH_PIDS+=("$STARTED_PID")
  bench_wait_for_port "$output" "$STARTED_PID"
}

stop_process() {
  local pid kept=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  # A pid that is gone may be reused: never signal it again.
  for pid in "${BENCH_PIDS[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  BENCH_PIDS=("${kept[@]}")
}

measure() { # LABEL PID PORT CLIENTS SECONDS
  local output
  output="$("$BIN/server_load" run --port "$3" --clients "$4" --seconds "$5" \
    --server-pid "$2" --label "$1" --fields || true)"
  grep -v '^result ' <<< "$output" || true
  grep '^result ' <<< "$output" >> "$WORK/results" || true
}
