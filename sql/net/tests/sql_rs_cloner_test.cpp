// The cloner, the company-number table and the company-number join on a recording double of the
// agent client: one copy per combination of companies, kept and reused; no rows for a NULL
// company; the physical company of the company-number map read under the logical company's role
// restriction; a failing copy retried; the join feeding the cloner from the left row; the stops
// of the network operators' driver-only slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_config.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_rs_cloner.h"
#include "sql/net/sql_rs_compnr_join.h"
#include "sql/net/sql_rs_compnr_table.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_clone_context.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

namespace {

constexpr char kDict[] =
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column num domain=tcnum\n";

// The statements prepared, as their tokens in hexadecimal; no rows. An execution of a statement
// not attached (never, or closed since) is counted apart: the client refuses it.
class PreparingCalls : public SQLAgentCalls {
 public:
  std::vector<std::string> prepared;
  int32_t execs = 0, unattached_execs = 0;
  std::set<int32_t> attached;
  int32_t Prepare(int32_t, const SQLTokenString &tokens) override {
    prepared.push_back(net_test::Hex(tokens));
    return int32_t(prepared.size());
  }
  void DescribeResult(int32_t, int32_t, SQLValueStore *const *, const ColumnDescriptorArray &) override {}
  void SetBufferSize(int32_t, int32_t) override {}
  void Attach(int32_t id, int32_t, const SQLDBInstance &) override { attached.insert(id); }
  void SetTimeOut(int32_t, int32_t) override {}
  void SetMaxRows(int32_t, int32_t) override {}
  void BindParam(int32_t, const SQLParameter &) override {}
  void BindParams(int32_t, const std::vector<const SQLParameter *> &) override {}
  int32_t Exec(int32_t id) override {
    if (!attached.count(id)) ++unattached_execs;
    return ++execs, 0;
  }
  int Fetch(int32_t) override { return 0; }
  int32_t SkipRows(int32_t, int32_t) override { return 0; }
  void Break(int32_t) override {}
  void Close(int32_t id) override { attached.erase(id); }
  void Destroy(int32_t) override {}
};

// The companies the role restriction was asked for; company 9 fails while `fail_nine` is set,
// company 7 is restricted.
std::vector<int32_t> asked;
bool fail_nine = true;
SQLRSSCSearchCond *Restriction(SQLParameter *, const SQLString &, int32_t compnr, int32_t &) {
  asked.push_back(compnr);
  if (compnr == 9 && fail_nine) throw SQLException("QR000", 0, "role lookup failed");
  if (compnr != 7) return nullptr;
  return new SQLRSSCIsNull(std::make_unique<SQLRSSCColumnRef>(0, 0, ColumnDescriptor(SQL_INTEGER, "num", 2)));
}

class Cloner : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("tcitm::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
    // Logical company 7 lives in physical company 5.
    std::filesystem::create_directories(std::string(al_vse_dir()) + "/lib");
    ntv_test::WriteFile(std::string(al_vse_dir()) + "/lib/compnr" + al_release_text(), "tcitm:5:7\n");
    compnr_reset_for_test();
    saved_ = sql_services;
    sql_services.role_restriction = Restriction;
    asked.clear();
    fail_nine = true;
  }
  void TearDown() override {
    sql_services = saved_;
    compnr_reset_for_test();
    LayerTest::TearDown();
  }
  std::unique_ptr<SQLRSCompnrTable> Table() {
    return std::make_unique<SQLRSCompnrTable>("tcitm001", nullptr, &company_, nullptr, calls_);
  }
  std::unique_ptr<SQLRSCloner> Over(SQLParameter *further = nullptr) {
    auto cloner = std::make_unique<SQLRSCloner>(Table(), pSQLParameterList{&company_}, further);
    SQLPrepareContext ctx(0);
    cloner->Prepare(ctx);
    cloner->Attach(3);
    return cloner;
  }
  // The tokens of the table leaf of a company.
  std::string LeafOf(int32_t company) {
    return net_test::Hex(SQLRSNetFetch("tcitm001", company, nullptr, calls_).Tokens());
  }
  bool Read(int32_t company) {
    for (const std::string &p : calls_.prepared)
      if (p.find(LeafOf(company)) != std::string::npos) return true;
    return false;
  }
  PreparingCalls calls_;
  SQLParameter company_;
  SQLServices saved_;
};

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

}  // namespace

