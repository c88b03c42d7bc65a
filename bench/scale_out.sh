#!/usr/bin/env bash
# Scale-out: 1, 2 and 3 HoraSrv instances against one Firebird server over TCP.
#
# The system's Firebird server (started when it does not run, and then
# stopped again at the end by its pid) holds a database of USERS users and
# PCS PCs, each with one of TEMPLATES templates. Each HoraSrv instance has
# its own port, data folder, runtime folder and Settings.ini (HostName=127.0.0.1),
# as on a machine of its own. server_load's CLIENTS agents run the full "GET"
# exchange, one connection each, spreading the connections over the
# instances in turn as round robin DNS would. Every configuration is measured
# ROUNDS times (order 1 2 3, then 3 2 1, ...), each time with fresh instances.
#
# Per configuration: GET/s, p50/p99 latency, failures, how the exchanges
# spread, and the CPU time over the measured seconds of the HoraSrv
# instances, the Firebird server, the load generator, the interrupts (the
# loopback traffic among them, charged to no process) and everything else on
# the machine (as % of one processor: a machine of 2 processors has 200 %),
# and the CPU time each of them spends per GET. Last, where the limit sits.
#
#   bench/scale_out.sh [BUILD_DIR] [SECONDS_PER_STEP] [CLIENTS] [ROUNDS]
#
# Root (to start the Firebird server and give its account the database folder).
set -euo pipefail
source "$(dirname "$0")/server_bench_lib.sh"
bench_init "${1:-build}"
STEP="${2:-10}"
CLIENTS="${3:-200}"
ROUNDS="${4:-2}"
USERS=2000
PCS=1000
TEMPLATES=40
INSTANCES=(1 2 3)

echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$STEP s per step, $CLIENTS clients, $ROUNDS rounds"

# The Firebird server's account must reach the database folder inside $WORK.
chmod 711 "$WORK"
database="$("$BIN/server_load" database-server --folder "$WORK/db" --settings "$WORK/Settings.ini")"
field() { sed -n "s/.* $1=\([0-9-]*\).*/\1/p" <<< "$database"; }
FB_PID="$(field pid)"
if [ "$(field started)" = 1 ]; then
  # SIGTERM to the guard ends the server as well; the server's own pid after
  # it, should it still run.
  stop_at_exit "$(field guard)"
  stop_at_exit "$FB_PID"
  echo "Firebird server started: pid $FB_PID (guard $(field guard)); stopped at the end"
else
  echo "Firebird server running already: pid $FB_PID; left running"
fi
if ! [ "${FB_PID:--1}" -gt 1 ]; then
  echo "the Firebird server's pid is not known: its CPU time cannot be measured" >&2
  exit 1
fi
"$BIN/horalis-admin" create-db --settings "$WORK/Settings.ini" > /dev/null
"$BIN/server_load" populate --settings "$WORK/Settings.ini" --users "$USERS" --pcs "$PCS" \
  --templates "$TEMPLATES"

for round in $(seq "$ROUNDS"); do
  order=()
  for count in "${INSTANCES[@]}"; do
    if [ $((round % 2)) = 1 ]; then order+=("$count"); else order=("$count" "${order[@]}"); fi
  done
  for count in "${order[@]}"; do
    pids=() ports=()
    for i in $(seq "$count"); do
      # All clients come from 127.0.0.1: no cap per address.
      start_horasrv_in "$WORK/instance-$round-$count-$i" PooledAttachments=1 Debug=0 \
        MaxConnectionsPerAddress=0
      pids+=("$STARTED_PID") ports+=("$STARTED_PORT")
    done
    echo
    echo "round $round: $count HoraSrv (ports ${ports[*]}), load average $(cut -d' ' -f1 /proc/loadavg)"
    measure "$count" "$(IFS=,; echo "${pids[*]}")" "$(IFS=,; echo "${ports[*]}")" \
      "$CLIENTS" "$STEP" --database-pid "$FB_PID" --users "$USERS" --pcs "$PCS"
    for pid in "${pids[@]}"; do
      stop_process "$pid"
    done
  done
done

echo
echo "HoraSrv instances against one Firebird server over TCP ($ROUNDS runs each, means;" \
  "CPU in % of one processor over the measured time):"
