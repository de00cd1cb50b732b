// References through the shell's row and table actions, on SQLite and on PostgreSQL. With every
// table on one driver the driver does the work (the shell's bits, the complex forms, the clear
// in one request, its checks of the restriction check): counted references, tested ones,
// conditional ones, cascades and nullification, a cascade that fails midway, and a scripted series
// whose tables end as a PostgreSQL mirror with foreign keys. With the parents on PostgreSQL and
// the referencing tables on SQLite the shell does it: parent checks and counters as counter rows
// on the wire, the row-by-row drop with its commits, and the searches of referencing rows, which
// need the classic SQL interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbc/dd_value.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_refint.h"
#include "tests/pg_cluster.h"
#include "tests/ref_mirror.h"
#include "tests/test_util.h"

namespace {

using layer_test::LayerTest;

// ttref100 is referred to by one table per kind of reference: counted (110), cascading (120,
// itself referred to by the tested 170), tested (130), nullified (140), conditional (150), one
// never created (160), counted and checked only when filled (300). ttref400 has counted
// references only (410, 420); the rows of 420 cascade into 430, whose rows count in 440.
const char kDict[] =
    "domain ttcode s clen=6\n"
    "domain ttdesc s clen=20\n"
    "domain ttcount l\n"
    "table ttref100 delete_restrict=tref0100 update_restrict=tref0101\n"
    "  column code domain=ttcode\n"
    "  column desc domain=ttdesc\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=code\n"
    "  referrer ttref110.item 0rr\n"
    "  referrer ttref120.item 1cc\n"
    "  referrer ttref130.item 0tt\n"
    "  referrer ttref140.item 1nn\n"
    "  referrer ttref150.item 0tt0\n"
    "  referrer ttref160.item 0tt\n"
    "  referrer ttref300.item 1rr\n"
    "table ttref110\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=0rr err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref120\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1cc err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "  referrer ttref170.item 0tt\n"
    "table ttref130\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=0tt err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref140\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1nn err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref150\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=0tt0 err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref160\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=0tt err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref170\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref120.ord mode=0tt err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref300\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1rr err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref400 delete_restrict=tref0400\n"
    "  column code domain=ttcode\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=code\n"
    "  referrer ttref410.item 0rr\n"
    "  referrer ttref420.item 1rr\n"
    "table ttref410\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref400.code mode=0rr err=tref0002\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref420\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref400.code mode=1rr err=tref0002\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "  referrer ttref430.item 1cc\n"
    "table ttref430\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref420.ord mode=1cc err=tref0002\n"
    "  column other domain=ttcode ref=ttref440.code mode=1rr err=tref0002\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref440\n"
    "  column code domain=ttcode\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=code\n"
    "  referrer ttref430.other 1rr\n";

const char *const kTables[] = {"ttref100", "ttref110", "ttref120", "ttref130", "ttref140", "ttref150",
                               "ttref170", "ttref300", "ttref400", "ttref410", "ttref420", "ttref430", "ttref440"};

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One buffered record as a driver receives it.
struct Sent {
  std::string table;
  uint32_t kind, options;
  std::string key;  // the first column's text
  int32_t refcntd, refcntu;
};
std::vector<Sent> &Records() {
  static std::vector<Sent> records;
  return records;
}

void Capture(const dbc_message &m) {
  layer_test::Record(m);
  if (m.request.type == DBP_EXE_DB_CNTR && (m.request.db_cntr.command & 0xff) == TRANS_COMMIT)
    Records().push_back({"commit", 0, 0, "", 0, 0});
  if (m.request.type != DBP_EXE_UPDATE) return;
  for (const DbpUpdateEntry &e : m.request.exe_update.entries)
    layer_test::ForEachRecord(e, [&](const dd_table *t, const unsigned char *row) {
      const unsigned char *image = row + 12;
      const dd_column *first = get_dd_key(t, 1)->parts[0];
      std::string key(reinterpret_cast<const char *>(image + first->offset), first->size);
      key.erase(key.find_last_not_of(' ') + 1);
      Records().push_back({e.table, be32(row + 4), be32(row + 8), key,
                           t->refcnt_d ? int32_t(be32(image + t->refcnt_d->offset)) : 0,
                           t->refcnt_u ? int32_t(be32(image + t->refcnt_u->offset)) : 0});
    });
}

class RefTest : public LayerTest {
 protected:
  // The parents of ttref100 and ttref400 on `parents`, the other tables on `others`.
  void Start(const std::string &parents, const std::string &others) {
    pg_ = parents == "postgres" || others == "postgres";
    if (pg_) {
      std::string why, host = ntv_test::PgClusterHost(&why);
      ASSERT_FALSE(host.empty()) << why;
      pghost_.emplace("PGHOST", host.c_str());
      schema_ = ntv_test::PgTestSchema("s");
      ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
      conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    }
    parents_ = parents;
    others_ = others;
    std::string dict = kDict;
    for (int i = 0; i <= 10; i++) dict += "table ttrst" + std::string(i < 10 ? "00" : "0") + std::to_string(i) +
                                          "\n  column code domain=ttcode\n  column Refcntd domain=ttcount\n"
                                          "  column Refcntu domain=ttcount\n  key 1 parts=code\n";
    dd_test::Describe(dict);
    Tabledef("ttref100::" + parents + "\nttref400::" + parents + "\n*::" + others + "\n");
    Records().clear();
    dbc_exchange_hook = Capture;
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    for (const char *table : kTables) {
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, H(table), TBL_CREATE_TABLE), 0) << table << " " << vdb_errno << ntv_test::CapturedText();
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  }
  void TearDown() override {
    LayerTest::TearDown();
    vdb_ref_clear_read = saved_read_;
    if (!schema_.empty()) ntv_test::Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }
  vdb_table *H(const char *table) {
    vdb_table *&h = handles_[table];
    if (!h) {
      EXPECT_EQ(vdb_open(nullptr, &h, table, 100, 0, 1), 0) << table;
    }
    return h;
  }
  // The row buffer of a table with its first two columns set (texts) and the counters zero.
  void Put(const char *table, const std::string &first, const std::string &second = "", const std::string &third = "") {
    const dd_table *t = get_dd_table(table);
    unsigned char *row = vdb_row_buffer(H(table), 100);
    std::memset(row, 0, size_t(t->int_len));
    bool parent = FirstIsCode(t);
    int k = 0;
    for (const std::string *value : {&first, &second, &third}) {
      const dd_column *c = find_dd_column(t, k == 0 ? (parent ? "code" : "ord") : k == 1 ? (parent ? "desc" : "item") : "other");
      k++;
      if (!c) continue;
      std::memset(row + c->offset, ' ', c->size);
      std::memcpy(row + c->offset, value->data(), value->size());
    }
  }
  static bool FirstIsCode(const dd_table *t) { return find_dd_column(t, "code") != nullptr; }
  int Act(const char *table, int command, int options = 0) { return vdb_row_action(H(table), options, 100, command); }
  // An insert sent at once: 0, or -1 with the driver's error.
  int Insert(const char *table, const std::string &first, const std::string &second = "", int options = 1,
             const std::string &third = "") {
    Put(table, first, second, third);
    return Act(table, DB_INSERT, options);
  }
  // The row of a key locked, then changed (update) or deleted, sent at once.
  int Lock(const char *table, const std::string &key) {
    Put(table, key);
    return Act(table, DB_EQ_LOCKED);
  }
  int Update(const char *table, const std::string &key, const std::string &first, const std::string &second,
             int options = 1) {
    if (Lock(table, key) != 0) return -1;
    Put(table, first, second);
    return Act(table, DB_UPDATE, options);
  }
  int Delete(const char *table, const std::string &key, int options = 1) {
    if (Lock(table, key) != 0) return -1;
    return Act(table, DB_DELETE, options);
  }
  int Commit() { return vdb_transaction_action(TRANS_COMMIT, 1); }
  // Rows inserted and committed: {table, first, second} each.
  void Seed(std::initializer_list<std::array<const char *, 3>> rows) {
    for (const auto &[table, first, second] : rows) ASSERT_EQ(Insert(table, first, second), 0) << table << " " << first;
    ASSERT_EQ(Commit(), 0);
  }
  int Abort() { return vdb_transaction_action(TRANS_ABORT, 1); }

