// The rebuilding of trees from token strings: trees the shell's writers emit rebuild to the same
// tokens and the same dump, the hint and parameter readings, and bad input failing cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_missing_dds.h"
#include "driver/sqlagent/tests/sqlagent_token_leaves.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/sql_rssc_text_content.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/token_golden.h"

namespace {

using Expr = SQLRSSCValueExprPtr;
using Cond = SQLRSSCSearchCondPtr;

using sqlagent_test::TokenLeaf;
using sqlagent_test::TokenLeaves;

class RebuildTest : public testing::Test {
 protected:
  RebuildTest() { before_ = sql_install_table_leaf_factory(&leaves_); }
  ~RebuildTest() override { sql_install_table_leaf_factory(before_); }

 public:

  static SQLRowSourcePtr Leaf(const char *name = "tdsls040", int32_t company = 100) {
    return std::make_unique<TokenLeaf>(company, name, nullptr);
  }
  static Expr Col(int32_t level, int32_t column) {
    ColumnDescriptor d = column == 0 ? ColumnDescriptor(SQL_INTEGER, "num", 1) : ColumnDescriptor(SQL_STRING, "name", 10);
    return std::make_unique<SQLRSSCColumnRef>(level, column, d);
  }
  static Expr Int(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static Expr Str(const char *s) { return std::make_unique<SQLRSSCStringConst>(s, uint32_t(std::strlen(s))); }
  static SQLRSSCValueExprList List(Expr a, Expr b = nullptr) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(a));
    if (b) l.push_back(std::move(b));
    return l;
  }
  static Cond Cmp(Expr a, int32_t oper, Expr b) {
    return std::make_unique<SQLRSSCComparison>(List(std::move(a)), oper, List(std::move(b)));
  }

  static SQLTokenString Tokens(SQLRowSource &tree) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList refs;
    tree.createTokenString(t, 0, refs);
    return t;
  }
  // The dump without the nodes' serial numbers and the references' descriptors (which the
  // hand-built trees do not set as the validated tree would).
  static std::string DumpOf(SQLRowSource &tree) {
    ntv_test::SQLTraceCapture capture(0xFF);
    tree.DumpTree();
    return std::regex_replace(capture.Text(), std::regex("\\[[0-9]+\\]"), "[]");
  }
  static std::vector<uint8_t> Bytes(const SQLTokenString &t) {
    return std::vector<uint8_t>(t.GetBuffer(), t.GetBuffer() + t.Length());
  }

  // The tree rebuilt from its own tokens writes the same tokens and dumps the same.
  void ExpectRoundTrip(SQLRowSource &tree) {
    SQLTokenString tokens = Tokens(tree);
    SQLParameterTable parameters;
    SQLRowSourcePtr rebuilt = SQLCreateRSTree(tokens, parameters);
    EXPECT_TRUE(tokens.AtEnd());
    EXPECT_EQ(Bytes(Tokens(*rebuilt)), Bytes(tokens));
    EXPECT_EQ(DumpOf(*rebuilt), DumpOf(tree));
  }

 protected:

  TokenLeaves leaves_;
  SQLTableLeafFactory *before_ = nullptr;
};