awk '
  {
    delete f
    for (i = 2; i <= NF; i++) {
      at = index($i, "=")
      f[substr($i, 1, at - 1)] = substr($i, at + 1)
    }
    k = f["label"]
    if (!(k in runs)) order[++count] = k
    runs[k]++
    seconds[k] += f["seconds"]
    exchanges[k] += f["exchanges"]
    rate[k] += f["per_second"]
    p50[k] += f["p50_ms"]
    p99[k] += f["p99_ms"]
    failures[k] += f["failures"]
    srv[k] += f["server_cpu_s"]
    fb[k] += f["database_cpu_s"]
    gen[k] += f["generator_cpu_s"]
    busy[k] += f["machine_busy_s"]
    irq[k] += f["machine_interrupts_s"]
    cpus = f["processors"]
    spread[k] = spread[k] (spread[k] == "" ? "" : " ") f["per_server"]
  }
  function pct(x, k) { return 100 * x / seconds[k] }
  function us(x, k) { return exchanges[k] ? 1e6 * x / exchanges[k] : 0 }
  END {
    printf "%9s %7s %7s %7s %6s | %7s %8s %9s %4s %6s %5s | %s\n", "instances", "GET/s", \
      "p50 ms", "p99 ms", "fails", "HoraSrv", "Firebird", "generator", "irq", "other", "idle", \
      "CPU us per GET: HoraSrv Firebird generator"
    for (i = 1; i <= count; i++) {
      k = order[i]
      other = busy[k] - srv[k] - fb[k] - gen[k] - irq[k]
      if (other < 0) other = 0
      idle = 100 * cpus - pct(busy[k], k)
      if (idle < 0) idle = 0
      printf "%9s %7.0f %7.2f %7.2f %6d | %7.0f %8.0f %9.0f %4.0f %6.0f %5.0f | %14.0f %8.0f %9.0f\n", \
        k, rate[k] / runs[k], p50[k] / runs[k], p99[k] / runs[k], failures[k], \
        pct(srv[k], k), pct(fb[k], k), pct(gen[k], k), pct(irq[k], k), pct(other, k), idle, \
        us(srv[k], k), us(fb[k], k), us(gen[k], k)
      fbK = us(fb[k], k)
      if (i == 1 || fbK < fbMin) fbMin = fbK
      if (i == 1 || fbK > fbMax) fbMax = fbK
      allExchanges += exchanges[k]; allSrv += srv[k]; allFb += fb[k]; allGen += gen[k]
      allBusy += busy[k]; allIrq += irq[k]; allSeconds += seconds[k]
    }
    printf "exchanges per instance, per run: "
    for (i = 1; i <= count; i++) printf "%s[%s] ", order[i], spread[order[i]]
    printf "\n\n"
    # Where the limit sits, from all runs together.
    if (allExchanges == 0) exit
    srvUs = 1e6 * allSrv / allExchanges
    fbUs = 1e6 * allFb / allExchanges
    genUs = 1e6 * allGen / allExchanges
    irqUs = 1e6 * allIrq / allExchanges
    busyPct = 100 * allBusy / allSeconds
    otherPct = 100 * (allBusy - allSrv - allFb - allGen - allIrq) / allSeconds
    printf "Where the limit sits: the machine was %.0f %% busy of %d %%", busyPct, 100 * cpus
    printf " (%s).\n", (busyPct > 90 * cpus) ? "its processors are full: the runs are CPU-bound" \
      : "not all processors were busy: something waits"
    if (otherPct > 10 * cpus)
      printf "Other processes took %.0f %% of it: the GET/s are lower than on a quiet machine.\n", \
        otherPct
    printf "Per GET: HoraSrv %.0f us, Firebird %.0f us, load generator %.0f us, interrupts" \
      " %.0f us of CPU", srvUs, fbUs, genUs, irqUs
    printf " (%.0f us together: at most %.0f GET/s on %d processors).\n", \
      srvUs + fbUs + genUs + irqUs, 1e6 * cpus / (srvUs + fbUs + genUs + irqUs), cpus
    if (busyPct > 90 * cpus)
      printf "More HoraSrv instances on the same %d processors share the same CPU: they cannot add GET/s here.\n", cpus
    printf "On machines of their own, one processor (of CPU time) serves %.0f GET/s in HoraSrv", \
      1e6 / srvUs
    printf " and %.0f GET/s in the Firebird server:\ninstances add HoraSrv processors, the one" , \
      1e6 / fbUs
    printf " Firebird server is the ceiling: about %.0f GET/s for each processor it keeps busy\n", \
      1e6 / fbUs
    printf "(its CPU per GET ranged %.0f-%.0f us over the configurations; how far it spreads", \
      fbMin, fbMax
    printf " over more than %d processors is not measured here).\n", cpus
  }' "$WORK/results"
