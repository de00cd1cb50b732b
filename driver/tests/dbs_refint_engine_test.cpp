// References kept by the driver on SQLite and PostgreSQL: counted references and their counter
// rows, references checked at run time (and switched-off ones), cascades of deletes and key
// changes, nullification (a date part of a combined key too), the clear with references, the
// counter checks of EXE_ROW_CNTR, and a scripted series against a PostgreSQL mirror whose foreign
// keys cascade, set defaults and restrict. Tables of driver/tests/dict/refs.ddl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "driver/dbs_rowact.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "tests/ref_mirror.h"

using namespace engine_test;
using rows_test::Entry;
using rows_test::Row;

namespace {

constexpr int32_t kCreateTable = 0xc004;
constexpr uint32_t kRefs = DBS_AF_COUNTERS | DBS_AF_RUNTIME_REFS;

class RefEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char *table : {"ttref100", "ttref110", "ttref120", "ttref130", "ttref140", "ttref150", "ttref160",
                              "ttref170", "ttref180", "ttref200", "ttref210", "ttref300", "ttref310"}) {
      ASSERT_EQ(Define(table, 100, 0, "refs.ddl"), 0) << table;
      // ttref160 is described but never created: its references find no table.
      if (std::string(table) != "ttref160") {
        ASSERT_EQ(Table(kCreateTable, table).code, 0) << table;
      }
    }
    dbs_server->res.enable_refmsg = 1;
  }

  Row Parent(const std::string &code, const std::string &desc = "") {
    return std::move(Row(Dd("ttref100")).text("code", code).text("desc", desc));
  }
  Row Child(const char *table, const std::string &order, const std::string &item) {
    return std::move(Row(Dd(table)).text("order", order).text("item", item));
  }
  DbpExeUpdateReply Run(const char *table, const std::vector<Entry> &entries) {
    return Update({rows_test::Block(table, 100, entries, "refs.ddl")});
  }
  // The actions one by one, each its own block: the reply codes.
  int32_t Insert(const char *table, const Row &row, uint32_t flags = kRefs) {
    return Run(table, {{1, DBS_DUB_INSERT, flags, row.bytes()}}).code;
  }
  // The parent's rows (what is committed, after a commit): code, Refcntd, Refcntu.
  std::string Parents() {
    EXPECT_EQ(Db(1), 0);
    return Cli("SELECT rtrim(code), \\\"Refcntd\\\", \\\"Refcntu\\\" FROM ttref100_100 ORDER BY code");
  }
  // A referencing table's rows (after a commit): order and item.
  std::string Children(const char *table) {
    EXPECT_EQ(Db(1), 0);
    return Cli(std::string("SELECT rtrim(\\\"order\\\"), rtrim(item) FROM ") + table + "_100 ORDER BY \\\"order\\\"");
  }
};

