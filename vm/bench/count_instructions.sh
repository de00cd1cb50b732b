#!/bin/sh
# Instructions per loop iteration of the interpreter and of lua5.4 on the benchmark's loops,
# counted by cachegrind at two loop counts (the difference leaves out start-up and loading).
# Usage: vm/bench/count_instructions.sh [bench_interp binary] [core]
bench=${1:-build/release/vm/bench_interp}
core=${2:-5}
n1=200000
n2=400000
dir=$(mktemp -d /tmp/ntv_count_XXXXXX)
trap 'rm -rf "$dir"' EXIT
irs() {  # the total instruction count of a command under cachegrind
  taskset -c "$core" valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$dir/out" "$@" \
    >/dev/null 2>"$dir/log" || { cat "$dir/log" >&2; exit 1; }
  sed -n 's/.*I *refs: *//p' "$dir/log" | tr -d ','
}
printf '%-8s %12s %12s %8s\n' loop 4GL/iter Lua/iter ratio
for loop in count calls concat; do
  a1=$(irs "$bench" --once=$loop:$n1)
  a2=$(irs "$bench" --once=$loop:$n2)
  "$bench" --lua=$loop:$n1 >"$dir/l1.lua"
  "$bench" --lua=$loop:$n2 >"$dir/l2.lua"
  b1=$(irs lua5.4 "$dir/l1.lua")
  b2=$(irs lua5.4 "$dir/l2.lua")
  awk -v l=$loop -v a1=$a1 -v a2=$a2 -v b1=$b1 -v b2=$b2 -v n=$((n2 - n1)) \
    'BEGIN { a = (a2 - a1) / n; b = (b2 - b1) / n; printf "%-8s %12.1f %12.1f %8.2f\n", l, a, b, a / b }'
done
