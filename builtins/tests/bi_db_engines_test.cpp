// The row built-ins run by the shell's loop on each engine (the SQLite driver as a child and
// in-process, the PostgreSQL driver): a first db.insert stores the values the program set,
// plain changes meet their errors at their own action, and two processes of their own ("two
// shells") read and write one table side by side. The engine's own client (sqlite3, psql) reads
// what was stored. Test built-ins: "abs" commits, "sqrt" records its arguments, "tan" runs the
// test's look.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/bi_db.h"
#include "builtins/builtins_install.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/qp.h"
#include "sql/sql_install.h"
#include "tools/objasm.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_loader.h"

namespace {

using vm_test::RunInst;

const char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n"
    // A parent and a table whose rows must refer to one of its rows.
    "domain tccode s clen=4\n"
    "table tcrfp001\n"
    "  column code domain=tccode\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=code\n"
    "  referrer tcrfc001.par 0rr\n"
    "table tcrfc001\n"
    "  column code domain=tccode\n"
    "  column par domain=tccode ref=tcrfp001.code mode=0rr\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=code\n"
    // A table whose key column has a quote in its name.
    "domain tcqkey l\n"
    "table tcqot001\n"
    "  column \"k'ey\" domain=tcqkey\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=\"k'ey\"\n";

std::vector<std::vector<int32_t>> &Calls() {
  static std::vector<std::vector<int32_t>> calls;
  return calls;
}
std::function<void()> &Look() {
  static std::function<void()> look;
  return look;
}
int commit(int) {
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, cur_proc->db_trans_id), 0) << vdb_errno;
  return BI_DONE;
}
int record(int argc) {
  std::vector<int32_t> values;
  for (int i = 1; i <= argc; i++) values.push_back(get_lval(bi_arg(i)));
  Calls().push_back(values);
  return BI_DONE;
}
int look(int) {
  if (Look()) Look()();
  return BI_DONE;
}

// The test process's machine (the interpreter, the scheduler, the object installation).
struct Machine : vm_test::RunTest {
  void TestBody() override {}
  using RunTest::Run;
  using RunTest::SetUp;
  using RunTest::TearDown;
};

class DbEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    machine_.SetUp();
    LayerTest::SetUp();
    UseEngine("bi");
    if (HasFatalFailure()) return;
    setenv("VSE", root_.c_str(), 1);
    setenv("PACKAGE_COMB", "lt", 1);
    std::string fd = root_ + "/lib/fd" + al_release_text() + ".lt";
    ntv_test::WriteFile(fd, ntv_test::ReadFile(fd) + "o:" + RunInst().root.file("obj") + "\n");
    vm_loader_init();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
    Tabledef(std::string("*::") + GetParam() + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    builtins_install_services();
    qp_install_layer_services();  // the reads in key order: single-table statements
    sql_install_services();
    builtin_install("abs", commit);
    builtin_install("sqrt", record);
    builtin_install("tan", look);
    Calls().clear();
    Look() = nullptr;
  }
  void TearDown() override {
    machine_.TearDown();
    Look() = nullptr;
    vdb_classic_sql_reset();
    EngineLayerTest::TearDown();
  }
  // Assembles builtins/tests/programs/<program>.s: its object name.
  std::string Assemble(const std::string &program) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/builtins/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    static int n = 0;
    std::string name = "otsdbe" + std::to_string(1000 + ++n);
    std::string error;
    EXPECT_TRUE(objasm_write_file(text.str(), RunInst().ObjectFile(name), &error)) << error;
    return name;
  }
  // Runs the program to its end (a process of its own, as a new shell would start it).
  void RunProgram(const std::string &program) {
    std::string name = Assemble(program);
    vm_test::AllEnded() = false;
    ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    machine_.Run();
  }
  // The tables the programs use, created (and committed) by the layer.
  void CreateTables(std::initializer_list<const char *> tables) {
    ASSERT_EQ(vdb_start_session("setup"), 1);
    for (const char *name : tables) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, name, 0, 0, 1), 0) << name << " " << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 0, h, TBL_CREATE_TABLE), 0) << name << " " << vdb_errno;
      vdb_close(h);
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
    vdb_end_session(1);
  }

  // A row of tcitm001 inserted and committed by the layer.
  void InsertItem(const char *name, int32_t num) {
    layer_test::ItemRow row;
    row.Set(name, num);
    ASSERT_EQ(vdb_start_session("setup"), 1);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(row.requests, &h, "tcitm001", 0, 2, 1), 0) << vdb_errno;
    ASSERT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno;
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
    vdb_close(h);
    vdb_end_session(1);
  }

  Machine machine_;
};

// The first built-in on tcitm001 is db.insert: it stores "x" 7 as the program set them (the
// default row has a blank name and 0).
TEST_P(DbEngines, FirstInsertOfAProcessStoresTheProgramsValues) {
  CreateTables({"tcitm001"});
  RunProgram("db_first_write");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0}));
  EXPECT_EQ(Engine("select trim(name), num from tcitm001_000;"), "x|7\n");
}

// Plain changes (no flags, neither bypass variable set) meet their errors at their own built-in,
// where the error decision takes them, in turn on one database: the duplicate comes back to the
// program (100), which commits the rest; the changed row, whose driver reports it with its
// detail, rolls the transaction back to retry point 1, whose second run updates the row as it
// now is; a child without its parent (606) and the delete of a parent with a child (605) end
// the process at that built-in, with the rows as they were.
struct AtAction {
  const char *program;
  std::vector<std::vector<int32_t>> calls;
  const char *query;
  const char *rows;
  const char *logged;  // the fatal message that ended the process at the action, or none
};

