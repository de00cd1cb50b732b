// The table records and the row and table built-ins run by the shell's loop: assembled programs
// use a table through its table variable, db.bind and db.unbind, the row built-ins in their
// modes and the table built-ins with company arguments, on the SQLite driver as a child and
// in-process; sqlite3 reads the database file. On each engine (PostgreSQL too): a first db.insert,
// plain changes meeting their errors at their action, two shells side by side, a key order over
// a column whose name holds a quote. Three test built-ins stand in around them: "abs" commits the
// process's transaction, "sqrt" records its arguments, "tan" runs the test's look.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_bits.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_table.h"
#include "builtins/builtins_install.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/qp.h"
#include "sql/sql_install.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"
#include "tools/objasm.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_loader.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::RunInst;
using vm_test::Said;

const char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "domain tcutc k\n"
    "domain tcqty l rang=\"$$ >= 0 and $$ <= 10\"\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column rcd_utc domain=tcutc\n"
    "  column qty domain=tcqty\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n"
    "  key 2 parts=num,name dup\n"
    // A parent and two tables that refer to it: tcrfc001 counts key changes and cascades deletes,
    // with no key on its reference; tcrfk001 cascades both, its key 2 serving the reference.
    "domain tccode s clen=4\n"
    "table tcrfp001\n"
    "  column code domain=tccode\n"
    "  key 1 parts=code\n"
    "  referrer tcrfc001.par 1rc00\n"
    "  referrer tcrfk001.par 1cc00\n"
    "table tcrfc001\n"
    "  column code domain=tccode\n"
    "  column par domain=tccode ref=tcrfp001.code mode=1rc00\n"
    "  key 1 parts=code\n"
    "table tcrfk001\n"
    "  column code domain=tccode\n"
    "  column par domain=tccode ref=tcrfp001.code mode=1cc00\n"
    "  key 1 parts=code\n"
    "  key 2 parts=par dup\n"
    // A parent and a table whose rows must refer to one of its rows.
    "table tcrgp001\n"
    "  column code domain=tccode\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=code\n"
    "  referrer tcrgc001.par 0rr\n"
    "table tcrgc001\n"
    "  column code domain=tccode\n"
    "  column par domain=tccode ref=tcrgp001.code mode=0rr\n"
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
std::function<void(int)> &Look() {
  static std::function<void(int)> look;
  return look;
}
vm_symbol *Arg(int n) { return bi_arg(n); }

int commit(int) {
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, cur_proc->db_trans_id), 0) << vdb_errno;
  return BI_DONE;
}
int record(int argc) {
  std::vector<int32_t> values;
  for (int i = 1; i <= argc; i++) values.push_back(get_lval(Arg(i)));
  Calls().push_back(values);
  return BI_DONE;
}
int look(int argc) {
  if (Look()) Look()(argc);
  return BI_DONE;
}

// The process dump's lines.
std::string &Dumped() {
  static std::string d;
  return d;
}
void DumpLine(const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  Dumped() += line;
}

// The profiler's anchors as the debugger's hooks saw them: "on", and "off" with the label.
std::vector<std::string> &Anchors() {
  static std::vector<std::string> a;
  return a;
}
void AnchorOff(const char *format, ...) {
  char label[64];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(label, sizeof label, format, ap);
  va_end(ap);
  Anchors().push_back(std::string("off ") + label);
}

// The test process's machine (the interpreter, the scheduler, the object installation).
struct Machine : vm_test::RunTest {
  void TestBody() override {}
  using RunTest::Run;
  using RunTest::SetUp;
  using RunTest::TearDown;
};

// The exchanges of the table commands: company, command, argument.
std::vector<std::vector<int32_t>> &TableCommands() {
  static std::vector<std::vector<int32_t>> c;
  return c;
}

