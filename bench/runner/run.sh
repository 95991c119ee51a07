#!/usr/bin/env bash
# Runner start-up: time from start to the first frame and peak RSS of bundle/vostrel, beside a
# bare gtkmm window measured in the same run and the same way (bench-programs/first_frame
# watches the X server; see its header). Target: the runner within 1.3x of the bare window on
# both figures. The runner maps no window itself: its first map and frame are the application's
# window with the first page (here without a stored profile). Peak RSS covers the start, the first frame and 300 ms after it. Needs a
# display: scripts/bench runs it under scripts/with-desktop.
# Usage: bench/runner/run.sh <build-dir> [rounds]
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [rounds]}
rounds=${2:-11}
export GDK_GL=disable NO_AT_BRIDGE=1

probe="$build/bench-programs/vostrel_bench_first_frame"
runner="$build/bundle/vostrel"
bare="$build/bench-programs/vostrel_bench_bare_window"
for f in "$probe" "$runner" "$bare"; do
  [ -x "$f" ] || { echo "run.sh: missing $f (build $build first)" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Both read as installed programs are, then one warm-up each, then alternate so both see the
# same machine state.
python3 "$(dirname "$0")/../common/drop_page_cache.py" "$build/bundle" "$bare"
"$probe" -- "$runner" >/dev/null
"$probe" -- "$bare" >/dev/null
for ((i = 0; i < rounds; i++)); do
  "$probe" -- "$runner" >>"$out/runner"
  "$probe" -- "$bare" >>"$out/bare"
done

# Median of one field over the rounds.
median() {
  sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
report() {
  local what=$1 field=$2 scale=$3 unit=$4
  local r b
  r=$(median "$out/runner" "$field")
  b=$(median "$out/bare" "$field")
  awk -v what="$what" -v r="$r" -v b="$b" -v s="$scale" -v u="$unit" 'BEGIN {
    ratio = r / b
    printf "%-28s runner %8.1f %s   bare gtkmm window %8.1f %s   ratio %.2fx (target <= 1.30x) %s\n",
      what, r / s, u, b / s, u, ratio, (ratio <= 1.3 ? "ok" : "OVER")
  }'
}
echo "runner start-up, median of $rounds rounds (GDK_GL=disable)"
report "start to first map" first_map_ms 1 "ms"
report "start to first frame" first_frame_ms 1 "ms"
report "peak RSS" peak_rss_kb 1024 "MB"
