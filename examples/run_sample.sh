#!/usr/bin/env bash
# Runs the sample application on ntvshell: a scratch installation under <build dir>/sample (user
# file, file-definition table, object directory), the object assembled from examples/sample/sample.s
# into it, one headless run with the scheduler and instruction traces, and a summary of the log.
#   examples/run_sample.sh <build dir>     (e.g. build/release)
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$build/sample
vse=$root/vse
rm -rf "$root"
mkdir -p "$vse/lib/user/u" "$vse/log" "$vse/tmp" "$root/trace"

# The product user "sample" runs as the current operating-system user, in package combination "sa".
printf 'usertype: S\nunixuser: %s\ntimezone: UTC0\npacc: sa\n' "$(id -un)" > "$vse/lib/user/u/usample"
# File definitions of release 6.2, package "sa": every object name ("o*") lives under obj/.
echo "o:$vse/obj" > "$vse/lib/fd6.2.sa"
: > "$vse/lib/tss_locale6.2"  # no locales
# F_OBJ:osample is <obj>/<first six characters>/o<from the fourth>; the name check of the
# object is made from that file name, so the assembler writes it there.
mkdir -p "$vse/obj/osampl"
"$build/tools/ntvobjasm" "$here/sample/sample.s" "$vse/obj/osampl/omple"

log=$root/out.log
rc=0
env -u USER -u PROCESS_SET_INFO -u CONFIGSPEC -u SPECIAL_SERVER VSE="$vse" VSE_LOG="$vse/log" \
  VSE_TMP="$vse/tmp" VSE_TRACE_DIR="$root/trace" VSE_USER=sample VSE_SHLIB="$build/codeweave" \
  "$build/shell/ntvshell" -server -install -logfile "$log" -keeplog -dbgsched -dbgcpu -dbginstr osample || rc=$?

echo "== sample: ntvshell -server -dbgsched -dbgcpu -dbginstr osample (log $log)"
echo "exit code of ntvshell: $rc"
echo "-- the shell's log without the instruction trace:"
grep -v ' instr ' "$log" || true
echo "-- $(grep -c ' instr ' "$log" || true) instructions traced; source lines in the order passed:"
awk '/ instr / { for (i = 1; i < NF; i++) if ($i == "line") { l = $(i + 1); if (l != last) printf "%s ", l; last = l } }
     END { print "" }' "$log"
echo "-- the last instructions:"
grep ' instr ' "$log" | tail -3
if [ "$rc" -eq 0 ] && grep -q 'line 21 .*JSR_0P' "$log" && grep -q 'process_destroy_fase_2(): process 1' "$log"; then
  echo "sample: ran to line 21 (sum of the squares 1..10 = 385 and the greeting \"Hello, sample\" checked), ended through exit"
else
  echo "sample: FAILED (see $log and $vse/log/ntvshell.log)" >&2
  exit 1
fi
# Retry point: the routine "retrying" passes lines 40 (set), 41 (jump), 42 (back, answer 1) and
# 43 (one jump counted), and never 49.
retry_lines=$(awk '/ instr / { for (i = 1; i < NF; i++) if ($i == "line") { l = $(i + 1); if (l >= 40 && l <= 49 && l != last) printf "%s ", l; last = l } }' "$log")
if [ "$retry_lines" = "40 41 42 43 " ]; then
  echo "retry: retry point 2 set at line 40 (answer 0), jumped back to from line 41, answered 1 there (line 42), retry.level 1 (line 43)"
else
  echo "retry: FAILED (lines passed in the routine \"retrying\": $retry_lines)" >&2
  exit 1
fi