class DbBuiltins : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    machine_.SetUp();
    LayerTest::SetUp();
    UseEngine("bt");  // PostgreSQL: a schema of the test's own
    if (HasFatalFailure()) return;
    // One installation: the database's, whose package combination also finds the test objects.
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
    builtin_install("abs", commit);
    builtin_install("sqrt", record);
    builtin_install("tan", look);
    Calls().clear();
    TableCommands().clear();
    Look() = nullptr;
    dbc_exchange_hook = [](const dbc_message &m) {
      layer_test::Record(m);
      if (m.request.type == DBP_EXE_TBL_CNTR)
        TableCommands().push_back({int32_t(m.request.tbl_cntr.company), m.request.tbl_cntr.action & 0xff,
                                   m.request.tbl_cntr.argument});
    };
  }
  void TearDown() override {
    machine_.TearDown();
    Look() = nullptr;
    vdb_always_flush_reset();
    EngineLayerTest::TearDown();
    vm_trace_word = 0;
  }
  // Assembles builtins/tests/programs/<program>.s (with the text `from` made `to`): its object name.
  std::string Assemble(const std::string &program, const std::string &from = "", const std::string &to = "") {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/builtins/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (!from.empty()) s.replace(s.find(from), from.size(), to);
    static int n = 0;
    std::string name = "otsdbt" + std::to_string(1000 + ++n);
    std::string error;
    EXPECT_TRUE(objasm_write_file(s, RunInst().ObjectFile(name), &error)) << error;
    return name;
  }
  // Runs the program to its end (and every process it started).
  void RunProgram(const std::string &program, const std::string &from = "", const std::string &to = "") {
    std::string name = Assemble(program, from, to);
    vm_test::AllEnded() = false;
    ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    machine_.Run();
  }
  std::string Sql(const std::string &query) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + query + "\" 2>&1");
  }
  const dd_table *Table() { return get_dd_table("tcitm001"); }
  // The rows "a" 10, "b" 20 and the default row with 42, committed.
  void Write() {
    RunProgram("db_write");
    ASSERT_EQ(Calls().size(), 5u) << ntv_test::CapturedText();
    Calls().clear();
  }

  Machine machine_;
};

TEST_P(DbBuiltins, WritesThroughTheTableVariableWithStamps) {
  int32_t before = int32_t(std::time(nullptr));
  vm_trace_word |= DBG_VDBACT;
  vm_test::Trace().clear();
  RunProgram("db_write");
  vm_trace_word &= ~DBG_VDBACT;
  int32_t after = int32_t(std::time(nullptr));
  // The insert in mode 2 is the plain one (there is no delayed insert), then retry mode's.
  std::string trace = vm_test::Trace();
  size_t plain = trace.find("db_insert on tcitm001 stree");
  ASSERT_NE(plain, std::string::npos) << trace;
  size_t retry = trace.find("db_insert(51) on tcitm001 stree", plain);
  EXPECT_NE(retry, std::string::npos) << trace;
  EXPECT_NE(trace.find("db_insert on tcitm001 stree", retry), std::string::npos) << trace;
  ASSERT_EQ(Calls().size(), 5u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0}));  // create_table
  // Each insert leaves the transaction's stamp in <table>.rcd_utc.
  for (int i : {1, 2}) {
    ASSERT_EQ(Calls()[size_t(i)].size(), 2u);
    EXPECT_EQ(Calls()[size_t(i)][0], 0);
    EXPECT_GE(Calls()[size_t(i)][1], before);
    EXPECT_LE(Calls()[size_t(i)][1], after);
  }
  EXPECT_EQ(Calls()[3], (std::vector<int32_t>{0}));
  EXPECT_EQ(Calls()[4], (std::vector<int32_t>{0, 3}));  // db.nr.rows
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_000 order by name;"), "|42\na|10\nb|20\n");
  EXPECT_EQ(Sql("select rcd_utc from tcitm001_000 where trim(name)='a';"), std::to_string(Calls()[1][1]) + "\n");
}