// Every value expression and condition kind, in one projection over a filter over a join.
SQLRowSourcePtr EveryKind() {
  using T = RebuildTest;
  SQLRSSCValueExprRefPtrList list;
  auto add = [&](Expr e) { list.push_back(std::shared_ptr<SQLRSSCValueExpr>(std::move(e))); };
  add(std::make_unique<SQLRSSCAdd>(T::Col(0, 0), T::Int(1)));
  add(std::make_unique<SQLRSSCSubtract>(T::Int(5), T::Col(0, 0)));
  add(std::make_unique<SQLRSSCMultiply>(T::Int(2), std::make_unique<SQLRSSCRealConst>(2.5)));
  add(std::make_unique<SQLRSSCDivide>(T::Int(9), T::Int(3)));
  add(std::make_unique<SQLRSSCModulo>(T::Int(9), T::Int(4)));
  add(std::make_unique<SQLRSSCConcatenate>(T::Col(0, 1), T::Str("x")));
  add(std::make_unique<SQLRSSCSubstr>(T::Col(0, 1), T::Int(1), T::Int(2)));
  add(std::make_unique<SQLRSSCSubstr>(T::Col(0, 1), T::Int(2), nullptr));
  add(std::make_unique<SQLRSSCTrim>(2, T::Str(" "), T::Col(0, 1)));
  add(std::make_unique<SQLRSSCTrim>(0, nullptr, T::Col(0, 1)));
  add(std::make_unique<SQLRSSCReinterpretCast>(SQL_DATE, T::Int(3)));
  add(std::make_unique<SQLRSSCDateConst>(730000));
  add(std::make_unique<SQLRSSCTimestampConst>(int64_t(1) << 40));
  add(std::make_unique<SQLRSSCRawConst>("\x01\x00\x02", 3));
  SQLRSSCCase::ClauseList simple;
  simple.emplace_back(T::Int(1), T::Str("one"));
  simple.emplace_back(T::Int(2), Expr());
  add(std::make_unique<SQLRSSCSimpleCase>(std::move(simple), T::Col(0, 0), T::Str("many")));
  SQLRSSCCase::ClauseList searched;
  searched.emplace_back(T::Cmp(T::Col(0, 0), 3, T::Int(0)), T::Int(1));
  add(std::make_unique<SQLRSSCSearchedCase>(std::move(searched), nullptr));
  SQLRSSCCase::ClauseList coalesce;
  coalesce.emplace_back(T::Col(0, 1));
  coalesce.emplace_back(T::Str("-"));
  add(std::make_unique<SQLRSSCCoalesce>(std::move(coalesce)));
  auto cast = std::make_unique<SQLRSSCCast>(SQL_STRING, 5, 1);
  cast->AddArgument(T::Col(0, 0));
  add(std::move(cast));
  auto extract = std::make_unique<SQLRSSCExtract>(4);
  extract->AddArgument(std::make_unique<SQLRSSCTimestampConst>(3600));
  add(std::move(extract));
  auto upper = std::make_unique<SQLRSSCFold>(1);
  upper->AddArgument(T::Col(0, 1));
  add(std::move(upper));
  auto tz = std::make_unique<SQLRSSCConvertTZ>();
  tz->AddArgument(std::make_unique<SQLRSSCTimestampConst>(0));
  tz->AddArgument(T::Str("UTC"));
  tz->AddArgument(T::Str("Europe/Amsterdam"));
  add(std::move(tz));
  auto one = std::make_unique<SQLRSSCMLOneLang>(3);
  one->AddArgument(T::Col(0, 1));
  add(std::move(one));
  auto langof = std::make_unique<SQLRSSCMLLangOf>(2);
  langof->AddArgument(T::Col(0, 1));
  add(std::move(langof));
  auto check = std::make_unique<SQLRSSCMLCheckInLang>(1);
  check->AddArgument(T::Col(0, 1));
  add(std::move(check));
  add(std::make_unique<SQLRSSCPTFunc>("tc.func", T::List(T::Int(1), T::Str("a"))));
  add(std::make_unique<SQLRSSCTextContent>(T::Col(0, 0), T::Int(2), 100));
  add(std::make_unique<SQLRSSCIndexing>(T::Col(0, 1), T::Int(1)));
  add(std::make_unique<SQLRSSCScalarSubquery>(
      std::make_unique<SQLRSFilter>(T::Leaf("tccom010"), T::Cmp(T::Col(0, 0), 0, T::Col(-1, 0)))));

  SQLRSSCSearchCondList all;
  all.push_back(std::make_unique<SQLRSSCComparison>(T::List(T::Col(0, 0), T::Col(0, 1)), 4,
                                                    T::List(T::Int(7), T::Str("b"))));
  all.push_back(std::make_unique<SQLRSSCBetween>(T::List(T::Col(0, 0)), T::List(T::Int(1)), T::List(T::Int(9))));
  all.push_back(std::make_unique<SQLRSSCInSet>(T::Col(0, 0), T::List(T::Int(1), T::Int(2))));
  all.push_back(std::make_unique<SQLRSSCLike>(T::Col(0, 1), T::Str("a%"), nullptr, 0));
  all.push_back(std::make_unique<SQLRSSCLike>(T::Col(0, 1), T::Str("a!%"), T::Str("!"), 1));
  all.push_back(std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCIsNull>(T::Col(0, 1))));
  all.push_back(std::make_unique<SQLRSSCOr>(T::Cmp(T::Col(0, 0), 1, T::Int(3)), T::Cmp(T::Col(0, 0), 5, T::Int(2))));
  all.push_back(std::make_unique<SQLRSSCExists>(T::Leaf("tccom020")));
  all.push_back(std::make_unique<SQLRSSCInSubquery>(
      T::Col(0, 0), std::make_unique<SQLRSProject>(T::Leaf("tccom030"), SQLRSSCValueExprRefPtrList{}, 0)));

  auto join = std::make_unique<SQLRSJoin>(1, T::Leaf("tdsls040"), T::Leaf("tdsls041", 200),
                                          T::Cmp(T::Col(0, 0), 0, T::Col(0, 2)));
  auto filter = std::make_unique<SQLRSFilter>(std::move(join), std::make_unique<SQLRSSCAnd>(std::move(all)));
  return std::make_unique<SQLRSProject>(std::move(filter), std::move(list), 1);
}

