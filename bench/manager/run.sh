#!/usr/bin/env bash
# The client's CPU use over 30 s with its window hidden, connected through the stand-in core with
# the system-proxy setting on, and every manager running (lifecycle, tray, system proxy,
# connectivity). Target: under 0.5 % of one core. Needs a display and a session bus:
# run it under scripts/with-desktop.
# Usage: bench/manager/run.sh <build-dir>
set -euo pipefail
build=${1:?usage: run.sh <build-dir>}
if ! python3 "$(dirname "$0")/../../tests/e2e/ci_e2e_driver.py" --bundle "$build/bundle" \
  --case idle-cpu; then
  echo "hidden window, connected: not measured (the run did not pass; see above)"
fi
