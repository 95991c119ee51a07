#!/usr/bin/env bash
# The mesh background's idle CPU, visible and hidden (see mesh_idle.cpp), and the modal layers'
# frames and a 500-row list (modal_frames.cpp). Needs a display:
# scripts/bench runs it under scripts/with-desktop.
# Usage: bench/widgets/run.sh <build-dir> [seconds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [seconds]}
export GDK_GL=disable NO_AT_BRIDGE=1
"$build/bench-programs/vostrel_bench_mesh_idle" "${2:-10}"
"$build/bench-programs/vostrel_bench_modal_frames" "$(cd "$(dirname "$0")/../.." && pwd)"
