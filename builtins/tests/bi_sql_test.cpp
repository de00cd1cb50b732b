// The SQL statement built-ins run by the shell's machine as 4GL programs on each engine (the
// SQLite driver as a child and in-process, the PostgreSQL driver): rows through sql.parse,
// sql.exec and sql.fetch against the engine's own client, explicit binds, the RETRY clause
// across a rollback to retry point 1, the errors of parse and bind, a fetched value that does not
// fit its variable, whole rows read for update, the statements closed at the process end. Three test built-ins stand in: "sqrt" records its
// arguments as numbers, "tan" as texts, "abs" runs the test's look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <regex>
#include <vector>

#include <unistd.h>

#include "base/al_datalang.h"
#include "base/al_num.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_table.h"
#include "builtins/bi_sql.h"
#include "builtins/bi_xmlsql.h"
#include "builtins/bi_xmlsql_cache.h"
#include "builtins/builtins_install.h"
#include "builtins/builtins_seam.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/sql_classic.h"
#include "sql/stmt/sql_stmt_cache.h"
#include "sql/stmt/sql_text_table.h"
#include "sql/sql_install.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"
#include "tools/objasm.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_loader.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::RunInst;

const char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "domain tcsh i\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column sh domain=tcsh\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n"
    "table tcord001\n"
    "  column ono domain=tcnum\n"
    "  column name domain=tcname\n"
    "  column qty domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=ono\n"
    "domain tctxt u\n"
    "domain tclan s clen=1\n"
    "domain tcfrag s clen=30\n"
    "table tctxe001\n"
    "  column eno domain=tcnum\n"
    "  column tx domain=tctxt\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=eno\n"
    "table tttxt010\n"
    "  column ctxt domain=tcnum\n"
    "  column clan domain=tclan\n"
    "  column seqe domain=tcnum\n"
    "  column text domain=tcfrag\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=ctxt,clan,seqe\n"
    "domain tcdesc s clen=10\n"
    "table tcmlf001\n"
    "  column name domain=tcname\n"
    "  column descr domain=tcdesc mula\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n";

std::vector<std::vector<int32_t>> &Calls() {
  static std::vector<std::vector<int32_t>> calls;
  return calls;
}
std::vector<std::string> &Rows() {
  static std::vector<std::string> rows;
  return rows;
}
std::function<void()> &Look() {
  static std::function<void()> look;
  return look;
}

int record(int argc) {
  std::vector<int32_t> values;
  for (int i = 1; i <= argc; i++) values.push_back(get_lval(bi_arg(i)));
  Calls().push_back(values);
  return BI_DONE;
}
// The arguments as one row "a|b|...", texts without trailing blanks.
int texts(int argc) {
  std::string row;
  for (int i = 1; i <= argc; i++) {
    char text[256];
    _get_sval(bi_arg(i), text, sizeof text, 1);
    row += (i > 1 ? "|" : "") + std::string(text);
  }
  Rows().push_back(row);
  return BI_DONE;
}
int look(int) {
  if (Look()) Look()();
  return BI_DONE;
}
std::function<void()> &Start() {
  static std::function<void()> start;
  return start;
}
int start(int) {
  if (Start()) Start()();
  return BI_DONE;
}