TEST_P(DbBuiltins, FirstUseOfAVariableHoldingZeroMakesTheRecord) {
  Write();
  table_info *seen = nullptr;
  Look() = [&](int) {
    int32_t id = get_lval(Arg(1));
    seen = table_by_id(id);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->kind, PR_DEFAULT);
    EXPECT_NE(seen->handle, nullptr);
    vm_symbol *rcd = sym_lookup(vm_regs.proc_externs, "rcd.ttcitm001");
    ASSERT_NE(rcd, nullptr);
    EXPECT_EQ(rcd->flags & (SYM_STRING | SYM_FIXED | SYM_DD_NAME | SYM_BASED | SYM_COMBINED),
              SYM_STRING | SYM_FIXED | SYM_DD_NAME | SYM_BASED | SYM_COMBINED);
    EXPECT_EQ(rcd->contents, seen->row);
    EXPECT_EQ(rcd->value.table, seen);
    EXPECT_EQ(rcd->sym_size, Table()->int_len);
    // The column variables, the declared one taken over.
    vm_symbol *num = sym_lookup(vm_regs.proc_externs, "tcitm001.num");
    vm_symbol *name = sym_lookup(vm_regs.proc_externs, "tcitm001.name");
    ASSERT_NE(num, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(num->flags & (SYM_LONG | SYM_DD_NAME | SYM_EXTERN), SYM_LONG | SYM_DD_NAME | SYM_EXTERN);
    EXPECT_EQ(name->flags & (SYM_STRING | SYM_DD_NAME), SYM_STRING | SYM_DD_NAME);
    EXPECT_EQ(name->sym_size, 8);
    // The process dump's line of the record.
    Dumped().clear();
    db_dump_tables(cur_proc, DumpLine);
    std::string dumped = Dumped();
    EXPECT_EQ(dumped.rfind("      table name 'tcitm001' cursor 0x", 0), 0u) << dumped;
    EXPECT_EQ(dumped.find("0x0x"), std::string::npos) << dumped;
  };
  RunProgram("db_eq_first");
  ASSERT_NE(seen, nullptr);
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  ASSERT_EQ(Calls()[0].size(), 4u);
  EXPECT_EQ(Calls()[0][0], 0);
  EXPECT_NE(Calls()[0][1], 0);  // the id went into the variable
  EXPECT_EQ(Calls()[0][2], 42);
  EXPECT_EQ(Calls()[0][3], 0);  // e
}

TEST_P(DbBuiltins, RowBuiltinsInTheirModes) {
  Write();
  vm_trace_word |= DBG_VDBACT;
  vm_test::Trace().clear();
  RunProgram("db_modes");
  vm_trace_word &= ~DBG_VDBACT;
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  // db.first has no read path yet (mode 4 reads as mode 0); the rest succeed.
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{215, 215, 0, 0, 0, 0, 0, 0, 0}));
  std::string trace = vm_test::Trace();
  const char *expected[] = {"db_first on tcitm001", "db_eq(locked) on tcitm001", "db_update on tcitm001",
                            "db_eq(delayed) on tcitm001", "db_update(delayed) on tcitm001", "db_insert(51) on tcitm001",
                            "db_delete on tcitm001"};
  size_t at = 0;
  for (const char *line : expected) {
    size_t found = trace.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << trace;
    if (found != std::string::npos) at = found;
  }
  size_t first = trace.find("db_first on tcitm001");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(trace.find("db_first on tcitm001", first + 1), std::string::npos);  // twice: mode 4 is mode 0
  EXPECT_EQ(trace.find("db_first(locked)"), std::string::npos);
  EXPECT_NE(trace.find("err 215"), std::string::npos);
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_000 order by name;"), "|42\nb|21\nc|30\n");
}