TEST_F(Cloner, OneCopyPerCompanyKeptAndReused) {
  company_.Describe(SQL_INTEGER, 0, 1);
  auto cloner = Over();
  ntv_test::SQLTraceCapture capture(0x2);
  for (int32_t c : {5, 5, 6, 5, 6}) {
    company_.SetInteger(c);
    cloner->Exec();
    EXPECT_EQ(cloner->Fetch(), 0);
    cloner->Break();
  }
  std::string text = capture.Text();
  EXPECT_EQ(cloner->Clones(), 2u);
  EXPECT_EQ(calls_.prepared.size(), 2u);
  EXPECT_EQ(calls_.execs, 5);
  EXPECT_EQ(Count(text, "Clone: "), 2u) << text;
  EXPECT_EQ(Count(text, "Clone (opt): "), 2u) << text;
  EXPECT_TRUE(Read(5) && Read(6));
}

// The tree closed (given back to the cache) and attached again: its kept copies run attached.
TEST_F(Cloner, CopiesKeptOverACloseAreAttachedAgain) {
  company_.Describe(SQL_INTEGER, 0, 1);
  auto cloner = Over();
  for (int pass = 0; pass < 2; pass++) {
    for (int32_t c : {5, 6}) {
      company_.SetInteger(c);
      cloner->Exec();
      EXPECT_EQ(cloner->Fetch(), 0);
      cloner->Break();
    }
    cloner->Close();
    EXPECT_TRUE(calls_.attached.empty()) << pass;
    cloner->Attach(4);
  }
  EXPECT_EQ(cloner->Clones(), 2u);
  EXPECT_EQ(calls_.prepared.size(), 2u);
  EXPECT_EQ(calls_.execs, 4);
  EXPECT_EQ(calls_.unattached_execs, 0);
}

TEST_F(Cloner, ANullCompanyOrFurtherParameterGivesNoRows) {
  company_.Describe(SQL_INTEGER, 0, 1);
  SQLParameter further;
  further.Describe(SQL_INTEGER, 0, 1);
  further.SetInteger(1);
  auto cloner = Over(&further);
  company_.SetNull();
  cloner->Exec();
  EXPECT_EQ(cloner->Fetch(), 0);
  company_.SetInteger(5);
  further.SetNull();
  cloner->Exec();
  EXPECT_EQ(cloner->Fetch(), 0);
  EXPECT_EQ(cloner->Clones(), 0u);
  EXPECT_TRUE(calls_.prepared.empty());
}

