// The classic SQL interface on the SQL engine, over SQLite (child and in-process) and
// PostgreSQL: statements parsed without the older processor's flag, their host variables and
// select targets through test call-backs, rows equal to sqlite3's and psql's, the interface's
// errors (HYL01-HYL06, the statement's records, 110 and 111), the flags, the handles' questions,
// a session's statements and their closing.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "sql/core/sql_trace.h"
#include "sql/sql_classic.h"
#include "sql/stmt/tests/sql_statement_fixture.h"
// After the statement's headers: its call-back codes share a name with a class of theirs.
#include "queryproc/qp_iface.h"

namespace {

// A 4GL variable of the tests: its bytes as the put call-back stored them (or as a test set them
// for the get call-back), with the type code and the info's depth of the last store.
struct Var {
  std::string bytes;
  int type = 0;
  int32_t depth = 0;
  int puts = 0;
};

struct CallBacks {
  std::vector<std::string> errors;
  std::vector<int> lines;
  std::map<std::string, Var> vars;
  std::vector<std::string> created;     // "name/kind"
  std::vector<std::string> where_used;  // "kind name"
  std::vector<std::string> stars;       // "second/kind" of the select-star puts
  bool refuse_get = false;
};
CallBacks *cb = nullptr;

int CbError(int line, const char *message) {
  cb->errors.push_back(message);
  cb->lines.push_back(line);
  return 0;
}
void *CbCreate(const char *name, int kind, void *result, int, int) {
  cb->created.push_back(std::string(name) + "/" + std::to_string(kind));
  if (kind == 2) {
    if (result) *static_cast<void **>(result) = reinterpret_cast<void *>(uintptr_t(0x5eed));
    return &cb->vars[std::string("table:") + name];
  }
  if (std::strncmp(name, "unknown", 7) == 0) return nullptr;
  return &cb->vars[name];
}
int CbGet(void *variable, const void **value, unsigned char *type, int32_t *length) {
  if (cb->refuse_get) return 0;
  Var *v = static_cast<Var *>(variable);
  *value = v->bytes.data();
  *type = static_cast<unsigned char>(v->type);
  *length = static_cast<int32_t>(v->bytes.size());
  return 1;
}
void CbPut(void *variable, const void *value, int type, int32_t length, const int32_t *info) {
  if (type == 0 && !info) {
    cb->stars.push_back(std::to_string(reinterpret_cast<uintptr_t>(value)) + "/" + std::to_string(length));
    return;
  }
  Var *v = static_cast<Var *>(variable);
  v->bytes.assign(static_cast<const char *>(value), size_t(length));
  v->type = type;
  v->depth = info ? info[0] : -1;
  v->puts++;
  EXPECT_EQ(info ? info[1] : -1, 0) << "no decimals";
}
void CbWhereUsed(int kind, const char *name) { cb->where_used.push_back(std::to_string(kind) + " " + name); }

template <class F> QpFunction Fn(F *f) { return reinterpret_cast<QpFunction>(f); }

// A variable's value as the tests read it: a big-endian 32-bit integer, or the text.
int32_t Long(const Var &v) { return v.bytes.size() == 4 ? int32_t(al_get_be(reinterpret_cast<const unsigned char *>(v.bytes.data()), 4)) : -99999; }

class ClassicEngine : public stmt_test::StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    cb = &calls_;
    sql_init_func(SQL_FUNC_ERROR, Fn(CbError));
    sql_init_func(SQL_CRT_EXTVAR, Fn(CbCreate));
    sql_init_func(SQL_GET_EXTVAR, Fn(CbGet));
    sql_init_func(SQL_PUT_EXTVAR, Fn(CbPut));
    sql_init_func(SQL_WHERE_USED, Fn(CbWhereUsed));
  }
  void TearDown() override {
    for (SqlClassicId h : handles_) sql_close(h);
    for (int code : {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR, SQL_WHERE_USED})
      sql_init_func(code, nullptr);
    cb = nullptr;
    StatementTest::TearDown();
  }
  SqlClassicId Parse(const std::string &text, int flags = 0) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlClassicId h = sql_parse(buffer.data(), trans_, flags);
    if (h) handles_.push_back(h);
    return h;
  }
  void Close(SqlClassicId h) {
    EXPECT_EQ(sql_close(h), 0);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  }
  std::string Errors() {
    std::string all;
    for (const std::string &e : calls_.errors) all += e + "\n";
    return all;
  }
  // The rows fetched to the end through the variables of the targets, fields joined by '|':
  // integers as numbers, texts as they came; and the vdb_errno that ended them.
  std::vector<std::string> FetchAll(SqlClassicId h, const std::vector<std::string> &targets, int *end = nullptr) {
    std::vector<std::string> rows;
    while (sql_fetch(h) == 0) {
      std::string line;
      for (size_t i = 0; i < targets.size(); ++i) {
        const Var &v = calls_.vars[targets[i]];
        line += (i ? "|" : "") + (v.type == 3 ? std::to_string(Long(v)) : v.bytes);
      }
      rows.push_back(line);
    }
    if (end) *end = vdb_errno;
    return rows;
  }

  CallBacks calls_;
  std::vector<SqlClassicId> handles_;
};

