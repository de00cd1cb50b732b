// The database instances of the table definitions: equal exactly when the layer finds no
// difference between the read groups, and none for a table without a read driver.
#include <gtest/gtest.h>

#include <string>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_tabledef.h"
#include "sql/net/sql_db_instance.h"
#include "sql/net/tests/net_test_util.h"

namespace {

class DbInstance : public layer_test::LayerTest {};

TEST_F(DbInstance, EqualExactlyWhenTheReadGroupsDoNotDiffer) {
  // Only tciii has a line for company 100 as well as a general one, so the same table name is
  // tried with two companies, 100 and 200.
  Tabledef("tcaaa::sqlite\n"
           "tcbbb::sqlite\n"
           "tcccc::sqlite|sqlitescript\n"
           "tcddd::sqlite|sqlitescript\n"
           "tceee::sqlitescript|sqlite\n"
           "tcfff::sqlite+|sqlitescript\n"
           "tcggg::sqlite(SQLITE_DATABASE=/x)\n"
           "tchhh::sqlite(SQLITE_DATABASE=/y)\n"
           "tciii:100:sqlitescript\n"
           "tciii::sqlite\n");
  struct Table {
    const char *name;
    int company;
  } tables[] = {{"tcaaa001", 0}, {"tcbbb001", 0}, {"tcccc001", 0}, {"tcddd001", 0}, {"tceee001", 0},
                {"tcfff001", 0}, {"tcggg001", 0}, {"tchhh001", 0}, {"tciii001", 100}, {"tciii001", 200}};
  // Stops the test before the pairs are compared, because the loops below use every one of these
  // read groups.
  for (const Table &t : tables)
    ASSERT_NE(get_read_driver(t.name, t.company), nullptr) << t.name << t.company << ntv_test::CapturedText();
  int equal_pairs = 0;
  for (const Table &a : tables)
    for (const Table &b : tables) {
      SQLDBInstance x = SQLDBInstanceOf(a.name, a.company), y = SQLDBInstanceOf(b.name, b.company);
      // The expected answer comes from the layer's own comparison, for every ordered pair and for
      // each table with itself.
      bool same = server_lists_differ(get_read_driver(a.name, a.company), get_read_driver(b.name, b.company)) == 0;
      EXPECT_EQ(x == y, same) << a.name << a.company << " " << b.name << b.company;
      EXPECT_EQ(x.Group(), get_read_driver(a.name, a.company));
      std::unique_ptr<SQLDBInstance> clone(x.Clone());
      EXPECT_TRUE(*clone == x);
      // The address test leaves out a table paired with itself. Two alike tables count twice, as
      // (a, b) and (b, a), so the minimum of 4 asks for two such pairs and keeps the equal case
      // from going untested.
      equal_pairs += same && (&a != &b);
    }
  EXPECT_GE(equal_pairs, 4) << "the table of cases has groups that are alike";
}

TEST_F(DbInstance, ATableWithoutReadDriverHasNone) {
  Tabledef("tcaaa::sqlite\n");
  ntv_test::CaptureLog();
  // The trailing space is the separator that Thrown puts before the message, which is empty here.
  EXPECT_EQ(net_test::Thrown([] { SQLDBInstanceOf("zzzzz001", 7); }), "QP999 505 ");
}

}  // namespace
