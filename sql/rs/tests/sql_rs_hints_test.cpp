// The hints' tokens (against the independent writer, token_golden.py) and the hints node's.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "sql/rs/sql_rs_hints.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/token_golden.h"

namespace {

using ntv_test::Golden;
using ntv_test::Hex;

// A leaf whose token string is the table "t".
class TableT : public ntv_test::SQLRSTestLeaf {
 public:
  TableT() : SQLRSTestLeaf({ColumnDescriptor(SQL_INTEGER, "n", 1)}, {}) {}
  // The output is fixed and ignores both the second argument and the reference list, so the hints
  // node's own tokens are the only other part of the expected bytes.
  void createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) override {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory("t", 1);
  }
};

TEST(Hints, TheirGroupsComeInMaskOrderAndTheBufferSizeWritesNothing) {
  std::map<std::string, std::string> py = Golden();
  SQLHints all;
  all.SetNoHints();
  all.SetRowMode(1);
  all.SetString("abc");
  all.SetOrdered();
  all.SetBufferSize(50);
  all.SetArrayFetchingSize(100);
  all.SetArrayFetching(1);
  // A hint set to 0 still counts as set and has its own golden string. These two setters run in
  // the opposite order to the block above, so a writer that followed call order would show up
  // here.
  SQLHints disabled;
  disabled.SetArrayFetching(0);
  disabled.SetRowMode(0);
  SQLTokenString a, d;
  all.WriteTokens(a);
  disabled.WriteTokens(d);
  EXPECT_EQ(Hex(a), py["hints_all"]) << "the three-letter string travels as four bytes";
  EXPECT_EQ(Hex(d), py["hints_disabled"]);

  // With only the buffer size set, any token written for the 50 would appear before the child's
  // and break the match.
  SQLHints buffer_only;
  buffer_only.SetBufferSize(50);
  SQLRSHints node(buffer_only, std::make_unique<TableT>());
  SQLTokenString s;
  pSQLOuterCRef2ParamList refs;
  node.createTokenString(s, 0, refs);
  EXPECT_EQ(Hex(s), py["hints_buffer_only"]) << "(310) (41), then the child";
}

}  // namespace