// Counted references ('r'): each referencing row raises both counters of its parent; moving it
// lowers the old parent's and raises the new one's; a parent with counters is not deleted.
TEST_P(RefEngine, CountedReferencesKeepTheParentsCounters) {
  ASSERT_EQ(Insert("ttref100", Parent("a")), 0);
  ASSERT_EQ(Insert("ttref100", Parent("b")), 0);
  ASSERT_EQ(Insert("ttref110", Child("ttref110", "o1", "a")), 0);
  ASSERT_EQ(Insert("ttref110", Child("ttref110", "o2", "a")), 0);
  EXPECT_EQ(Parents(), "a|2|2\nb|0|0\n");

  DbpExeUpdateReply missing = Run("ttref110", {{1, DBS_DUB_INSERT, kRefs, Child("ttref110", "o3", "zz").bytes()}});
  EXPECT_EQ(missing.code, 520);
  EXPECT_EQ(missing.error, DBS_E_REF_MISSING);
  EXPECT_EQ(missing.extra, "Reference does not exist: ttref110.item->ttref100.code [zz    ]");
  EXPECT_EQ(Run("ttref110", {{1, DBS_DUB_INSERT, kRefs, Child("ttref110", "o3", "").bytes()}}).error, DBS_E_REF_MISSING)
      << "a blank reference that is always checked needs a parent with a blank key";
  EXPECT_EQ(Insert("ttref300", std::move(Row(Dd("ttref300")).text("code", "s1"))), 0)
      << "a blank reference checked only when filled leaves every parent alone";

  Row o1 = Child("ttref110", "o1", "a");
  ASSERT_EQ(Run("ttref110", {{1, DBS_DUB_LOAD, 0, o1.bytes()}, {2, DBS_DUB_UPDATE, kRefs, Child("ttref110", "o1", "b").bytes()}}).code, 0);
  EXPECT_EQ(Parents(), "a|1|1\nb|1|1\n");
  Row o2 = Child("ttref110", "o2", "a");
  ASSERT_EQ(Run("ttref110", {{1, DBS_DUB_LOAD, 0, o2.bytes()}, {2, DBS_DUB_UPDATE, kRefs, Row(o2).text("order", "o2").bytes()}}).code, 0);
  EXPECT_EQ(Parents(), "a|1|1\nb|1|1\n") << "no counter moves while the reference stays";

  // The counter checks of EXE_ROW_CNTR (delete 3 5 7, update 4 6 8).
  for (int32_t code : {3, 4, 5, 6, 7, 8}) EXPECT_EQ(Read(code, "ttref100", Parent("b").key()).code, DBS_E_REFERENCE) << code;
  DbpExeUpdateReply refused = Run("ttref100", {{1, DBS_DUB_DELETE, kRefs, Parent("b").bytes()}});
  EXPECT_EQ(refused.code, 520);
  EXPECT_EQ(refused.error, DBS_E_REFERENCE);
  ASSERT_EQ(Db(3), 0);
  EXPECT_EQ(Parents(), "a|1|1\nb|1|1\n");

  // Lowering the counter of a parent whose table went is no failure.
  ASSERT_EQ(Table(0xc006, "ttref100").code, 0);
  EXPECT_EQ(Run("ttref110", {{1, DBS_DUB_DELETE, kRefs, Child("ttref110", "o1", "b").bytes()}}).code, 0);
  EXPECT_EQ(Run("ttref110", {{1, DBS_DUB_INSERT, kRefs, Child("ttref110", "o4", "b").bytes()}}).error, DBS_E_REF_MISSING)
      << "a new reference needs the table";
}

// The counter row of action 5: 2 x delta added, an odd value setting both counters.
TEST_P(RefEngine, CounterRowsAddOrSet) {
  ASSERT_EQ(Insert("ttref100", Parent("a")), 0);
  auto counters = [&](int d, int u) { return Parent("a").number("Refcntd", d).number("Refcntu", u).bytes(); };
  struct Case {
    int d, u;
    const char *after;
  } cases[] = {
      {4, 6, "a|2|3\n"}, {-2, 0, "a|1|3\n"}, {11, 2, "a|5|1\n"}, {0, 0, "a|5|1\n"}, {1, 1, "a|0|0\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("ttref100", {{1, DBS_DUB_COUNTERS, 0, counters(c.d, c.u)}}).code, 0) << c.d << " " << c.u;
    EXPECT_EQ(Parents(), c.after) << c.d << " " << c.u;
  }
  DbpExeUpdateReply none = Run("ttref100", {{1, DBS_DUB_COUNTERS, 0, Parent("zz").number("Refcntd", 2).bytes()}});
  EXPECT_EQ(none.error, DBS_E_REF_MISSING) << "raising the counter of no row";
  EXPECT_EQ(Run("ttref100", {{1, DBS_DUB_COUNTERS, 0, Parent("zz").number("Refcntd", -2).bytes()}}).code, 0)
      << "lowering the counter of a row that went";
}

// Run-time checks ('t'): a referencing row must find its parent and keeps it; a reference
// switched off takes part only with 0x10000; a referencing table that does not exist keeps
// nothing.
TEST_P(RefEngine, RunTimeChecksAndSwitchedOffReferences) {
  ASSERT_EQ(Insert("ttref100", Parent("a")), 0);
  ASSERT_EQ(Insert("ttref130", Child("ttref130", "o1", "a")), 0);
  EXPECT_EQ(Parents(), "a|0|0\n") << "no counters for a run-time check";
  ntv_test::CapturedLogBlocks log;
  DbpExeUpdateReply missing = Run("ttref130", {{1, DBS_DUB_INSERT, kRefs, Child("ttref130", "o2", "zz").bytes()}});
  EXPECT_EQ(missing.error, DBS_E_REF_MISSING);
  EXPECT_EQ(missing.extra, "Reference does not exist: ttref130.item->ttref100.code [zz    ]");
  ASSERT_EQ(log.with("Reference does not exist:\n   FROM ttref130[100] TO ttref100[100] [zz    ]").size(), 1u);
  EXPECT_EQ(log.with("Reference does not exist:\n")[0].keyword, "Reference");

  DbpExeUpdateReply refused = Run("ttref100", {{1, DBS_DUB_DELETE, kRefs, Parent("a").bytes()}});
  EXPECT_EQ(refused.error, DBS_E_REFERENCE);
  EXPECT_EQ(log.with("Reference exists: TO ttref100  FROM ttref130.item [a     ]").size(), 1u);
  EXPECT_EQ(Read(3, "ttref100", Parent("a").key()).code, DBS_E_REFERENCE);
  EXPECT_EQ(Read(7, "ttref100", Parent("a").key()).code, DBS_E_REFERENCE);
  EXPECT_EQ(Read(5, "ttref100", Parent("a").key()).code, 0) << "a counter check only";
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Parents(), "a|0|0\n");
  EXPECT_EQ(Children("ttref130"), "o1|a\n");

  ASSERT_EQ(Run("ttref130", {{1, DBS_DUB_DELETE, kRefs, Child("ttref130", "o1", "a").bytes()}}).code, 0);
  ASSERT_EQ(Insert("ttref150", Child("ttref150", "o1", "zz")), 0) << "switched off: not checked";
  ASSERT_EQ(Insert("ttref150", Child("ttref150", "o2", "a")), 0);
  EXPECT_EQ(Run("ttref100", {{1, DBS_DUB_DELETE, kRefs | DBS_AF_REFS_OFF_TOO, Parent("a").bytes()}}).error, DBS_E_REFERENCE);
  EXPECT_EQ(Run("ttref100", {{1, DBS_DUB_DELETE, kRefs, Parent("a").bytes()}}).code, 0)
      << "ttref150 is switched off and ttref160 does not exist";
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Parents(), "");
}

