#!/usr/bin/env bash
# The template server under load: an embedded database with 1,000 users and
# 1,000 PCs (each with a template), HoraSrv with pooled attachments and with an
# attachment per request, full "GET" exchanges at 50, 200 and 1,000 clients,
# then 60 seconds at 200 clients watching the server's resident memory.
#   bench/server_load.sh [BUILD_DIR] [SECONDS_PER_STEP]
set -euo pipefail
source "$(dirname "$0")/server_bench_lib.sh"
bench_init "${1:-build}"
STEP="${2:-10}"
bench_prepare_database

for mode in 1 0; do
  label=$([ "$mode" = 1 ] && echo pooled || echo attach-per-request)
  start_horasrv "PooledAttachments=$mode" MaxConnectionsPerAddress=0
  for clients in 50 200 1000; do
    measure "$label" "$STARTED_PID" "$STARTED_PORT" "$clients" "$STEP"
  done
  stop_process "$STARTED_PID"
done

start_horasrv PooledAttachments=1 MaxConnectionsPerAddress=0
measure "pooled, 60 s" "$STARTED_PID" "$STARTED_PORT" 200 60
stop_process "$STARTED_PID"