TEST_P(DbBuiltins, BindTwiceUnbindOneAndARefusedCompany) {
  Write();
  vm_builtins.allowed_to_start_session_in_company = [](const char *, int32_t company) { return company != 5; };
  int32_t first = 0;
  int looks = 0;
  Look() = [&](int) {
    int32_t id1 = get_lval(Arg(1)), id2 = get_lval(Arg(2));
    table_info *b = table_by_id(id2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, PR_BOUND);
    // The default record of the table lends its variables and row buffer.
    table_info *d = find_or_create_pr_table("tcitm001", cur_proc, PR_DEFAULT);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(b->columns, d->columns);
    EXPECT_EQ(b->row, d->row);
    if (looks++ == 0) {
      first = id1;
      EXPECT_NE(id1, 0);
      EXPECT_NE(id1, id2);
      ASSERT_NE(table_by_id(id1), nullptr);
      EXPECT_NE(table_by_id(id1), b);
    } else {
      EXPECT_EQ(id1, 0);  // db.unbind cleared the variable
      EXPECT_EQ(table_by_id(first), nullptr);
      EXPECT_EQ(cur_proc->company, 0);  // the refused switch left the company
    }
  };
  RunProgram("db_bind");
  EXPECT_EQ(looks, 2);
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  ASSERT_EQ(Calls()[0].size(), 6u);
  EXPECT_EQ(Calls()[0][0], 0);   // id1 after db.unbind
  EXPECT_NE(Calls()[0][1], 0);   // id2
  EXPECT_EQ(Calls()[0][2], 0);   // the refused company
  EXPECT_EQ(Calls()[0][3], 208);
  EXPECT_EQ(Calls()[0][4], 0);   // db.eq through the second binding
  EXPECT_EQ(Calls()[0][5], 20);
}

TEST_P(DbBuiltins, ProcessEndAbortsAnUpdatedTransactionAndCommitsAReadOne) {
  Write();
  for (int insert : {1, 0}) {
    SCOPED_TRACE(insert);
    vm_test::Messages().clear();
    Calls().clear();
    layer_test::Transcript().clear();
    Look() = [insert](int) { put_lval(Arg(1), insert); };
    RunProgram("db_end");
    ASSERT_EQ(Calls().size(), size_t(1 + insert)) << ntv_test::CapturedText();
    for (const auto &c : Calls()) EXPECT_EQ(c, (std::vector<int32_t>{0}));
    bool aborted = Said("A not terminated transaction is aborted");
    EXPECT_EQ(aborted, insert == 1);
    if (insert) {
      EXPECT_TRUE(Said("3:otsdbt")) << "the process name and severity error: " << ::testing::PrintToString(vm_test::Messages());
    }
    EXPECT_EQ(Sql("select count(*) from tcitm001_000 where trim(name)='z';"), "0\n");
  }
  EXPECT_FALSE(Said("Automatic"));
}

TEST_P(DbBuiltins, DeclaredFieldOfAnotherKindIsFatal) {
  RunProgram("db_fielddif");
  EXPECT_TRUE(Said("Field (tcitm001.num,")) << ntv_test::CapturedText();
  EXPECT_TRUE(Said(") different from dd ("));
  EXPECT_TRUE(Calls().empty());
}

TEST_P(DbBuiltins, TableBuiltinsWithCompanyArguments) {
  Write();
  TableCommands().clear();
  RunProgram("db_tables_companies");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 0}));
  // Drop with 1000: the value, in the table's company; create and drop in company 5.
  std::vector<std::vector<int32_t>> expected = {
      {0, TBL_DROP_TABLE, 1000}, {5, TBL_CREATE_TABLE, 0}, {5, TBL_DROP_TABLE, 0}};
  EXPECT_EQ(TableCommands(), expected);
  EXPECT_EQ(Sql("select name from sqlite_master where name like 'tcitm001%' and type='table';"), "");
}

TEST_P(DbBuiltins, QuestionsAboutTheDefinition) {
  std::vector<int32_t> parts;
  Look() = [&](int) {
    auto *data = static_cast<int32_t *>(Arg(1)->contents);
    parts.assign(data, data + 5);
  };
  RunProgram("db_info");
  const dd_column *num = find_dd_column(Table(), "num");
  ASSERT_NE(num, nullptr);
  // Five elements hold one part of three longs: the second part is reported as lacking space.
  EXPECT_EQ(parts, (std::vector<int32_t>{num->offset + 1, 4, DD_LONG, 0, 0}));
  EXPECT_TRUE(Said("Not enough space to store the description of index 2"));
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 1, 1, 1, 0, 2, 0, Table()->int_len, -2}));
}

