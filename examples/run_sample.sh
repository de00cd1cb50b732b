#!/usr/bin/env bash
# Runs the sample application on ntvshell: a scratch installation under <build dir>/sample (user
# file, file-definition table, object directory), the object assembled from examples/sample/sample.s
# into it, one headless run with the scheduler and instruction traces, and a summary of the log;
# then a form session of a second shell beside the scripted display server (tests/dspeer).
#   examples/run_sample.sh <build dir> [driver]     (e.g. build/release)
# The driver that lib/tabledef gives every table: "sqlite" (the default: the SQLite driver as a
# child over a local socket), "sqlitelib" (the same driver loaded into the shell) or "postgres"
# (the PostgreSQL driver on the server libpq's environment names, PGHOST or the cluster of
# NTV_PG_CLUSTER_INFO, in a schema of its own that is dropped at the end). The installation is
# <build dir>/sample, or <build dir>/sample-<driver> for the other two.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [sqlite|sqlitelib|postgres]}" && pwd)
driver=${2:-sqlite}
here=$(cd "$(dirname "$0")" && pwd)
case "$driver" in
  sqlite) root=$build/sample ;;
  sqlitelib | postgres) root=$build/sample-$driver ;;
  *) echo "$0: unknown driver $driver" >&2; exit 2 ;;
esac
vse=$root/vse
rm -rf "$root"
mkdir -p "$vse/lib/user/u" "$vse/log" "$vse/tmp" "$root/trace"

# The product user "sample" runs as the current operating-system user, in package combination "sa".
# Its start program at a display server (which a shell with a display server asks for) names no
# object: the form session below starts its session by the object's path.
printf 'usertype: S\nunixuser: %s\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottnothing\n' "$(id -un)" > "$vse/lib/user/u/usample"
# File definitions of release 6.2, package "sa": every object name ("o*") lives under obj/, but
# the development tools' object F_OBJ:odtversion, whose release directory gives the tools version
# that the database logon needs.
# Forms ("f*") live under forms/.
printf 'o:%s/obj\nodtver:%s/dtools/DT_07.60\nd:%s/dd\nf:%s/forms\n' "$vse" "$vse" "$vse" "$vse" > "$vse/lib/fd6.2.sa"
mkdir -p "$vse/dtools/DT_07.60/odtver"
: > "$vse/dtools/DT_07.60/odtver/oversion"
: > "$vse/lib/tss_locale6.2"  # no locales
: > "$vse/lib/dtopt2"  # the option file of the language (no options)
# The shell server that run.prog reaches: our cmdhost, started over a local socket; the drivers:
# SQLite as a child over a local socket too, or loaded into the shell (either keeps every
# company's tables in $vse/db/ntv.sqlite), and PostgreSQL as a child.
printf 'cmdhost s %s/cmdhost/cmdhost\nsqlite s %s/driver/ntvdriver_sqlite\nsqlitelib d %s/driver/ntvdriver_sqlite.so\npostgres s %s/driver/ntvdriver_pg\n' \
  "$build" "$build" "$build" "$build" > "$vse/lib/ipc_info"
# Every table goes to the driver chosen; the dictionaries of the sample's tables (F_VRDD:dsasmp100
# and the label tables ttadv140, ttadv111, ttaad121 and ttadv002, under dd/ as the file
# definitions above say) are written from their description by ntvddasm.
echo "*::$driver" > "$vse/lib/tabledef6.2"
if [ "$driver" = postgres ]; then
  if [ -z "${PGHOST:-}" ] && [ -n "${NTV_PG_CLUSTER_INFO:-}" ]; then
    PGHOST=$(sed -n 's/^PGHOST=//p' "$NTV_PG_CLUSTER_INFO")
    [ -n "$PGHOST" ] || { echo "sample: no PostgreSQL cluster in $NTV_PG_CLUSTER_INFO" >&2; exit 1; }
    export PGHOST
  fi
  schema=ntvsample_$$
  psql -X -q -v ON_ERROR_STOP=1 -c "CREATE SCHEMA $schema" > /dev/null
  trap 'psql -X -q -c "DROP SCHEMA $schema CASCADE" > /dev/null 2>&1 || true' EXIT
  export PG_CONNINFO="options='-csearch_path=$schema'"
fi
mkdir -p "$vse/db" "$vse/dd"
"$build/tools/ntvddasm" "$here/sample/sample.dd" "$vse/dd"
# F_OBJ:osample is <obj>/<first six characters>/o<from the fourth>; the name check of the
# object is made from that file name, so the assembler writes it there.
mkdir -p "$vse/obj/osampl"
"$build/tools/ntvobjasm" "$here/sample/sample.s" "$vse/obj/osampl/omple"
# The worker the routine "buckets" activates: F_OBJ:osampwk is <obj>/osampw/ompwk. The vms mask
# file names no process to start for a mask.
mkdir -p "$vse/obj/osampw"
"$build/tools/ntvobjasm" "$here/sample/worker.s" "$vse/obj/osampw/ompwk"
printf '# vms masks of the sample (mask, object to start, auto mask): none\n' > "$vse/lib/vms_mask"

