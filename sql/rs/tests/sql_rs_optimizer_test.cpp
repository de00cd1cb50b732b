// The optimizer's passes: the column usage SimplifyTree hands down (its trace, the languages of a
// multi-language column), and Rewrite over the network fetch leaf on a recording double of the
// agent client: what the leaf takes, what stays in the shell, and which nodes go.
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_subquery.h"

using namespace rs_test;

namespace {

ColumnDescriptor ML() { return ColumnDescriptor(SQL_ML_STRING, "m", 8, 0, ColumnDescriptor::FIXED, 2, 3); }

// The projection lists take shared expressions, so the call comes back as a shared pointer and can
// be an element as it stands. The column inside it carries the ML() type.
std::shared_ptr<SQLRSSCValueExpr> OneLang(int32_t language, int32_t column) {
  auto f = std::make_shared<SQLRSSCMLOneLang>(language);
  f->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, column, ML()));
  return f;
}

// The capture is in force before the pass starts and is read before it goes out of scope.
// SQLRSSend consumes the tree and hands back the root, which may be another node, so the caller's
// pointer is assigned again. The null argument is the usage a root gets, as nobody above it reads
// its columns.
std::string SimplifyTrace(SQLRowSourcePtr &tree) {
  ntv_test::SQLTraceCapture capture(SQL_TRACE_SIMPLIFY);
  tree = SQLRSSend(std::move(tree), &SQLRowSource::SimplifyTree, nullptr);
  return capture.Text();
}

}  // namespace

// With no reader above, the projection reports NULL both on the way in and on the way out,
// although its own element reads column 1 of the leaf. The two lines must also be the first two of
// the trace.
TEST(SQLRSSimplify, AProjectionAtTheRootStartsWithANullInfo) {
  SQLRowSourcePtr tree = std::make_unique<SQLRSProject>(Leaf("ii", {}), SQLRSSCValueExprRefPtrList{Col(1)}, 0);
  // The trace tags its lines with the node's serial number, so it is read before the pass gets
  // hold of the tree.
  int32_t serial = tree->SerialNumber();
  std::vector<std::string> lines = ntv_test::SplitLines(SimplifyTrace(tree));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[" + std::to_string(serial) + "]SQLRSProject: SQLRSSimplifyInfo (NULL) (in)");
  EXPECT_EQ(lines[1], "[" + std::to_string(serial) + "]SQLRSProject: SQLRSSimplifyInfo (NULL) (out)");
}