TEST_P(DbBuiltins, OldRowIntoAShortBufferIsFatal) {
  Write();
  int32_t len = Table()->int_len;
  RunProgram("db_old_row", "SHORT", std::to_string(len - 1));
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0}));
  EXPECT_TRUE(Said("db.get.old.row(): 3rd argument buffer too small (buffer size " + std::to_string(len - 1) +
                   ", old row size " + std::to_string(len) + ")"));
}

TEST_P(DbBuiltins, TheRecordsRowColumnsAndErrors) {
  Write();
  ntv_test::CapturedLogBlocks log;
  RunProgram("db_other");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  // db.eq; columns to row; a column by name into v (99), an unknown column; v (7) into the row;
  // row to columns (num 7); the default row; the record's error; an unknown table's reference
  // mode; company 5's physical company; the restricted-reference check (no reference restricts
  // the row), the process's last error after it; a row within its domains; num and v at the end.
  std::vector<int32_t> expected = {0, 0, 0, -3, 0, 0, 7, 0, 0, -1, 5, 0, 0, 0, 0, 7};
  EXPECT_EQ(Calls()[0], expected);
  std::vector<ntv_test::CapturedBlock> logged = log.with("unknown table 'tcxxx999'");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].keyword, "db_ref_handle_mode");
}

// db.ref.handle.mode: whether a delete (a flag above 0) or a key change of the table has to
// search referencing rows that no key of theirs serves; an unknown table is logged (for the log
// file alone) and gives -1.
TEST_P(DbBuiltins, ReferenceHandlingModeForDeleteAndUpdate) {
  ntv_test::CapturedLogBlocks log;
  RunProgram("db_ref_mode");
  ASSERT_EQ(Calls().size(), 1u);
  // tcrfp001: tcrfc001 cascades deletes without a key on its reference (1); key changes are
  // counted there and served by tcrfk001's key 2 (0). Nothing refers to tcrfc001 (0).
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{1, 1, 0, 0, 0, -1}));
  std::vector<ntv_test::CapturedBlock> logged = log.with("unknown table 'tcxxx999'");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].keyword, "db_ref_handle_mode");
  EXPECT_EQ(logged[0].severity, 3);
}

// Each row action, commit and abort of a profiled process is bracketed by a profiler anchor: the
// row actions labelled with their table (twice, as the profiler takes it) or "**NO TABLE**" for
// an id that names none, commit and abort with their eight characters. A process that is not
// profiled opens none.
TEST_P(DbBuiltins, ProfilerAnchorsOfRowActionsCommitAndAbort) {
  Write();
  struct Restore {
    VmDebugger saved = vm_debugger;
    ~Restore() { vm_debugger = saved; }
  } restore;
  vm_debugger.prof_builtin_on = [] { Anchors().push_back("on"); };
  vm_debugger.prof_builtin_off = AnchorOff;
  for (bool profiled : {true, false}) {
    SCOPED_TRACE(profiled);
    Anchors().clear();
    Calls().clear();
    Look() = [profiled](int) {
      if (profiled && get_lval(Arg(1))) vm_regs.vm_flags |= VM_PROFILING;
      else vm_regs.vm_flags &= ~uint32_t(VM_PROFILING);
    };
    RunProgram("db_profile");
    ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
    EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 513}));
    std::vector<std::string> expected;
    if (profiled)
      expected = {"on", "off tcitm001tcitm001", "on", "off **NO TABLE****NO TABLE**", "on", "off commit  ",
                  "on", "off abort   "};
    EXPECT_EQ(Anchors(), expected);
  }
}

