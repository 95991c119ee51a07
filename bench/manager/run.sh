#!/usr/bin/env bash
# The frames of a toast's enter animation (see toast_enter.cpp). Needs a display: scripts/bench
# runs it under scripts/with-desktop.
# Usage: bench/manager/run.sh <build-dir> [runs]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [runs]}
export GDK_GL=disable NO_AT_BRIDGE=1
"$build/bench-programs/vostrel_bench_toast_enter" "${2:-30}"