TEST_F(Cloner, AMappedCompanyIsReadPhysicallyUnderTheLogicalRestriction) {
  company_.Describe(SQL_INTEGER, 0, 1);
  company_.SetInteger(7);
  SQLCloneContext ctx({&company_});
  SQLRowSourcePtr copy = Table()->Clone(&ctx);
  auto *filter = dynamic_cast<SQLRSFilter *>(copy.get());
  ASSERT_NE(filter, nullptr);
  EXPECT_NE(dynamic_cast<SQLRSNetFetch *>(filter->Child()), nullptr);
  EXPECT_EQ(asked, std::vector<int32_t>{7});
  EXPECT_EQ(net_test::Hex(static_cast<SQLRSNetFetch *>(filter->Child())->Tokens()), LeafOf(5));
  // Run by the cloner: the physical company's table is read.
  auto cloner = Over();
  cloner->Exec();
  EXPECT_TRUE(Read(5));
  EXPECT_FALSE(Read(7));
  // A context without the parameter keeps the placeholder.
  SQLParameter other;
  SQLCloneContext without({&other});
  EXPECT_NE(dynamic_cast<SQLRSCompnrTable *>(Table()->Clone(&without).get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLRSCompnrTable *>(Table()->Clone(nullptr).get()), nullptr);
}

TEST_F(Cloner, AFailingRestrictionFailsTheExecutionAndTheNextOneTriesAgain) {
  company_.Describe(SQL_INTEGER, 0, 1);
  company_.SetInteger(9);
  auto cloner = Over();
  EXPECT_EQ(net_test::Thrown([&] { cloner->Exec(); }), "QR000 0 role lookup failed");
  EXPECT_EQ(cloner->Clones(), 0u);
  EXPECT_TRUE(calls_.prepared.empty());  // never read unrestricted
  EXPECT_EQ(cloner->Fetch(), 0);
  fail_nine = false;
  cloner->Exec();
  EXPECT_EQ(cloner->Clones(), 1u);
  EXPECT_TRUE(Read(9));
}

TEST_F(Cloner, TheCompanyNumberJoinFeedsTheClonerFromTheLeftRow) {
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows(3, ntv_test::SQLRSTestLeaf::Row(1));
  rows[0][0].SetInteger(5);
  rows[1][0].SetType(SQL_INTEGER);
  rows[1][0].SetNull();
  rows[2][0].SetInteger(6);
  auto left = std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "c", 2)},
                                                        rows);
  SQLRSCompnrJoin join(SQLRSJoin::LEFT, std::move(left), Table(), nullptr, pSQLParameterList{&company_}, nullptr,
                       intList{0});
  EXPECT_EQ(company_.GetDeclaredType(), SQL_INTEGER);
  EXPECT_FALSE(join.RejectsAllOnNullifiedCols(0, {{1, 1}}));
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0}});
  int32_t mode = 0;
  EXPECT_FALSE(join.PushSort(keys, mode));
  std::string dump;
  {
    ntv_test::SQLTraceCapture capture(0x4);
    join.DumpTree();
    dump = capture.Text();
  }
  EXPECT_NE(dump.find("SQLRSCompnrJoin(\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ColumnId: 0 Parameter: Parameter(id="), std::string::npos) << dump;
  EXPECT_NE(dump.find("SQLRSCloner("), std::string::npos) << dump;
  EXPECT_NE(dump.find("SQLRSCompnrTable(\n"), std::string::npos) << dump;
  SQLPrepareContext ctx(0);
  join.Prepare(ctx);
  join.Attach(3);
  join.Exec();
  std::vector<int32_t> nulls;
  while (join.Fetch() != 0) nulls.push_back(join.GetValueStoreAddr(1)->IsNull());
  EXPECT_EQ(nulls, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_TRUE(Read(5) && Read(6));
  EXPECT_EQ(calls_.prepared.size(), 2u);
  join.Break();
  // Not combined with anything, and a copy shares the company-number parameters.
  SQLRowSourcePtr copy = join.Clone(nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSJoin &>(*copy).Parameters(), pSQLParameterList{&company_});
}

