// The build's role answers: closed while unset (a table read fails with QP060, a change is
// refused), passed through once filled.
#include "sql/core/sql_services.h"

#include <gtest/gtest.h>

#include "sql/core/sql_exception.h"

namespace {

struct Restore {
  SQLServices saved = sql_services;
  ~Restore() { sql_services = saved; }
};

SQLRSSCSearchCond *const kCondition = reinterpret_cast<SQLRSSCSearchCond *>(0x10);

}  // namespace

TEST(SQLServices, UnsetRefusesTableReadsAndChanges) {
  Restore restore;
  sql_services = {};
  int32_t used = 0;
  try {
    sql_role_restriction(nullptr, "tccom100", 0, used);
    FAIL() << "an unset service read the table unrestricted";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP060");
    EXPECT_EQ(e.Native(), 0);
    EXPECT_EQ(e.Message(), "Insufficient privileges or data permissions defined on table 'tccom100'");
  }
  EXPECT_EQ(sql_role_level(1, "tccom100", 0, 0), 0);
}

TEST(SQLServices, FilledServicesAnswer) {
  Restore restore;
  // Company 7's condition reads the language; the flag comes back as the service sets it.
  sql_services.role_restriction = [](SQLParameter *, const SQLString &table, int32_t compnr, int32_t &used) {
    if (compnr == 7) used = 1;
    return table == "t" && compnr == 7 ? kCondition : nullptr;
  };
  sql_services.role_level = [](int32_t kind, const SQLString &, int32_t, int32_t) { return kind == 0 ? 1 : 2; };
  int32_t used = 0;
  EXPECT_EQ(sql_role_restriction(nullptr, "t", 8, used), nullptr);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(sql_role_restriction(nullptr, "t", 7, used), kCondition);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(sql_role_level(0, "t", 7, 7), 1);
  EXPECT_EQ(sql_role_level(1, "t", 7, 7), 2);
}