// Cascades ('c') and nullification ('n') on a key change and on a delete, row by row where the
// referencing rows have rules of their own (ttref120, referred to by ttref170) and as one
// statement where they have none (ttref180).
TEST_P(RefEngine, CascadesAndNullification) {
  for (const char *code : {"a", "b"}) ASSERT_EQ(Insert("ttref100", Parent(code)), 0);
  for (auto [order, item] : {std::pair{"o1", "a"}, {"o2", "a"}, {"o3", "b"}})
    ASSERT_EQ(Insert("ttref120", Child("ttref120", order, item)), 0);
  ASSERT_EQ(Insert("ttref180", Child("ttref180", "x1", "a")), 0);
  ASSERT_EQ(Insert("ttref140", Child("ttref140", "n1", "a")), 0);
  ASSERT_EQ(Insert("ttref140", Child("ttref140", "n2", "b")), 0);

  Row a = Parent("a");
  ASSERT_EQ(Run("ttref100", {{1, DBS_DUB_LOAD, 0, a.bytes()}, {2, DBS_DUB_COMPLEX_UPDATE, kRefs, Parent("a", "other").bytes()}}).code, 0);
  EXPECT_EQ(Children("ttref120"), "o1|a\no2|a\no3|b\n") << "only another column changed";
  Row a2 = Parent("a", "other");
  ASSERT_EQ(Run("ttref100", {{1, DBS_DUB_LOAD, 0, a2.bytes()}, {2, DBS_DUB_COMPLEX_UPDATE, kRefs, Parent("c", "other").bytes()}}).code, 0);
  EXPECT_EQ(Children("ttref120"), "o1|c\no2|c\no3|b\n");
  EXPECT_EQ(Children("ttref180"), "x1|c\n");
  EXPECT_EQ(Children("ttref140"), "n1|\nn2|b\n");

  ASSERT_EQ(Run("ttref100", {{1, DBS_DUB_COMPLEX_DELETE, kRefs, Parent("c", "other").bytes()}}).code, 0);
  EXPECT_EQ(Children("ttref120"), "o3|b\n");
  EXPECT_EQ(Children("ttref180"), "");
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Parents(), "b|0|0\n");

  // A cascade that meets a row it may not delete stops there, and the block fails.
  Row line = std::move(Row(Dd("ttref170")).text("line", "l1").text("ord", "o3"));
  ASSERT_EQ(Insert("ttref170", line), 0);
  DbpExeUpdateReply stopped = Run("ttref100", {{1, DBS_DUB_COMPLEX_DELETE, kRefs, Parent("b").bytes()}});
  EXPECT_EQ(stopped.code, 520);
  EXPECT_EQ(stopped.error, DBS_E_REFERENCE);
  ASSERT_EQ(Db(3), 0);
  EXPECT_EQ(Children("ttref120"), "o3|b\n");
  EXPECT_EQ(Children("ttref140"), "n1|\nn2|b\n");
  EXPECT_EQ(Parents(), "b|0|0\n");
}

