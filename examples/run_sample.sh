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
# The shell server that run.prog reaches: our cmdhost, started over a local socket.
echo "cmdhost s $build/cmdhost/cmdhost" > "$vse/lib/ipc_info"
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
echo "-- the command run through cmdhost:"
grep 'sample: the command through cmdhost' "$log" || echo "(no report of the command)"
if [ "$rc" -eq 0 ] && grep -q 'line 21 .*JSR_0P' "$log" && grep -q 'process_destroy_fase_2(): process 1' "$log" &&
  grep -q 'sample: the command through cmdhost exited with status 3' "$log"; then
  echo "sample: ran to line 21 (sum of the squares 1..10 = 385 and the greeting \"Hello, sample\" checked), ended through exit"
  echo "sample: a command run through cmdhost reported its exit status 3"
else
  echo "sample: FAILED (see $log and $vse/log/ntvshell.log)" >&2
  exit 1
fi