// The rows of a query with a host variable, its targets created by name, equal the engine's own.
TEST_P(ClassicEngine, RowsThroughHostVariablesEqualTheEngines) {
  SqlClassicId h = Parse("select name, num from tcitm001 where num > :lim order by num");
  ASSERT_GT(h, 0) << Errors() << ntv_test::CapturedText();
  EXPECT_EQ(sql_get_stmt_type(h), 1);
  calls_.vars["lim"] = Var{std::string("\0\0\0\1", 4), 0};
  int32_t lim = 1;
  calls_.vars["lim"].bytes.assign(reinterpret_cast<const char *>(&lim), 4);  // the machine's own form
  calls_.vars["lim"].type = 3;
  ASSERT_EQ(sql_exec(h, 100), 0) << Errors();
  int end = 0;
  std::vector<std::string> got = FetchAll(h, {"tcitm001.name", "tcitm001.num"}, &end);
  EXPECT_EQ(end, 110);
  std::vector<std::string> expected;
  for (const std::string &line : ntv_test::SplitLines(Engine("SELECT name, num FROM tcitm001_100 WHERE num > 1 "
                                                             "ORDER BY num")))
    expected.push_back(line.substr(0, line.find('|')) + std::string(8 - line.find('|'), ' ') +
                       line.substr(line.find('|')));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(calls_.vars["tcitm001.name"].depth, 1);
  EXPECT_EQ(calls_.vars["tcitm001.name"].type, 6);
  EXPECT_EQ(calls_.created, (std::vector<std::string>{"lim/1", "tcitm001.name/1", "tcitm001.num/1"}));
  // The host variable is read again at every execution; the targets are created once.
  lim = 4;
  calls_.vars["lim"].bytes.assign(reinterpret_cast<const char *>(&lim), 4);
  ASSERT_EQ(sql_exec(h, 100), 0) << Errors();
  EXPECT_EQ(FetchAll(h, {"tcitm001.name", "tcitm001.num"}).size(), 2u);
  EXPECT_EQ(calls_.created.size(), 3u);
  // Bound by name, the variable is no longer asked.
  int32_t nine = 8;
  ASSERT_EQ(sql_bind_input(&nine, h, "lim", 3, 4), 0);
  ASSERT_EQ(sql_exec(h, 100), 0) << Errors();
  EXPECT_EQ(FetchAll(h, {"tcitm001.name", "tcitm001.num"}), std::vector<std::string>{"e       |9"});
  EXPECT_TRUE(calls_.errors.empty()) << Errors();
}