TEST_P(DbBuiltins, BindToTheProgramsOwnBuffer) {
  Write();
  const dd_table *t = Table();
  const dd_column *name = find_dd_column(t, "name"), *num = find_dd_column(t, "num");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(num, nullptr);
  int looks = 0;
  int32_t read = -1;
  Look() = [&](int) {
    auto *row = static_cast<unsigned char *>(Arg(1)->contents);
    if (looks++ == 0) {
      std::memcpy(row, t->default_row, size_t(t->int_len));
      std::memset(row + name->offset, ' ', name->size);
      row[name->offset] = 'b';
    } else {
      const unsigned char *v = row + num->offset;
      read = int32_t(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
    }
  };
  RunProgram("db_bind_buffer", "LENGTH", std::to_string(t->int_len));
  EXPECT_EQ(read, 20);  // db.eq read the row into the program's buffer
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  ASSERT_EQ(Calls()[0].size(), 5u);
  EXPECT_NE(Calls()[0][0], 0);
  // No default record to lend its variables (-2), then the default record's variables hold the row.
  EXPECT_EQ((std::vector<int32_t>(Calls()[0].begin() + 1, Calls()[0].end())), (std::vector<int32_t>{0, -2, 0, 20}));
  EXPECT_TRUE(Said("buffer size error int_len " + std::to_string(t->int_len) + " length 4"));
}

TEST_P(DbBuiltins, PutRefVarCopiesTheKeyOfTheMainTable) {
  std::string child = Assemble("db_refvar_child");
  std::string received;
  Look() = [&](int argc) {
    if (argc == 1) {
      proc_header *c = create_process(child.c_str(), 1, nullptr, nullptr);
      ASSERT_NE(c, nullptr);
      put_lval(Arg(1), c->pid);
    } else {
      char text[16] = "";
      _get_sval(Arg(1), text, sizeof text, 0x1);
      received = text;
    }
  };
  RunProgram("db_refvar_parent");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, -2}));  // an unknown main table on both sides: -2
  EXPECT_EQ(received, "b");
}

// put.ref.var and get.ref.var between two main tables tied by a reference: the parent's key goes
// into the child's reference column and back, then the parent's reference column into the
// child's key and back.
TEST_P(DbBuiltins, RefVarsFollowTheReferenceBetweenTheMainTables) {
  std::string child = Assemble("db_refvar_leaf");
  static char child_table[9];
  proc_header *c = nullptr;
  std::vector<std::string> seen;
  auto text = [](proc_header *p, const char *name) {
    char value[16] = "";
    if (vm_symbol *s = find_table_field_symbol(p, name)) _get_sval(s, value, sizeof value, 0x1);
    return std::string(value);
  };
  auto set = [](proc_header *p, const char *name, const char *value) {
    vm_symbol *s = find_table_field_symbol(p, name);
    ASSERT_NE(s, nullptr) << name;
    put_sval(s, value, -1);
  };
  Look() = [&](int argc) {
    if (argc == 1) {
      c = create_process(child.c_str(), 1, nullptr, nullptr);
      ASSERT_NE(c, nullptr);
      std::snprintf(child_table, sizeof child_table, "tcrfc001");
      c->ref_table = child_table;
      put_lval(Arg(1), c->pid);
      return;
    }
    ASSERT_NE(c, nullptr);
    switch (get_lval(Arg(2))) {
      case 2:  // after put.ref.var from tcrfp001 to tcrfc001
        seen.push_back(text(c, "tcrfc001.par"));
        set(c, "tcrfc001.par", "q9");
        break;
      case 3:  // after get.ref.var
        seen.push_back(text(cur_proc, "tcrfp001.code"));
        std::snprintf(child_table, sizeof child_table, "tcrfp001");
        break;
      case 4:  // after put.ref.var from tcrfc001 to tcrfp001
        seen.push_back(text(c, "tcrfp001.code"));
        set(c, "tcrfp001.code", "d4");
        break;
      default:  // after get.ref.var
        seen.push_back(text(cur_proc, "tcrfc001.par"));
        break;
    }
  };
  RunProgram("db_refvar_route");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(seen, (std::vector<std::string>{"p7", "q9", "c3", "d4"}));
}