// The profiler's anchors as the debugger's hooks saw them: "on", and the label of each close.
std::vector<std::string> &Anchors() {
  static std::vector<std::string> a;
  return a;
}
void AnchorOff(const char *format, ...) {
  char label[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(label, sizeof label, format, ap);
  va_end(ap);
  Anchors().push_back(label);
}

struct Machine : vm_test::RunTest {
  void TestBody() override {}
  using RunTest::Run;
  using RunTest::SetUp;
  using RunTest::TearDown;
};

std::string Joined(const std::vector<std::string> &rows) {
  std::string out;
  for (const std::string &r : rows) out += r + "\n";
  return out;
}

class SqlBuiltins : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    machine_.SetUp();
    LayerTest::SetUp();
    ForgetEngineState();
    // "engine:<driver>": the statements run on the SQL engine, else on the older query processor.
    std::string param = GetParam();
    engine_ = param.rfind("engine:", 0) == 0;
    driver_ = engine_ ? param.substr(7) : param;
    postgres_ = driver_ == "postgres";
    if (postgres_) {
      std::string why, host = ntv_test::PgClusterHost(&why);
      ASSERT_FALSE(host.empty()) << why;
      pghost_.emplace("PGHOST", host.c_str());
      schema_ = ntv_test::PgTestSchema("sq");
      ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
      conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    }
    setenv("VSE", root_.c_str(), 1);
    setenv("PACKAGE_COMB", "lt", 1);
    // Data languages before the dictionary: its multi-language columns take one part each.
    if (!languages_.empty()) ntv_test::WriteFile(root_ + "/lib/data_langs", languages_);
    al_data_langs_reset_for_test();
    mlsym_env_reset_for_test();
    std::string fd = root_ + "/lib/fd" + al_release_text() + ".lt";
    ntv_test::WriteFile(fd, ntv_test::ReadFile(fd) + "o:" + RunInst().root.file("obj") + "\n");
    vm_loader_init();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
    Tabledef("*::" + driver_ + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    queryproc_install_services();
    sql_install_services();
    builtins_install_services();
    sql_builtins_init();
    bi_sql_set_older_tools_for_test(engine_ ? 0 : 1);
    builtin_install("sqrt", record);
    builtin_install("tan", texts);
    builtin_install("abs", look);
    builtin_install("cos", start);
    vm_builtins.retry_delay_off = [] { return true; };
    Calls().clear();
    Rows().clear();
    Look() = nullptr;
    Start() = nullptr;
    saved_debugger_ = vm_debugger;
    CreateTable();
  }
  void TearDown() override {
    machine_.TearDown();
    vm_debugger = saved_debugger_;
    Look() = nullptr;
    Start() = nullptr;
    bi_sql_set_older_tools_for_test(-1);
    vdb_classic_sql_reset();
    vdb_always_flush_reset();
    EngineLayerTest::TearDown();
    ForgetEngineState();
    al_data_langs_reset_for_test();
    mlsym_env_reset_for_test();
  }
  // The engine's statement cache, schemas and client hold the dictionary of the test before; the
  // text lookup's statements go before the client.
  static void ForgetEngineState() {
    SQLTextTable::Instance().Clear();
    SQLStmtCacheResetForTest();
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
  }
  // The tables in company 0, empty (by default the items and the orders).
  void CreateTable(std::initializer_list<const char *> tables = {"tcitm001", "tcord001"}) {
    ASSERT_EQ(vdb_start_session("setup"), 1);
    for (const char *table : tables) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 0, 0, 1), 0) << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 0, h, TBL_CREATE_TABLE), 0) << vdb_errno;
      vdb_close(h);
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
    vdb_end_session(1);
  }
  // The suite's rows: items and the orders that refer to them by name.
  void FillSuite() {
    ASSERT_EQ(Engine("INSERT INTO tcitm001_000 VALUES ('a       ',1,0,0,0),('b       ',5,0,0,0),('c       ',3,0,0,0),"
                     "('d       ',0,0,0,0),('e       ',9,0,0,0)"),
              "");
    ASSERT_EQ(Engine("INSERT INTO tcord001_000 VALUES (1,'a       ',10,0,0),(2,'b       ',20,0,0),(3,'a       ',30,0,0),"
                     "(4,'z       ',40,0,0),(5,'c       ',0,0,0)"),
              "");
  }
  void Fill() {
    ASSERT_EQ(Engine("INSERT INTO tcitm001_000 VALUES ('a       ',1,1,0,0),('b       ',2,-1,0,0),"
                     "('c       ',3,3,0,0),('d       ',4,4,0,0)"),
              "");
  }
  // Runs builtins/tests/program/<program>.s, each text `from` of the pairs made `to`.
  // `prefix`: the start of the object's name.
  void RunProgram(const std::string &program, const std::vector<std::pair<std::string, std::string>> &edits = {},
                  const std::string &prefix = "otssql") {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/builtins/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (const auto &[from, to] : edits) {
      size_t at = s.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      s.replace(at, from.size(), to);
    }
    static int n = 0;
    std::string name = prefix + std::to_string(1000 + ++n);
    std::string error;
    ASSERT_TRUE(objasm_write_file(s, RunInst().ObjectFile(name), &error)) << error;
    vm_test::AllEnded() = false;
    ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    machine_.Run();
  }
  // The rows of a query as the engine's client prints them ("a|1").
  std::string Client(const std::string &query) {
    std::string out = Engine(query);
    if (postgres_) {
      // psql -At prints the same form.
      return out;
    }
    return out;
  }
  std::string Said() {
    std::string all;
    for (const std::string &m : vm_test::Messages()) all += m + "\n";
    return all;
  }

  // The text of the road the test runs on.
  const char *Q(const char *older, const char *engine) const { return engine_ ? engine : older; }

  Machine machine_;
  VmDebugger saved_debugger_;
  std::string languages_;  // lib/data_langs of the test, none when empty
  bool engine_ = false;
  std::string driver_;
};

// The rows of a query through the built-ins are those the engine's client gives; the end of the
// rows is 110 after rows and 111 for none, without the error handling (e stays 0).
TEST_P(SqlBuiltins, RowsAreTheClientsRows) {
  Fill();
  struct Case {
    const char *query, *client;
  } cases[] = {
      {"select tcitm001.name, tcitm001.num from tcitm001", "select trim(name), num from tcitm001_000 order by name;"},
      {"select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num > 2",
       "select trim(name), num from tcitm001_000 where num > 2 order by name;"},
      {"select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.name >= 'b' and tcitm001.num < 4",
       "select trim(name), num from tcitm001_000 where name >= 'b' and num < 4 order by name;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    Calls().clear();
    Rows().clear();
    RunProgram("sql_rows", {{"QUERY", c.query}});
    EXPECT_EQ(Joined(Rows()), Client(c.client)) << Said() << ntv_test::CapturedText();
    EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{1, 0, 110, 0}})) << Said();
  }
  Calls().clear();
  Rows().clear();
  RunProgram("sql_rows", {{"QUERY", "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num > 99"}});
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{1, 0, 111, 0}})) << Said();
}

