// Fixture of the database built-ins' tests: the shell's loop of vm_test::RunTest over an
// installation whose lib/ipc_info names the SQLite driver (in-process, and as a child over a
// socket), whose lib/tabledef sends every table to one of them, and whose dictionary holds the
// table tcitm001; the layer logged on as in a new process, the retry settings read from the
// environment, the retry delay off.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/ipc_info.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_error.h"
#include "builtins/bi_db_table.h"
#include "builtins/bi_db_trans.h"
#include "builtins/builtins_seam.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbcommon/audit_cols.h"
#include "tests/test_util.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_builtins.h"

namespace db_test {

inline constexpr const char *kDict = layer_test::kItemDict;  // the table tcitm001

class DbTest : public vm_test::RunTest {
 protected:
  // `driver`: the lib/ipc_info name the tables go to.
  void SetUpLayer(const char *driver = "sqlitelib") {
    root_ = vm_test::RunInst().root.path();
    for (const char *d : {"/db", "/tmp", "/log"}) mkdir((root_ + d).c_str(), 0700);
    std::remove((root_ + "/db/ntv.sqlite").c_str());
    log_.emplace("VSE_LOG", (root_ + "/log").c_str());
    tmp_.emplace("VSE_TMP", (root_ + "/tmp").c_str());
    ntv_test::WriteFile(root_ + "/lib/fd" + al_release_text() + ".tp",
                        "o:" + vm_test::RunInst().root.file("obj") + "\n" + ntv_test::InstallTools(root_));
    ntv_test::WriteFile(root_ + "/lib/ipc_info", std::string("sqlite s ") + DRIVER_SQLITE + "\n" + "sqlitelib d " +
                                                     DRIVER_SQLITE_DLL + "\n");
    ntv_test::WriteFile(root_ + "/lib/tabledef" + al_release_text(), std::string("*::") + driver + "\n");
    ipc_info_forget();
    vdb_reset_for_test();
    audit_cols_reset();
    compnr_reset_for_test();
    db_roles_reset_for_test();
    db_trans_reset_for_test();
    dd_test::Objects().clear();
    dd_set_object_reader(dd_test::Reader);
    dd_init();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
    ASSERT_EQ(vdb_logon("tester"), 0) << vdb_errno;
    logged_on_ = true;
  }
  void SetUp() override {
    RunTest::SetUp();
    bi_db_table_install();
    bi_db_row_install();
    db_trans_builtins_install();
    vm_builtins.retry_delay_off = [] { return true; };
    db_retry_settings_reset_for_test();
  }
  void TearDown() override {
    if (logged_on_) vdb_logoff();
    dd_set_object_reader(nullptr);
    vdb_reset_for_test();
    ipc_info_forget();
    db_retry_settings_reset_for_test();
    RunTest::TearDown();
  }
  // Assembles the program text as the object `name` and runs it (with the processes it starts)
  // to the end.
  void RunText(const std::string &text, const std::string &name) {
    std::string error;
    ASSERT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
    vm_test::AllEnded() = false;
    ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    Run();
  }
  // Assembles builtins/tests/programs/<program>.s as the object `name` (a process's child).
  void Assemble(const std::string &program, const std::string &name) {
    std::string error;
    ASSERT_TRUE(objasm_write_file(Program(program), vm_test::RunInst().ObjectFile(name), &error)) << error;
  }
  // The text of builtins/tests/programs/<program>.s.
  static std::string Program(const std::string &program) {
    return ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/builtins/tests/programs/" + program + ".s");
  }
  // What sqlite3 prints for a query on the database file.
  std::string Sql(const std::string &query) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + query + "\" 2>&1");
  }

  std::string root_;
  bool logged_on_ = false;
  ntv_test::SavedEnv shlib_{"VSE_SHLIB", CODEWEAVE_DIR};
  std::optional<ntv_test::SavedEnv> tmp_, log_;
};

// A table handle of the layer on tcitm001 (company 100) in a transaction, with its two columns.
struct Item {
  vdb_table *handle = nullptr;
  char name[8] = {};
  int32_t num = 0;
  vdb_column_request requests[2] = {{name, sizeof name, 1, "tcitm001.name", DD_STRING},
                                    {&num, sizeof num, 1, "tcitm001.num", DD_LONG}};
  int Open(int32_t trans) { return vdb_open(requests, &handle, "tcitm001", 100, 2, trans); }
  void Set(const char *n, int32_t v) {
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, n, std::strlen(n));
    num = v;
  }
  int Create() {
    int32_t a = 0;
    return vdb_table_action(&a, 100, handle, TBL_CREATE_TABLE);
  }
  int Act(int command, int options = 0) { return vdb_row_action(handle, options, 100, command) == 0 ? 0 : vdb_errno; }
  void Close() {
    if (handle) vdb_close(handle);
    handle = nullptr;
  }
};

}  // namespace db_test