// The lower projection hears of the columns the upper one reads: only language 2 of a column read
// through MLOneLang, every language ("*") once another element reads the column itself, and
// nothing of a column no used element reads.
TEST(SQLRSSimplify, TheLanguagesOfAMultiLanguageColumn) {
  // The order of these lines numbers the languages from 0: eng is 0, deu is 1 and fra is 2. The
  // names expected below depend on it, so a reordering here changes the traces.
  al_parse_data_langs("eng:b\ndeu:a\nfra:a\n");
  auto leaf = std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ML(), ML(), Column('i', 2)},
                                                        std::vector<ntv_test::SQLRSTestLeaf::Row>{});
  // The lower projection hands its three columns on in the leaf's order, so the column numbers in
  // its trace are the ones the upper projection uses.
  auto lower = [&](std::unique_ptr<ntv_test::SQLRSTestLeaf> l) {
    return std::make_unique<SQLRSProject>(
        std::move(l), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, ML()),
                                                 std::make_shared<SQLRSSCColumnRef>(0, 1, ML()), Col(2)},
        0);
  };
  auto low = lower(std::move(leaf));
  // Taken while low still owns the node; the next line moves it into the upper projection.
  int32_t serial = low->SerialNumber();
  SQLRowSourcePtr one = std::make_unique<SQLRSProject>(std::move(low), SQLRSSCValueExprRefPtrList{OneLang(2, 0)}, 0);
  std::string text = SimplifyTrace(one);
  std::string in = "[" + std::to_string(serial) + "]SQLRSProject: SQLRSSimplifyInfo (";
  // The search finds the lower projection's first header up to its open bracket. The next search
  // starts from there, so what the trace says earlier about the upper projection cannot satisfy
  // it.
  size_t at = text.find(in);
  ASSERT_NE(at, std::string::npos) << text;
  // The newline straight after 0:[fra] is part of the check: it proves that columns 1 and 2, which
  // the upper projection does not read, are not listed.
  EXPECT_NE(text.find(") (in)\nSQLRSSimplifyInfo:\n   ColumnUsageInfo: 0:[fra]\n", at), std::string::npos) << text;

  // The first tree owns its leaf and has been through the pass, so the second case starts from new
  // nodes.
  auto both = lower(std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ML(), ML(), Column('i', 2)},
                                                               std::vector<ntv_test::SQLRSTestLeaf::Row>{}));
  auto lang_of = std::make_shared<SQLRSSCMLLangOf>(0);
  lang_of->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, 1, ML()));
  // Column 0 is read twice, through language 2 and as a whole, and the whole read wins: [*]
  // instead of [fra]. Column 1 is read through SQLRSSCMLLangOf for language 0, which shows as eng
  // with the langInd mark. Column 2 again stays out.
  SQLRowSourcePtr two = std::make_unique<SQLRSProject>(
      std::move(both),
      SQLRSSCValueExprRefPtrList{OneLang(2, 0), std::make_shared<SQLRSSCColumnRef>(0, 0, ML()), lang_of}, 0);
  text = SimplifyTrace(two);
  EXPECT_NE(text.find("ColumnUsageInfo: 0:[*],1:[eng:langInd]\n"), std::string::npos) << text;
}

// A filter adds what its condition reads to what is used above it; the sort passes the info on.
TEST(SQLRSSimplify, AFilterAddsItsConditionsColumns) {
  SQLRSSCValueExprList l, r;
  l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 2, Column('i', 2)));
  r.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
  auto filter = std::make_unique<SQLRSFilter>(Leaf("iii", {}),
                                              std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r)));
  int32_t serial = filter->SerialNumber();
  // The sort works on column 1, yet the usage expected at the filter lists 0 and 2: column 0 from
  // the projection at the top and column 2 from the filter's condition.
  auto sort = std::make_unique<SQLRSSort>(std::move(filter),
                                          std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 0}}), 1);
  SQLRowSourcePtr tree = std::make_unique<SQLRSProject>(std::move(sort), SQLRSSCValueExprRefPtrList{Col(0)}, 0);
  std::string text = SimplifyTrace(tree);
  std::string out = "[" + std::to_string(serial) + "]SQLRSFilter: SQLRSSimplifyInfo (";
  // The filter's header comes twice, first for (in) and then for (out), so the search resumes one
  // past the first hit. If there is no hit at all, npos + 1 wraps to 0, the second search fails as
  // well and the assertion below reports it.
  size_t at = text.find(out, text.find(out) + 1);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(") (out)\nSQLRSSimplifyInfo:\n   ColumnUsageInfo: 0:[*],2:[*]\n", at), std::string::npos) << text;
}

// A join's columns are the left child's followed by the right child's, so usage from the split
// column on belongs to the right side and is counted from 0 there. With the split at 3, columns 3
// and 5 become 0 and 2, and merging back with the same 3 restores them.
TEST(SQLRSSimplify, AJoinsSplitRenumbersAndMergesBack) {
  ColumnUsageInfo usage;
  usage.Add(0, {1, 0});
  usage.Add(3, {2, 0});
  usage.Add(5, {4, 1});
  // A second Add for a column joins the masks instead of replacing the first: 2 and 1 give the 3
  // expected at the right side's column 0.
  usage.Add(3, {1, 0});
  std::unique_ptr<ColumnUsageInfo> right = usage.SplitFrom(3);
  ASSERT_NE(right->Find(0), nullptr);
  EXPECT_EQ(right->Find(0)->mask, 3u);
  EXPECT_EQ(right->Find(2)->indicator, 1);
  EXPECT_EQ(usage.Find(3), nullptr);
  // Added while the halves are apart, to show that MergeBack keeps what the left side gained in
  // the meantime.
  usage.Add(1, {1, 0});
  usage.MergeBack(std::move(right), 3);
  std::vector<int32_t> keys;
  // The keys are compared in iteration order, so this also pins that the entries run by ascending
  // column after the merge.
  for (auto it = usage.Entries().begin(); it != usage.Entries().end(); ++it) keys.push_back(ColumnUsageInfo::Map::KeyOf(it));
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 1, 3, 5}));
}