// An UPDATE through sql.exec changes the rows (the look commits); one matching nothing gives 111
// with e cleared and no message.
TEST_P(SqlBuiltins, UpdateThroughExec) {
  Fill();
  Look() = [] { EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, cur_proc->db_trans_id), 0) << vdb_errno; };
  RunProgram("sql_exec", {{"QUERY", "update tcitm001 set num = 40 where tcitm001.name = 'b'"}});
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0, 0}})) << Said();
  EXPECT_EQ(Client("select trim(name), num from tcitm001_000 order by name;"), "a|1\nb|40\nc|3\nd|4\n");
  Calls().clear();
  vm_test::Messages().clear();
  RunProgram("sql_exec", {{"QUERY", "update tcitm001 set num = 50 where tcitm001.name = 'x'"}});
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{111, 0}})) << Said();
  EXPECT_EQ(Said(), "");
  // The whole text counts, however long: the condition far behind the start still holds.
  Calls().clear();
  std::string text = "update tcitm001 set num = 60" + std::string(9000, ' ') + "where tcitm001.name = 'c'";
  RunProgram("sql_exec", {{"QUERY", text}});
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0, 0}})) << Said();
  EXPECT_EQ(Client("select trim(name), num from tcitm001_000 order by name;"), "a|1\nb|40\nc|60\nd|4\n");
}

// While the process is profiled, the parse records the query with its id and text, each
// execution and fetch its reference to it.
TEST_P(SqlBuiltins, ProfilerRecordsTheQueries) {
  Fill();
  std::vector<std::string> &anchors = Anchors();
  anchors.clear();
  vm_debugger.prof_builtin_on = [] { Anchors().push_back("on"); };
  vm_debugger.prof_builtin_off = AnchorOff;
  Start() = [] { vm_regs.vm_flags |= VM_PROFILING; };
  const char *query = "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num > 3";
  RunProgram("sql_rows", {{"QUERY", query}});
  ASSERT_EQ(Calls().size(), 1u) << Said();
  // parse, exec, one row fetched and the fetch at the end: four anchors, each opened and closed.
  ASSERT_EQ(anchors.size(), 8u);
  std::string parse = anchors[1];
  size_t at = parse.find("<A NAME=\"query id ");
  ASSERT_NE(at, std::string::npos) << parse;
  int32_t id = std::atoi(parse.c_str());
  EXPECT_GT(id, 0);
  char expected[256];
  std::snprintf(expected, sizeof expected, "%8d<A NAME=\"query id %8d\"></A> query id %d\n        %s", id, id, id, query);
  EXPECT_EQ(parse, expected);
  std::snprintf(expected, sizeof expected, "%8d<A HREF=\"#query id %8d\"> query id %d</A>", id, id, id);
  for (size_t i : {3u, 5u, 7u}) EXPECT_EQ(anchors[i], expected) << i;
}

// A faulty text: with flag 1 the result is 0 and e holds the error, and the process goes on;
// without it, error.bypass 1 keeps the process going, and else the error handling ends it.
TEST_P(SqlBuiltins, FaultyTextFollowsTheFlagAndTheBypass) {
  RunProgram("sql_parse_error", {{"PUSHBYTE 0 ; FLAGS", "PUSHBYTE 1"}});
  ASSERT_EQ(Calls().size(), 1u) << Said();
  EXPECT_EQ(Calls()[0][0], 0);
  EXPECT_NE(Calls()[0][1], 0);
  Calls().clear();
  RunProgram("sql_parse_error", {{"PUSHBYTE 0 ; BYPASS", "PUSHBYTE 1"}});
  ASSERT_EQ(Calls().size(), 1u) << Said();
  EXPECT_EQ(Calls()[0][0], 0);
  EXPECT_NE(Calls()[0][1], 0);
  Calls().clear();
  vm_test::Messages().clear();
  RunProgram("sql_parse_error");
  EXPECT_TRUE(Calls().empty()) << Said();
  EXPECT_NE(Said().find("sql statement"), std::string::npos) << Said();
}

// A SELECT with a RETRY clause goes on after its last delivered row once the transaction was
// rolled back and the process came back through retry point 1.
TEST_P(SqlBuiltins, RetrySelectResumesAfterItsLastRow) {
  Fill();
  RunProgram("sql_retry");
  EXPECT_EQ(Joined(Rows()), "a|1\nb|2\nc|3\nd|4\n") << Said() << ntv_test::CapturedText();
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{110, 0}})) << Said();
}

