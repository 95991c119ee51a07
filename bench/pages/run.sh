#!/usr/bin/env bash
# A click on the connect circle to the running state drawn, against the connect road without the
# UI (see window/click_to_running.cpp). Needs a display: scripts/bench runs it under
# scripts/with-desktop.
# Usage: bench/pages/run.sh <build-dir> [rounds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [rounds]}
export GDK_GL=disable NO_AT_BRIDGE=1
VOSTREL_BUNDLE_DIR="$build/bundle" "$build/bench-programs/vostrel_bench_click_to_running" "${2:-7}"
# The settings pages opening and a settings toggle reaching its watchers.
VOSTREL_BUNDLE_DIR="$build/bundle" "$build/bench-programs/vostrel_bench_settings_pages" "${2:-7}"
# An accent change re-theming the open window, and the palette picker's repaint while dragging.
VOSTREL_BUNDLE_DIR="$build/bundle" "$build/bench-programs/vostrel_bench_theme_frames" "${2:-7}"
# The dashboard's and the groups view's frames over 10,000 proxies in 50 groups.
VOSTREL_BUNDLE_DIR="$build/bundle" "$build/bench-programs/vostrel_bench_screens_frames" "${2:-7}"