TEST_F(RebuildTest, TreesOfTheShellsWritersRebuildToTheSameTokensAndDump) {
  SQLRowSourcePtr every = EveryKind();
  ExpectRoundTrip(*every);

  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back(SQLSortSpec{1, 2, 1});
  keys->push_back(SQLSortSpec{0, -1, 0});
  SQLHints hints;
  hints.SetArrayFetching(1);
  hints.SetArrayFetchingSize(50);
  hints.SetOrdered();
  hints.SetString("index 2");
  hints.SetRowMode(1);
  hints.SetNoHints();
  SQLRowSourcePtr tree = std::make_unique<SQLRSHints>(
      hints, std::make_unique<SQLRSPrepare>(std::make_unique<SQLRSSort>(
                 std::make_unique<SQLRSConstLeftOuterJoin>(Leaf(), Cmp(Col(0, 0), 2, Int(4))), std::move(keys), 1)));
  ExpectRoundTrip(*tree);

  SQLRowSourcePtr bare = std::make_unique<SQLRSConstLeftOuterJoin>(
      std::make_unique<SQLRSJoin>(3, Leaf(), Leaf("tdsls041"), nullptr), nullptr);
  ExpectRoundTrip(*bare);

  // A grouping of every item kind over a union, and a union without ALL.
  auto columns = std::make_unique<SQLRSGroupColList>();
  columns->push_back(SQLRSGroupCol{1, 2});
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  specs->push_back(SQLRSGroupSpec(1, 2));
  specs->push_back(SQLRSGroupSpec());
  for (int32_t f : {SQLRSGroupSpec::MIN, SQLRSGroupSpec::MAX, SQLRSGroupSpec::SUM, SQLRSGroupSpec::AVG,
                    SQLRSGroupSpec::COUNT})
    specs->push_back(SQLRSGroupSpec(f, std::shared_ptr<SQLRSSCValueExpr>(Col(0, 0))));
  SQLRowSourcePtr grouped = std::make_unique<SQLRSGroup>(
      std::make_unique<SQLRSUnion>(Leaf(), Leaf("tdsls041"), 1), std::move(columns), std::move(specs));
  ExpectRoundTrip(*grouped);
  SQLRowSourcePtr distinct = std::make_unique<SQLRSUnion>(Leaf(), std::make_unique<SQLRSFilter>(
                                                                       Leaf(), Cmp(Col(0, 0), 0, Int(1))), 0);
  ExpectRoundTrip(*distinct);
}

