// The test run's PostgreSQL cluster as the test programs see it.
#include "tests/pg_cluster.h"

#include <cstdio>
#include <random>
#include <unistd.h>

#include "tests/test_util.h"

namespace ntv_test {

// Looks the socket directory up in the cluster's info file on every call, and psql runs start from
// that lookup, giving its reason as their output when it finds no host.
std::string PgClusterHost(std::string *why) {
  std::string info = ReadFile(NTV_PG_CLUSTER_INFO);
  for (const std::string &line : SplitLines(info))
    if (line.rfind("PGHOST=", 0) == 0) return line.substr(7);
  *why = std::string("no PostgreSQL cluster: ") + NTV_PG_CLUSTER_INFO +
         " names none (the test needs the ctest fixture pg_cluster; see the output of PgCluster.Start)";
  return "";
}

std::string PgTestSchema(const std::string &prefix) {
  char tail[16];
  // A random 42 gives "_0000002a": nine characters and the terminating null fit in tail.
  std::snprintf(tail, sizeof tail, "_%08x", unsigned(std::random_device{}()));
  return prefix + std::to_string(getpid()) + tail;
}

std::string Psql(const std::string &sql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  if (host.empty()) return why;
  // The shell reads sql inside double quotes: single quotes reach psql unchanged, but double
  // quotes, dollar signs and backquotes do not.
  return CommandOutput("psql -X -q -A -t -v ON_ERROR_STOP=1 -h '" + host + "' -c \"" + sql + "\" 2>&1");
}

}  // namespace ntv_test
