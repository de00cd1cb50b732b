// The suite's runner: every group's cases run through the statement object on SQLite (as a child
// and in-process) and PostgreSQL, on each of three roads: the QDB road (the driver's framework
// cursors), the native road (driver resource native_fetch 1: the layer's own statements) and
// shell-run (every push refused by the shell's fetch leaves, so the engine's own row sources do the
// work over whole tables). On every road the rows equal those sqlite3 and psql give for the same
// query over the physical tables (in order under ORDER BY, else as multisets), a DML case's count
// and the table afterwards equal to the same statement's on a copy; once more with the validated
// trees dropped after every build (DELETE_VTREE=1), which parses them again. On the in-process
// road every query tree the shell's writer sends rebuilds, as the driver rebuilds it, to the same
// tokens.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "base/al_datalang.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/tests/suite/sql_suite.h"
#include "tests/pg_cluster.h"

namespace sql_suite {
namespace {

// The trees of the Prepare packets the shell sends while it lives, taken from the database
// layer's SQL_MESSAGE exchange on their way out. Expect hands them, with the columns of the
// shell's schema of every table they name, to the rebuild check (driver/sqlagent/tests/tools/,
// a program of its own: the driver's records must not meet the shell's in one program), which
// rebuilds each query tree as the driver does and compares the tokens the rebuilt tree writes
// with those received.
class TreeTap {
 public:
  TreeTap() {
    saved_ = dbc_sql_seams;
    tap_ = this;
    dbc_sql_seams.sql_message = Exchange;
  }
  ~TreeTap() {
    dbc_sql_seams = saved_;
    tap_ = nullptr;
  }
  TreeTap(const TreeTap &) = delete;
  TreeTap &operator=(const TreeTap &) = delete;

  void Expect() const {
    std::string text;
    std::set<std::string> named;
    for (const std::vector<uint8_t> &tree : trees_) {
      for (const std::string &table : Tables(tree)) {
        if (!named.insert(table).second) continue;
        text += "table " + table + "\n";
        for (const ColumnDescriptor &d : SQLSchema::Lookup(table)->GetColumnDescriptors())
          text += "column " + std::to_string(d.type) + " " + std::to_string(d.length) + " " + std::to_string(d.depth) +
                  " " + std::to_string(d.multiByte) + " " + std::to_string(d.lengthKind) + " " +
                  std::to_string(d.nullSpec) + " " + d.name.c_str() + "\n";
      }
      text += "tree ";
      char hex[3];
      for (uint8_t b : tree) std::snprintf(hex, sizeof hex, "%02X", b), text += hex;
      text += "\n";
    }
    ntv_test::TempDir dir;
    ntv_test::WriteFile(dir.file("trees"), text);
    const std::vector<std::string> verdicts =
        ntv_test::SplitLines(ntv_test::CommandOutput(std::string(TREE_CHECK) + " '" + dir.file("trees") + "' 2>&1"));
    EXPECT_EQ(verdicts.size(), trees_.size());
    size_t queries = 0;
    for (const std::string &v : verdicts) {
      if (v == "same") ++queries;
      else if (v != "change") ADD_FAILURE() << v;
    }
    EXPECT_GT(queries, 0u);
  }

 private:
  static int Exchange(vdb_server *server, const uint8_t *bytes, size_t length, DbcSqlReply receive, void *context) {
    tap_->Keep(bytes, length);
    const DbcSqlSeams mine = dbc_sql_seams;
    dbc_sql_seams = tap_->saved_;
    const int rc = dbc_sql_message(server, bytes, length, receive, context);
    dbc_sql_seams = mine;
    return rc;
  }
  // Each packet: bs4 length, token 1, bs4 statement id, token type; a Prepare's options and tree.
  void Keep(const uint8_t *bytes, size_t length) {
    SQLTokenString in(bytes, int32_t(length));
    try {
      while (!in.AtEnd()) {
        const int32_t n = in.ReadBs4();
        const int32_t end = in.GetReadPos() + n;
        if (in.ReadToken() == SQLNWTPacketForStmt) {
          in.ReadBs4();
          if (in.ReadToken() == SQLNWTPacketPrepare) {
            in.ReadBs4();
            trees_.emplace_back(bytes + in.GetReadPos(), bytes + end);
          }
        }
        in.SetReadPos(end);
      }
    } catch (const SQLException &e) {
      ADD_FAILURE() << "a request the tap cannot read: " << e.Message();
    }
  }
  // The tables a tree's table tokens name.
  static std::vector<std::string> Tables(const std::vector<uint8_t> &tree) {
    std::vector<std::string> out;
    SQLTokenString t(tree.data(), int32_t(tree.size()));
    while (!t.AtEnd()) {
      if (t.PeekTokenType() != SQLNWTtoken || t.PeekToken() != SQLNWTRSTable) {
        t.SkipItem();
        continue;
      }
      t.ReadToken();
      const char *name = nullptr;
      const uint16_t n = t.ReadMemory(&name);
      out.emplace_back(name, std::find(name, name + n, '\0'));
    }
    return out;
  }