TEST_F(RebuildTest, ColumnReferencesGetTheDescriptorsOfTheirLeaves) {
  SQLRSFilter tree(Leaf(), Cmp(Col(0, 1), 0, Str("ab")));
  SQLTokenString tokens = Tokens(tree);
  // A reference written without its descriptor (as the writer sends it) gets the leaf's.
  SQLParameterTable parameters;
  SQLRowSourcePtr rebuilt = SQLCreateRSTree(tokens, parameters);
  std::string dump = [&] {
    ntv_test::SQLTraceCapture capture(0x1FF);
    rebuilt->DumpTree();
    return capture.Text();
  }();
  EXPECT_NE(dump.find("ColumnRef(0,1,ColumnDescriptor(\"name\",VSQL_STRING"), std::string::npos) << dump;

  // A reference to a level or a column outside the tree fails.
  const int16_t outside_refs[][2] = {{-1, 0}, {0, 2}, {0, -1}, {1, 0}};
  for (const auto &ref : outside_refs) {
    SQLTokenString outside;
    outside.AppendToken(SQLNWTRSFilter);
    outside.AppendToken(SQLNWTSCIsNull);
    outside.AppendToken(SQLNWTVEColRef);
    outside.AppendBs2(ref[0]);
    outside.AppendBs2(ref[1]);
    outside.Append(Tokens(*Leaf()));
    EXPECT_THROW(SQLCreateRSTree(outside, parameters), SQLException) << ref[0] << "," << ref[1];
  }

  // Operands the comparison does not take fail the rebuild; integer and real compare.
  struct Pairing {
    int32_t column;
    bool text;
    bool taken;
  };
  for (const Pairing &p : {Pairing{0, true, false}, Pairing{1, false, false}, Pairing{0, false, true},
                           Pairing{1, true, true}}) {
    SQLRSFilter compared(Leaf(), Cmp(Col(0, p.column), 2, p.text ? Str("ab") : Int(1)));
    SQLTokenString t = Tokens(compared);
    SQLParameterTable none;
    if (p.taken) {
      EXPECT_NO_THROW(SQLCreateRSTree(t, none)) << p.column;
    } else {
      EXPECT_THROW(SQLCreateRSTree(t, none), SQLExUnknownNetWorkToken) << p.column;
    }
  }
  SQLRSFilter real(Leaf(), Cmp(Col(0, 0), 0, std::make_unique<SQLRSSCRealConst>(1.5)));
  SQLTokenString t = Tokens(real);
  EXPECT_NO_THROW(SQLCreateRSTree(t, parameters));
}

void AppendTable(SQLTokenString &t, const char *name, size_t n, int16_t company) {
  t.AppendToken(SQLNWTRSTable);
  t.AppendMemory(name, n);
  t.AppendBs2(company);
}

TEST_F(RebuildTest, HintsAndIndexHintsOfTables) {
  // 310, 1014, 41, 308 (8-byte name, company 100, 1003): the ordered hint over one leaf.
  SQLTokenString t;
  t.AppendToken(SQLNWTRSHints);
  t.AppendToken(SQLNWTHintsOrdered);
  t.AppendToken(SQLNWTTerminator);
  AppendTable(t, "tdsls040", 8, 100);
  t.AppendToken(SQLNWTNoIndexHints);
  SQLParameterTable parameters;
  SQLRowSourcePtr root = SQLCreateRSTree(t, parameters);
  auto *hints = dynamic_cast<SQLRSHints *>(root.get());
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->Hints().Mask(), SQLHints::ORDERED);
  ASSERT_EQ(leaves_.made.size(), 1u);
  EXPECT_EQ(leaves_.made[0]->name_, "tdsls040");
  EXPECT_EQ(leaves_.made[0]->company_, 100);
  EXPECT_FALSE(leaves_.made[0]->has_hint_);

  struct Case {
    const char *name;
    size_t name_bytes;
    std::vector<int8_t> numbers;
    int32_t order_token;
    std::string table;
    uint8_t count, order;
  };
  const Case cases[] = {
      {"tdsls040", 8, {3, 1, 4, 2}, SQLNWTDescending, "tdsls040", 4, 2},
      {"tdsls040xyz", 11, {7}, SQLNWTAscending, "tdsls040", 1, 1},        // past 8 bytes stepped over
      {"ab", 2, {1, 2, 3, 4, 5, 6}, SQLNWTNull, "ab", 4, 0},              // short name; hints past 4 dropped
  };
  for (const Case &c : cases) {
    leaves_.made.clear();
    SQLTokenString h;
    AppendTable(h, c.name, c.name_bytes, 7);
    h.AppendToken(SQLNWTIndexHints);
    h.AppendBs1(int8_t(c.numbers.size()));
    for (int8_t n : c.numbers) h.AppendBs1(n);
    h.AppendToken(c.order_token);
    SQLRowSourcePtr leaf_tree = SQLCreateRSTree(h, parameters);
    EXPECT_TRUE(h.AtEnd()) << c.name;
    ASSERT_EQ(leaves_.made.size(), 1u);
    TokenLeaf &leaf = *leaves_.made[0];
    EXPECT_EQ(leaf.name_, c.table);
    ASSERT_TRUE(leaf.has_hint_);
    EXPECT_EQ(leaf.hint_.count, c.count) << c.name;
    EXPECT_EQ(leaf.hint_.order, c.order) << c.name;
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(leaf.hint_.numbers[i], uint8_t(c.numbers[i])) << c.name;
  }
}

