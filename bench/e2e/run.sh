#!/usr/bin/env bash
# The whole happy automation plan (import, connect, a request through the mixed port, support
# bundle, disconnect, exit) timed from process start to exit, with the stand-in core and a
# loopback subscription server. Targets: under 3 s wall on an idle machine, and at most 1.5x the
# sum of its parts measured alone in the same run (see the driver's bench case). Needs a display:
# scripts/bench runs it under scripts/with-desktop.
# Usage: bench/e2e/run.sh <build-dir>
set -euo pipefail
build=${1:?usage: run.sh <build-dir>}
if ! python3 "$(dirname "$0")/../../tests/e2e/ci_e2e_driver.py" --bundle "$build/bundle" \
  --case bench --first-frame-probe "$build/bench-programs/vostrel_bench_first_frame"; then
  # Reported, not fatal: the other figures still get printed.
  echo "happy plan: not measured (the plan did not pass; see above)"
fi