// Optimized, the join's condition and a projection of an expression of the right side reach the
// template over the join's parameters and in the right side's own numbering; each copy ships
// them to its company's table.
TEST_F(Cloner, TheJoinsConditionAndProjectionReachTheCopies) {
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows(2, ntv_test::SQLRSTestLeaf::Row(2));
  rows[0][0].SetInteger(5);
  rows[0][1].SetInteger(40);
  rows[1][0].SetInteger(6);
  rows[1][1].SetInteger(41);
  ColumnDescriptor c(SQL_INTEGER, "c", 2);
  auto left = std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{c, c}, rows);
  SQLRSSCValueExprList l, r;
  l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 1, c));
  r.push_back(std::make_unique<SQLRSSCColumnRef>(0, 2, c));
  auto condition = std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r));
  auto join = std::make_unique<SQLRSCompnrJoin>(SQLRSJoin::INNER, std::move(left), Table(), std::move(condition),
                                                pSQLParameterList{&company_}, nullptr, intList{0});
  auto plus = std::make_shared<SQLRSSCAdd>(std::make_unique<SQLRSSCColumnRef>(0, 2, c),
                                           std::make_unique<SQLRSSCIntegerConst>(1));
  SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(
      std::make_unique<SQLRSProject>(std::move(join), SQLRSSCValueExprRefPtrList{plus}, 0));
  std::string dump;
  {
    ntv_test::SQLTraceCapture capture(0x4);
    tree->DumpTree();
    dump = capture.Text();
  }
  // The template computes num + 1 over its own column 0 and filters on the join's parameter.
  EXPECT_NE(dump.find("Add(\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("SQLRSFilter("), std::string::npos) << dump;
  size_t in_template = dump.find("SQLRSCloner(");
  ASSERT_NE(in_template, std::string::npos);
  EXPECT_NE(dump.find("ColumnRef(0,0)", in_template), std::string::npos) << dump;
  EXPECT_EQ(dump.find("ColumnRef(0,2)", in_template), std::string::npos) << dump;
  SQLPrepareContext ctx(0);
  tree->Prepare(ctx);
  tree->Attach(3);
  tree->Exec();
  while (tree->Fetch() != 0) {
  }
  tree->Break();
  ASSERT_EQ(calls_.prepared.size(), 2u);
  // Each copy's statement filters and projects before the table of its company.
  for (const std::string &p : calls_.prepared) EXPECT_EQ(p.find("07" "2C01"), 0u) << p;  // the projection first
  EXPECT_TRUE(Read(5) && Read(6));
}

// The driver-only slots of the network operators in the shell's build: the network fetch stops as
// every operator does, the company-number join as the join, the cloner and the company-number
// table with their own "Unexpected message" from their own modules for both slots.
using ClonerDeathTest = Cloner;

TEST_F(ClonerDeathTest, TheNetworkOperatorsSlotsStopWithTheirTexts) {
  auto left = [] { return std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "c", 2)},
                                                                    std::vector<ntv_test::SQLRSTestLeaf::Row>{}); };
  struct Case {
    const char *name;
    std::function<SQLRowSourcePtr()> make;
    std::string nat, qp;  // the patterns of the two stops
  };
  const Case cases[] = {
      {"SQLRSNetFetch", [&] { return std::make_unique<SQLRSNetFetch>("tcitm001", 5, nullptr, calls_); },
       ntv_test::kMethodStop + "SQLRSNetFetch::createNatSubquery not implemented",
       ntv_test::kMessageStop + "SQLRSNetFetch::createQPsubquery"},
      {"SQLRSCompnrJoin",
       [&] {
         return std::make_unique<SQLRSCompnrJoin>(SQLRSJoin::INNER, left(), Table(), nullptr,
                                                  pSQLParameterList{&company_}, nullptr, intList{0});
       },
       ntv_test::kMethodStop + "SQLRSJoin::createNatSubquery not implemented",
       ntv_test::kMessageStop + "SQLRSJoin::createQPsubquery"},
      {"SQLRSCloner", [&] { return std::make_unique<SQLRSCloner>(Table(), pSQLParameterList{&company_}, nullptr); },
       ntv_test::StopPattern("RowSource\\SQLRSCloner", "Unexpected message SQLRSCloner::createNatSubquery"),
       ntv_test::StopPattern("RowSource\\SQLRSCloner", "Unexpected message SQLRSCloner::createQPsubquery")},
      {"SQLRSCompnrTable", [&] { return Table(); },
       ntv_test::StopPattern("RowSource\\SQLRSCompnrTable", "Unexpected message SQLRSCompnrTable::createNatSubquery"),
       ntv_test::StopPattern("RowSource\\SQLRSCompnrTable", "Unexpected message SQLRSCompnrTable::createQPsubquery")},
  };
  for (const Case &c : cases) {
    EXPECT_DEATH(c.make()->createNatSubquery(nullptr), c.nat) << c.name;
    EXPECT_DEATH(c.make()->createQPsubquery(nullptr, nullptr, nullptr), c.qp) << c.name;
  }
}
