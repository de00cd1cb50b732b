// The dictionary checks of DELETE and UPDATE over a fixture dictionary: a parent referred to with
// each check mode, delete action and flag, a child whose parent counts its references, a table
// with a multi-language column (its shadow table), keys and reference columns of an UPDATE.
#include <gtest/gtest.h>

#include <string>

#include "base/al_datalang.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/vt/sql_vt_dml_checks.h"

namespace {

// Referrer modes: check mode (0 gives 1, 1 gives 2, else 3), update and delete actions (r 0x20,
// c 0x40, x 0xA0 for the delete action), a fourth character 0 sets 0x100.
constexpr char kDict[] =
    "domain tqcode s clen=6\n"
    "domain tqcnt l\n"
    "domain tqtext s clen=20\n"
    "table tqpar100\n"
    "  column code domain=tqcode\n"
    "  column Refcntd domain=tqcnt\n"
    "  key 1 parts=code\n"
    "  referrer tqchd110.parent 1rr1\n"
    "table tqpar101\n"
    "  column code domain=tqcode\n"
    "  referrer tqchd111.parent 2rr1\n"
    "table tqpar102\n"
    "  column code domain=tqcode\n"
    "  referrer tqchd111.parent 1rx1\n"
    "table tqpar103\n"
    "  column code domain=tqcode\n"
    "  referrer tqchd111.parent 1rr0\n"
    "table tqpar104\n"
    "  column code domain=tqcode\n"
    "  referrer tqchd111.parent 0rc1\n"
    "table tqpar105\n"
    "  column code domain=tqcode\n"
    "table tqchd110\n"
    "  column code domain=tqcode\n"
    "  column parent domain=tqcode ref=tqpar100.code mode=1rr1\n"
    "  column other domain=tqcode\n"
    "  column side domain=tqcode\n"
    "  column part domain=tqcode\n"
    "  combined pair side part ref=tqpar105.code mode=1rc1\n"
    "  key 1 parts=code\n"
    "table tqchd111\n"
    "  column code domain=tqcode\n"
    "  column parent domain=tqcode ref=tqpar101.code mode=1rc1\n"
    "  column loose domain=tqcode ref=tqpar102.code mode=2rr1\n"
    "table tqkey112\n"
    "  column code domain=tqcode\n"
    "  key 2 parts=code\n"
    "table tqmlt113\n"
    "  column code domain=tqcode\n"
    "  column text domain=tqtext mula\n";

class DmlChecks : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    al_data_langs_reset_for_test();
    al_parse_data_langs("eng:b\ndeu:a\n");
    dd_test::Describe(kDict);
  }
  void TearDown() override {
    al_data_langs_reset_for_test();
    DictTest::TearDown();
  }
};

std::string Deleted(const char *name) {
  const dd_table *t = get_dd_table(name);
  if (!t) return "no table";
  try {
    sql_check_delete_integrity(*t, name, 4);
  } catch (const SQLExSyntaxError &x) {
    return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
  return "ok";
}

std::string Updated(const char *name, const char *column) {
  const dd_table *t = get_dd_table(name);
  if (!t) return "no table";
  try {
    sql_check_update_column(*t, column, 6);
  } catch (const SQLExSyntaxError &x) {
    return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
  return "ok";
}

}  // namespace

TEST_F(DmlChecks, Delete) {
  struct Case {
    const char *table, *result;
  } cases[] = {
      {"tqpar100", "42I65 Table 'tqpar100' has child tables @4"},
      // Check mode 3, delete action 0xA0 or bit 0x100: the reference does not count.
      {"tqpar101", "ok"},
      {"tqpar102", "ok"},
      {"tqpar103", "ok"},
      {"tqpar104", "42I65 Table 'tqpar104' has child tables @4"},
      // A parent that counts its references (delete action 0x20).
      {"tqchd110", "42I66 Table 'tqchd110' has a parent table that needs to be updated on delete @4"},
      {"tqchd111", "ok"},
      {"tqmlt113", "42I93 Table 'tqmlt113' has a shadow table that needs to be updated on delete @4"},
  };
  for (const Case &c : cases) EXPECT_EQ(Deleted(c.table), c.result) << c.table;
}

TEST_F(DmlChecks, UpdateColumns) {
  struct Case {
    const char *table, *column, *result;
  } cases[] = {
      {"tqchd110", "code", "42I67 Update on primary key column 'code' @6"},
      {"tqchd110", "parent", "42I68 Update on foreign key column 'parent' @6"},
      {"tqchd110", "other", "ok"},
      // A part of a combined reference column.
      {"tqchd110", "side", "42I68 Update on foreign key column 'side' @6"},
      {"tqchd110", "part", "42I68 Update on foreign key column 'part' @6"},
      // A reference of check mode 3 does not hold the column.
      {"tqchd111", "loose", "ok"},
      {"tqchd111", "parent", "42I68 Update on foreign key column 'parent' @6"},
      // A table without key 1 has no primary key to protect.
      {"tqkey112", "code", "ok"},
      {"tqmlt113", "text", "ok"},
  };
  for (const Case &c : cases) EXPECT_EQ(Updated(c.table, c.column), c.result) << c.table << "." << c.column;
}
