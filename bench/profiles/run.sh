#!/usr/bin/env bash
# Memory across 20 imports of the 10,000-proxy subscription through the whole client (see
# import_growth.cpp). No display needed.
# Usage: bench/profiles/run.sh <build-dir> [imports]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [imports]}
"$build/bench-programs/bench_import_growth" "${2:-20}"
