// The test run's PostgreSQL cluster (tests/pg_cluster.sh, the ctest fixture pg_cluster): where
// its socket directory is, and psql on the database of the user running the tests.
#pragma once
#include <string>

namespace ntv_test {

// The cluster's socket directory (libpq's host); empty, with the reason in *why, when the
// fixture has not started one.
std::string PgClusterHost(std::string *why);
// A schema name no other test of the run has: the prefix, the process id and a random part
// (process ids come round again within a run, and a schema left by an earlier holder of the
// same id would refuse the CREATE).
std::string PgTestSchema(const std::string &prefix);
// What psql prints for the statements on the cluster (unaligned, rows only, errors included).
std::string Psql(const std::string &sql);

}  // namespace ntv_test