// Without retry point 1 the statement says so, as an error with the statement as the current
// query, and still runs; with error.bypass 1 nothing is shown.
std::vector<std::string> &Queries() {
  static std::vector<std::string> q;
  return q;
}
TEST_P(SqlBuiltins, RetrySelectWithoutRetryPointStillRuns) {
  Fill();
  Queries().clear();
  vm_ui.send_message = [](int32_t, int severity, const char *text) {
    vm_test::Messages().push_back(std::to_string(severity) + ":" + text);
    const char *q = vm_sql.query_text ? vm_sql.query_text() : nullptr;
    Queries().push_back(q ? q : "(none)");
  };
  const std::pair<std::string, std::string> no_point[] = {{"PUSHBYTE 1 ; RETRYPOINT", "NOP"},
                                                          {"JSR_P \"retry.point\" 1 ; RETRYPOINT", "NOP"}};
  RunProgram("sql_retry", {no_point[0], no_point[1]});
  auto said = std::find(vm_test::Messages().begin(), vm_test::Messages().end(), "3:sql_exec: No RetryPoint specified");
  ASSERT_NE(said, vm_test::Messages().end()) << Said();
  EXPECT_EQ(Queries()[size_t(said - vm_test::Messages().begin())],
            "select tcitm001.name, tcitm001.num from tcitm001 order by name with retry");
  EXPECT_EQ(Rows().size(), 4u) << Said();
  EXPECT_EQ(vm_sql.query_text(), nullptr) << "the built-in's text is gone with it";
  vm_test::Messages().clear();
  Rows().clear();
  RunProgram("sql_retry", {{"PUSHBYTE 0 ; BYPASS", "PUSHBYTE 1"}, no_point[0], no_point[1]});
  EXPECT_EQ(Said().find("RetryPoint"), std::string::npos) << Said();
  EXPECT_EQ(Rows().size(), 4u) << Said();
}

// Explicit binds: a 16-bit -1 (0xFFFF) lands as -1 in a LONG, the input parameter takes the
// variable's value.
TEST_P(SqlBuiltins, ExplicitBinds) {
  Fill();
  RunProgram("sql_binds", {{"QUERY", "select tcitm001.name, tcitm001.sh from tcitm001 where tcitm001.num > :low"},
                           {"\"tcitm001.num\"", "\"tcitm001.sh\""},
                           {"BINDVAR", "big"},
                           {"WHEREVAR", "low"}});
  EXPECT_EQ(Joined(Rows()), "b|-1\nc|3\nd|4\n") << Said() << ntv_test::CapturedText();
  ASSERT_EQ(Calls().size(), 2u) << Said();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(Calls()[1][0], 110);
}

// Binds of unsuitable variables are refused with their fatal errors; the variable keeps its value.
TEST_P(SqlBuiltins, UnsuitableVariablesAreRefused) {
  Fill();
  RunProgram("sql_binds", {{"QUERY", "select tcitm001.name, tcitm001.num from tcitm001"},
                           {"BINDVAR", "flag"},
                           {"WHEREVAR", "low"}});
  EXPECT_NE(Said().find("Unimplemented type"), std::string::npos) << Said();
  EXPECT_NE(Said().find("for 'tcitm001.num'"), std::string::npos) << Said();
  vm_test::Messages().clear();
  RunProgram("sql_binds", {{"QUERY", "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num > :low"},
                           {"BINDVAR", "big"},
                           {"WHEREVAR", "arr"}});
  EXPECT_NE(Said().find("Array not implemented"), std::string::npos) << Said();
}

// A value that does not fit its variable: the fetch fails with the value's SQLSTATE (error.bypass
// keeps the process going) and the variable keeps the value it had.
TEST_P(SqlBuiltins, AValueThatDoesNotFitLeavesItsVariable) {
  if (!engine_) GTEST_SKIP() << "the older query processor has no timestamps";
  Fill();
  // A timestamp after 2106 has no 32-bit form: twice the seconds of 1970 to 2038 after 2038.
  const char *query = "SELECT tcitm001.name :s1, (TIMESTAMP '2038-01-19 00:00:00' - TIMESTAMP '1970-01-01 00:00:00') + "
                      "(TIMESTAMP '2038-01-19 00:00:00' - TIMESTAMP '1970-01-01 00:00:00') + "
                      "TIMESTAMP '2038-01-19 00:00:00' :n1 FROM tcitm001 WHERE tcitm001.name = 'a'";
  RunProgram("sql_fit", {{"QUERY", query}});
  // exec 0; the fetch and e 205; sql.error 0 with 205; n1 as it was.
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0, 205, 205, 0, 205, 77}})) << Said();
  ASSERT_EQ(Rows().size(), 1u) << Said();
  EXPECT_EQ(Rows()[0], "a|old|SQLState 22003: Out of range (205)");  // s1 before it has the row's value
}

