#!/usr/bin/env bash
# The connect benchmarks against the stand-in core (see connect_idle.cpp, connect_start.cpp) and
# the GNOME system-proxy apply (see system_proxy_apply.cpp; gsettings with the key-file back end
# under a private HOME unless GSETTINGS_BACKEND names another). No display needed.
# Usage: bench/connect/run.sh <build-dir> [idle-seconds] [connect-rounds] [proxy-rounds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [idle-seconds] [connect-rounds] [proxy-rounds]}
"$build/bench-programs/vostrel_bench_connect_idle" "${2:-20}"
"$build/bench-programs/vostrel_bench_connect_start" "${3:-30}"
GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-keyfile} \
  "$build/bench-programs/vostrel_bench_system_proxy" "${4:-20}"
