#!/usr/bin/env bash
# The throw-away PostgreSQL cluster of one test run (the ctest fixture pg_cluster).
#   pg_cluster.sh start <info file>   creates a cluster in a fresh directory (SQL_ASCII, locale C),
#                                     starts it on a private socket directory without TCP, makes a
#                                     role and a database named after the user running the tests
#                                     (peer login), and writes "PGHOST=<socket directory>" and
#                                     "NTV_PG_DIR=<cluster directory>" into the info file
#   pg_cluster.sh stop <info file>    stops that cluster and removes it with the info file
# initdb refuses to run as root: under root (as in CI) the cluster belongs to the package's
# account "postgres". Every failure exits 1 with its reason.
set -euo pipefail

bindir=${NTV_PG_BINDIR:-/usr/lib/postgresql/15/bin}
command=${1:-}
info=${2:-}
[ -n "$command" ] && [ -n "$info" ] || { echo "usage: $0 start|stop <info file>" >&2; exit 2; }

fail() {
  echo "pg_cluster: $*" >&2
  exit 1
}

# Runs a program of the server as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  local dir
  [ -f "$info" ] || return 0
  dir=$(sed -n 's/^NTV_PG_DIR=//p' "$info")
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    (cd "$dir" && as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop > /dev/null 2>&1) || true
  fi
  case "$dir" in
    */ntvpg.*) rm -rf "$dir" ;;
  esac
  rm -f "$info"
}

start_cluster() {
  local user dir owner
  [ -x "$bindir/initdb" ] || fail "no $bindir/initdb: install the Debian packages postgresql and libpq-dev (./dev does)"
  user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    getent passwd postgres > /dev/null || fail "running as root, and there is no account postgres to own the cluster"
    owner=postgres
  else
    owner=$user
  fi
  stop_cluster  # what a run that did not end left behind
  dir=$(mktemp -d /tmp/ntvpg.XXXXXX) || fail "cannot make a directory under /tmp"
  mkdir "$dir/sock"
  [ "$owner" = "$user" ] || chown -R "$owner": "$dir"
  cd "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -E SQL_ASCII --locale=C -U "$owner" \
    --auth-local=peer --auth-host=reject -N > "$dir/initdb.log" 2>&1 ||
    fail "initdb failed: $(tail -5 "$dir/initdb.log")"
  as_owner tee -a "$dir/data/postgresql.conf" > /dev/null <<EOF
listen_addresses = ''
unix_socket_directories = '$dir/sock'
port = 5432
fsync = off
# Room for every test of a parallel run at once: each holds a few connections (its drivers,
# psql), and dropping a test's schema locks each of its tables.
max_connections = 300
max_locks_per_transaction = 256
EOF
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start > /dev/null 2>&1 ||
    fail "the server did not start: $(tail -5 "$dir/server.log" 2>/dev/null)"
  if [ "$owner" != "$user" ]; then
    as_owner "$bindir/psql" -h "$dir/sock" -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE ROLE \"$user\" LOGIN CREATEDB" -c "CREATE DATABASE \"$user\" OWNER \"$user\"" ||
      fail "cannot make the role and database $user"
  else
    as_owner "$bindir/psql" -h "$dir/sock" -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE DATABASE \"$user\"" 2> /dev/null || true
  fi
  printf 'PGHOST=%s\nNTV_PG_DIR=%s\n' "$dir/sock" "$dir" > "$info"
  echo "pg_cluster: running in $dir"
}

case "$command" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) fail "unknown command $command" ;;
esac