// A text the query gives without a size of its own (text_content's) is fetched whole: a variable
// that holds it takes it all, a shorter one its start.
TEST_P(SqlBuiltins, TextContentFillsItsVariables) {
  if (!engine_) GTEST_SKIP() << "the older query processor has no text_content";
  CreateTable({"tctxe001", "tttxt010"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(Engine("INSERT INTO tctxe001_000 VALUES (1,7,0,0)"), "");
  ASSERT_EQ(Engine("INSERT INTO tttxt010_000 VALUES (7,'2',1,'Seven                         ',0,0),"
                   "(7,'2',2,'in two                        ',0,0)"),
            "");
  RunProgram("sql_fit", {{"QUERY", "SELECT text_content(tctxe001.tx, '2') :s1, text_content(tctxe001.tx, '2') :s2, "
                                   "tctxe001.eno :n1 FROM tctxe001"}});
  EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0, 0, 0, 0, 0, 1}})) << Said() << ntv_test::CapturedText();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Seven|Seven" + std::string(25, ' ') + "in two|"})) << Said();
}

// Skip, break, error, the buffer size and close on one statement; a closed id is unknown (-1).
// The older query processor has no skip: its 215 is the result and the fetch reads the first row.
TEST_P(SqlBuiltins, SkipBreakErrorAndClose) {
  Fill();
  RunProgram("sql_misc");
  ASSERT_EQ(Calls().size(), 1u) << Said();
  if (engine_) {
    EXPECT_EQ(Rows(), (std::vector<std::string>{"c|3"})) << Said();
    EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, -1, -1})) << Said();
  } else {
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a|1"})) << Said();
    EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 215, 0, 0, 0, 0, 0, 0, 0, -1, -1})) << Said();
    // error.bypass 1: the interface's "not implemented" text is logged, not shown.
    EXPECT_EQ(Said().find("not implemented"), std::string::npos) << Said();
  }
}

// A whole row read FOR UPDATE fills the record's columns and <table>._dlock.
TEST_P(SqlBuiltins, WholeRowForUpdate) {
  Fill();
  RunProgram("sql_for_update",
             {{"select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'",
               Q("select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'",
                 "select for update tcitm001.* from tcitm001 where tcitm001.name = 'b'")}});
  ASSERT_EQ(Rows().size(), 1u) << Said() << ntv_test::CapturedText();
  EXPECT_EQ(Rows()[0].substr(0, 6), "0|b|2|") << Rows()[0];
  EXPECT_NE(Rows()[0], "0|b|2|12345") << "no delayed-lock stamp";
}

// A row the record's cursor holds under a delayed lock (db.eq, mode 2) and then fetched FOR
// UPDATE: <table>._dlock is the stamp the layer gives for it (db.check.row.dlocked).
TEST_P(SqlBuiltins, ForUpdateRowTakesTheLayersStamp) {
  Fill();
  RunProgram("sql_dlock",
             {{"select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'",
               Q("select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'",
                 "select for update tcitm001.* from tcitm001 where tcitm001.name = 'b'")}});
  ASSERT_EQ(Calls().size(), 1u) << Said() << ntv_test::CapturedText();
  const std::vector<int32_t> &c = Calls()[0];
  EXPECT_EQ(c[0], 0) << Said();
  EXPECT_GT(c[1], 0) << "the layer holds the row";
  EXPECT_EQ(c[2], 0) << Said();
  EXPECT_EQ(c[3], c[1]) << Said();
}

// A row fetched FOR UPDATE is held by the record's cursor under its delayed lock: a later delayed
// update meets a change that the engine's client made meanwhile (201, the client's value kept)
// and goes through on a row nobody changed.
TEST_P(SqlBuiltins, ForUpdateRowMeetsAChangeAtItsDelayedUpdate) {
  Fill();
  const char *query = Q("select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'",
                        "select for update tcitm001.* from tcitm001 where tcitm001.name = 'b'");
  Start() = [] { EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, cur_proc->db_trans_id), 0) << vdb_errno; };
  for (bool change : {true, false}) {
    SCOPED_TRACE(change ? "changed meanwhile" : "unchanged");
    Calls().clear();
    Look() = [&] {
      if (change) EXPECT_EQ(Engine(std::string(postgres_ ? "SET lock_timeout = '5s'; " : "") +
                                   "UPDATE tcitm001_000 SET num = 9 WHERE name = 'b       ';"),
                            "");
    };
    RunProgram("sql_dlock_update", {{"QUERY", query}});
    ASSERT_EQ(Calls().size(), 1u) << Said() << ntv_test::CapturedText();
    EXPECT_EQ(Calls()[0][0], 0) << Said();
    EXPECT_GT(Calls()[0][1], 0) << "the fetched row's stamp";
    EXPECT_EQ(Calls()[0][2], change ? 201 : 0) << Said();
    EXPECT_EQ(Client("select trim(name), num from tcitm001_000 where trim(name) = 'b';"), change ? "b|9\n" : "b|77\n");
  }
}