TEST_P(ClassicEngine, EndsOfRowsAndChangesThatFindNothing) {
  SqlClassicId empty = Parse("select num from tcitm001 where num > 100");
  ASSERT_GT(empty, 0) << Errors();
  ASSERT_EQ(sql_exec(empty, 100), 0);
  EXPECT_EQ(sql_fetch(empty), -1);
  EXPECT_EQ(vdb_errno, 111);
  SqlClassicId three = Parse("select num from tcitm001 where num >= 3");
  ASSERT_EQ(sql_exec(three, 100), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sql_fetch(three), 0) << i;
  EXPECT_EQ(sql_fetch(three), -1);
  EXPECT_EQ(vdb_errno, 110);
  int32_t number = -1;
  const char *message = nullptr;
  EXPECT_EQ(sql_get_error(&number, three, &message), 0);
  EXPECT_EQ(number, 110);
  EXPECT_STREQ(message, "");
  // An UPDATE that matches nothing: -1 and 111, without a message.
  SqlClassicId update = Parse("update tcitm001 set num = 2 where name = 'zz'");
  ASSERT_GT(update, 0) << Errors();
  EXPECT_EQ(sql_get_stmt_type(update), 2);
  EXPECT_EQ(sql_exec(update, 100), -1);
  EXPECT_EQ(vdb_errno, 111);
  EXPECT_EQ(sql_get_error(&number, update, &message), 0);
  EXPECT_EQ(number, 111);
  EXPECT_STREQ(message, "");
  // One that changes a row.
  SqlClassicId change = Parse("delete from tcitm001 where name = 'd'");
  EXPECT_EQ(sql_get_stmt_type(change), 4);
  EXPECT_EQ(sql_exec(change, 100), 0);
  EXPECT_EQ(vdb_errno, 0);
  EXPECT_TRUE(calls_.errors.empty()) << Errors();
}

// The interface's own errors: their texts, natives and vdb_errno, to the call-back at line 0.
TEST_P(ClassicEngine, InterfaceErrors) {
  struct Case {
    const char *text;
    std::function<int(SqlClassicId)> call;
    const char *error;
    int number;
  };
  int32_t v = 1;
  const Case cases[] = {
      {"select num from tcitm001 where num = :a", [&](SqlClassicId h) { return sql_bind_input(&v, h, "b", 3, 4); },
       "SQLState HYL02: Unknown input parameter 'b' (301)", 301},
      {"select num from tcitm001 where num = :a", [&](SqlClassicId h) { return sql_bind_input(&v, h, "a", 4, 4); },
       "SQLState HYL01: Unsupported type for sql_bind_input (301)", 301},
      {"select num from tcitm001 where num = :1", [](SqlClassicId h) { return sql_exec(h, 100); },
       "SQLState HYL03: Pseudo variable '1' not bound before sql_exec (301)", 301},
      {"select num from tcitm001 where num = :unknown1", [](SqlClassicId h) { return sql_exec(h, 100); },
       "SQLState HYL04: External variable 'unknown1' not found (301)", 301},
      {"select num :unknown2 from tcitm001", [](SqlClassicId h) { return sql_exec(h, 100); },
       "SQLState HYL04: External variable 'unknown2' not found (301)", 301},
      {"select num :5 from tcitm001", [](SqlClassicId h) { return sql_exec(h, 100); },
       "SQLState HYL03: Pseudo variable '5' not bound before sql_exec (301)", 301},
      {"select num from tcitm001 where num = :g",
       [](SqlClassicId h) {
         cb->refuse_get = true;
         int r = sql_exec(h, 100);
         cb->refuse_get = false;
         return r;
       },
       "SQLState HYL05: Get value of external variable 'g' failed (301)", 301},
      {"select num from tcitm001 where num = :f",
       [](SqlClassicId h) {
         cb->vars["f"] = Var{"abcd", 4};
         return sql_exec(h, 100);
       },
       "SQLState HYL01: Invalid bind type (301)", 301},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    calls_.errors.clear();
    calls_.lines.clear();
    SqlClassicId h = Parse(c.text);
    ASSERT_GT(h, 0) << Errors();
    EXPECT_EQ(c.call(h), -1);
    EXPECT_EQ(vdb_errno, c.number);
    EXPECT_EQ(Errors(), std::string(c.error) + "\n");
    EXPECT_EQ(calls_.lines, std::vector<int>{0});
    int32_t number = 0;
    const char *message = nullptr;
    sql_get_error(&number, h, &message);
    EXPECT_EQ(number, c.number);
    EXPECT_STREQ(message, c.error);
    Close(h);
  }
}