# Labels: the routine "labels" resolves its texts from the label index of package "sa", language
# '2' (label version 1: byte 2 of "versions"), VRC B40/c, written by the project's index builder.
mkdir -p "$vse/lib/labels/sa/2.2.1"
printf '\0\0\1' > "$vse/lib/labels/sa/versions"
printf '# code\tcontext\ttext\nsample.title\t1\tSample application\n' > "$root/labels.txt"
"$build/tools/ntvlabels" "$root/labels.txt" "$vse/lib/labels/sa/2.2.1" B40_c

log=$root/out.log
rc=0
# USE_LOGFILE=1: the shell's log messages go to $vse/log/ntvshell.log, not to the event log (syslog).
# PACKAGE_COMB=sa (the user's package combination): the label code takes the package VRC list
# from the combination's rows of ttaad121, which the routine "labeltable" writes.
env -u USER -u PROCESS_SET_INFO -u CONFIGSPEC -u SPECIAL_SERVER USE_LOGFILE=1 PACKAGE_COMB=sa VSE="$vse" VSE_LOG="$vse/log" \
  VSE_TMP="$vse/tmp" VSE_TRACE_DIR="$root/trace" VSE_USER=sample VSE_SHLIB="$build/codeweave" \
  "$build/shell/ntvshell" -server -install -logfile "$log" -keeplog -dbgsched -dbgcpu -dbginstr osample || rc=$?

echo "== sample: ntvshell -server -dbgsched -dbgcpu -dbginstr osample"
echo "exit code of ntvshell: $rc (its scheduler and instruction traces: $log)"
echo "-- what the sample reported:"
sed -n 's/^vsh:[0-9]*:[^:]*:[^:]*:([0-9-]*):\(sample: .*\)$/\1/p' "$log"
echo "-- $(grep -c ' instr ' "$log" || true) instructions traced; source lines in the order passed:"
awk '/ instr / { for (i = 1; i < NF; i++) if ($i == "line") { l = $(i + 1); if (l != last) printf "%s ", l; last = l } }
     END { print "" }' "$log"
if grep -q 'process_destroy_fase_2(): process 2' "$log" && grep -q 'line 43 ' "$log"; then
  echo "sample: the worker (process 2), started with activate, took its job as a vms message and sent the squares 1, 4 and 9 back in buckets"
fi
if [ "$rc" -eq 0 ] && grep -q 'line 21 .*JSR_0P' "$log" && grep -q 'process_destroy_fase_2(): process 1' "$log" &&
  grep -q 'sample: the command through cmdhost exited with status 3' "$log"; then
  echo "sample: ran to line 21 (sum of the squares 1..10 = 385 and the greeting \"Hello, sample\" checked), ended through exit"
  echo "sample: a command run through cmdhost reported its exit status 3"
else
  echo "sample: FAILED (see $log and $vse/log/ntvshell.log)" >&2
  exit 1
fi
# Labels: line 31 is reached only when the index gave "sample.title" and the default "sample.none".
if grep -q ' line 31 ' "$log"; then
  echo "labels: \"sample.title\" from the label index built by ntvlabels, \"sample.none\" its default"
else
  echo "labels: FAILED (the routine \"labels\" did not reach line 31)" >&2
  exit 1
fi
# Retry point: the routine "retrying" passes lines 50 (set), 51 (jump), 52 (back, answer 1) and
# 53 (one jump counted), and never 59.
retry_lines=$(awk '/ instr / { for (i = 1; i < NF; i++) if ($i == "line") { l = $(i + 1); if (l >= 50 && l <= 59 && l != last) printf "%s ", l; last = l } }' "$log")
if [ "$retry_lines" = "50 51 52 53 " ]; then
  echo "retry: retry point 2 set at line 50 (answer 0), jumped back to from line 51, answered 1 there (line 52), retry.level 1 (line 53)"
else
  echo "retry: FAILED (lines passed in the routine \"retrying\": $retry_lines)" >&2
  exit 1
fi
# The table: line 79 is reached only when every step on sasmp100 gave what the sample expects.
if grep -q ' line 79 ' "$log" && grep -q 'sample: the table holds 4 rows' "$log" &&
  [ "$(sed -n 's/^.*sample: in key order: \([A-Z0-9]*\) .*$/\1/p' "$log" | tr '\n' ' ')" = "A1 A2 A3 A4 " ]; then
  echo "table: sasmp100 created on the driver \"$driver\", five rows inserted and read back by key, A2 updated under a delayed lock, A5 deleted, four rows counted and walked in key order"
