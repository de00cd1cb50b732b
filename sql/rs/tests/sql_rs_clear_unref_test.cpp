// The clear-and-unref row source: the empty value of each type, the fill character of Unref and of
// a reference whose foreign key is set or empty, arrays element by element, and what it refuses.
#include <gtest/gtest.h>

#include "base/al_user.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_clear_unref.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

using namespace rs_test;

namespace {

using Op = SQLRSClearUnref::SQLRSClearUnrefOp;

// Gives a NULL that still carries the type of its column. The type is set before the value is made
// NULL, the same order used for the array element further down.
SQLValueStore Null(int32_t type) {
  SQLValueStore v;
  v.SetType(type);
  v.SetNull();
  return v;
}

// One row of the given columns and values, through one operation on every column.
std::unique_ptr<SQLRSClearUnref> Over(std::vector<ColumnDescriptor> columns, ntv_test::SQLRSTestLeaf::Row row,
                                      int32_t mode, std::vector<SQLRSSCValueExprPtr> key = {}, char fill = '*') {
  // The operation names its columns by position, so the list runs 0 to n-1. It has to be built
  // before the leaf is made, because the descriptors are moved away there and their count is gone.
  std::vector<int32_t> ids;
  for (size_t i = 0; i < columns.size(); ++i) ids.push_back(int32_t(i));
  auto leaf = std::make_unique<ntv_test::SQLRSTestLeaf>(std::move(columns), std::vector<ntv_test::SQLRSTestLeaf::Row>{row});
  SQLRSClearUnref::OpList ops;
  // The key holds move-only expressions, so a key can serve one operation and is used up here.
  // Callers that try several keys build a new one each time.
  ops.push_back(std::make_unique<Op>(ids, mode, std::move(key)));
  return std::make_unique<SQLRSClearUnref>(std::move(leaf), std::move(ops), fill);
}

// A depth above 1 describes an array column and has to agree with the SetArray count of the row's
// value. The columns share the name "c", so tests tell them apart by position.
ColumnDescriptor D(int32_t type, int32_t length, int32_t depth = 1) {
  return ColumnDescriptor(type, "c", length, 0, ColumnDescriptor::FIXED, 2, depth);
}

// Runs the row source up to its first row. Call it once per object and read further columns of
// that row through GetValueStoreAddr. The returned pointer is not owned by the caller, so the row
// source must outlive its use. The row count is checked with EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
SQLValueStore *FetchedColumn(SQLRSClearUnref &cu, int32_t column) {
  SQLPrepareContext ctx(0);
  cu.Prepare(ctx);
  cu.Exec();
  EXPECT_EQ(cu.Fetch(), 1);
  return cu.GetValueStoreAddr(column);
}

// The length is passed explicitly so that zero bytes, as in an empty RAW value, stay in the result
// instead of ending it.
std::string Bytes(const SQLValueStore &v) { return v.IsNull() ? "NULL" : std::string(v.GetData(), v.GetLength()); }

}  // namespace