namespace {

// The order of the columns matters: num is column 1 of tcitm001 but column 0 of tcoth001. Num()
// and the join test rely on these positions.
constexpr char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "table tcoth001\n"
    "  column num domain=tcnum\n";

// The agent client's calls, each by its name.
class CountingCalls : public SQLAgentCalls {
 public:
  std::vector<std::string> calls;
  // The comma operator notes the call first and then yields the answer, here 7 as the statement's
  // number. The other calls that return a value answer 0.
  int32_t Prepare(int32_t, const SQLTokenString &) override { return Note("Prepare"), 7; }
  void DescribeResult(int32_t, int32_t, SQLValueStore *const *, const ColumnDescriptorArray &) override {
    Note("DescribeResult");
  }
  void SetBufferSize(int32_t, int32_t) override { Note("SetBufferSize"); }
  void Attach(int32_t, int32_t, const SQLDBInstance &) override { Note("Attach"); }
  void SetTimeOut(int32_t, int32_t) override { Note("SetTimeOut"); }
  void SetMaxRows(int32_t, int32_t) override { Note("SetMaxRows"); }
  void BindParam(int32_t, const SQLParameter &) override { Note("BindParam"); }
  void BindParams(int32_t, const std::vector<const SQLParameter *> &) override { Note("BindParams"); }
  int32_t Exec(int32_t) override { return Note("Exec"), 0; }
  int Fetch(int32_t) override { return Note("Fetch"), 0; }
  int32_t SkipRows(int32_t, int32_t) override { return Note("SkipRows"), 0; }
  void Break(int32_t) override { Note("Break"); }
  void Close(int32_t) override { Note("Close"); }
  void Destroy(int32_t) override { Note("Destroy"); }

 private:
  void Note(const char *s) { calls.push_back(s); }
};

class NetRewrite : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The two table prefixes go to different databases. That makes tcitm001 and tcoth001 the pair
    // that cannot share a leaf in the tests below.
    Tabledef("tcoth::sqlite\ntcitm::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
  }
  // The leaves of a test all get the same recorder, so an empty list at the end speaks for the
  // whole tree.
  std::unique_ptr<SQLRSNetFetch> Net(const char *table = "tcitm001") {
    return std::make_unique<SQLRSNetFetch>(table, 5, nullptr, calls_);
  }
  // Column 1 is num in tcitm001 alone; for a leaf over tcoth001 the position has to be looked up.
  static SQLRSSCValueExprPtr Num() { return std::make_unique<SQLRSSCColumnRef>(0, 1, Column('i', 1)); }
  static SQLRSSCSearchCondPtr NumIs(int32_t oper, int32_t v) {
    SQLRSSCValueExprList l, r;
    l.push_back(Num());
    r.push_back(std::make_unique<SQLRSSCIntegerConst>(v));
    return std::make_unique<SQLRSSCComparison>(std::move(l), oper, std::move(r));
  }
  // The leaf's tokens as hexadecimal, and the token codes of its operators in prefix order.
  static std::vector<int> Operators(SQLRowSource &rs) {
    // The cast is unchecked, so the argument has to be a network fetch leaf.
    const SQLTokenString &t = static_cast<SQLRSNetFetch &>(rs).Tokens();
    std::vector<int> codes;
    const uint8_t *p = t.GetBuffer();
    // Only the leading operator tokens: 300-311 as kind 7 with the code little-endian.
    for (int32_t i = 0; i + 2 < t.Length() && p[i] == 7; i += 3) {
      // For example, code 300 is stored as the bytes 7, 44, 1, and 44 | 1 << 8 gives 300 again.
      // The loop condition makes sure that all three bytes are there.
      int code = p[i + 1] | p[i + 2] << 8;
      if (code < 300 || code > 311) break;
      codes.push_back(code);
      // Operands are not three-byte steps, so reading on behind them would misread the bytes. The
      // result is thus any leading Prepare codes and the first other operator; operators nested
      // inside that one do not show.
      if (code != SQLNWTRSPrepare) break;  // the others carry operands
    }
    return codes;
  }
  CountingCalls calls_;
};

}  // namespace