else
  echo "table: FAILED (the routine \"table\" did not reach line 79; see $vse/log/ntvshell.log)" >&2
  exit 1
fi
# The label tables: line 89 is reached only when "sample.title" resolved from the database gave
# the text and length of the label index; the two texts as the sample reported them must agree.
index_text=$(sed -n 's/^.*sample: "sample.title" from the label index: \[\(.*\)\]$/\1/p' "$log")
table_text=$(sed -n 's/^.*sample: "sample.title" from the label table ttadv140: \[\(.*\)\]$/\1/p' "$log")
if grep -q ' line 89 ' "$log" && [ -n "$index_text" ] && [ "$table_text" = "$index_text" ]; then
  echo "label table: \"sample.title\" from ttadv140 (VRC B40 c c4 from ttaad121, its parent B40 c from ttadv111) is \"${table_text%"${table_text##*[! ]}"}\", as the index gives it"
else
  echo "label table: FAILED (\"sample.title\" from the table: [$table_text], from the index: [$index_text])" >&2
  exit 1
fi
query="SELECT code, descr, qty FROM sasmp100_000 ORDER BY code"
if [ "$driver" = postgres ]; then
  echo "-- the table as psql reads it from the schema $schema (company 000's physical table):"
  PGOPTIONS="-csearch_path=$schema" psql -X -c "$query"
  rows=$(PGOPTIONS="-csearch_path=$schema" psql -X -A -t -c "$query")
else
  echo "-- the table as sqlite3 reads it from $vse/db/ntv.sqlite (company 000's physical table):"
  sqlite3 -header -column "$vse/db/ntv.sqlite" "$query"
  rows=$(sqlite3 "$vse/db/ntv.sqlite" "$query")
fi
# What the engine's own client reads must be the four rows the sample left.
expected=$'A1|bolts|10\nA2|nuts|25\nA3|washers|30\nA4|screws|40'
if [ "$(printf '%s\n' "$rows" | sed 's/ *|/|/g; s/ *$//')" != "$expected" ]; then
  echo "table: FAILED (the engine's client reads other rows than the sample left)" >&2
  exit 1
fi
# The SQL statement built-ins: line 109 is reached only when the join, the GROUP BY and the
# UPDATE of the routine "sqlstmts" ran; the rows the sample fetched must be those the engine's
# own client gives for the same queries on the physical tables, printed side by side.
if ! grep -q ' line 109 ' "$log"; then
  echo "sql: FAILED (the routine \"sqlstmts\" did not reach line 109; see $vse/log/ntvshell.log)" >&2
  exit 1
fi
client() {
  if [ "$driver" = postgres ]; then
    PGOPTIONS="-csearch_path=$schema" psql -X -A -t -c "$1"
  else
    sqlite3 "$vse/db/ntv.sqlite" "$1"
  fi
}
client_name=sqlite3
[ "$driver" = postgres ] && client_name=psql
trimmed() { sed 's/ *|/|/g; s/ *$//'; }
sql_status=0
compare() {  # what the sample printed after "sample: sql <kind>: ", the client's query
  local kind=$1 query=$2 ours theirs
  ours=$(sed -n "s/^.*sample: sql $kind: \(.*\)$/\1/p" "$log" | trimmed)
  theirs=$(client "$query" | trimmed)
  echo "-- sql $kind through sql.parse, sql.exec and sql.fetch | $client_name: $query"
  paste -d '\t' <(printf '%s\n' "$ours") <(printf '%s\n' "$theirs") | awk -F '\t' '{ printf "   %-28s | %s\n", $1, $2 }'
  if [ -z "$ours" ] || [ "$ours" != "$theirs" ]; then
    echo "sql: FAILED ($kind: the sample's rows are not $client_name's)" >&2
    sql_status=1
  fi
}
compare join "SELECT s.code, s.descr, o.amount FROM sasmp100_000 s, saord100_000 o WHERE s.code = o.code ORDER BY s.code, o.amount"
compare group "SELECT o.code, COUNT(*), SUM(o.amount) FROM saord100_000 o GROUP BY o.code ORDER BY o.code"
orders=$(client "SELECT ono, code, amount FROM saord100_000 ORDER BY ono" | trimmed)
echo "-- after the sample's UPDATE saord100 SET amount = 20 WHERE code = 'A4', $client_name reads the orders:"
printf '   %s\n' $orders
if [ "$orders" != $'1|A1|5\n2|A2|7\n3|A1|3\n4|A4|20' ]; then
  echo "sql: FAILED (the UPDATE did not leave A4's order at 20)" >&2
  sql_status=1
fi
[ "$sql_status" -eq 0 ] || exit 1
echo "sql: a join, a GROUP BY and an UPDATE ran on the SQL engine through the sql.* built-ins, with the rows $client_name gives"

# The session records of the form session: line 119 when the routine "sessrec" stored them.
if ! grep -q ' line 119 ' "$log"; then
  echo "sessions: FAILED (the routine \"sessrec\" did not reach line 119; see $vse/log/ntvshell.log)" >&2
  exit 1
fi

# The form session: a second shell, with a display server, the project's scripted one
# (tests/dspeer/dspeer.py, the shell its child over a socket pair). It starts the session
# "tssmp1000m000" by the path of its object (examples/sample/form.s): a path's file name is the
# process's session code, so its forms come from the session's record that the routine "sessrec"
# stored in ttadv999, as those of the zoom session "tssmp1001m000" (the object osmpzm,
# examples/sample/zoom.s) do. Their forms, written by ntvformasm from examples/sample/fsmp10*.frm,
# are F_FORM:fsmp100 and F_FORM:fsmp101 in the user's language 2: forms/fsmp102/fp1002 and
# forms/fsmp102/fp1012. The peer waits for the form, types "A7" and Enter into the code field; the
# process checks it against its domain, zooms from the quantity, takes the zoom's 55, stores the
# row, shows it again and reports it through dialog.
mkdir -p "$vse/forms/fsmp102" "$vse/session" "$vse/obj/osmpzm" "$root/form"
"$build/tools/ntvformasm" "$here/sample/fsmp100.frm" "$vse/forms/fsmp102/fp1002"
"$build/tools/ntvformasm" "$here/sample/fsmp101.frm" "$vse/forms/fsmp102/fp1012"
"$build/tools/ntvobjasm" "$here/sample/form.s" "$vse/session/tssmp1000m000"
"$build/tools/ntvobjasm" "$here/sample/zoom.s" "$vse/obj/osmpzm/opzm"
cat > "$root/form/scenario.txt" <<'SCENARIO'
expect InitServer
wait-text any "Quantity"
keys 0 "A7"
event DsNkeyPress 0 0 13 0 0 0
wait-text any "Quantity picked: 55"
expect SendMessage DsNstring~"form session:"
dump form
expect-eof
SCENARIO
form_log=$root/form/out.log
form_rc=0
env -u USER -u PROCESS_SET_INFO -u CONFIGSPEC -u SPECIAL_SERVER USE_LOGFILE=1 PACKAGE_COMB=sa VSE="$vse" VSE_LOG="$vse/log" \
  VSE_TMP="$vse/tmp" VSE_TRACE_DIR="$root/trace" VSE_USER=sample VSE_SHLIB="$build/codeweave" \
  python3 "$here/../tests/dspeer/dspeer.py" --mode 2 --script "$root/form/scenario.txt" \
  --transcript "$root/form/transcript.txt" --screens "$root/form/screens" --timeout 30 -- \
  "$build/shell/ntvshell" -install -logfile "$form_log" -keeplog -dbginstr "$vse/session/tssmp1000m000" \
  > "$root/form/peer.out" 2>&1 || form_rc=$?
echo "== form session: ntvshell $vse/session/tssmp1000m000 beside tests/dspeer/dspeer.py"
echo "exit code of the peer: $form_rc (its transcript: $root/form/transcript.txt, the shell's traces: $form_log)"
said=$(sed -n 's/^> request SendMessage .*DsNstring="\(form session: [^"]*\)".*$/\1/p' "$root/form/transcript.txt" 2>/dev/null | head -1)
echo "-- what the form session reported: $said"
echo "-- the screen after it:"
sed 's/^/   /' "$root/form/screens/form.txt" 2>/dev/null || true
form_query="SELECT code, qty FROM sasmp100_000 WHERE trim(code) = 'A7'"
if [ "$driver" = postgres ]; then
  form_row=$(PGOPTIONS="-csearch_path=$schema" psql -X -A -t -c "$form_query" | trimmed)
else
  form_row=$(sqlite3 "$vse/db/ntv.sqlite" "$form_query" | trimmed)
fi
echo "-- $client_name: $form_query"
echo "   $form_row"
if [ "$form_rc" -eq 0 ] && [ "$said" = "form session: A7 55 stored" ] && [ "$form_row" = "A7|55" ]; then
  echo "form: the form fsmp100 of the session record read, the code typed at the peer and checked against its domain, the quantity zoomed to tssmp1001m000 and back with 55, the row stored and shown again; $client_name reads it from sasmp100"
else
  echo "form: FAILED (see $root/form/peer.out, $root/form/transcript.txt and $form_log)" >&2
  exit 1
fi
