#!/usr/bin/env bash
# The frame after a theme change on a window of 200 widgets beside the frame before it (see
# theme_frame.cpp). Needs a display: scripts/bench runs it under scripts/with-desktop.
# Usage: bench/theme/run.sh <build-dir>
set -euo pipefail
build=${1:?usage: run.sh <build-dir>}
program="$build/bench-programs/vostrel_bench_theme_frame"
[ -x "$program" ] || { echo "run.sh: missing $program (build $build first)" >&2; exit 1; }
GDK_GL=disable NO_AT_BRIDGE=1 "$program" "$(cd "$(dirname "$0")/../.." && pwd)"
