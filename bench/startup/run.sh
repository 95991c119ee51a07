#!/usr/bin/env bash
# The client's cold start, idle memory and exit (see startup_bench.py), pinned to two cores with
# the load average printed beside the figures. Needs a display and a session bus: run it under
# scripts/with-desktop, on a Release tree with the bench programs built (VOSTREL_BENCH=ON).
# Usage: bench/startup/run.sh <build-dir> [rounds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [rounds]}
here=$(cd "$(dirname "$0")" && pwd)
for f in bundle/vostrel bundle/VostrelCore bench-programs/vostrel_bench_first_frame \
         bench-programs/vostrel_bench_bare_window; do
  [ -x "$build/$f" ] || { echo "run.sh: missing $build/$f (build it first)" >&2; exit 1; }
done
echo "load before: $(uptime)"
taskset -c "${VOSTREL_BENCH_CPUS:-6,7}" python3 "$here/startup_bench.py" "$build" "${2:-7}"
echo "load after:  $(uptime)"