  static TreeTap *tap_;
  DbcSqlSeams saved_{};
  std::vector<std::vector<uint8_t>> trees_;
};
TreeTap *TreeTap::tap_ = nullptr;

}  // namespace

std::vector<std::pair<std::string, const Group *>> &Groups() {
  static std::vector<std::pair<std::string, const Group *>> groups;
  return groups;
}

std::vector<const char *> Params(const char *group) {
  static std::deque<std::string> kept;  // the parameters' texts, for the life of the program
  std::vector<const char *> out;
  for (const char *driver : {"sqlite", "sqlitelib", "postgres"})
    for (const char *road : {"qdb", "native", "shell"})
      out.push_back(kept.emplace_back(std::string(driver) + "/" + road + "/" + group).c_str());
  return out;
}

// "sqlite_qdb": the group is the instantiation's prefix already.
std::string ParamName(const ::testing::TestParamInfo<const char *> &info) {
  std::string name = info.param;
  name = name.substr(0, name.rfind('/'));
  name[name.find('/')] = '_';
  return name;
}

void Suite::SetUp() {
  const std::string p = GetParam();
  const size_t a = p.find('/'), b = p.find('/', a + 1);
  road_ = p.substr(a + 1, b - a - 1);
  for (const auto &[name, group] : Groups())
    if (name == p.substr(b + 1)) group_ = group;
  ASSERT_NE(group_, nullptr) << p;
  // The driver reads its resources when it attaches: the road and its SQL log are set first.
  if (road_ == "native") native_.emplace("NATIVE_FETCH", "1");
  log_name_ = log_dir_.file("dbs.log");
  log_mode_.emplace("DBSLOG", "0400");
  log_file_.emplace("DBSLOG_NAME", log_name_.c_str());
  if (group_->data_langs) {
    ntv_test::WriteFile(vse_.file("lib/data_langs"), group_->data_langs);
    al_data_langs_reset_for_test();
  }
  if (group_->tabledef) tabledef_lines_ = group_->tabledef(*this);
  StatementTest::SetUp();
  if (HasFatalFailure()) return;
  if (!group_->dictionary.empty()) dd_test::Describe(std::string(stmt_test::kDict) + group_->dictionary);
  for (const auto &[table, company] : group_->tables) {
    Create(table, company);
    if (HasFatalFailure()) return;
  }
  for (const std::string &sql : group_->rows) ASSERT_EQ(Engine(sql), "") << sql;
  if (group_->prepare) group_->prepare(*this);
  if (HasFatalFailure()) return;
  SQLRSNetFetch::RefuseAllPushes(road_ == "shell");
  for (const std::string &t : group_->copies) {
    const std::string plain = t.substr(0, t.rfind('_'));
    ASSERT_EQ(Engine("CREATE TABLE copy_" + plain + " AS SELECT * FROM " + t + ";"), "");
  }
}

void Suite::TearDown() {
  if (group_ && group_->finish) group_->finish(*this);
  SQLRSNetFetch::RefuseAllPushes(false);
  StatementTest::TearDown();
  if (group_ && group_->data_langs) al_data_langs_reset_for_test();
  if (group_ && group_->ended) group_->ended(*this);
}

// The driver's SQL log: the texts its cursors and statements ran. The QDB road names its tables
// a0, a1, ..., the native road t0, t1, ...; shell-run sends single tables only.
void Suite::ExpectTheRoadsTexts() {
  std::string log = ntv_test::ReadFile(log_name_);
  ASSERT_NE(log.find("SQL> "), std::string::npos) << log;
  const bool native = log.find("\" t0") != std::string::npos;
  const bool qdb = log.find("\" a0") != std::string::npos;
  EXPECT_EQ(native, road_ == "native") << log;
  EXPECT_EQ(qdb, road_ != "native") << log;
  // No join reaches the driver on shell-run.
  EXPECT_EQ(log.find("\" a1") == std::string::npos && log.find("\" t1") == std::string::npos, road_ == "shell")
      << log;
}

std::vector<std::string> Suite::Oracle(const std::string &sql) {
  if (postgres_) {
    std::string why, host = ntv_test::PgClusterHost(&why);
    return ntv_test::SplitLines(ntv_test::CommandOutput("psql -X -q -A -t -P null=NULL -v ON_ERROR_STOP=1 -h '" +
                                                        host + "' -c \"SET search_path TO " + schema_ + "; " + sql +
                                                        "\" 2>&1"));
  }
  return ntv_test::SplitLines(
      ntv_test::CommandOutput("sqlite3 -cmd '.nullvalue NULL' '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1"));
}

std::string Suite::Changed(const std::string &statement) {
  std::vector<std::string> out = Oracle(postgres_ ? "WITH x AS (" + statement + " RETURNING 1) SELECT count(*) FROM x"
                                                  : statement + "; SELECT changes()");
  return out.empty() ? "" : out.back();
}

std::vector<std::string> Suite::Contents(const std::string &table) {
  return Oracle("SELECT * FROM " + table + " ORDER BY 1, 2");
}

void Suite::Bind(SQLStatement &s, const Case &c) {
  for (size_t i = 0; i < c.parameters.size(); ++i) {
    const int32_t n = int32_t(i);
    const Param &p = c.parameters[i];
    int rc = 0;
    if (auto *v = std::get_if<int32_t>(&p)) rc = s.BindInteger(n, *v);
    else if (auto *d = std::get_if<double>(&p)) rc = s.BindReal(n, *d);
    else if (auto *t = std::get_if<std::string>(&p)) rc = s.BindString(n, t->data(), int32_t(t->size()));
    else if (auto *day = std::get_if<Date>(&p)) rc = s.BindDate(n, day->day);
    else rc = s.BindNull(n);
    ASSERT_EQ(rc, 0) << "parameter " << i << ": " << Diag(s);
  }
}

void Suite::RunAll() {
  SQLStatement s;
  const Case *prepared = nullptr;
  for (const Case &c : group_->cases) {
    SCOPED_TRACE(c.statement);
    if (!prepared || std::strcmp(prepared->statement, c.statement) != 0 || prepared->mode != c.mode) {
      int rc = s.Prepare(c.statement, trans_, c.mode);
      if (c.error && rc == -1) {
        EXPECT_EQ(Diag(s), c.error);
        prepared = nullptr;
        continue;
      }
      ASSERT_EQ(rc, 0) << Diag(s) << ntv_test::CapturedText();
      prepared = &c;
    }
    Bind(s, c);
    if (HasFatalFailure()) return;
    if (c.before) c.before(*this);
    int32_t rows = -1;
    const int rc = s.Exec(c.company, &rows);
    if (c.error) {
      // A failure at run time: the record of the Exec or of the Fetch that met it.
      int r = rc;
      while (r == 0) r = s.Fetch();
      EXPECT_EQ(r, -1);
      // The text is the road's: the driver's record carries the number's text, the engine's own
      // exception none.
      EXPECT_EQ(Diag(s).substr(0, std::strlen(c.error)), c.error) << Diag(s);
      s.Break();
      continue;
    }
    if (c.table) {
      ASSERT_NE(rc, -1) << Diag(s) << ntv_test::CapturedText();
      ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
      EXPECT_EQ(std::to_string(rows), Changed(c.oracle));
      const std::string company = std::to_string(c.table_company >= 0 ? c.table_company : c.company);
      EXPECT_EQ(Contents(std::string(c.table) + "_" + company), Contents(std::string("copy_") + c.table));
      continue;
    }
    ASSERT_EQ(rc, 0) << Diag(s) << ntv_test::CapturedText();
    std::vector<std::string> got = FetchAll(s);
    // The rows end at the end of the result, not at a failure.
    EXPECT_EQ(Diag(s), "00000 0 ") << ntv_test::CapturedText();
    EXPECT_EQ(s.Break(), 0);
    std::vector<std::string> expected = Oracle(postgres_ && c.pg_oracle ? c.pg_oracle : c.oracle);
    EXPECT_EQ(expected.empty(), c.no_rows);
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected);
    if (c.after) c.after(*this);
  }
}

TEST_P(Suite, RowsEqualTheEngines) {
  // The in-process road's trees are the other roads' (the native road's as the QDB road's).
  std::optional<TreeTap> tap;
  if (Driver() == "sqlitelib" && Road() != "native") tap.emplace();
  RunAll();
  ExpectTheRoadsTexts();
  if (tap) tap->Expect();
}

TEST_P(Suite, RowsEqualTheEnginesWithTreesParsedAgain) {
  ntv_test::SavedEnv drop("DELETE_VTREE", "1");
  RunAll();
  ExpectTheRoadsTexts();
}

}  // namespace sql_suite
