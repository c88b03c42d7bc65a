# Shared by the template server benchmarks (sourced, not run): a work folder
# removed at exit, the bench database, HoraSrv and reference_server started
# and stopped by pid, and one measured step of server_load.
#   bench_init BUILD_DIR      sets BIN and WORK; everything started is stopped at exit
#   bench_prepare_database    embedded database with 1,000 users and 1,000 PCs
#   start_horasrv KEY=VALUE.. HoraSrv with these [Settings] lines besides the
#                             port, the address and MaxConnections=1100;
#                             sets STARTED_PID and STARTED_PORT
#   start_horasrv_in DIR KEY=VALUE..
#                             the same as an instance of its own, as on a
#                             machine of its own: its data root, runtime
#                             folder, HoraSrv.INI and a copy of
#                             $WORK/Settings.ini in DIR
#   start_reference           reference_server; sets STARTED_PID and STARTED_PORT
#   stop_process PID          SIGTERM, then waits for it
#   stop_at_exit PID          a process that is not our child (a daemon we had
#                             started): SIGTERM at exit, after our children
#   stop_foreign PID          SIGTERM to such a process now, then waits until
#                             it is gone (SIGKILL after 20 s)
#   measure LABEL PID PORT CLIENTS SECONDS [SERVER_LOAD_OPTION..]
#                             one step of server_load run (PID and PORT may be
#                             lists "a,b,c": servers taken in turn); shows its
#                             report and appends its result line, with
#                             "label=LABEL", to $WORK/results

BENCH_PIDS=()
BENCH_FOREIGN_PIDS=()

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  for pid in "${BENCH_FOREIGN_PIDS[@]}"; do
    stop_foreign "$pid"
  done
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
  return 0
}

# Running, and not a zombie (a daemon's parent may take a while to collect it).
process_alive() { # PID
  local state
  state="$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null)"
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_foreign() {
  local _
  # Never a pid of 1 or below: "kill -1" would reach every process.
  [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -gt 1 ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 200); do
    process_alive "$1" || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

stop_at_exit() {
  BENCH_FOREIGN_PIDS+=("$1")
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

# HoraSrv with CONFIG written from the KEY=VALUE lines and SETTINGS; with a
# HOME, its data root and runtime folder are HOME/data and HOME/run.
launch_horasrv() { # CONFIG SETTINGS HOME|"" KEY=VALUE..
  local config="$1" settings="$2" home="$3" line environment=()
  shift 3
  [ -n "$home" ] && environment=("HORALIS_DATA_ROOT=$home/data" "HORALIS_RUNTIME_DIR=$home/run")
  printf '[Settings]\nPort=0\nBindAddress=127.0.0.1\nMaxConnections=1100\n' > "$config"
  for line in "$@"; do
    printf '%s\n' "$line" >> "$config"
  done
  env "${environment[@]}" "$BIN/HoraSrv" --config "$config" --settings "$settings" \
    > "$config.out" 2>&1 &
  STARTED_PID=$!
  BENCH_PIDS+=("$STARTED_PID")
  bench_wait_for_port "$config.out" "$STARTED_PID"
}

start_horasrv() {
  launch_horasrv "$WORK/HoraSrv-${#BENCH_PIDS[@]}.INI" "$WORK/Settings.ini" "" "$@"
}

start_horasrv_in() {
  local dir="$1"
  shift
  mkdir -p "$dir/data" "$dir/run"
  install -m 600 "$WORK/Settings.ini" "$dir/Settings.ini"
  launch_horasrv "$dir/HoraSrv.INI" "$dir/Settings.ini" "$dir" "$@"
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

measure() { # LABEL PID PORT CLIENTS SECONDS [SERVER_LOAD_OPTION..]
  local output
  output="$("$BIN/server_load" run --port "$3" --clients "$4" --seconds "$5" \
    --server-pid "$2" --label "$1" --fields "${@:6}" || true)"
  grep -v '^result ' <<< "$output" || true
  grep '^result ' <<< "$output" >> "$WORK/results" || true
}