TEST(SQLRSClearUnref, EmptyValuesByType) {
  // The order fixes the column numbers used in the checks, and the loop bound of 9 must follow the
  // size of this list. The declared lengths decide the expected text: STRING of 5 gives five
  // blanks, RAW of 3 gives three zero bytes.
  std::vector<ColumnDescriptor> columns{D(SQL_INTEGER, 4), D(SQL_STRING, 5), D(SQL_REAL, 8), D(SQL_DATE, 4),
                                        D(SQL_TIMESTAMP, 8), D(SQL_RAW, 3), D(SQL_ML_STRING, 4),
                                        D(SQL_INTERVAL_DAYS, 4), D(SQL_INTERVAL_SECONDS, 8)};
  ntv_test::SQLRSTestLeaf::Row row;
  for (auto &c : columns) row.push_back(Null(c.type));
  auto cu = Over(columns, row, Op::CLEAR);
  // Called for its fetch; the checks below read all columns of that one row.
  FetchedColumn(*cu, 0);
  for (int32_t c = 0; c < 9; ++c) EXPECT_FALSE(cu->GetValueStoreAddr(c)->IsNull()) << c;
  EXPECT_EQ(cu->GetValueStoreAddr(0)->GetInteger(), 0);
  EXPECT_EQ(Bytes(*cu->GetValueStoreAddr(1)), "     ");
  EXPECT_EQ(cu->GetValueStoreAddr(2)->GetReal(), 0.0);
  EXPECT_EQ(cu->GetValueStoreAddr(3)->GetInteger(), 0);
  EXPECT_EQ(cu->GetValueStoreAddr(4)->GetInt64(), 0);
  // Built by count, since a literal of zero bytes would convert to an empty string.
  EXPECT_EQ(Bytes(*cu->GetValueStoreAddr(5)), std::string(3, '\0'));
  EXPECT_EQ(std::string(cu->GetValueStoreAddr(6)->GetLanguage(), 3), "und");
  EXPECT_EQ(Bytes(*cu->GetValueStoreAddr(6)), "    ");
  // An interval is 0 like the other numbers (rather than stopping the process).
  EXPECT_EQ(cu->GetValueStoreAddr(7)->GetType(), SQL_INTERVAL_DAYS);
  EXPECT_EQ(cu->GetValueStoreAddr(7)->GetInteger(), 0);
  EXPECT_EQ(cu->GetValueStoreAddr(8)->GetInt64(), 0);
}

TEST(SQLRSClearUnref, UnrefFillsWithTheSettingOrAnAsterisk) {
  // The setting outlives this test, so it is put back before the rows are run. The EXPECT checks
  // in between do not leave the function, so a mismatch still reaches the restore.
  char saved = al_user_env().noref_ch;
  al_user_env().noref_ch = '\0';
  EXPECT_EQ(SQLRSClearUnref::FillCharacter(), '*');
  al_user_env().noref_ch = '#';
  EXPECT_EQ(SQLRSClearUnref::FillCharacter(), '#');
  al_user_env().noref_ch = saved;
  // The fill is handed to the constructor, so these rows do not depend on the setting changed
  // above. It is repeated to each column's declared length, 5 and 3.
  auto cu = Over({D(SQL_STRING, 5), D(SQL_ML_STRING, 3)}, {Null(SQL_STRING), Null(SQL_ML_STRING)}, Op::UNREF, {}, '*');
  EXPECT_EQ(Bytes(*FetchedColumn(*cu, 0)), "*****");
  EXPECT_EQ(Bytes(*cu->GetValueStoreAddr(1)), "***");
}

// A reference's columns: blanks when a foreign-key value is NULL, 0 or blank; the fill character
// when every one is set. A set value is passed on unchanged.
TEST(SQLRSClearUnref, ClearUnrefFollowsTheForeignKey) {
  struct Case {
    SQLValueStore a, b;
    const char *expected;
  };
  SQLValueStore one, zero, blank, text;
  one.SetInteger(7);
  zero.SetInteger(0);
  blank.SetString("   ", 3);
  text.SetString("k1", 2);
  // The first case has both parts set, 7 and "k1", and gives "***". Each other case spoils just
  // one part, with NULL, 0 or three blanks, which shows that a single unset part is enough for
  // blanks.
  Case cases[] = {{one, text, "***"}, {Null(SQL_INTEGER), text, "   "}, {zero, text, "   "}, {one, blank, "   "}};
  for (Case &c : cases) {
    std::vector<SQLRSSCValueExprPtr> key;
    key.push_back(std::make_unique<ntv_test::SQLRSSCTestValue>(c.a));
    key.push_back(std::make_unique<ntv_test::SQLRSSCTestValue>(c.b));
    auto cu = Over({D(SQL_STRING, 3)}, {Null(SQL_STRING)}, Op::CLEAR_UNREF, std::move(key));
    EXPECT_EQ(Bytes(*FetchedColumn(*cu, 0)), c.expected);
  }
  SQLValueStore set;
  set.SetString("abc", 3);
  auto unchanged = Over({D(SQL_STRING, 3)}, {set}, Op::UNREF);
  EXPECT_EQ(Bytes(*FetchedColumn(*unchanged, 0)), "abc");
}