TEST_P(DbEngines, PlainChangesMeetTheirErrorsAtTheAction) {
  const AtAction cases[] = {
      {"db_dup_insert", {{100}}, "select trim(name), num from tcitm001_000;", "a|1\n", nullptr},
      {"db_changed", {{0, 0}}, "select trim(name), num from tcitm001_000;", "a|5\n", nullptr},
      {"db_orphan", {}, "select count(*) from tcrfc001_000;", "0\n",
       "Error 606 (Reference does not exist) on tcrfc001 in db_insert"},
      {"db_parent_delete", {}, "select count(*) from tcrfp001_000;", "1\n",
       "Error 605 (Cannot delete record, because reference exists) on tcrfp001000 in db_delete"},
  };
  CreateTables({"tcitm001", "tcrfp001", "tcrfc001"});
  bool changed = false;
  Look() = [&] {
    if (!changed) EXPECT_EQ(Engine("update tcitm001_000 set num = 9;"), "");
    changed = true;
  };
  for (const AtAction &c : cases) {
    SCOPED_TRACE(c.program);
    Calls().clear();
    size_t before = vm_test::Messages().size();
    RunProgram(c.program);
    std::string said;  // what the process was told, one message a line
    for (size_t i = before; i < vm_test::Messages().size(); i++) said += vm_test::Messages()[i] + "\n";
    EXPECT_EQ(Calls(), c.calls) << said << ntv_test::CapturedText();
    EXPECT_EQ(Engine(c.query), c.rows);
    if (c.logged) EXPECT_NE(said.find(std::string("4:") + c.logged), std::string::npos) << said;
    else EXPECT_EQ(said.find("4:Error"), std::string::npos) << said;
  }
}

// Two shells (processes of their own, each logged on by itself) on tcitm001 holding "a" 1: the
// first reads "a" without a lock and keeps its transaction open; meanwhile the second reads "a",
// inserts "b" and commits; then the first commits. A plain read locks nothing, so every action
// of both succeeds.
TEST_P(DbEngines, AnOpenReadingTransactionLetsAnotherShellReadAndInsert) {
  CreateTables({"tcitm001"});
  InsertItem("a", 1);
  ASSERT_EQ(vdb_logoff(), 0);
  int ready[2], go[2];
  signal(SIGPIPE, SIG_IGN);  // a shell that ended early is reported below
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // A shell: runs the program, exits 0 when "sqrt" recorded `expected`.
  auto shell = [&](const char *program, std::vector<int32_t> expected) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The parent's logoff detached every server; the child attaches its own on first use.
    int logon = vdb_logged_on() || vdb_logon("tester") == 0 ? 0 : vdb_errno;
    bool ok = logon == 0;
    if (ok) RunProgram(program);
    ok = ok && Calls().size() == 1 && Calls()[0] == expected;
    std::FILE *f = std::fopen((root_ + "/tmp/" + program + ".out").c_str(), "w");
    if (f) {
      for (const std::vector<int32_t> &call : Calls())
        for (int32_t v : call) std::fprintf(f, "%d ", int(v));
      std::fprintf(f, "logon %d\n%s", logon, ntv_test::CapturedText().c_str());
      std::fclose(f);
    }
    vdb_logoff();
    _exit(ok ? 0 : 1);
  };
  Look() = [&] {
    char c = 'r';
    EXPECT_EQ(write(ready[1], &c, 1), 1);
    EXPECT_EQ(read(go[0], &c, 1), 1);
  };
  pid_t reader = shell("db_read_open", {0, 1});
  close(ready[1]);
  close(go[0]);
  char c = 0;
  bool reading = read(ready[0], &c, 1) == 1;  // the reader's transaction is open
  pid_t writer = reading ? shell("db_read_insert", {0, 0, 1}) : -1;
  int writer_exit = layer_test::WaitFor(writer);
  EXPECT_EQ(write(go[1], "g", 1), reading ? 1 : -1);
  int reader_exit = layer_test::WaitFor(reader);
  close(ready[0]);
  close(go[1]);
  EXPECT_EQ(writer_exit, 0) << ntv_test::ReadFile(root_ + "/tmp/db_read_insert.out");
  EXPECT_EQ(reader_exit, 0) << ntv_test::ReadFile(root_ + "/tmp/db_read_open.out");
  EXPECT_EQ(Engine("select trim(name), num from tcitm001_000 order by name;"), "a|1\nb|2\n");
}

// Reads in key order go through statement texts that name the key's columns: a quote in a
// column's name leaves them readable.
TEST_P(DbEngines, KeyOrderOverAColumnWhoseNameHoldsAQuote) {
  CreateTables({"tcqot001"});
  ASSERT_EQ(Engine("insert into tcqot001_000 values (2, 20, 0, 0), (1, 10, 0, 0);"), "");  // in the columns' order
  RunProgram("db_quoted_key");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 10, 0, 20})) << ntv_test::CapturedText();
}

INSTANTIATE_TEST_SUITE_P(Drivers, DbEngines, ::testing::Values("sqlite", "sqlitelib", "postgres"));

}  // namespace
