// The driver-only slots of the operators in the shell's build: createNatSubquery and
// createQPsubquery stop with their fixed texts, each naming the class whose stop fills the slot
// (the join's for its subclasses) and, where the stop is the operator's own, its module.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sql/rs/sql_rs_clear_unref.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_nullify.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_conditions.h"

using namespace rs_test;
using ntv_test::kMessageStop;
using ntv_test::kMethodStop;

namespace {

// A condition on integer column 0, which each one-column leaf here has. It returns a new object
// per call because the operators take ownership of it.
SQLRSSCSearchCondPtr IsNull() { return std::make_unique<SQLRSSCIsNull>(std::make_unique<SQLRSSCColumnRef>(0, 0, Column('i', 0))); }

// One row of the table. The factory is kept instead of a finished object so that each check can
// build its own operator, and the patterns are matched as regular expressions against what the
// dying process prints.
struct Operator {
  const char *name;
  std::function<SQLRowSourcePtr()> make;
  std::string nat, qp;  // the patterns of the two stops
};

// The common case: both stops name the class, from the stubs' modules.
Operator Own(const char *name, std::function<SQLRowSourcePtr()> make) {
  // The name goes into both patterns, so it must be spelled exactly as the stop prints it:
  // "SQLRSSort" expects "SQLRSSort::createNatSubquery not implemented" and
  // "SQLRSSort::createQPsubquery", each after its own prefix.
  return {name, std::move(make), kMethodStop + name + "::createNatSubquery not implemented",
          kMessageStop + name + "::createQPsubquery"};
}

}  // namespace

TEST(SQLRSDriverSlotsDeathTest, EveryOperatorStopsWithItsText) {
  // The leaves have no rows because nothing is prepared or fetched; the constructor arguments need
  // only be enough to build each operator. SQLRSClearUnref is written out instead of going through
  // Own, since its second stop has a different module and wording. A new operator with the usual
  // stops needs just one more Own entry.
  const Operator operators[] = {
      Own("SQLRSSort",
          [] { return std::make_unique<SQLRSSort>(Leaf("i", {}), std::make_unique<SQLSortSpecList>(), 1); }),
      Own("SQLRSProject", [] { return std::make_unique<SQLRSProject>(Leaf("i", {}), SQLRSSCValueExprRefPtrList{Col(0)}, 0); }),
      Own("SQLRSPrepare", [] { return std::make_unique<SQLRSPrepare>(Leaf("i", {})); }),
      Own("SQLRSNullify",
          [] { return std::make_unique<SQLRSNullify>(Leaf("i", {}), std::make_unique<intList>(intList{0}), IsNull()); }),
      Own("SQLRSGroup",
          [] {
            // Groups by column 0 and shows that column as the only output.
            return std::make_unique<SQLRSGroup>(Leaf("i", {}), std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{0}}),
                                                std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{{0, -1}}));
          }),
      Own("SQLRSFilter", [] { return std::make_unique<SQLRSFilter>(Leaf("i", {}), IsNull()); }),
      Own("SQLRSUnion", [] { return std::make_unique<SQLRSUnion>(Leaf("i", {}), Leaf("i", {}), 1); }),
      Own("SQLRSHints", [] { return std::make_unique<SQLRSHints>(SQLHints(), Leaf("i", {})); }),
      Own("SQLRSConstLeftOuterJoin", [] { return std::make_unique<SQLRSConstLeftOuterJoin>(Leaf("i", {}), IsNull()); }),
      Own("SQLRSJoin",
          [] { return std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, Leaf("i", {}), Leaf("i", {}), IsNull()); }),
      {"SQLRSClearUnref",
       [] { return std::make_unique<SQLRSClearUnref>(Leaf("i", {}), SQLRSClearUnref::OpList(), '*'); },
       kMethodStop + "SQLRSClearUnref::createNatSubquery not implemented",
       ntv_test::StopPattern("RowSource\\SQLRSClearUnref", "Unexpected message SQLRSClearUnref::createQPsubquery")},
  };
  for (const Operator &o : operators) {
    // The operator is built inside the statement, hence in the child process, and anew for each
    // slot, since the first call ends its process. Null arguments will do because the stop is
    // expected whatever is passed. A failed expectation does not end the loop, so the remaining
    // operators are still checked, and the name tells which one failed.
    EXPECT_DEATH(o.make()->createNatSubquery(nullptr), o.nat) << o.name;
    EXPECT_DEATH(o.make()->createQPsubquery(nullptr, nullptr, nullptr), o.qp) << o.name;
  }
}