  std::string Engine(bool pg, const std::string &sql) {
    // Both clients get the text inside double quotes of a shell command.
    std::string quoted;
    for (char c : sql) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    if (pg) return ntv_test::Psql("SET search_path TO " + schema_ + "; " + quoted);
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + quoted + "\" 2>&1");
  }
  // A table's rows as "first|second" lines, by the first column.
  std::string Rows(const char *table) {
    const dd_table *t = get_dd_table(table);
    bool parent = FirstIsCode(t);
    bool on_parents = std::strcmp(table, "ttref100") == 0 || std::strcmp(table, "ttref400") == 0;
    bool pg = (on_parents ? parents_ : others_) == "postgres";
    std::string sql = parent ? std::string("SELECT rtrim(code), \"Refcntd\", \"Refcntu\" FROM ") + table + "_100 ORDER BY code"
                             : std::string("SELECT rtrim(ord), rtrim(item) FROM ") + table + "_100 ORDER BY ord";
    return Engine(pg, sql);
  }
  // The records sent, the commits left out.
  std::vector<Sent> Actions() {
    std::vector<Sent> out;
    for (const Sent &s : Records())
      if (s.table != "commit") out.push_back(s);
    return out;
  }
  uint32_t LastKind() { return Actions().empty() ? 0 : Actions().back().kind; }
  std::vector<std::string> Refresh(const char *table) {
    std::vector<std::string> out;
    for (const Sent &s : Records())
      if (s.table == table && s.kind == 5) out.push_back(s.key + " " + std::to_string(s.refcntd) + " " + std::to_string(s.refcntu));
    return out;
  }

  bool pg_ = false;
  std::string schema_, parents_, others_;
  std::optional<ntv_test::SavedEnv> pghost_, conninfo_;
  std::map<std::string, vdb_table *> handles_;
  int (*saved_read_)(vdb_cursor *, int) = vdb_ref_clear_read;
};

