#!/usr/bin/env bash
# The window's CPU visible and idle, then hidden with the render pause (see hidden_window.cpp);
# then the client's own window shown and idle on the home page: at first start under the
# disclaimer, disconnected and connected (see home_idle.py).
# Needs a display: scripts/bench runs it under scripts/with-desktop.
# Usage: bench/window/run.sh <build-dir> [seconds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [seconds]}
export GDK_GL=disable NO_AT_BRIDGE=1
"$build/bench-programs/vostrel_bench_hidden_window" "${2:-10}"
python3 "$(dirname "$0")/home_idle.py" "$build/bundle" --seconds "${2:-10}"