// A slave's table handles go to its master when close_slave_cursors is 0, and are closed with
// the default 1.
TEST_P(DbBuiltins, SlaveHandsItsHandlesToItsMaster) {
  Write();
  std::string slave_program = Assemble("db_slave");
  ntv_test::Saved saved(close_slave_cursors);
  for (int32_t close : {0, 1}) {
    SCOPED_TRACE(close);
    close_slave_cursors = close;
    Calls().clear();
    proc_header *slave = nullptr;
    int32_t slave_pid = 0;
    vdb_table *handle = nullptr;
    int copies = 0;
    Look() = [&](int argc) {
      int32_t step = get_lval(Arg(argc));
      if (step == 1) {
        proc_header *master = cur_proc;
        ASSERT_EQ(ensure_db_session(master), 0);
        slave = create_process(slave_program.c_str(), 1, nullptr, nullptr);
        ASSERT_NE(slave, nullptr);
        slave_pid = slave->pid;
        slave->db_trans_mode = 2;  // as a child made while the master's child-transaction flag is set
        slave->db_master_pid = master->pid;
        slave->db_trans_id = master->db_trans_id;
      } else if (step == 3) {
        table_info *t = table_by_id(get_lval(Arg(1)));
        ASSERT_NE(t, nullptr);
        handle = t->handle;
      } else if (step == 2) {
        for (pr_table_block *b = cur_proc->db_tables; b; b = b->next)
          for (table_info &r : b->records)
            if (r.table && r.slave_copy) {
              copies++;
              EXPECT_EQ(r.handle, handle);
              EXPECT_EQ(r.kind, PR_BOUND);
            }
      }
    };
    static int32_t waited;
    waited = 0;
    builtin_install("cos", [](int) {
      proc_header *s = waited ? find_process(waited) : nullptr;
      result_lval(waited && (!s || s->phase >= 1) ? 1 : 0);  // 1 once the slave's tables have ended
      return BI_DONE;
    });
    Look() = [&, look = Look()](int argc) {
      look(argc);
      waited = slave_pid;
    };
    RunProgram("db_slave_master");
    ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
    EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0}));
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(copies, close == 0 ? 1 : 0);
  }
}

TEST_P(DbBuiltins, DelayedLockStampAndDomainCheckOfTheRow) {
  Write();
  std::vector<std::string> texts;
  Look() = [&](int) {
    for (int i : {1, 2}) {
      char text[64] = "";
      _get_sval(Arg(i), text, sizeof text, 0x1);
      texts.push_back(text);
    }
  };
  RunProgram("db_checks");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  ASSERT_EQ(Calls()[0].size(), 5u);
  EXPECT_EQ(Calls()[0][0], 0);
  EXPECT_GT(Calls()[0][1], 0);  // the stamp of the row read with a delayed lock
  EXPECT_EQ(Calls()[0][2], 0);  // none for a row not read so
  EXPECT_EQ(Calls()[0][3], 205);
  EXPECT_EQ(Calls()[0][4], 0);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("qty"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1], "Out of range");
  EXPECT_EQ(texts[2], "");  // within its domains: no column named
}

// The mend: a freed default record takes its variables' storage with it, so they hold no
// dangling data; the next use of the table variable gives them storage again.
TEST_P(DbBuiltins, UnbindOfTheDefaultRecordTakesItsStorage) {
  Write();
  Look() = [&](int) {
    EXPECT_EQ(get_lval(Arg(1)), 0);
    vm_symbol *name = sym_lookup(vm_regs.proc_externs, "tcitm001.name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->contents, nullptr);
  };
  RunProgram("db_unbind_default");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{0, 0, 0, 20}));
}