TEST_F(RebuildTest, OneParameterIdIsOneParameterWithItsFirstType) {
  SQLParameter shell;
  shell.Describe(SQL_STRING, 10, 0);
  SQLParameter other;
  other.Describe(SQL_INTEGER, 4, 0);
  SQLRSSCSearchCondList three;
  three.push_back(Cmp(Col(0, 1), 0, std::make_unique<SQLRSSCParameterRef>(&shell)));
  three.push_back(Cmp(Col(0, 1), 1, std::make_unique<SQLRSSCParameterRef>(&shell)));
  three.push_back(Cmp(Col(0, 0), 2, std::make_unique<SQLRSSCParameterRef>(&other)));
  SQLRSFilter tree(Leaf(), std::make_unique<SQLRSSCOr>(std::move(three)));
  SQLTokenString tokens = Tokens(tree);
  // The third reference names the first id with another type: the first type is kept.
  SQLTokenString same;
  same.Append(tokens);
  std::vector<uint8_t> bytes = Bytes(same);
  SQLTokenString id_only;
  id_only.AppendBs4(other.GetId());
  SQLTokenString shell_id;
  shell_id.AppendBs4(shell.GetId());
  auto at = std::search(bytes.begin(), bytes.end(), id_only.GetBuffer(), id_only.GetBuffer() + id_only.Length());
  ASSERT_NE(at, bytes.end());
  std::copy(shell_id.GetBuffer(), shell_id.GetBuffer() + shell_id.Length(), at);
  SQLTokenString patched(bytes.data(), int32_t(bytes.size()));

  SQLParameterTable parameters;
  SQLCreateRSTree(patched, parameters);
  ASSERT_EQ(parameters.size(), 1u);
  ASSERT_EQ(parameters.count(shell.GetId()), 1u);
  const SQLParameter &p = *parameters[shell.GetId()];
  EXPECT_EQ(p.GetDeclaredType(), SQL_STRING);
  EXPECT_EQ(p.GetLength(), 10);

  // A statement's parameter already known is reused by a second tree.
  SQLParameter *known = parameters[shell.GetId()].get();
  SQLTokenString again = Tokens(tree);
  SQLCreateRSTree(again, parameters);
  EXPECT_EQ(parameters[shell.GetId()].get(), known);
  EXPECT_EQ(parameters.size(), 2u);
}

// Token strings written by Python's struct module (the fuzz corpus) rebuild and write back byte
// for byte: the wire format of the shell's writers and this reader agree with an independent one.
TEST_F(RebuildTest, IndependentlyWrittenTokenStringsRebuildByteForByte) {
  for (const char *name : {"hints_table", "project_functions", "subquery_text"}) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/driver/sqlagent/fuzz/corpus/create_rs_tree/" + name,
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << name;
    SQLTokenString tokens(bytes.data(), int32_t(bytes.size()));
    SQLParameterTable parameters;
    SQLRowSourcePtr tree = SQLCreateRSTree(tokens, parameters);
    EXPECT_TRUE(tokens.AtEnd()) << name;
    EXPECT_EQ(Bytes(Tokens(*tree)), bytes) << name;
  }
}

