// The restricted rows of the role cases against psql's answers with the conditions written as
// WHERE, on the test run's cluster.
#include <gtest/gtest.h>

#include <string>

#include "sql/stmt/tests/sql_roles_cache.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlRolesCachePg, RestrictedRowsMatchPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const RoleCase &c : RoleCases()) {
    RolesFixture roles;
    roles.Load(c.roles);
    // Set again on each pass: the destructor of `roles` puts 'S' back, and for that type the cache
    // gives "none" whatever roles are loaded.
    al_user_env().usertype = 'U';
    // When mapped, company 100 needs the conditions of both 100 and 200: a = 1 AND b = 5 leaves
    // only row 1.
    SQLRolesCache cache(TableT,
                        c.mapped ? SQLRolesCache::CompanyMap(Mapped)
                                 : SQLRolesCache::CompanyMap([](const SQLString &, int32_t n) { return n; }));
    EXPECT_EQ(RestrictedRows(cache, c.compnr), c.rows) << c.what;
    if (!c.sql) continue;
    // With stderr joined in, a failing psql shows its error in the answer and the comparison below
    // fails.
    std::string answer = CommandOutput("psql -X -q -A -t -v VERBOSITY=sqlstate -h '" + host + "' -c \"" +
                                       PsqlQuery(c.sql) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer, c.rows) << c.what << ": psql answers '" << answer << "'";
  }
}