TEST_F(NetRewrite, AProjectionTheLeafComputesWholeLeavesOnlyTheLeaf) {
  auto leaf = Net();
  // The raw pointer outlives the move and serves to tell, by identity, that the root left over is
  // this very leaf and not a new node.
  SQLRowSource *l = leaf.get();
  auto sum = std::make_shared<SQLRSSCAdd>(Num(), std::make_unique<SQLRSSCIntegerConst>(1));
  auto tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSProject>(
      std::move(leaf), SQLRSSCValueExprRefPtrList{sum, std::make_shared<SQLRSSCColumnRef>(0, 0, Column('s', 0))}, 0));
  EXPECT_EQ(tree.get(), l);
  EXPECT_EQ(Operators(*tree), (std::vector<int>{SQLNWTRSProject}));
  // The leaf now delivers the projection's two elements, no longer the columns of its table.
  EXPECT_EQ(tree->GetNumCols(), 2);
}

TEST_F(NetRewrite, FiltersTheLeafTakesGoAndOneItCannotTakeStays) {
  auto leaf = Net();
  SQLRowSource *l = leaf.get();
  auto both = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSFilter>(
      std::make_unique<SQLRSFilter>(std::move(leaf), NumIs(SQL_EQUAL, 3)), NumIs(SQL_LESS_THAN, 9)));
  EXPECT_EQ(both.get(), l);
  EXPECT_EQ(Operators(*both), (std::vector<int>{SQLNWTRSFilter}));
  // The upper condition reads another database's table: one filter stays, over the leaf.
  auto other = Net();
  SQLRowSource *o = other.get();
  auto kept = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSFilter>(
      std::make_unique<SQLRSFilter>(std::move(other), NumIs(SQL_EQUAL, 3)),
      std::make_unique<SQLRSSCExists>(Net("tcoth001"))));
  auto *f = dynamic_cast<SQLRSFilter *>(kept.get());
  ASSERT_NE(f, nullptr);
  // The filter's child being the leaf itself shows that the lower filter, num = 3, has gone into
  // it. The dump then shows that Exists alone is left above, not an And of both conditions.
  EXPECT_EQ(f->Child(), o);
  EXPECT_NE(DumpText(*kept).find("Filter: Exists("), std::string::npos);
}

TEST_F(NetRewrite, TheLeafSortsAndPreparesAndADistinctProjectionOverItGoes) {
  auto leaf = Net();
  SQLRowSource *l = leaf.get();
  // The sort's column 0 counts in the projection's output, where it is the leaf's column 1, num.
  auto sort = std::make_unique<SQLRSSort>(
      std::make_unique<SQLRSProject>(std::move(leaf),
                                     SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 1, Column('i', 1))}, 1),
      std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}}), 1);
  auto tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSPrepare>(std::move(sort)));
  EXPECT_EQ(tree.get(), l);
  // Prepare carries no operands, so Operators reads past it and reports the Sort it encloses.
  EXPECT_EQ(Operators(*tree), (std::vector<int>{SQLNWTRSPrepare, SQLNWTRSSort}));
  // Nothing reached the agent client while the tree was rewritten.
  EXPECT_TRUE(calls_.calls.empty());
}