// Every tree of the golden cases (the shell's writers' tests compare their tokens with them) rebuilds
// and writes back byte for byte, over leaves of the columns the cases read (tcitm001's: name, num and
// the reference counts); the client's leaf tree, a projection over a sort, rebuilds with the sort
// above. The conditions and expressions alone are no trees, nor are the hints cases (the hints
// alone, or over the hints test's stand-in leaf, a table name without its company); the DELETE and
// UPDATE need the driver's definitions and run on the real drivers instead.
TEST_F(RebuildTest, EveryGoldenTreeRebuildsByteForByte) {
  leaves_.SetColumns([](const char *) {
    return std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_STRING, "name", 8), ColumnDescriptor(SQL_INTEGER, "num", 1),
                                         ColumnDescriptor(SQL_INTEGER, "refcntd", 1),
                                         ColumnDescriptor(SQL_INTEGER, "refcntu", 1)};
  });
  std::map<std::string, std::string> golden = ntv_test::Golden();
  golden["leaf_tree"] = ntv_test::GoldenCases("python3 " NTV_SOURCE_DIR "/sql/net/tests/net_golden.py")["leaf_tree"];
  int trees = 0;
  for (const auto &[name, hex] : golden) {
    SQLTokenString tokens = ntv_test::FromHex(hex);
    const int32_t first = tokens.PeekTokenType() == SQLNWTtoken ? tokens.PeekToken() : 0;
    if (first < SQLNWTRSProject || first > SQLNWTRSUnion || name.rfind("hints_", 0) == 0) continue;
    try {
      SQLParameterTable parameters;
      SQLRowSourcePtr tree = SQLCreateRSTree(tokens, parameters);
      EXPECT_TRUE(tokens.AtEnd()) << name;
      if (name == "leaf_tree") EXPECT_EQ(Tokens(*tree).PeekToken(), SQLNWTRSSort);
      else EXPECT_EQ(ntv_test::Hex(Tokens(*tree)), hex) << name;
      ++trees;
    } catch (const SQLException &e) {
      ADD_FAILURE() << name << ": " << e.SqlState() << " " << e.Native() << " " << e.Message();
    }
  }
  EXPECT_EQ(trees, 11);
}

// A projection over a sort (ORDER BY with a select list, as the shell's network fetch writes it)
// rebuilds as the sort over the projection, its keys renumbered into the list; a key the list does
// not deliver fails.
TEST_F(RebuildTest, AProjectionOverASortRebuildsAsTheSortAboveIt) {
  auto sorted = [&](int32_t key, int32_t distinct) {
    auto keys = std::make_unique<SQLSortSpecList>();
    keys->push_back(SQLSortSpec{key, -1, 1});
    return std::make_unique<SQLRSProject>(std::make_unique<SQLRSSort>(Leaf(), std::move(keys), 1),
                                          SQLRSSCValueExprRefPtrList{std::shared_ptr<SQLRSSCValueExpr>(Col(0, 1))},
                                          distinct);
  };
  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back(SQLSortSpec{0, -1, 1});
  SQLRSSort expected(std::make_unique<SQLRSProject>(
                         Leaf(), SQLRSSCValueExprRefPtrList{std::shared_ptr<SQLRSSCValueExpr>(Col(0, 1))}, 0),
                     std::move(keys), 1);
  auto tree = sorted(1, 0);
  SQLTokenString tokens = Tokens(*tree);
  SQLParameterTable parameters;
  SQLRowSourcePtr rebuilt = SQLCreateRSTree(tokens, parameters);
  EXPECT_EQ(Bytes(Tokens(*rebuilt)), Bytes(Tokens(expected)));

  // A key the list drops: delivered behind the list, sorted on there, dropped above the sort.
  auto behind = std::make_unique<SQLSortSpecList>();
  behind->push_back(SQLSortSpec{1, -1, 1});
  SQLRSProject dropped(
      std::make_unique<SQLRSSort>(
          std::make_unique<SQLRSProject>(Leaf(),
                                         SQLRSSCValueExprRefPtrList{std::shared_ptr<SQLRSSCValueExpr>(Col(0, 1)),
                                                                    std::shared_ptr<SQLRSSCValueExpr>(Col(0, 0))},
                                         0),
          std::move(behind), 1),
      SQLRSSCValueExprRefPtrList{std::shared_ptr<SQLRSSCValueExpr>(Col(0, 0))}, 0);
  auto unprojected = sorted(0, 0);
  SQLTokenString other = Tokens(*unprojected);
  rebuilt = SQLCreateRSTree(other, parameters);
  EXPECT_EQ(Bytes(Tokens(*rebuilt)), Bytes(Tokens(dropped)));
  EXPECT_EQ(rebuilt->GetNumCols(), 1);

  // Under DISTINCT such a key has no order to give.
  auto distinct = sorted(0, 1);
  SQLTokenString bad = Tokens(*distinct);
  try {
    SQLCreateRSTree(bad, parameters);
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_EQ(e.Message(), "Database driver cannot handle SQL statement (sort column 0 not projected)");
  }
}

