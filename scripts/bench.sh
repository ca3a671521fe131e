#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks, the daemon and the control plane in the
# default preset, runs every benchmark once and ends with a compact summary. Run it with little
# else going on: the figures are ratios measured in one run, but a busy machine still widens them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ml_benchmarks

benchmarks=(relay_latency concurrency idle_connections large_line idle_cpu json_codec tap_callback
  cp_requests cp_detection cp_masking cp_flood)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${benchmarks[@]}"; do
  echo "=== $name"
  "build/default/bench/bench_$name" | tee -a "$output" || status=1
done
echo "=== summary (load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
sed -n 's/^summary: //p' "$output"
exit "$status"