// The statement's records: "SQLState %s: %s (error %d)" with their line; HYL06 for a select item
// without a target; flag 0x01 keeps the call-back silent.
TEST_P(ClassicEngine, ParseFailures) {
  SQLStatement probe;
  ASSERT_EQ(probe.Prepare("select zz from tcitm001", trans_, 4), -1);
  char state[6] = {}, text[1024] = {};
  int32_t native = 0, line = 0;
  int16_t length = 0;
  ASSERT_EQ(probe.GetDiagRec(state, &native, text, &length, &line), 0);
  ASSERT_NE(native, 0);
  const std::string expected = std::string("SQLState ") + state + ": " + text + " (error " + std::to_string(native) + ")";
  EXPECT_EQ(Parse("select zz from tcitm001"), 0);
  EXPECT_EQ(vdb_errno, native);
  EXPECT_EQ(Errors(), expected + "\n");
  EXPECT_EQ(calls_.lines, std::vector<int>{line});

  struct Case {
    const char *text;
    int flags;
    const char *error;
    int number;
  } cases[] = {
      {"select name, num + 1 from tcitm001", 0, "SQLState HYL06: select item 2 must be bound explicitly (302)", 302},
      {"select name, num + 1 from tcitm001", 1, "", 302},
      {"select zz from tcitm001", 1, "", native},
      {"select name from", 0x01, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
    calls_.errors.clear();
    EXPECT_EQ(Parse(c.text, c.flags), 0);
    if (c.number) EXPECT_EQ(vdb_errno, c.number);
    else EXPECT_NE(vdb_errno, 0);
    EXPECT_EQ(Errors(), c.error[0] ? std::string(c.error) + "\n" : "");
  }
  // While the interface's trace is on, the failure is traced with the statement's id.
  sql_trace_set_resources(0x400, 0);
  SQLTrace::Refresh();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse("select name, num + 1 from tcitm001", 1), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  EXPECT_NE(trace.find("] sql_parse() returns NULL\nSQLState HYL06: select item 2 must be bound explicitly (302)\n"),
            std::string::npos)
      << trace;
}

// The flags: the prepare mode they give; 0x08 passes the names to SQL_WHERE_USED; 0x40 the older
// processor, whose handles still answer "not implemented in 7.1 mode".
TEST_P(ClassicEngine, Flags) {
  struct Case {
    int flags;
    int32_t mode;
  } cases[] = {{0, 4},         {0x01, 4},     {0x02, 5},      {0x04, 6},     {0x08, 4},
               {0x10, 0x14},   {0x20, 0x24},  {0x100, 0x204}, {0x80, 4},     {0x17, 0x17},
               {0x137, 0x237}, {0x120, 0x224}};
  for (const Case &c : cases) EXPECT_EQ(sql_parse_mode(c.flags), c.mode) << c.flags;
  SqlClassicId h = Parse("select name from tcitm001 where num = 1", SQL_PARSE_WHERE_USED);
  ASSERT_GT(h, 0) << Errors();
  EXPECT_FALSE(calls_.where_used.empty());
  for (const std::string &w : calls_.where_used)
    EXPECT_TRUE(w == "2 tcitm001" || w.rfind("3 tcitm001.", 0) == 0) << w;
  calls_.where_used.clear();
  ASSERT_GT(Parse("select name from tcitm001 where num = 1"), 0);
  EXPECT_TRUE(calls_.where_used.empty());

  SqlClassicId older = Parse("select name from tcitm001", SQL_OLDER_PROCESSOR | SQL_PARSE_QUIET);
  ASSERT_GT(older, 0);
  int32_t skipped = 0;
  EXPECT_EQ(sql_skip_rows(older, 1, &skipped), -1);
  EXPECT_EQ(vdb_errno, 215);
}

// The questions of an engine handle, and the rows skipped.
TEST_P(ClassicEngine, HandleQuestionsAndSkips) {
  SqlClassicId h = Parse("select name :n, num from tcitm001 where num > :lo and num < :hi order by num");
  ASSERT_GT(h, 0) << Errors();
  EXPECT_EQ(sql_get_num_parameters(h), 2);
  char name[SQL_CLASSIC_NAME_SIZE];
  ASSERT_EQ(sql_get_parameter_name(h, 1, name), 0);
  EXPECT_STREQ(name, "hi");
  EXPECT_EQ(sql_get_parameter_name(h, 2, name), -1);
  EXPECT_EQ(sql_get_num_resultcols(h), 2);
  int32_t flag = -1;
  ASSERT_EQ(sql_get_select_target(h, 0, name, &flag), 0);
  EXPECT_STREQ(name, "n");
  ASSERT_EQ(sql_get_select_target(h, 1, name, &flag), 0);
  EXPECT_STREQ(name, "tcitm001.num");
  int32_t id = 0, creator = 0;
  ASSERT_EQ(sql_get_stmt_id(h, &id, &creator), 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(creator, id) << "its own parse made the entry";
  EXPECT_EQ(sql_has_retry(h), 0);
  EXPECT_STREQ(sql_get_stmt_text(h), "select name :n, num from tcitm001 where num > :lo and num < :hi order by num");
  EXPECT_STREQ(sql_current_query_text(), sql_get_stmt_text(h));
  int32_t lo = 0, hi = 9;
  ASSERT_EQ(sql_bind_input(&lo, h, "lo", 3, 4), 0);
  ASSERT_EQ(sql_bind_input(&hi, h, "hi", 3, 4), 0);
  ASSERT_EQ(sql_exec(h, 100), 0) << Errors();
  int32_t skipped = 0;
  EXPECT_EQ(sql_skip_rows(h, 2, &skipped), 0);  // 1 and 3
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(Long(calls_.vars["tcitm001.num"]), 5);
  EXPECT_EQ(sql_skip_rows(h, 5, &skipped), -1);
  EXPECT_EQ(vdb_errno, 110);
  // A second handle of the same text takes the cached entry its first parse made.
  SqlClassicId again = Parse("select name :n, num from tcitm001 where num > :lo and num < :hi order by num");
  Close(h);
  int32_t id2 = 0, creator2 = 0;
  ASSERT_EQ(sql_get_stmt_id(again, &id2, &creator2), 0);
  EXPECT_NE(id2, id);
  SqlClassicId retry = Parse("select num from tcitm001 order by num with retry");
  ASSERT_GT(retry, 0) << Errors();
  EXPECT_EQ(sql_has_retry(retry), 1);
  // A closed engine handle is unknown.
  Close(again);
  EXPECT_EQ(sql_get_num_resultcols(again), -1);
  EXPECT_EQ(vdb_errno, 314);
}

// A select-star table: its variable created with kind 2, its pair put after every row with the
// kind of its FOR UPDATE.
TEST_P(ClassicEngine, SelectStarTables) {
  for (const char *text : {"select tcitm001.* from tcitm001 where num = 5",
                           "select for update tcitm001.* from tcitm001 where num = 5"}) {
    SCOPED_TRACE(text);
    calls_.created.clear();
    calls_.stars.clear();
    SqlClassicId h = Parse(text);
    ASSERT_GT(h, 0) << Errors();
    ASSERT_EQ(sql_exec(h, 100), 0) << Errors();
    EXPECT_NE(std::find(calls_.created.begin(), calls_.created.end(), "tcitm001/2"), calls_.created.end());
    ASSERT_EQ(sql_fetch(h), 0) << Errors();
    const bool update = std::strstr(text, "for update") != nullptr;
    EXPECT_EQ(calls_.stars, std::vector<std::string>{std::to_string(0x5eed) + (update ? "/1" : "/0")});
    EXPECT_EQ(sql_fetch(h), -1);
    Close(h);
    ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, trans_), 0);
  }
}

// A session is busy while an engine statement of it is prepared; closing all closes every one.
TEST_P(ClassicEngine, SessionsAndCloseAll) {
  EXPECT_EQ(sql_session_busy(trans_), 0);
  SqlClassicId a = Parse("select num from tcitm001");
  SqlClassicId b = Parse("select name from tcitm001");
  ASSERT_GT(a, 0);
  EXPECT_EQ(sql_session_busy(trans_), 1);
  EXPECT_EQ(sql_session_busy(trans_ + 1000), 0);
  Close(a);
  EXPECT_EQ(sql_session_busy(trans_), 1);
  ASSERT_EQ(sql_exec(b, 100), 0);
  ASSERT_EQ(sql_fetch(b), 0);
  sql_close_all();
  EXPECT_EQ(sql_session_busy(trans_), 0);
  calls_.errors.clear();
  EXPECT_EQ(sql_fetch(b), -1);
  EXPECT_EQ(Errors(), "SQLState HY010: Function sequence error - Fetch called out of sequence\n");
  EXPECT_EQ(sql_exec(b, 100), -1) << "closed: no text to prepare again";
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClassicEngine, ::testing::Values("sqlite", "sqlitelib", "postgres"));

}  // namespace