// xmlexecutesql in a 4GL program of the shell: the request's rows are those of the engine's
// client, one tuple each behind the request, and the document is well-formed (xmllint).
TEST_P(SqlBuiltins, XmlRequestOfAProgramGivesTheClientsRows) {
  Fill();
  xs_set_parse_flags(engine_ ? 0x120 : SQL_OLDER_PROCESSOR);
  std::string doc;
  Look() = [&] {
    const char *text = nullptr;
    int32_t length = 0;
    if (get_sval(&text, bi_arg(1), &length, 0) == 0 && text) doc.assign(text, size_t(length));
  };
  RunProgram("xmlsql_request",
             {{"QUERY", "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num &gt; 1 "
                        "order by tcitm001.name"}},
             "ottxs");
  xmlsql_release_caches();
  xs_set_parse_flags(-1);
  ASSERT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0}})) << Said() << doc;
  std::string rows;
  static const std::regex tuple("<name>([^<]*)</name><num>([^<]*)</num>");
  for (std::sregex_iterator m(doc.begin(), doc.end(), tuple), end; m != end; ++m)
    rows += std::regex_replace((*m)[1].str(), std::regex(" +$"), "") + "|" + (*m)[2].str() + "\n";
  EXPECT_EQ(rows, Client("select trim(name), num from tcitm001_000 where num > 1 order by name;")) << doc;
  char path[] = "/tmp/xsprogXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
  close(fd);
  EXPECT_EQ(ntv_test::CommandOutput(std::string("xmllint --noout ") + path + " 2>&1"), "") << doc;
  std::remove(path);
}

// At the process end every statement of the process is closed.
TEST_P(SqlBuiltins, StatementsCloseAtTheProcessEnd) {
  Fill();
  int32_t session = 0;
  Look() = [&] {
    session = cur_proc->db_trans_id;
    EXPECT_EQ(sql_session_busy(session), 1);
    ASSERT_NE(bi_sql_statements(cur_proc), nullptr);
    // The statement runs on the road of the test: the older processor has no statement ids.
    int32_t stmt = 0, creator = 0;
    EXPECT_EQ(sql_get_stmt_id(bi_sql_statements(cur_proc)->handle, &stmt, &creator), engine_ ? 0 : -1);
  };
  RunProgram("sql_rows", {{"QUERY", "select tcitm001.name, tcitm001.num from tcitm001"}});
  ASSERT_NE(session, 0);
  EXPECT_EQ(sql_session_busy(session), 0);
}

// The suite's queries through sql.parse, sql.exec and sql.fetch on the SQL engine: joins,
// grouping, subqueries, parameters read from 4GL variables; the rows those sqlite3 and psql give
// (in order under ORDER BY, else as multisets; a NULL arrives as 0).
TEST_P(SqlBuiltins, SuiteQueriesGiveTheClientsRows) {
  if (!engine_) GTEST_SKIP() << "the older query processor has no joins, grouping or subqueries";
  FillSuite();
  struct Case {
    const char *query, *row, *client;
    bool ordered;
    int32_t p1 = 0, p2 = 0;
  } cases[] = {
      {"SELECT i.name :s1, o.ono :n1 FROM tcitm001 i, tcord001 o WHERE i.name = o.name", "PUSH s1\n  PUSH n1",
       "SELECT rtrim(i.name), o.ono FROM tcitm001_000 i, tcord001_000 o WHERE i.name = o.name", false},
      {"SELECT o.ono :n1, i.num :n2 FROM tcord001 o JOIN tcitm001 i ON i.name = o.name AND i.num > o.ono",
       "PUSH n1\n  PUSH n2",
       "SELECT o.ono, i.num FROM tcord001_000 o JOIN tcitm001_000 i ON i.name = o.name AND i.num > o.ono", false},
      {"SELECT o.ono :n1, i.num :n2 FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name ORDER BY o.ono",
       "PUSH n1\n  PUSH n2",
       "SELECT o.ono, COALESCE(i.num, 0) FROM tcord001_000 o LEFT JOIN tcitm001_000 i ON i.name = o.name "
       "ORDER BY o.ono",
       true},
      {"SELECT name :s1, COUNT(*) :n1, SUM(qty) :n2 FROM tcord001 GROUP BY name", "PUSH s1\n  PUSH n1\n  PUSH n2",
       "SELECT rtrim(name), COUNT(*), SUM(qty) FROM tcord001_000 GROUP BY name", false},
      {"SELECT name :s1, MAX(qty) :n1, MIN(ono) :n2 FROM tcord001 GROUP BY name HAVING COUNT(*) > 1 ORDER BY name",
       "PUSH s1\n  PUSH n1\n  PUSH n2",
       "SELECT rtrim(name), MAX(qty), MIN(ono) FROM tcord001_000 GROUP BY name HAVING COUNT(*) > 1 ORDER BY name",
       true},
      {"SELECT COUNT(*) :n1, SUM(num) :n2 FROM tcitm001 WHERE num > :p1", "PUSH n1\n  PUSH n2",
       "SELECT COUNT(*), SUM(num) FROM tcitm001_000 WHERE num > 3", false, 3},
      {"SELECT name :s1 FROM tcitm001 WHERE name IN (SELECT name FROM tcord001 WHERE qty > 15) ORDER BY name",
       "PUSH s1", "SELECT rtrim(name) FROM tcitm001_000 WHERE name IN (SELECT name FROM tcord001_000 WHERE qty > 15) "
       "ORDER BY name", true},
      {"SELECT i.name :s1 FROM tcitm001 i WHERE EXISTS (SELECT o.ono FROM tcord001 o WHERE o.name = i.name AND "
       "o.qty >= :p1)",
       "PUSH s1",
       "SELECT rtrim(i.name) FROM tcitm001_000 i WHERE EXISTS (SELECT o.ono FROM tcord001_000 o WHERE "
       "o.name = i.name AND o.qty >= 20)",
       false, 20},
      {"SELECT name :s1, num :n1 FROM tcitm001 WHERE num < (SELECT COUNT(*) FROM tcord001) ORDER BY num DESC",
       "PUSH s1\n  PUSH n1",
       "SELECT rtrim(name), num FROM tcitm001_000 WHERE num < (SELECT COUNT(*) FROM tcord001_000) ORDER BY num DESC",
       true},
      {"SELECT name :s1 FROM tcitm001 WHERE num >= :p1 AND num <= :p2 ORDER BY name", "PUSH s1",
       "SELECT rtrim(name) FROM tcitm001_000 WHERE num >= 2 AND num <= 6 ORDER BY name", true, 2, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    Calls().clear();
    Rows().clear();
    int pushed = 1 + int(std::count(c.row, c.row + std::strlen(c.row), '\n'));
    RunProgram("sql_suite", {{"PUSHLONG 0 ; P1", "PUSHLONG " + std::to_string(c.p1)},
                             {"PUSHLONG 0 ; P2", "PUSHLONG " + std::to_string(c.p2)},
                             {"QUERY", c.query},
                             {"PUSH s1 ; ROW\n  JSR_P \"tan\" 1 ; ROW",
                              std::string(c.row) + "\n  JSR_P \"tan\" " + std::to_string(pushed)}});
    std::vector<std::string> got = Rows(), expected = ntv_test::SplitLines(Client(c.client));
    EXPECT_FALSE(expected.empty());
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected) << Said() << ntv_test::CapturedText();
    EXPECT_EQ(Calls(), (std::vector<std::vector<int32_t>>{{0, 110, 0}})) << Said();
  }
}

