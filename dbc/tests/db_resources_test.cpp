// The database resource set: its thirteen resources with their defaults, the two resource files
// in their order, the environment, and a change of vdb_debug by monitor command 7 through the
// shell's message window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_window.h"
#include "base/os/os_msgwin.h"
#include "dbc/dbc_install.h"
#include "dbc/vdb_config.h"
#include "tests/test_util.h"
#include "vm/tests/monitor_tool.h"
#include "vm/vsh_control.h"

namespace {

// What the code under test writes to standard error meanwhile.
class StderrCapture {
 public:
  // Redirects descriptor 2 itself, so stdio output and direct writes both land in the file. The
  // flush comes first so that text already buffered still goes to the old destination.
  StderrCapture() : file_(dir_.file("stderr")) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 keeps the file open after dup2, so the extra descriptor can go.
    close(fd);
  }
  std::string text() {
    std::fflush(stderr);
    return ntv_test::ReadFile(file_);
  }
  // The flush has to precede dup2: text still buffered would otherwise appear on the restored
  // standard error.
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  // Must stay declared before file_, because members are initialised in declaration order and
  // file_ takes its path from dir_.
  ntv_test::TempDir dir_;
  std::string file_;
  int saved_ = -1;
};

class DbResources : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_progname("dbrestest", LOG_FILE, 1, 1);
    al_set_vse_dir(vse_.path().c_str());
    std::filesystem::create_directories(vse_.path() + "/lib/defaults");
  }
  ntv_test::ScratchVse vse_;
};

// Gives "?" unless the lookup returns 1, which keeps a failed lookup apart from an empty value
// such as that of vdb_driver.
std::string Value(const char *name) {
  char buf[256];
  return al_get_resource(name, buf, sizeof buf) == 1 ? buf : "?";
}

// One program: the set registers once, so the cases run in order.
TEST_F(DbResources, DefaultsFilesEnvironmentAndMonitorCommand) {
  // rds_full stands in both files, 7 here and 9 in the user's own, so the value read back tells
  // which file was applied last.
  ntv_test::WriteFile(vse_.path() + "/lib/defaults/db_resource", "ssts_set_rows: 3\nrds_full: 7\nvdb_debug: 0\n");
  std::string own = vse_.file("own_db_resource");
  ntv_test::WriteFile(own, "rds_full: 9\ndbcinit: 17\n");
  ntv_test::SavedEnv env("USR_DBC_RES", own.c_str());
  ntv_test::SavedEnv shm("USE_SHM_INFO", "0");
  ASSERT_EQ(load_db_resources(), 0);
  struct Case {
    const char *name;
    bool octal, changeable;
    // A null value skips the text comparison; dbcinit is checked through its variable instead.
    const char *value;
  } cases[] = {
      {"ssts_set_rows", false, false, "3"},           // from lib/defaults/db_resource
      {"vdb_max_server_schedule", false, false, "-1"},
      {"rds_full", false, false, "9"},                // $USR_DBC_RES comes last
      {"tt_sql_trace", true, true, "0"},
      {"use_shm_info", false, false, "0"},            // the environment wins
      {"vdb_debug", true, true, "0"},
      {"vdb_driver", false, false, ""},
      {"dbcinit", true, false, nullptr},              // octal: 17 is read as 15
      {"audit_per_compnr", false, false, "0"},
      {"vesk_sql_trace", true, true, "0"},
      {"vesk_sql_stmt_cache_size", false, false, "-1"},
      {"vesk_sql_cacherows", false, false, "-1"},
      {"vesk_sql_soft_close_delay", false, false, "-1"},
  };
  int count = 0;
  // The set ends at an entry whose name is null or empty. The bound on count guards the index into
  // cases, and the check after the loop catches a set that is too short.
  for (AlResource *r = db_resource_set(); r->name && r->name[0]; r++) {
    ASSERT_LT(count, 13);
    const Case &c = cases[count++];
    EXPECT_STREQ(r->name, c.name);
    EXPECT_EQ((r->flags & AL_RES_OCTAL) != 0, c.octal) << c.name;
    EXPECT_EQ((r->flags & AL_RES_RUNTIME) != 0, c.changeable) << c.name;
    if (c.value) EXPECT_EQ(Value(c.name), c.value) << c.name;
  }
  EXPECT_EQ(count, 13);
  EXPECT_EQ(dbcinit, 15);
  EXPECT_EQ(use_shm_info, 0);

  // Monitor command 7 from an administration tool reaches the set through the hook.
  dbc_install_services();
  ASSERT_EQ(watch_db_resource(), 0);
  ntv_test::SavedEnv no_window("NO_IPC_MSG_WINDOW");
  unsetenv("NO_IPC_MSG_WINDOW");
  unsetenv("VDB_DEBUG");
  vsh_copydata_handler = vsh_window_message;
  intptr_t window = al_create_msg_window();
  ASSERT_GE(window, 0);
  monitor_cmd cmd{};
  cmd.version = MONITOR_CMD_VERSION;
  cmd.command = 7;
  std::snprintf(cmd.user, sizeof cmd.user, "admin");
  std::snprintf(cmd.arg, sizeof cmd.arg, "VDB_DEBUG=102");
  std::string got, errors;
  {
    StderrCapture err;
    // The tool addresses this same process, so the callback has to dispatch the window's messages
    // here.
    got = vm_test::MonitorTool(getpid(), cmd, [window] { os_msgwin_dispatch(int(window)); });
    errors = err.text();
  }
  os_msgwin_close(int(window));
  EXPECT_NE(got.find("R:1:"), std::string::npos) << got;
  // The argument 102 has no leading zero and is still read as octal: 1 x 64 + 2 = 66. The
  // environment then gets it with the zero, as 0102.
  EXPECT_EQ(vdb_debug, 0102);
  EXPECT_EQ(vdb_debug_word, 0102u);
  ASSERT_TRUE(std::getenv("VDB_DEBUG"));
  EXPECT_STREQ(std::getenv("VDB_DEBUG"), "0102");
  EXPECT_NE(errors.find("---- VDB_DEBUG set to 0102\n"), std::string::npos) << errors;
  // The command put this variable into the process environment, where later tests would see it.
  unsetenv("VDB_DEBUG");
}

}  // namespace
