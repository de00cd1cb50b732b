// The driver's schemas over table definitions built as the shell sends them: the columns of a
// definition (split parts, counters and translation indicators left out, multi-language texts one
// level per data language), the shared rcd_utc pseudo record, the cache, a missing definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "sql/core/sql_value_store.h"

namespace {

struct Col {
  std::string name;
  int32_t type, length, depth;
  bool operator==(const Col &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Col &c) {
  return o << "{" << c.name << " " << c.type << " " << c.length << " " << c.depth << "}";
}
std::vector<Col> Columns(const SQLSchemaServer &s) {
  std::vector<Col> out;
  for (int32_t i = 0; i < s.GetColumnCount(); ++i) {
    const ColumnDescriptor &d = s.GetColumnDescriptor(i);
    out.push_back({std::string(d.name), d.type, d.length, d.depth});
  }
  return out;
}

class Schemas : public ::testing::Test {
 protected:
  void SetUp() override {
    al_data_langs_reset_for_test();
    al_parse_data_langs("eng:b\nger:a\n");
    server_.ops.caps.pseudo_column_prefix = "x_";
    sql_schema_cache_clear();
  }
  void TearDown() override {
    sql_schema_cache_clear();
    al_data_langs_reset_for_test();
  }
  dbs_dd *Build(const char *table, const char *dict) {
    dbs_dd *dd = server_.Build(dd_test::Info(table, 100, dict));
    EXPECT_NE(dd, nullptr) << table << " " << dbs_errno;
    return dd;
  }
  dd_test::TestServer server_{2, 40};
};

// Five columns, one of them in three parts: five schema columns and rcd_utc; INTEGER and DATE
// without a length, a text its whole length; the DD column of the split text its first part.
TEST_F(Schemas, ColumnsOfTheDefinition) {
  dbs_dd *dd = Build("tssch100", "sqlfetch.ddl");
  ASSERT_NE(dd, nullptr);
  auto s = SQLSchemaServer::Build("tssch100", 100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Columns(*s), (std::vector<Col>{{"code", SQL_STRING, 4, 1},
                                           {"note", SQL_STRING, 100, 1},
                                           {"qty", SQL_INTEGER, 0, 1},
                                           {"num", SQL_INTEGER, 0, 1},
                                           {"day", SQL_DATE, 0, 1},
                                           {"rcd_utc", SQL_TIMESTAMP, 0, 1}}));
  EXPECT_EQ(s->GetDD(), dd);
  EXPECT_EQ(s->HasOwnTimeStamp(), 0);
  const dbs_column *note = s->GetDDColumn(1);
  EXPECT_EQ(note->flags & (DBS_COL_BASE | DBS_COL_SPLIT | DBS_COL_CONT), DBS_COL_BASE | DBS_COL_SPLIT | DBS_COL_CONT);
  EXPECT_EQ(note->size, 40);
  EXPECT_EQ(s->GetColumnIndex("num"), 3);
  EXPECT_EQ(s->GetColumnIndex("rcd_utc"), 5);

  // The pseudo record: one for every schema, the layer's prefix before its name, flags 0x40.
  const dbs_column *pseudo = s->GetDDColumn(5);
  EXPECT_EQ(pseudo, sql_pseudo_rcd_utc());
  EXPECT_STREQ(pseudo->name, "x_rcd_utc");
  EXPECT_EQ(pseudo->flags, DBS_COL_BASE);
  ASSERT_NE(Build("tsfch100", "sqlfetch.ddl"), nullptr);
  auto other = SQLSchemaServer::Build("tsfch100", 100);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetDDColumn(other->GetColumnCount() - 1), pseudo);
}

// A multi-language text is ML STRING of one level per data language; a definition with its own
// rcd_utc gets no pseudo column; translation indicators are no columns.
TEST_F(Schemas, MultiLanguageAndOwnTimeStamp) {
  ASSERT_NE(Build("ttmlf100", "tables.ddl"), nullptr);
  auto s = SQLSchemaServer::Build("ttmlf100", 100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Columns(*s), (std::vector<Col>{{"code", SQL_STRING, 6, 1},
                                           {"descr", SQL_ML_STRING, 30, 2},
                                           {"note", SQL_ML_STRING, 100, 2},
                                           {"qty", SQL_INTEGER, 0, 1},
                                           {"rcd_utc", SQL_TIMESTAMP, 0, 1}}));
  EXPECT_EQ(s->HasOwnTimeStamp(), 1);
  EXPECT_NE(s->GetDDColumn(4), sql_pseudo_rcd_utc());
}

// The cache builds a table's schema once, again when its definition is replaced; a table without
// definition has none, with the framework's dbs_errno kept (513: the shell is asked for it); an
// unknown column name stops the driver.
TEST_F(Schemas, CacheAndMissingDefinitions) {
  ASSERT_NE(Build("tssch100", "sqlfetch.ddl"), nullptr);
  int32_t created = sql_schemas_created();
  SQLSchemaServerPtr first = sql_schema_lookup("tssch100", 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sql_schema_lookup("tssch100", 100), first);
  EXPECT_EQ(sql_schemas_created(), created + 1);

  dbs_errno = 0;
  EXPECT_EQ(sql_schema_lookup("tsnot100", 100), nullptr);
  EXPECT_EQ(dbs_errno, 513);
  EXPECT_DEATH(first->GetColumnIndex("NUM"), "Column name NUM not found");
}

}  // namespace