// Two data languages, eng and ger, and a table with a multi-language column.
class SqlBuiltinsMl : public SqlBuiltins {
 protected:
  SqlBuiltinsMl() { languages_ = "eng:b\nger:a\n"; }
  void SetUp() override {
    saved_text_ = vm_text;
    vm_text.multibyte_store = [] { return true; };  // TSS_STRING symbols stay TSS_STRING
    SqlBuiltins::SetUp();
    if (HasFatalFailure()) return;
    builtin_install("cpu.is.debug", look);  // takes its argument as the variable itself
    ASSERT_EQ(al_data_lang_count(), 2);
    ASSERT_EQ(vdb_start_session("setup"), 1);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, "tcmlf001", 0, 0, 1), 0) << vdb_errno;
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, 0, h, TBL_CREATE_TABLE), 0) << vdb_errno;
    const dd_column *name = nullptr, *descr = nullptr;
    for (int i = 0; i < h->table->ncolumns; i++) {
      const dd_column *c = &h->table->columns[i];
      if (std::strcmp(c->name + 9, "name") == 0) name = c;
      if (std::strcmp(c->name + 9, "descr") == 0) descr = c;
    }
    ASSERT_TRUE(name && descr);
    ASSERT_EQ(descr->size, 2 * 11);
    // Row a: "apple" in eng, "Apfel" in ger, each marked with its own language.
    unsigned char *row = vdb_row_buffer(h, 0);
    std::memset(row + name->offset, ' ', name->size);
    row[name->offset] = 'a';
    const std::pair<const char *, uint8_t> parts[] = {{"apple", 0x40}, {"Apfel", 0x41}};
    for (int k = 0; k < 2; k++) {
      unsigned char *slot = row + descr->offset + k * 11;
      std::memset(slot, ' ', 10);
      std::memcpy(slot, parts[k].first, std::strlen(parts[k].first));
      slot[10] = parts[k].second;
    }
    ASSERT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno;
    vdb_close(h);
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
    vdb_end_session(1);
  }
  void TearDown() override {
    SqlBuiltins::TearDown();
    vm_text = saved_text_;
  }
  VmText saved_text_;
};

