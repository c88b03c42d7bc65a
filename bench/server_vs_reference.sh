#!/usr/bin/env bash
# HoraSrv's cost per "GET" exchange against the protocol's own: the bench
# database (1,000 users, 1,000 PCs), reference_server and HoraSrv (pooled
# attachments, Debug=0) measured in turns, A B B A, at 50, 200 and 1,000
# clients; then HoraSrv with its log on (Debug=1) against Debug=0 at 200
# clients, fresh servers in turns. Each row: the server's own CPU time per
# exchange, exchanges per second, mean p50/p99 latency, failures, and the
# load generator's CPU time per exchange (when it nears the server's, the
# generator limits the rate); then the ratios HoraSrv/reference (the closer
# the CPU ratio comes to 1, the less HoraSrv adds to what the exchange itself
# costs).
#
# Mode "slow": 2,000 connections from 127.0.0.2 that send a byte every 20 s
# and never finish hold HoraSrv's places while 10 normal clients measure
# latency and failures (first without them, for comparison).
#
#   bench/server_vs_reference.sh [BUILD_DIR] [SECONDS_PER_STEP] [compare|slow|all]
#
# The load generator shares the machine with the servers: compare ratios
# from one run, not numbers from different runs.
set -euo pipefail
source "$(dirname "$0")/server_bench_lib.sh"
bench_init "${1:-build}"
STEP="${2:-5}"
MODE="${3:-compare}"
ROUNDS=2
SLOW_CLIENTS=10
SLOW_CONNECTIONS=2000
SLOW_INTERVAL=20

case "$MODE" in
  compare | slow | all) ;;
  *)
    echo "usage: $0 [BUILD_DIR] [SECONDS_PER_STEP] [compare|slow|all]" >&2
    exit 2
    ;;
esac

echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), $STEP s per step"
bench_prepare_database

# Rows and ratios from the result lines: per label and client count, the
# runs' CPU time over their exchanges, and the means of the rest.
summarise() { # NUMERATOR_LABEL DENOMINATOR_LABEL RATIO_NAME
  awk -v top="$1" -v bottom="$2" -v ratio="$3" '
    {
      delete f
      for (i = 2; i <= NF; i++) {
        at = index($i, "=")
        f[substr($i, 1, at - 1)] = substr($i, at + 1)
      }
      key = f["label"] SUBSEP f["clients"]
      if (!(key in runs)) order[++count] = key
      runs[key]++
      cpu[key] += f["server_cpu_s"]
      generator[key] += f["generator_cpu_s"]
      exchanges[key] += f["exchanges"]
      rate[key] += f["per_second"]
      p50[key] += f["p50_ms"]
      p99[key] += f["p99_ms"]
      failures[key] += f["failures"]
    }
    function perExchange(k) { return exchanges[k] ? cpu[k] * 1e6 / exchanges[k] : 0 }
    function shown(value) { return value > 0 ? sprintf("%.1f", value) : "-" }
    END {
      printf "%-22s %7s %12s %9s %8s %8s %9s %12s\n", "server", "clients", "CPU us/exch", \
        "GET/s", "p50 ms", "p99 ms", "failures", "load gen us"
      for (i = 1; i <= count; i++) {
        k = order[i]
        split(k, part, SUBSEP)
        printf "%-22s %7d %12s %9.0f %8.2f %8.2f %9d %12s\n", part[1], part[2], \
          shown(perExchange(k)), rate[k] / runs[k], p50[k] / runs[k], p99[k] / runs[k], \
          failures[k], shown(exchanges[k] ? generator[k] * 1e6 / exchanges[k] : 0)
        t = top SUBSEP part[2]
        b = bottom SUBSEP part[2]
        if (k == t && (b in runs)) {
          cpuRatio = perExchange(b) ? perExchange(t) / perExchange(b) : 0
          rateRatio = rate[b] ? rate[t] / rate[b] : 0
          printf "%-22s %7d %12.2f %9.2f\n", ratio, part[2], cpuRatio, rateRatio
        }
      }
    }' "$WORK/results"
}

if [ "$MODE" != slow ]; then
  start_reference
  REF_PID=$STARTED_PID REF_PORT=$STARTED_PORT
  # Every client of the load generator comes from one address: no cap here.
  start_horasrv PooledAttachments=1 Debug=0 MaxConnectionsPerAddress=0
  SRV_PID=$STARTED_PID SRV_PORT=$STARTED_PORT
  for clients in 50 200 1000; do
    for round in $(seq "$ROUNDS"); do
      if [ $((round % 2)) = 1 ]; then
        measure reference "$REF_PID" "$REF_PORT" "$clients" "$STEP"
        measure HoraSrv "$SRV_PID" "$SRV_PORT" "$clients" "$STEP"
      else
        measure HoraSrv "$SRV_PID" "$SRV_PORT" "$clients" "$STEP"
        measure reference "$REF_PID" "$REF_PORT" "$clients" "$STEP"
      fi
    done
  done
  stop_process "$SRV_PID"
  stop_process "$REF_PID"
  echo
  echo "HoraSrv against the reference server ($ROUNDS runs each, in turns):"
  summarise HoraSrv reference HoraSrv/reference
  : > "$WORK/results"

  for round in $(seq "$ROUNDS"); do
    for debug in $( [ $((round % 2)) = 1 ] && echo 0 1 || echo 1 0); do
      start_horasrv PooledAttachments=1 "Debug=$debug" MaxConnectionsPerAddress=0
      measure "HoraSrv-Debug=$debug" "$STARTED_PID" "$STARTED_PORT" 200 "$STEP"
      stop_process "$STARTED_PID"
    done
  done
  echo
  echo "HoraSrv with its log on and off ($ROUNDS runs each, fresh servers in turns):"
  summarise HoraSrv-Debug=1 HoraSrv-Debug=0 Debug=1/Debug=0
  : > "$WORK/results"
fi

if [ "$MODE" != compare ]; then
  echo
  start_horasrv PooledAttachments=1 Debug=0
  SRV_PID=$STARTED_PID SRV_PORT=$STARTED_PORT
  measure HoraSrv "$SRV_PID" "$SRV_PORT" "$SLOW_CLIENTS" "$STEP"
  "$BIN/server_load" slow --port "$SRV_PORT" --connections "$SLOW_CONNECTIONS" \
    --interval "$SLOW_INTERVAL" > "$WORK/slow.out" 2>&1 &
  SLOW_PID=$!
  BENCH_PIDS+=("$SLOW_PID")
  for _ in $(seq 300); do
    grep -q '^slow: ready' "$WORK/slow.out" && break
    kill -0 "$SLOW_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep '^slow: ready' "$WORK/slow.out" || cat "$WORK/slow.out"
  measure HoraSrv+slow-peers "$SRV_PID" "$SRV_PORT" "$SLOW_CLIENTS" "$STEP"
  stop_process "$SLOW_PID"
  grep '^slow: end' "$WORK/slow.out" || true
  stop_process "$SRV_PID"
  echo
  echo "HoraSrv without and with $SLOW_CONNECTIONS slow peers (a byte every $SLOW_INTERVAL s):"
  summarise none none none
fi