TEST_F(NetRewrite, TwoLeavesOfOneDatabaseJoinInOneLeafAndOfTwoOverAParameter) {
  // The leaves' columns: the table's and the record's own after them.
  int32_t nl = Net()->GetNumCols();
  auto num_is_num = [this, nl](const char *right) {
    auto leaf = Net(right);
    // The position of num differs between the tables, so it is found by name: the right column is
    // nl + 1 for tcitm001 and nl + 0 for tcoth001. The loop has no end test and needs a table with
    // a column of that name.
    int32_t num = 0;
    while (leaf->GetColumnDescriptor(num)->name != SQLString("num")) ++num;
    SQLRSSCValueExprList l, r;
    l.push_back(Num());
    r.push_back(std::make_unique<SQLRSSCColumnRef>(0, nl + num, Column('i', 2)));
    return std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r));
  };
  auto left = Net();
  SQLRowSource *l = left.get();
  auto one = SQLRowSource::OptimizeSubtree(
      std::make_unique<SQLRSJoin>(SQLRSJoin::LEFT, std::move(left), Net(), num_is_num("tcitm001")));
  EXPECT_EQ(one.get(), l);
  EXPECT_EQ(Operators(*one), (std::vector<int>{SQLNWTRSJoin}));
  EXPECT_EQ(one->GetNumCols(), 2 * nl);
  // Column nl is the first one of the right side. The leaf has to keep the left join's rule that
  // this side may be NULL, even though the join node is gone.
  EXPECT_EQ(one->GetColumnDescriptor(nl)->nullSpec, ColumnDescriptor::NULLABLE);
  // Another database: the join stays, the right leaf filters on the parameter the join feeds.
  auto right = Net("tcoth001");
  SQLRowSource *r = right.get();
  auto two = SQLRowSource::OptimizeSubtree(
      std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, Net(), std::move(right), num_is_num("tcoth001")));
  auto *join = dynamic_cast<SQLRSJoin *>(two.get());
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->Right(), r);
  EXPECT_EQ(Operators(*r), (std::vector<int>{SQLNWTRSFilter}));
  // The driving key is the left leaf's column 1, its num. The parameter in the right leaf must be
  // the one the join holds, since the join sets it and the leaf's filter reads it.
  EXPECT_EQ(join->ParameterColumns(), intList{1});
  ASSERT_EQ(static_cast<SQLRSNetFetch *>(r)->Parameters().size(), 1u);
  EXPECT_EQ(static_cast<SQLRSNetFetch *>(r)->Parameters()[0], join->Parameters()[0]);
  EXPECT_TRUE(calls_.calls.empty());
}

// A grouping the leaf takes goes; a union of two leaves of one database folds into one leaf, of
// two databases it stays.
TEST_F(NetRewrite, AGroupingGoesIntoTheLeafAndAUnionOfOneDatabaseFoldsIntoOne) {
  auto leaf = Net();
  SQLRowSource *l = leaf.get();
  auto group = std::make_unique<SQLRSGroup>(
      std::move(leaf), std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{1, -1}}),
      std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec(1, -1), SQLRSGroupSpec()}));
  auto grouped = SQLRowSource::OptimizeSubtree(std::move(group));
  EXPECT_EQ(grouped.get(), l);
  EXPECT_EQ(Operators(*grouped), (std::vector<int>{SQLNWTRSGroup}));
  EXPECT_EQ(grouped->GetNumCols(), 2);
  // Both settings of the flag must fold, and the first leaf is the one that survives.
  for (int32_t all : {1, 0}) {
    auto left = Net();
    SQLRowSource *first = left.get();
    auto one = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSUnion>(std::move(left), Net(), all));
    EXPECT_EQ(one.get(), first) << all;
  }
  auto two = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSUnion>(Net(), Net("tcoth001"), 1));
  EXPECT_NE(dynamic_cast<SQLRSUnion *>(two.get()), nullptr);
  EXPECT_TRUE(calls_.calls.empty());
}
