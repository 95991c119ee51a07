#!/usr/bin/env bash
# The frames of a toast's enter animation (see toast_enter.cpp), then the client's CPU use over
# 30 s with its window hidden, connected through the stand-in core with the system-proxy setting
# on and every manager running (lifecycle, tray, system proxy, connectivity; target: under 0.5 %
# of one core). Needs a display and a session bus: run it under scripts/with-desktop.
# Usage: bench/manager/run.sh <build-dir> [runs]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [runs]}
export GDK_GL=disable NO_AT_BRIDGE=1
"$build/bench-programs/vostrel_bench_toast_enter" "${2:-30}"
if ! python3 "$(dirname "$0")/../../tests/e2e/ci_e2e_driver.py" --bundle "$build/bundle" \
  --case idle-cpu; then
  echo "hidden window, connected: not measured (the run did not pass; see above)"
fi
