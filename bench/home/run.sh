#!/usr/bin/env bash
# The home page's click-to-running and idle figures (see home_connect.cpp).
# Needs a display: scripts/bench runs it under scripts/with-desktop.
# Usage: bench/home/run.sh <build-dir> [seconds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [seconds]}
export GDK_GL=disable NO_AT_BRIDGE=1 GDK_BACKEND=x11
export VOSTREL_BUNDLE_DIR=${VOSTREL_BUNDLE_DIR:-$build/bundle}
export VOSTREL_SOURCE_DIR=${VOSTREL_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
"$build/bench-programs/vostrel_bench_home_connect" "${2:-10}"