TEST(SQLRSClearUnref, OneNullElementOfAnArrayIsReplacedAlone) {
  SQLValueStore array;
  // The array is sized before its elements are filled; 3 matches the depth of the column described
  // below.
  array.SetArray(3);
  array.Element(0).SetMLString("eng", "ab", 2);
  array.Element(1).SetType(SQL_ML_STRING);
  array.Element(1).SetNull();
  array.Element(2).SetMLString("fra", "cd", 2);
  auto cu = Over({D(SQL_ML_STRING, 2, 3), D(SQL_INTEGER, 4)}, {array, Null(SQL_INTEGER)}, Op::CLEAR);
  SQLValueStore *v = FetchedColumn(*cu, 0);
  // ASSERT stops the test here, because the element checks below make sense only on an array.
  ASSERT_EQ(v->GetType(), SQL_ARRAY);
  EXPECT_EQ(Bytes(v->Element(0)), "ab");
  EXPECT_EQ(std::string(v->Element(1).GetLanguage(), 3), "und");
  // Two blanks, from the declared length of 2 that applies to each element.
  EXPECT_EQ(Bytes(v->Element(1)), "  ");
  EXPECT_EQ(Bytes(v->Element(2)), "cd");
}

TEST(SQLRSClearUnref, UnlistedColumnsAreTheChildsAndSkippedRowsAreNotTreated) {
  auto leaf = Leaf("ii", {{"NULL", "NULL"}, {"NULL", "NULL"}});
  // Taken before the leaf is moved into the row source, which then owns it; the pointer is good
  // while cu lives.
  SQLRowSource *child = leaf.get();
  SQLRSClearUnref::OpList ops;
  ops.push_back(std::make_unique<Op>(std::vector<int32_t>{1}, Op::CLEAR));
  SQLRSClearUnref cu(std::move(leaf), std::move(ops), '*');
  SQLPrepareContext ctx(0);
  cu.Prepare(ctx);
  // Comparing addresses, not values, shows that column 0 is read straight from the child's store
  // while column 1 has a store of its own.
  EXPECT_EQ(cu.GetValueStoreAddr(0), child->GetValueStoreAddr(0));
  EXPECT_NE(cu.GetValueStoreAddr(1), child->GetValueStoreAddr(1));
  cu.Exec();
  EXPECT_EQ(cu.SkipRows(1), 1);
  ASSERT_EQ(cu.Fetch(), 1);
  // This is the second row: column 0 is not listed and stays NULL, column 1 is cleared to 0.
  EXPECT_EQ(RowText(cu), "NULL|0");
}

TEST(SQLRSClearUnref, CannotBeCopiedAndDumps) {
  auto cu = Over({D(SQL_INTEGER, 4)}, {Null(SQL_INTEGER)}, Op::CLEAR_UNREF);
  try {
    cu->Clone(nullptr);
    // Reached only when Clone returns normally; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP000");
    EXPECT_EQ(e.Native(), 215);
    EXPECT_EQ(e.Message(), "Unexpected message SQLRSClearUnref::DoClone");
  }
  std::string text = DumpText(*cu);
  EXPECT_NE(text.find("SQLRSClearUnref(\nSQLRSClearUnrefOp(\n   ColIds: 0 \n   Mode: ClearUnref\n)\nChild:\n   ["),
            std::string::npos)
      << text;
}

TEST(SQLRSClearUnrefDeathTest, RefusesTheOptimizersPushes) {
  auto cu = Over({D(SQL_INTEGER, 4)}, {Null(SQL_INTEGER)}, Op::CLEAR);
  // The statement runs in the death test's child process, so the release there does not take the
  // object from the parent, whose cu still frees it.
  EXPECT_DEATH(
      {
        SQLRSSCSearchCondPtr rest;
        SQLRowSourcePtr self(cu.release());
        SQLRSSend(std::move(self), &SQLRowSource::PushFilter, nullptr, rest);
      },
      "Unexpected message SQLRSClearUnref::PushFilter");
}