// A key of a code and a date nullified in the referencing rows: the date part becomes four zero
// bytes, and the two rows' counted deletes come off the parent's Refcntd.
TEST_P(RefEngine, NullifiedCombinedKeyWithADate) {
  dbs_dd *parents = Dd("ttref200"), *refs = Dd("ttref210");
  auto parent = [&](const char *code) { return std::move(Row(parents).text("code", code).number("day", 738000)); };
  auto child = [&](const char *order) {
    return std::move(Row(refs).text("order", order).text("pcode", "k1").number("pday", 738000));
  };
  ASSERT_EQ(Insert("ttref200", parent("k1")), 0);
  ASSERT_EQ(Insert("ttref210", child("r1")), 0);
  ASSERT_EQ(Insert("ttref210", child("r2")), 0);
  ASSERT_EQ(Db(1), 0);
  std::string counters = "SELECT rtrim(code), day, \\\"Refcntd\\\", \\\"Refcntu\\\" FROM ttref200_100 ORDER BY code";
  EXPECT_EQ(Cli(counters), "k1|738000|2|0\n") << "counted on delete only";
  ASSERT_EQ(Run("ttref200", {{1, DBS_DUB_LOAD, 0, parent("k1").bytes()}, {2, DBS_DUB_COMPLEX_UPDATE, kRefs, parent("k2").bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT rtrim(\\\"order\\\"), '[' || rtrim(pcode) || ']', pday FROM ttref210_100 ORDER BY \\\"order\\\""),
            "r1|[]|0\nr2|[]|0\n");
  EXPECT_EQ(Cli(counters), "k2|738000|0|0\n");
}

// Actions 9 and 10 with the shell's flags: every row goes as a delete with references, the
// counters of its parents with it; rows of a table that refer to each other go too.
TEST_P(RefEngine, ClearAndDropWithReferences) {
  constexpr uint32_t kClear = 0x380000;
  ASSERT_EQ(Insert("ttref100", Parent("a")), 0);
  std::vector<Entry> rows;
  for (int i = 0; i < 120; i++)
    rows.push_back({i + 1, DBS_DUB_INSERT, kRefs, Child("ttref110", "o" + std::to_string(i), "a").bytes()});
  ASSERT_EQ(Run("ttref110", rows).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Parents(), "a|120|120\n");
  EXPECT_EQ(Run("ttref110", {{1, DBS_DUB_CLEAR, kClear, Child("ttref110", "o0", "a").bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM ttref110_100"), "0\n");
  EXPECT_EQ(Parents(), "a|0|0\n");

  ASSERT_EQ(Run("ttref110", std::vector<Entry>(rows.begin(), rows.begin() + 3)).code, 0);
  EXPECT_EQ(Run("ttref110", {{1, DBS_DUB_CLEAR_DROP, kClear, Child("ttref110", "o0", "a").bytes()}}).code, 0);
  EXPECT_EQ(Parents(), "a|0|0\n") << "the drop committed the counters";
  EXPECT_NE(Cli("SELECT count(*) FROM ttref110_100"), "0\n") << "the table is gone";

  // The shell's own clear of a table it cannot hand over: row deletes with a commit after every
  // 51, the parent's counters committed with the rows each time.
  ASSERT_EQ(Table(kCreateTable, "ttref110").code, 0);
  ASSERT_EQ(Run("ttref110", rows).code, 0);
  ASSERT_EQ(Db(1), 0);
  for (int i = 0, since = 0; i < 120; i++) {
    ASSERT_EQ(Run("ttref110", {{1, DBS_DUB_DELETE, kRefs, Child("ttref110", "o" + std::to_string(i), "a").bytes()}}).code, 0);
    if (++since > 50) {
      ASSERT_EQ(Db(1), 0);
      since = 0;
      std::string left = std::to_string(119 - i);
      EXPECT_EQ(Cli("SELECT count(*) FROM ttref110_100"), left + "\n") << i;
      EXPECT_EQ(Cli("SELECT \\\"Refcntd\\\" FROM ttref100_100"), left + "\n") << i;
    }
  }
  EXPECT_EQ(Parents(), "a|0|0\n");

  // s2 and s3 refer to s1 and s2 in the same table: their counted deletes hold each other.
  dbs_dd *self = Dd("ttref300");
  auto row = [&](const char *code, const char *up) { return Row(self).text("code", code).text("up", up).bytes(); };
  ASSERT_EQ(Run("ttref300", {{1, DBS_DUB_INSERT, kRefs, row("s1", "")}, {2, DBS_DUB_INSERT, kRefs, row("s2", "s1")},
                             {3, DBS_DUB_INSERT, kRefs, row("s3", "s2")}})
                .code,
            0);
  DbpExeUpdateReply cleared = Run("ttref300", {{1, DBS_DUB_CLEAR, kClear, row("s1", "")}});
  EXPECT_EQ(cleared.code, 0) << cleared.error << " " << cleared.extra;
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM ttref300_100"), "0\n");
}

// One series of actions on the driver's tables and on a PostgreSQL mirror whose foreign keys do
// what the references do: cascade ('c'), set the default blank ('n'), restrict (counted 'r' and
// run-time 't'). Afterwards the tables hold the same rows.
TEST_P(RefEngine, AScriptedSeriesLeavesTheTablesAsAForeignKeyMirror) {
  ntv_test::RefMirror mirror;
  ASSERT_TRUE(mirror.ready) << mirror.why;
  mirror.Series([this](const ntv_test::RefStep &step) {
    using S = ntv_test::RefStep;
    DbpExeUpdateReply r;
    switch (step.kind) {
      case S::kParent: r = Run("ttref100", {{1, DBS_DUB_INSERT, kRefs, Parent(step.a).bytes()}}); break;
      case S::kInsert: r = Run(step.table, {{1, DBS_DUB_INSERT, kRefs, Child(step.table, step.a, step.b).bytes()}}); break;
      case S::kRekey:
        r = Run("ttref100", {{1, DBS_DUB_LOAD, 0, Parent(step.a).bytes()},
                             {2, DBS_DUB_COMPLEX_UPDATE, kRefs, Parent(step.b).bytes()}});
        break;
      case S::kRemove: r = Run("ttref100", {{1, DBS_DUB_COMPLEX_DELETE, kRefs, Parent(step.a).bytes()}}); break;
      case S::kRemoveChild:
        r = Run(step.table, {{1, DBS_DUB_DELETE, kRefs, Child(step.table, step.a, step.b).bytes()}});
        break;
    }
    if (step.refused) {
      EXPECT_EQ(r.code, 520);
      EXPECT_EQ(r.error, DBS_E_REFERENCE);
      EXPECT_EQ(Db(3), 0);
    } else {
      EXPECT_EQ(r.code, 0) << r.error << " " << r.extra;
      EXPECT_EQ(Db(1), 0);
    }
  });
  mirror.Compare(Cli("SELECT rtrim(code) FROM ttref100_100 ORDER BY code"), [this](const char *table) { return Children(table); });
}

// Cascading deletes over rows that refer to themselves or to each other in a circle: each row goes
// once, and the rows outside the circle stay.
TEST_P(RefEngine, CascadingDeletesInACircleEnd) {
  dbs_dd *self = Dd("ttref310");
  auto row = [&](const char *code, const char *up) { return Row(self).text("code", code).text("up", up).bytes(); };
  ASSERT_EQ(Run("ttref310", {{1, DBS_DUB_INSERT, 0, row("s1", "s1")}, {2, DBS_DUB_INSERT, 0, row("c1", "c3")},
                             {3, DBS_DUB_INSERT, 0, row("c2", "c1")}, {4, DBS_DUB_INSERT, 0, row("c3", "c2")},
                             {5, DBS_DUB_INSERT, 0, row("x1", "s1")}, {6, DBS_DUB_INSERT, 0, row("y1", "")}})
                .code,
            0);
  DbpExeUpdateReply r = Run("ttref310", {{1, DBS_DUB_COMPLEX_DELETE, kRefs, row("s1", "s1")}});
  EXPECT_EQ(r.code, 0) << r.error;
  r = Run("ttref310", {{1, DBS_DUB_COMPLEX_DELETE, kRefs, row("c2", "c1")}});
  EXPECT_EQ(r.code, 0) << r.error;
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT rtrim(code) FROM ttref310_100 ORDER BY code"), "y1\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, RefEngine, kEngines, EngineName);

}  // namespace