// A multi-language column fetched into a multi-language variable fills every language part with
// its text and language; the variable reads in the current data language (ger here).
// The older query processor hands a multi-language column over as a text column (type 6).
TEST_P(SqlBuiltinsMl, ColumnFillsTheLanguageParts) {
  if (!engine_) GTEST_SKIP() << "the older query processor gives no multi-language values";
  std::vector<std::string> parts;
  std::string current;
  Look() = [&] {
    vm_symbol *s = vm_regs.s_stack_top[0].sym;
    ASSERT_TRUE(mlsym_is_ml(s)) << std::hex << s->flags;
    int width = s->sym_size - MLSYM_HEADER;
    for (int k = 0; k < mlsym_language_count(); ++k) {
      const auto *t = static_cast<const char *>(mlsym_value_address(s, k));
      parts.push_back(std::string(t, size_t(width)) + "/" + mlsym_language_text(s, k) + "/" +
                      std::to_string(mlsym_language_status(s, k)));
    }
    char text[64];
    _get_sval(s, text, sizeof text, 0);
    current = text;
  };
  al_data_lang_set_index(1);
  RunProgram("sql_ml");
  al_data_lang_set_index(0);
  ASSERT_EQ(Calls().size(), 1u) << Said() << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 0, 0})) << Said();
  EXPECT_EQ(parts, (std::vector<std::string>{"apple     /eng/64", "Apfel     /ger/65"})) << Said();
  EXPECT_EQ(current, "Apfel     ");
}

// The values the put call-back stores, by column type, into LONG, DOUBLE and STRING variables;
// refusals leave the variable as it was.
TEST(SqlPutValue, ByColumnType) {
  vm_symbol l{}, d{}, s{};
  int32_t lv = 5;
  double dv = 0;
  char sv[6] = "zzzzz";
  l.flags = SYM_LONG | SYM_POINTER, l.contents = &lv, l.sym_size = 4, l.language = -1;
  d.flags = SYM_DOUBLE | SYM_POINTER, d.contents = &dv, d.sym_size = 8, d.language = -1;
  s.flags = SYM_STRING | SYM_FIXED, s.contents = sv, s.sym_size = 5, s.language = -1, s.malloc_id = -1;
  const unsigned char ffff[] = {0xFF, 0xFF}, word[] = {0x00, 0x01, 0x00, 0x02}, byte[] = {0xFE};
  int32_t info[3] = {1, 0, 0};
  mir_sql_put_extvar(&l, ffff, 2, 2, info);
  EXPECT_EQ(lv, -1);
  mir_sql_put_extvar(&l, word, 3, 4, info);
  EXPECT_EQ(lv, 65538);
  mir_sql_put_extvar(&l, byte, 1, 1, info);
  EXPECT_EQ(lv, 254);
  unsigned char f[4];
  al_put_float(f, 3.14159274);
  mir_sql_put_extvar(&d, f, 4, 4, info);
  EXPECT_DOUBLE_EQ(dv, 3.14159);
  mir_sql_put_extvar(&s, "ab", 6, 2, info);
  EXPECT_EQ(std::string(sv, 5), "ab   ");
  mir_sql_put_extvar(&s, "abcdefg", 15, 7, info);
  EXPECT_EQ(std::string(sv, 5), "abcde");
  mir_sql_put_extvar(&s, "x", 15, 1, info);
  EXPECT_EQ(std::string(sv, 5), std::string("x\0\0\0\0", 5));
  // RAW into a number: refused, the variable as it was.
  lv = 9;
  mir_sql_put_extvar(&l, "x", 15, 1, info);
  EXPECT_EQ(lv, 9);
  // A scalar column allows one dimension, a text column two: more are refused.
  l.ndims = 2;
  mir_sql_put_extvar(&l, word, 3, 4, info);
  EXPECT_EQ(lv, 9);
  s.ndims = 3;
  mir_sql_put_extvar(&s, "ab", 6, 2, info);
  EXPECT_EQ(std::string(sv, 5), std::string("x\0\0\0\0", 5));
}

// A multi-language value into a variable that is not multi-language: the current data
// language's text (ger).
TEST(SqlPutValue, MultiLanguageValueIntoAPlainString) {
  al_parse_data_langs("eng:b\nger:a\n");
  al_data_lang_set_index(1);
  mlsym_env_reset_for_test();
  vm_symbol s{};
  char sv[6] = "zzzzz";
  s.flags = SYM_STRING | SYM_FIXED, s.contents = sv, s.sym_size = 5, s.language = -1, s.malloc_id = -1;
  const unsigned char value[] = {'a', 'b', 'c', 0x40, 'd', 'e', 'f', 0x41};
  int32_t info[3] = {2, 0, 0};
  mir_sql_put_extvar(&s, value, 17, 8, info);
  EXPECT_EQ(std::string(sv, 5), "def  ");
  al_data_lang_set_index(0);
  al_parse_data_langs("");
  mlsym_env_reset_for_test();
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlBuiltins,
                         ::testing::Values("sqlite", "sqlitelib", "postgres", "engine:sqlite", "engine:sqlitelib",
                                           "engine:postgres"));
INSTANTIATE_TEST_SUITE_P(Engines, SqlBuiltinsMl,
                         ::testing::Values("sqlite", "sqlitelib", "postgres", "engine:sqlite", "engine:sqlitelib",
                                           "engine:postgres"));

}  // namespace
