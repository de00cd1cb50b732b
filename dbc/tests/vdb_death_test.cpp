// A driver killed while a session is open on it: the layer's own loss handler logs "Detected server
// disconnection" and ends the process with 1; with the shell's handler installed it logs
// "Detected database server termination", waits its 5 seconds and ends the shell. The database
// keeps every committed row (sqlite3, psql) and a new process attaches it at once. Each "shell" is
// a child process of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbc/dbc_seams.h"
#include "dbc/tests/layer_fixture.h"
#include "tests/pg_cluster.h"
#include "vm/vm.h"

namespace {

using layer_test::LayerTest;

std::string g_out;           // where a child writes what it logged and how long it slept
int g_slept = -1;
void write_out() {
  FILE *f = std::fopen(g_out.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "slept %d\n%s", g_slept, ntv_test::CapturedText().c_str());
  std::fclose(f);
}

struct Outcome {
  int exit_code;
  std::string text;  // "slept N" and the messages logged
};

class DriverDeath : public LayerTest {
 protected:
  // A child that attaches the driver, reports its process id, and after the parent killed it asks
  // the driver once more. `shell_handler`: the shell's handler of a server's end is installed.
  Outcome Run(bool shell_handler) {
    g_out = root_ + "/tmp/child.out";
    int to_parent[2], to_child[2];
    EXPECT_EQ(pipe(to_parent), 0);
    EXPECT_EQ(pipe(to_child), 0);
    pid_t child = fork();
    if (child == 0) {
      ntv_test::CaptureLog();
      std::atexit(write_out);
      if (shell_handler) {
        dbc_shell.server_death = [] {
          vsh_db_server_terminated();
          return true;
        };
        vsh_sleep = [](int seconds) { g_slept = seconds; };
      }
      vdb_session *s = nullptr;
      vdb_server *srv = nullptr;
      int32_t pid = -1;
      if (vdb_logon("tester") == 0 && vdb_start_session("main") == 1 &&
          vdb_find_view(1, &s, &srv, get_read_driver("tccom001", 100)) == 0)
        pid = srv->pid;
      if (write(to_parent[1], &pid, sizeof pid) != sizeof pid || pid < 0) _exit(3);
      char go;
      if (read(to_child[0], &go, 1) != 1) _exit(4);
      vdb_end_session(1);
      vdb_start_session("renamed");  // EXE_SESSION to the driver that is gone
      _exit(2);                      // not reached: the loss ends the process
    }
    int32_t driver = -1;
    EXPECT_EQ(read(to_parent[0], &driver, sizeof driver), ssize_t(sizeof driver));
    EXPECT_GT(driver, 0);
    if (driver > 0) kill(driver, SIGKILL);
    usleep(100000);
    EXPECT_EQ(write(to_child[1], "g", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ntv_test::ReadFile(g_out)};
  }
  // A new process attaches the database at once: its exit code (0 attached).
  int Attach() {
    pid_t child = fork();
    if (child == 0) {
      vdb_session *s = nullptr;
      vdb_server *srv = nullptr;
      bool ok = vdb_logon("tester") == 0 && vdb_start_session("again") == 1 &&
                vdb_find_view(1, &s, &srv, get_read_driver("tccom001", 100)) == 0 && vdb_logoff() == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

struct Case {
  const char *name;
  bool shell_handler;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SqliteDeath : public DriverDeath, public ::testing::WithParamInterface<Case> {};

TEST_P(SqliteDeath, CommittedRowsStayAndTheDatabaseAttachesAtOnce) {
  std::string db = root_ + "/db/ntv.sqlite";
  ASSERT_EQ(ntv_test::CommandOutput("sqlite3 " + db +
                                    " 'pragma journal_mode=wal; create table kept_001 (k integer primary key);"
                                    " insert into kept_001 values (1),(2),(3);'"),
            "wal\n");
  Tabledef("*::sqlite\n");
  Outcome o = Run(GetParam().shell_handler);
  if (GetParam().shell_handler) {
    EXPECT_EQ(o.exit_code, 0) << o.text;
    EXPECT_NE(o.text.find("slept 5\n"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("Detected database server termination"), std::string::npos) << o.text;
  } else {
    EXPECT_EQ(o.exit_code, 1) << o.text;
    EXPECT_NE(o.text.find("Detected server disconnection"), std::string::npos) << o.text;
  }
  EXPECT_EQ(ntv_test::CommandOutput("sqlite3 " + db + " 'pragma integrity_check; select count(*) from kept_001;'"),
            "ok\n3\n");
  EXPECT_EQ(Attach(), 0);
}

INSTANTIATE_TEST_SUITE_P(Handlers, SqliteDeath,
                         ::testing::Values(Case{"layer", false}, Case{"shell", true}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(DriverDeath, PostgresCommittedRowsStayAndTheDatabaseAttachesAtOnce) {
  std::string why, host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  ntv_test::SavedEnv pghost("PGHOST", host.c_str());
  std::string table = "kept_" + std::to_string(getpid());
  ASSERT_EQ(ntv_test::Psql("create table " + table + " (k int primary key); insert into " + table +
                           " values (1),(2),(3);"),
            "");
  Tabledef("*::postgres\n");
  Outcome o = Run(false);
  EXPECT_EQ(o.exit_code, 1) << o.text;
  EXPECT_NE(o.text.find("Detected server disconnection"), std::string::npos) << o.text;
  EXPECT_EQ(ntv_test::Psql("select count(*) from " + table + ";"), "3\n");
  EXPECT_EQ(Attach(), 0);
  ntv_test::Psql("drop table " + table + ";");
}

}  // namespace
