#!/usr/bin/env bash
# The client's CPU while connected and idle, update loop running and paused, against the stand-in
# core (see connect_idle.cpp). No display needed.
# Usage: bench/connect/run.sh <build-dir> [seconds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [seconds]}
"$build/bench-programs/vostrel_bench_connect_idle" "${2:-20}"
