#!/usr/bin/env bash
# Removes what test runs can leave in /dev/shm: per-run performance-data mappings whose process
# has ended, and the objects of temporary installation roots that no longer exist.
shopt -s nullglob
for f in /dev/shm/ntv-shm.Global.VESK_PERFORMANCE_DATA.*.*; do
  pid=${f##*.}
  [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null && rm -f "$f"
done
for f in /dev/shm/*_tmp_ntv-test-*; do
  base=${f##*/}
  dir=${base#*_tmp_ntv-test-}
  dir=/tmp/ntv-test-${dir%%_*}
  [ -d "$dir" ] || rm -f "$f"
done
exit 0