TEST_F(RebuildTest, UnknownTokensFailWithTheirCode) {
  struct Case {
    std::vector<int32_t> codes;  // tokens before the bad one
    int32_t bad;
  };
  const Case cases[] = {
      {{}, 307},
      {{}, SQLNWTETDelete},
      {{SQLNWTRSFilter}, SQLNWTNull},          // a filter needs its condition
      {{SQLNWTRSFilter, SQLNWTSCNot}, 499},
      {{SQLNWTRSFilter, SQLNWTSCIsNull}, 599},
      {{SQLNWTRSFilter, SQLNWTSCIsNull, SQLNWTVETrim}, 73},
      {{SQLNWTRSHints}, 1019},
      {{SQLNWTRSProject}, 82},
  };
  for (const Case &c : cases) {
    SQLTokenString t;
    for (int32_t code : c.codes) t.AppendToken(code);
    t.AppendToken(c.bad);
    SQLParameterTable parameters;
    try {
      SQLCreateRSTree(t, parameters);
      ADD_FAILURE() << c.bad;
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "QP511");
      EXPECT_EQ(e.Native(), 511);
      EXPECT_EQ(e.Message(),
                "Database driver cannot handle SQL statement (unknown network token " + std::to_string(c.bad) + ")");
    }
  }
}

// A function token with fewer arguments than its function reads, and a declared length below
// none, fail the rebuild (QP511) rather than leave a function reading past its list or a buffer
// sized by a negative length.
TEST_F(RebuildTest, FunctionsWithTooFewArgumentsFail) {
  struct Case {
    int32_t code;
    int32_t arguments;
    int32_t reads;
  } cases[] = {
      {SQLNWTVEUpper, 0, 1}, {SQLNWTVELower, 0, 1}, {SQLNWTVEExtract, 0, 1}, {SQLNWTVECast, 0, 1},
      {SQLNWTVEMLOneLang, 0, 1}, {SQLNWTVEConvertTZ, 2, 3},
  };
  auto leaf = Leaf();
  // A declared length below -1 (none) is no length.
  for (int32_t code : {SQLNWTVEParameterRef, SQLNWTVECast}) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList refs;
    t.AppendToken(SQLNWTRSFilter);
    t.AppendToken(SQLNWTSCIsNull);
    t.AppendToken(code);
    if (code == SQLNWTVEParameterRef) t.AppendBs4(1);
    t.AppendValueType(SQL_RAW);
    t.AppendBs4(-2);
    if (code == SQLNWTVEParameterRef) t.AppendBs4(1);
    if (code == SQLNWTVECast) {
      t.AppendBool(true);
      t.AppendCount(1);
      Int(1)->createTokenString(t, 0, refs);
    }
    t.Append(Tokens(*leaf));
    SQLParameterTable parameters;
    try {
      SQLCreateRSTree(t, parameters);
      ADD_FAILURE() << code;
    } catch (const SQLException &e) {
      EXPECT_EQ(e.Message(), "Database driver cannot handle SQL statement (declared length -2)") << code;
    }
  }
  for (const Case &c : cases) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList refs;
    t.AppendToken(SQLNWTRSFilter);
    t.AppendToken(SQLNWTSCIsNull);
    t.AppendToken(c.code);
    if (c.code == SQLNWTVEExtract) t.AppendToken(SQLNWTDateTimeYear);
    if (c.code == SQLNWTVECast) {
      t.AppendValueType(SQL_INTEGER);
      t.AppendBs4(4);
      t.AppendBool(false);
    }
    if (c.code == SQLNWTVEMLOneLang) t.AppendBs4(1);
    t.AppendCount(size_t(c.arguments));
    for (int32_t i = 0; i < c.arguments; ++i) Int(i)->createTokenString(t, 0, refs);
    t.Append(Tokens(*leaf));
    SQLParameterTable parameters;
    try {
      SQLCreateRSTree(t, parameters);
      ADD_FAILURE() << c.code;
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "QP511") << c.code;
      EXPECT_EQ(e.Message(), "Database driver cannot handle SQL statement (" + std::to_string(c.arguments) +
                                 " arguments of a function that reads " + std::to_string(c.reads) + ")");
    }
  }
}