// ---- Every table on one driver: the driver does the work ---------------------------------------

class OneDriver : public RefTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    Start(GetParam(), GetParam());
  }
};

TEST_P(OneDriver, CountedReferencesRaiseAndMoveTheParentsCounters) {
  for (const char *code : {"a", "b"}) ASSERT_EQ(Insert("ttref100", code), 0);
  ASSERT_EQ(Insert("ttref110", "o1", "a", 0), 0);
  ASSERT_EQ(Insert("ttref110", "o2", "a", 0), 0);
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Rows("ttref100"), "a|2|2\nb|0|0\n");
  for (const Sent &s : Records())
    if (s.table == "ttref110") {
      EXPECT_EQ(s.options & REF_OPT_NO_FROM, uint32_t(REF_OPT_NO_FROM)) << "the driver's";
    }

  EXPECT_EQ(Insert("ttref110", "o3", "zz"), -1);
  EXPECT_EQ(vdb_errno, 606);
  EXPECT_EQ(Insert("ttref110", "o3", ""), -1) << "a blank reference always checked needs a parent with a blank key";
  EXPECT_EQ(vdb_errno, 606);
  EXPECT_EQ(Insert("ttref300", "s1", ""), 0) << "checked only when filled: a blank one leaves the parents alone";
  ASSERT_EQ(Commit(), 0);

  ASSERT_EQ(Update("ttref110", "o1", "o1", "b"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref100"), "a|1|1\nb|1|1\n");
  EXPECT_EQ(Delete("ttref100", "b"), -1);
  EXPECT_EQ(vdb_errno, 605);
  ASSERT_EQ(Abort(), 0);
  EXPECT_EQ(Rows("ttref100"), "a|1|1\nb|1|1\n");
  EXPECT_EQ(Rows("ttref110"), "o1|b\no2|a\n");
}

TEST_P(OneDriver, TestedConditionalAndRuntimeReferences) {
  Seed({{"ttref100", "c", ""}, {"ttref100", "d", ""}, {"ttref100", "x", ""}, {"ttref130", "t1", "c"},
        {"ttref150", "q1", "d"}});
  // Tested: refused while the referencing row is there, both rows kept.
  EXPECT_EQ(Delete("ttref100", "c"), -1);
  EXPECT_EQ(vdb_errno, 605);
  ASSERT_EQ(Abort(), 0);
  EXPECT_EQ(Rows("ttref130"), "t1|c\n");
  EXPECT_EQ(Rows("ttref100"), "c|0|0\nd|0|0\nx|0|0\n");
  // A key change is refused the same way; a change of other columns is not.
  EXPECT_EQ(Update("ttref100", "c", "c2", ""), -1);
  EXPECT_EQ(vdb_errno, 605);
  ASSERT_EQ(Abort(), 0);
  EXPECT_EQ(Update("ttref100", "c", "c", "described"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  // Conditional: only with 0x10000.
  EXPECT_EQ(Delete("ttref100", "d", 1 | REF_OPT_CONDITIONAL), -1);
  EXPECT_EQ(vdb_errno, 605);
  ASSERT_EQ(Abort(), 0);
  EXPECT_EQ(Delete("ttref100", "d"), 0) << vdb_errno;
  // ttref160 was never created: its tested reference lets every delete pass.
  EXPECT_EQ(Delete("ttref100", "x"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref100"), "c|0|0\n");
}

TEST_P(OneDriver, CascadesAndNullifyOnKeyChangeAndDelete) {
  Seed({{"ttref100", "a", ""}, {"ttref120", "o1", "a"}, {"ttref120", "o2", "a"}, {"ttref140", "n1", "a"}});
  Records().clear();
  // Only another column: nothing cascades, the plain update.
  ASSERT_EQ(Update("ttref100", "a", "a", "new text"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref120"), "o1|a\no2|a\n");
  EXPECT_EQ(LastKind(), uint32_t(BUF_UPDATE_NEW));
  // The key: the cascade changes the referencing rows, the nullify empties its column.
  ASSERT_EQ(Update("ttref100", "a", "e", ""), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(LastKind(), uint32_t(BUF_COMPLEX_UPD));
  EXPECT_EQ(Rows("ttref120"), "o1|e\no2|e\n");
  EXPECT_EQ(Rows("ttref140"), "n1|\n");
  // Delete: the referencing rows go.
  ASSERT_EQ(Insert("ttref140", "n2", "e"), 0);
  ASSERT_EQ(Delete("ttref100", "e"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(LastKind(), uint32_t(BUF_COMPLEX_DEL));
  EXPECT_EQ(Rows("ttref100"), "");
  EXPECT_EQ(Rows("ttref120"), "");
  EXPECT_EQ(Rows("ttref140"), "n1|\nn2|\n");
}

// The rows a delete cascades into lower the counters of their own parents, on the driver.
TEST_P(OneDriver, CascadedRowsLowerTheirCounters) {
  Seed({{"ttref400", "p", ""}, {"ttref440", "k", ""}, {"ttref420", "x1", "p"}});
  ASSERT_EQ(Insert("ttref430", "y1", "x1", 1, "k"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref440"), "k|1|1\n");
  ASSERT_EQ(Delete("ttref420", "x1"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(LastKind(), uint32_t(BUF_COMPLEX_DEL));
  EXPECT_EQ(Rows("ttref430"), "");
  EXPECT_EQ(Rows("ttref440"), "k|0|0\n");
  EXPECT_EQ(Rows("ttref400"), "p|0|0\n");
}

TEST_P(OneDriver, ACascadeFailingMidwayStopsThere) {
  Seed({{"ttref100", "f", ""}, {"ttref120", "p1", "f"}, {"ttref120", "p2", "f"}, {"ttref170", "l1", "p2"}});
  EXPECT_EQ(Delete("ttref100", "f"), -1);
  EXPECT_EQ(vdb_errno, 605) << "p2 is still referred to";
  ASSERT_EQ(Abort(), 0);
  EXPECT_EQ(Rows("ttref100"), "f|0|0\n");
  EXPECT_EQ(Rows("ttref120"), "p1|f\np2|f\n");
}

TEST_P(OneDriver, AClearWithReferencesIsOneRequest) {
  Seed({{"ttref100", "a", ""}, {"ttref100", "b", ""}, {"ttref120", "o1", "a"}, {"ttref140", "n1", "b"}});
  Records().clear();
  layer_test::Transcript().clear();
  int32_t a = 1;
  ASSERT_EQ(vdb_table_action(&a, 100, H("ttref100"), TBL_CLEAR_TABLE), 0) << vdb_errno;
  ASSERT_EQ(Actions().size(), 1u);
  EXPECT_EQ(Actions()[0].kind, uint32_t(BUF_CLEAR));
  EXPECT_EQ(Actions()[0].options, 0x380001u);
  for (const std::string &line : layer_test::Transcript()) EXPECT_EQ(line.find("EXE_TBL_CNTR"), std::string::npos) << line;
  EXPECT_EQ(Rows("ttref100"), "");
  EXPECT_EQ(Rows("ttref120"), "");
  EXPECT_EQ(Rows("ttref140"), "n1|\n");

  ASSERT_EQ(Insert("ttref100", "c"), 0);
  ASSERT_EQ(Insert("ttref120", "o2", "c"), 0);
  ASSERT_EQ(Commit(), 0);
  Records().clear();
  a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, H("ttref100"), TBL_DROP_TABLE), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  ASSERT_EQ(Actions().size(), 1u);
  EXPECT_EQ(Actions()[0].kind, uint32_t(BUF_CLEAR_DROP));
  EXPECT_EQ(Actions()[0].options, 0x380000u);
  EXPECT_EQ(Rows("ttref120"), "");
  EXPECT_NE(Rows("ttref100").find(GetParam() == std::string("postgres") ? "does not exist" : "no such table"),
            std::string::npos);
}

TEST_P(OneDriver, TheRestrictionCheckAsksTheDriver) {
  Seed({{"ttref100", "c", ""}, {"ttref100", "y", ""}, {"ttref130", "t1", "c"}});
  const char *message = nullptr;
  struct Case {
    const char *key;
    int action, answer;
    const char *message;
  } cases[] = {{"c", 1, 1, "tref0100"}, {"c", 2, 1, "tref0101"}, {"y", 1, 0, ""}, {"y", 2, 0, ""}, {"c", 3, 102, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.action));
    Put("ttref100", c.key);
    EXPECT_EQ(vdb_check_restricted(H("ttref100"), 100, c.action, &message), c.answer) << vdb_errno;
    EXPECT_STREQ(message, c.message);
    if (c.answer != 102) {
      EXPECT_EQ(vdb_errno, 0);
    }
  }
  EXPECT_EQ(vdb_check_restricted(nullptr, 100, 1, &message), 102);
  EXPECT_EQ(vdb_check_restricted(H("ttref100"), 1000, 1, &message), -1);
  EXPECT_EQ(vdb_errno, 519);
  EXPECT_EQ(vdb_restriction_cache_text(), "ttref100:100:2 111 ttref100:100:1 111");
}

// One series of actions through the shell and on a PostgreSQL mirror whose foreign keys do what
// the references do: cascade ('c'), set the default blank ('n'), restrict (counted 'r', tested
// 't'). Afterwards the tables hold the same rows.
TEST_P(OneDriver, AScriptedSeriesLeavesTheTablesAsAForeignKeyMirror) {
  ntv_test::RefMirror mirror;
  ASSERT_TRUE(mirror.ready) << mirror.why;
  mirror.Series([this](const ntv_test::RefStep &step) {
    using S = ntv_test::RefStep;
    int rc = step.kind == S::kParent   ? Insert("ttref100", step.a)
             : step.kind == S::kInsert ? Insert(step.table, step.a, step.b)
             : step.kind == S::kRekey  ? Update("ttref100", step.a, step.b, "")
             : step.kind == S::kRemove ? Delete("ttref100", step.a)
                                       : Delete(step.table, step.a);
    int error = vdb_errno;
    if (step.refused) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error, 605);
      EXPECT_EQ(Abort(), 0);
    } else {
      EXPECT_EQ(rc, 0) << error;
      EXPECT_EQ(Commit(), 0) << vdb_errno;
    }
  });
  auto rows = [&](const char *table) {
    std::string r = Rows(table), out;
    for (size_t p = 0; p < r.size();) {  // drop the parents' counters
      size_t e = r.find('\n', p);
      std::string line = r.substr(p, e - p);
      out += line.substr(0, line.find('|')) + "\n";
      p = e + 1;
    }
    return out;
  };
  mirror.Compare(rows("ttref100"), [this](const char *table) { return Rows(table); });
}

// The answers of the last ten tables are kept: an eleventh table pushes out the oldest, a table
// asked again comes to the front.
TEST_P(OneDriver, TheRestrictionCacheKeepsTenTables) {
  std::string expected;
  for (int i = 0; i <= 10; i++) {
    char name[9];
    std::snprintf(name, sizeof name, "ttrst%03d", i);
    Put(name, "k");
    const char *message = nullptr;
    vdb_check_restricted(H(name), 100, 1, &message);
    if (i > 0) expected = std::string(name) + ":100:1 100" + (i > 1 ? " " : "") + expected;
  }
  std::string text = vdb_restriction_cache_text();
  EXPECT_EQ(text.find("ttrst000"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("ttrst001", 0), std::string::npos);
  EXPECT_EQ(text, expected);
  Put("ttrst004", "k");
  const char *message = nullptr;
  vdb_check_restricted(H("ttrst004"), 100, 1, &message);
  EXPECT_EQ(vdb_restriction_cache_text().rfind("ttrst004:100:1 100 ttrst010", 0), 0u) << vdb_restriction_cache_text();
}

INSTANTIATE_TEST_SUITE_P(Engines, OneDriver, ::testing::Values("sqlite", "postgres"));

// ---- Parents on PostgreSQL, the rest on SQLite: the shell does the work -------------------------

class TwoDrivers : public RefTest {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    Start("postgres", "sqlite");
  }
};

TEST_F(TwoDrivers, ParentChecksAndCountersAreCounterRowsOfTheParent) {
  for (const char *code : {"a", "b"}) ASSERT_EQ(Insert("ttref100", code), 0);
  ASSERT_EQ(Commit(), 0);
  Records().clear();
  ASSERT_EQ(Insert("ttref110", "o1", "a", 0), 0) << vdb_errno;
  // The check went at once: a counter row without change.
  EXPECT_EQ(Refresh("ttref100"), std::vector<std::string>{"a 0 0"});
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Refresh("ttref100"), (std::vector<std::string>{"a 0 0", "a 2 2"}));
  for (const Sent &s : Records())
    if (s.table == "ttref110") {
      EXPECT_EQ(s.options & REF_OPT_NO_FROM, 0u) << "the shell's";
    }
  EXPECT_EQ(Rows("ttref100"), "a|1|1\nb|0|0\n");

  // Moving the reference: -2 for the old parent, +2 for the new one, on the one reference cursor.
  Records().clear();
  std::string trace;
  {
    ntv_test::Saved<uint32_t> debug_word(vdb_debug_word, 8);
    testing::internal::CaptureStderr();
    int rc = Update("ttref110", "o1", "o1", "b", 0);
    trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << vdb_errno;
  }
  EXPECT_NE(trace.find("RefCursor found for ttref100 (total 2)\nRefCursor found for ttref100 (total 3)\n"),
            std::string::npos)
      << trace;
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Refresh("ttref100"), (std::vector<std::string>{"b 0 0", "a -2 -2", "b 2 2"}));
  EXPECT_EQ(Rows("ttref100"), "a|0|0\nb|1|1\n");

  // No parent: 606 with the reference and the key.
  ntv_test::CaptureLog();
  EXPECT_EQ(Insert("ttref110", "o2", "zz"), -1);
  EXPECT_EQ(vdb_errno, 606);
  EXPECT_NE(std::string(error_text_get()).find("Reference does not exist: ttref110.item->ttref100.code ['zz    ' ]"),
            std::string::npos)
      << error_text_get();
  ASSERT_EQ(Abort(), 0);
  // Checked only when filled: a blank reference sends nothing to the parents.
  Records().clear();
  ASSERT_EQ(Insert("ttref300", "s1", ""), 0);
  ASSERT_EQ(Commit(), 0);
  EXPECT_TRUE(Refresh("ttref100").empty());
  // Deleting a referencing row lowers the counters; a parent that went meanwhile is no failure.
  ASSERT_EQ(Insert("ttref110", "o3", "a", 0), 0);
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref100"), "a|1|1\nb|1|1\n");
  ASSERT_EQ(Delete("ttref110", "o3", 0), 0);
  ASSERT_EQ(Commit(), 0);
  EXPECT_EQ(Rows("ttref100"), "a|0|0\nb|1|1\n");
  EXPECT_EQ(Engine(true, "DELETE FROM ttref100_100 WHERE code = 'b'"), "");
  ASSERT_EQ(Delete("ttref110", "o1", 0), 0);
  EXPECT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Rows("ttref100"), "a|0|0\n");
  EXPECT_EQ(Rows("ttref110"), "");
}

class Lists : public RefTest {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "ttref100:100:101\nttref120:300:101\n");
    Start("sqlite", "sqlite");
  }
};

TEST_F(Lists, TheReferencesFromAndToATableWithTheirCompanies) {
  vdb_cursor *c = vdb_handle_cursor(H("ttref100"), 101);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mapped, 100);
  ASSERT_EQ(vdb_ref_lists(c), 0) << vdb_errno;
  std::string to;
  for (const vdb_ref_entry &e : vdb_ref_state_of(c)->to)
    to += std::string(e.other_name) + ":" + std::to_string(e.company) + (e.reference ? "" : "?") + " ";
  // Every logical company on physical 100 (100 and 101), through each referencing table's pairs;
  // ttref160 is known to the dictionary, its descriptor links.
  EXPECT_EQ(to,
            "ttref110:100 ttref110:101 ttref120:100 ttref120:300 ttref130:100 ttref130:101 ttref140:100 ttref140:101 "
            "ttref150:100 ttref150:101 ttref160:100 ttref160:101 ttref300:100 ttref300:101 ");
  vdb_cursor *child = vdb_handle_cursor(H("ttref110"), 101);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(vdb_ref_lists(child), 0);
  ASSERT_EQ(vdb_ref_state_of(child)->from.size(), 1u);
  EXPECT_EQ(vdb_ref_state_of(child)->from[0].company, 101) << "not company-mapped: the company asked";
  EXPECT_STREQ(vdb_ref_state_of(child)->from[0].other_name, "ttref100");
}

// Without the classic SQL interface (the SQL engine's, sql/tests/sql_ref_search_test.cpp runs the
// searches) every search of referencing rows fails with 215.
TEST_F(TwoDrivers, SearchesOfReferencingRowsNeedTheClassicInterface) {
  ASSERT_EQ(Insert("ttref100", "a"), 0);
  ASSERT_EQ(Commit(), 0);
  ntv_test::CaptureLog();
  Records().clear();
  EXPECT_EQ(Delete("ttref100", "a"), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_NE(ntv_test::CapturedText().find(
                "Sql_parse failed; query: 'SELECT ord FROM ttref130  WHERE { item } = { :1 } AS SET WITH 1 ROWS '"),
            std::string::npos)
      << ntv_test::CapturedText();
  EXPECT_TRUE(Records().empty()) << "nothing was buffered";
  // ttref420's parent is on the other driver, so the driver would not keep the counters of the
  // rows it cascades into (ttref430's in ttref440): the shell's way, the search.
  Seed({{"ttref400", "p", ""}, {"ttref440", "k", ""}, {"ttref420", "x1", "p"}});
  EXPECT_EQ(Delete("ttref420", "x1"), -1);
  EXPECT_EQ(vdb_errno, 215);
  ASSERT_EQ(Abort(), 0);
  // Not the key: no search.
  EXPECT_EQ(Update("ttref100", "a", "a", "text"), 0) << vdb_errno;
  ASSERT_EQ(Commit(), 0);
  // The restriction check: tested references on another driver are the shell's search.
  const char *message = nullptr;
  Put("ttref100", "a");
  EXPECT_EQ(vdb_check_restricted(H("ttref100"), 100, 1, &message), -1);
  EXPECT_EQ(vdb_errno, 215);
  // Only counted ones: the driver checks the counters of the row (check code 5).
  ASSERT_EQ(Insert("ttref400", "q"), 0);
  ASSERT_EQ(Insert("ttref410", "i1", "p", 0), 0);
  ASSERT_EQ(Commit(), 0);
  Put("ttref400", "p");
  EXPECT_EQ(vdb_check_restricted(H("ttref400"), 100, 1, &message), 1) << vdb_errno;
  EXPECT_STREQ(message, "tref0400");
  Put("ttref400", "q");
  EXPECT_EQ(vdb_check_restricted(H("ttref400"), 100, 1, &message), 0) << vdb_errno;
  EXPECT_EQ(vdb_restriction_cache_text(), "ttref400:100:1 001 ttref100:100:1 011");
}

// A clear or drop of a table whose rows count in a parent on the other driver goes row by row; a
// drop, and a clear with bit 0, commit after every 51 deleted rows and at the end.
TEST_F(TwoDrivers, ClearingAndDroppingCountedRowsRowByRow) {
  ASSERT_EQ(Insert("ttref400", "p"), 0);
  // The reads of the table in key order belong to the single-table statements: the rows here
  // come in the order they were written.
  static std::vector<std::string> keys;
  static size_t next;
  keys.clear();
  for (int i = 0; i < 120; i++) keys.push_back("i" + std::to_string(i));
  vdb_ref_clear_read = [](vdb_cursor *c, int) {
    if (next >= keys.size()) {
      vdb_errno = 111;
      return -1;
    }
    const dd_table *t = get_dd_table("ttref410");
    std::memset(c->row, ' ', size_t(t->int_len));
    const std::string &k = keys[next++], item = "p";
    std::memcpy(c->row + find_dd_column(t, "ord")->offset, k.data(), k.size());
    std::memcpy(c->row + find_dd_column(t, "item")->offset, item.data(), item.size());
    std::memset(c->row + t->refcnt_d->offset, 0, 4);
    std::memset(c->row + t->refcnt_u->offset, 0, 4);
    std::memcpy(vdb_extra(c)->old_row, c->row, size_t(t->int_len));
    vdb_extra(c)->state |= CUR_RECORD | CUR_POSITION | CUR_LOCKED;
    return 0;
  };
  struct Case {
    int command;
    int32_t argument;
    std::vector<int> commits;  // the deletes each commit sent
  } cases[] = {
      {TBL_CLEAR_TABLE, 0, {120}},  // no commits of its own: the deletes go with the next one
      {TBL_CLEAR_TABLE, 1, {51, 51, 18}},
      {TBL_DROP_TABLE, 0, {51, 51, 18}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(table_command_name(c.command)) + " " + std::to_string(c.argument));
    for (const std::string &k : keys) ASSERT_EQ(Insert("ttref410", k, "p", 0), 0) << k;
    ASSERT_EQ(Commit(), 0);
    EXPECT_EQ(Rows("ttref400"), "p|120|120\n");
    next = 0;
    Records().clear();
    layer_test::Transcript().clear();
    int32_t a = c.argument;
    ASSERT_EQ(vdb_table_action(&a, 100, H("ttref410"), c.command), 0) << vdb_errno << ntv_test::CapturedText();
    if (c.command == TBL_CLEAR_TABLE) {
      ASSERT_EQ(Commit(), 0);
    }
    std::vector<int> deletes;
    int n = 0;
    for (const Sent &s : Records()) {
      if (s.table == "commit" && n) deletes.push_back(n), n = 0;
      n += s.table == "ttref410" && s.kind == BUF_DELETE;
    }
    EXPECT_EQ(n, 0) << "nothing after the last commit";
    EXPECT_EQ(deletes, c.commits);
    int table_commands = 0;
    for (const std::string &line : layer_test::Transcript()) table_commands += line.rfind("EXE_TBL_CNTR", 0) == 0;
    EXPECT_EQ(table_commands, c.command == TBL_DROP_TABLE ? 1 : 0) << "a clear done here is not sent";
    EXPECT_EQ(Rows("ttref400"), "p|0|0\n");
    if (c.command == TBL_DROP_TABLE) {
      EXPECT_NE(Rows("ttref410").find("no such table"), std::string::npos) << "the drop went after the rows";
    } else {
      EXPECT_EQ(Rows("ttref410"), "");
    }
  }
}

// The texts of the reference errors by code; null values and the filled test by type.
TEST(RefValues, ErrorTextsNullValuesAndTheFilledTest) {
  struct Case {
    int code, errno_after;
    const char *text;
  } cases[] = {
      {600, 600, "Unmappable error for reference a->b"},   {107, 601, "a->b"},
      {602, 602, "Undefined reference for column a->b"},  {605, 605, "There are still references for this table (a->b)"},
      {606, 606, "Reference does not exist: a->b"},         {607, 607, "Parent table not found for reference a->b"},
      {608, 608, "No reference counter(s) in table a->b"}, {609, 609, "Error in update reference counter a->b"},
      {215, 215, "a->b"},
  };
  for (const Case &c : cases) {
    error_text_clear();
    EXPECT_EQ(vdb_ref_error(nullptr, c.code, "%s->%s", "a", "b"), -1);
    EXPECT_EQ(vdb_errno, c.errno_after);
    EXPECT_NE(std::string(error_text_get()).find(c.text), std::string::npos) << error_text_get();
  }
  dd_column text{}, number{}, real{}, raw{}, combined{};
  text.type = DD_STRING, text.size = 3;
  number.type = DD_SHORT, number.size = 2;
  real.type = DD_DOUBLE, real.size = 8;
  raw.type = DD_RAW, raw.size = 2;
  dd_column *children[] = {&number, &raw, nullptr};
  combined.type = DD_COMBINED, combined.u.children = children;
  dd_column *list[] = {&text, &combined, &real, nullptr};
  unsigned char key[32];
  std::memset(key, 0x55, sizeof key);
  ASSERT_EQ(nullify_key(list, key), key + 3 + 2 + 2 + 8);
  const unsigned char nulls[15] = {' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(key, nulls, sizeof nulls), 0);
  EXPECT_EQ(key[15], 0x55);
  EXPECT_EQ(dbc_chk_key_filled(list, key), 0);
  std::memset(key, 1, sizeof key);
  EXPECT_EQ(dbc_chk_key_filled(list, key), 1);
  key[4] = 0, key[3] = 0;  // the short of the combined column
  EXPECT_EQ(dbc_chk_key_filled(list, key), 0);
  dd_column odd{};
  odd.type = 0;
  dd_column *bad[] = {&odd, nullptr};
  ntv_test::CaptureLog();
  EXPECT_EQ(nullify_key(bad, key), nullptr);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_EQ(dbc_chk_key_filled(bad, key), -1);
  EXPECT_TRUE(ntv_test::LogHolds("unknown type in dbc_chk_key_filled 00"));
  ntv_test::StopCapturingLog();
}

}  // namespace