// The storage of the column variables goes with the last record that shares it: unbinding the
// default record leaves it to a default binding, which reads a row into the variables; unbinding
// that binding takes it.
TEST_P(DbBuiltins, SharedStorageGoesWithTheLastRecord) {
  Write();
  std::vector<bool> stored;
  Look() = [&](int) {
    vm_symbol *name = sym_lookup(vm_regs.proc_externs, "tcitm001.name");
    ASSERT_NE(name, nullptr);
    stored.push_back(name->contents != nullptr);
  };
  RunProgram("db_shared_storage");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  ASSERT_EQ(Calls()[0].size(), 6u);
  EXPECT_EQ(Calls()[0][0], 0);
  EXPECT_EQ(Calls()[0][1], 0);   // the default record unbound
  EXPECT_EQ(Calls()[0][2], 0);   // db.eq through the binding
  EXPECT_EQ(Calls()[0][3], 0);   // the binding unbound
  EXPECT_EQ(Calls()[0][4], 0);   // db.unbind cleared its variable
  EXPECT_EQ(Calls()[0][5], 20);  // the row read into the shared variables
  EXPECT_EQ(stored, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DbBuiltins, ::testing::Values("sqlite", "sqlitelib"));


// On each engine (the SQLite driver as a child and in-process, the PostgreSQL driver), with the
// reads in key order of the single-table statements; the engine's own client (sqlite3, psql)
// reads what was stored.
class DbEngines : public DbBuiltins {
 protected:
  void SetUp() override {
    DbBuiltins::SetUp();
    if (HasFatalFailure()) return;
    queryproc_install_services();
    sql_install_services();
  }
  void TearDown() override {
    vdb_classic_sql_reset();
    DbBuiltins::TearDown();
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
      {"db_orphan", {}, "select count(*) from tcrgc001_000;", "0\n",
       "Error 606 (Reference does not exist) on tcrgc001 in db_insert"},
      {"db_parent_delete", {}, "select count(*) from tcrgp001_000;", "1\n",
       "Error 605 (Cannot delete record, because reference exists) on tcrgp001000 in db_delete"},
  };
  CreateTables({"tcitm001", "tcrgp001", "tcrgc001"});
  bool changed = false;
  Look() = [&](int) {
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
  Look() = [&](int) {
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

INSTANTIATE_TEST_SUITE_P(Engines, DbEngines, ::testing::Values("sqlite", "sqlitelib", "postgres"));

// On the scripted driver.
class DbBuiltinsScripted : public DbBuiltins {};

// It answers create_table with 522: its database is lost.
TEST_P(DbBuiltinsScripted, ALostDatabaseStopsTheShell) {
  ntv_test::SavedEnv fail("SCRIPTED_FAIL", "sqlitescript:4:522");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunProgram("db_lost");
        std::exit(Calls().empty() ? 0 : 3);  // not reached when the shell stopped
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 3; }, "");
}

// Its EXE_UPDATE fails with an error record (100 on the first entry's table, text "row 1"). With
// error.bypass on the insert goes to the driver at once (flag 1) and gets the error itself;
// db.detail.error tells of the failed update afterwards.
TEST_P(DbBuiltinsScripted, DetailOfAFailedBufferedUpdate) {
  Scripted("520");
  builtin_install("cos", [](int) {
    vdb_transaction_action(TRANS_COMMIT, cur_proc->db_trans_id);
    return BI_DONE;
  });
  std::vector<std::string> texts;
  Look() = [&](int) {
    for (int i : {1, 2}) {
      char text[96] = "";
      _get_sval(Arg(i), text, sizeof text, 0x1);
      texts.push_back(text);
    }
  };
  RunProgram("db_detail");
  ASSERT_EQ(Calls().size(), 1u) << ntv_test::CapturedText();
  EXPECT_EQ(Calls()[0], (std::vector<int32_t>{100, 100, 0}));
  EXPECT_EQ(texts, (std::vector<std::string>{"tcitm001", "row 1"}));
}

INSTANTIATE_TEST_SUITE_P(Scripted, DbBuiltinsScripted, ::testing::Values("sqlitescript"));

}  // namespace