TEST_F(RebuildTest, CutOffDeepOrMissingInputFailsAndLeavesNothing) {
  // Every cut of a full token string fails as bad input; parameters of a failed tree are not kept.
  SQLParameter shell;
  shell.Describe(SQL_INTEGER, 4, 0);
  SQLRSFilter withParameter(EveryKind(), Cmp(Col(0, 0), 0, std::make_unique<SQLRSSCParameterRef>(&shell)));
  SQLTokenString full = Tokens(withParameter);
  for (int32_t n = 0; n < full.Length(); ++n) {
    SQLTokenString cut(full.GetBuffer(), n);
    SQLParameterTable parameters;
    EXPECT_THROW(SQLCreateRSTree(cut, parameters), SQLException) << n;
    EXPECT_TRUE(parameters.empty()) << n;
  }

  // Nesting past the reader's depth fails instead of exhausting the stack.
  SQLTokenString deep;
  deep.AppendToken(SQLNWTRSFilter);
  for (int i = 0; i < 100000; ++i) deep.AppendToken(SQLNWTSCNot);
  SQLParameterTable parameters;
  EXPECT_THROW(SQLCreateRSTree(deep, parameters), SQLExUnknownNetWorkToken);

  // A table or text table without a definition fails with 513, for the shell to send it.
  leaves_.missing = "tttxt010";
  SQLRSProject text(Leaf(), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCTextContent>(Col(0, 0), Int(2), 100)}, 0);
  SQLTokenString tokens = Tokens(text);
  try {
    SQLCreateRSTree(tokens, parameters);
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_EQ(e.Native(), 513);
  }
  leaves_.missing = "tdsls040";
  SQLTokenString table = Tokens(*Leaf());
  EXPECT_THROW(SQLCreateRSTree(table, parameters), SQLExVDBError);
}

// The walk for missing definitions lists each table without one once, whatever packets and
// tokens lie around it, and refuses a type byte it cannot step over or a token cut off.
TEST_F(RebuildTest, MissingDefinitionsAreListedOnceEach) {
  SQLTokenString request;
  request.AppendBs4(99);  // a packet length and other values are stepped over
  request.AppendBs8(7);
  request.AppendDouble(1.5);
  request.AppendMemory("\x07\x34\x01", 3);  // table-like bytes inside a memory token are data
  SQLRSSCValueExprRefPtrList list;
  list.push_back(std::make_shared<SQLRSSCTextContent>(Col(0, 0), Int(2), 100));
  SQLRSProject tree(std::make_unique<SQLRSJoin>(0, Leaf("tdsls040", 100), Leaf("tdsls041", 200), nullptr),
                    std::move(list), 0);
  request.Append(Tokens(tree));
  SQLRSJoin again(0, Leaf("tdsls040", 300), Leaf("tccom010", 100), nullptr);
  request.Append(Tokens(again));

  auto has = [](const char *name, int32_t) { return std::strcmp(name, "tccom010") == 0; };
  std::vector<SQLMissingDD> missing = sql_missing_dds(request, 0, has);
  ASSERT_EQ(missing.size(), 3u);
  // In the order of the tokens: the projection's list comes before its input.
  EXPECT_EQ(missing[0].name, "tttxt010");
  EXPECT_EQ(missing[0].company, 0);
  EXPECT_EQ(missing[1].name, "tdsls040");
  EXPECT_EQ(missing[1].company, 100);
  EXPECT_EQ(missing[2].name, "tdsls041");
  EXPECT_EQ(missing[2].company, 200);
  EXPECT_TRUE(sql_missing_dds(request, 0, [](const char *, int32_t) { return true; }).empty());
  EXPECT_TRUE(sql_missing_dds(request, request.Length(), has).empty());

  std::vector<uint8_t> bytes = Bytes(request);
  for (int32_t n = 1; n < int32_t(bytes.size()); ++n) {
    SQLTokenString cut(bytes.data(), n);
    try {
      sql_missing_dds(cut, 0, has);  // a cut between tokens is a shorter request
    } catch (const SQLExUnknownNetWorkToken &) {
    }
  }
  SQLTokenString cut_memory(bytes.data(), 5 + 9 + 9 + 3 + 2);  // inside the memory token's bytes
  EXPECT_THROW(sql_missing_dds(cut_memory, 0, has), SQLExUnknownNetWorkToken);
  bytes.push_back(9);
  SQLTokenString bad(bytes.data(), int32_t(bytes.size()));
  try {
    sql_missing_dds(bad, 0, has);
    ADD_FAILURE();
  } catch (const SQLExUnknownNetWorkToken &e) {
    EXPECT_EQ(e.Message(), "Unexpected SQLNWTokenType 9");
  }
  EXPECT_THROW(sql_missing_dds(bad, int32_t(bytes.size()) + 1, has), SQLExUnknownNetWorkToken);
}

}  // namespace
