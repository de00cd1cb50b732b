// The driver programs end to end: started by the shell's side of the channel as a child over a
// local socket (the SQLite and the PostgreSQL program, the latter on the test run's cluster) and
// the SQLite driver loaded in-process, a driver attaches, serves a session and detaches; at the end
// of its input the child ends with code 0 and leaves no empty error file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "base/os/os_msgwin.h"
#include "proto/monitor_cmd.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace dbs_test;

namespace {

class DriverProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ntv_test::TempDir>();
    root_ = dir_->path();
    for (const char *d : {"/lib", "/db", "/tmp"}) mkdir((root_ + d).c_str(), 0700);
    setenv("VSE", root_.c_str(), 1);
    setenv("VSE_TMP", (root_ + "/tmp").c_str(), 1);
    al_set_vse_dir(root_.c_str());
    std::string text = std::string("drvpipe p ") + DRIVER_SQLITE + "\n" + "drvlib d " + DRIVER_SQLITE_DLL + "\n" +
                       "drvpg p " + DRIVER_PG + "\n" + "drvsock s " + DRIVER_SQLITE + "\n";
    FILE *f = fopen((root_ + "/lib/ipc_info").c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    ipc_info_forget();
  }
  void TearDown() override {
    dir_.reset();
    ipc_info_forget();
  }

  // One request written and its reply read over the channel; `serve` runs an in-process driver.
  DbpReply Ask(STRM *pair[2], const DbpRequest &request, void (*serve)() = nullptr) {
    EXPECT_EQ(dbp_put_request(pair[1], request), DBP_OK);
    sflush(pair[1]);
    if (serve) serve();
    DbpReply reply;
    EXPECT_EQ(dbp_get_reply(pair[0], request, &reply), DBP_OK);
    return reply;
  }

  // ATT_SERVER, ATT_SESSION, EXE_SESSION, DET_SESSION, DET_SERVER: the driver's pid.
  int32_t Conversation(STRM *pair[2], void (*serve)() = nullptr) {
    EXPECT_EQ(Ask(pair, SendCompnr(), serve).code.code, 0);
    DbpReply att = Ask(pair, AttServer(), serve);
    EXPECT_EQ(att.att_server.code, 0);
    DbpReply session = Ask(pair, AttSession("first"), serve);
    EXPECT_EQ(session.att_session.code, 0);
    DbpRequest rename;
    rename.type = DBP_EXE_SESSION;
    rename.exe_session = {session.att_session.session, 2, "renamed"};
    DbpReply renamed = Ask(pair, rename, serve);
    EXPECT_EQ(renamed.answer.code, 0);
    EXPECT_EQ(renamed.answer.answer, "renamed");
    EXPECT_EQ(Ask(pair, DetSession(session.att_session.session, 2), serve).code.code, 0);
    DbpRequest det;
    det.type = DBP_DET_SERVER;
    EXPECT_EQ(Ask(pair, det, serve).code.code, 0);
    return att.att_server.pid;
  }

  int ErrorFiles() {
    int n = 0;
    DIR *d = opendir((root_ + "/tmp").c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name).find(".err") != std::string::npos) ++n;
    if (d) closedir(d);
    return n;
  }

  std::unique_ptr<ntv_test::TempDir> dir_;
  std::string root_;
};

// A driver program as a child: its service name in the ipc_info file, whether it needs the cluster.
struct Program {
  const char *name;
  const char *service;
  bool on_cluster;
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

class DriverChild : public DriverProgram, public ::testing::WithParamInterface<Program> {};

TEST_P(DriverChild, ServesAndEndsAtEndOfInput) {
  std::optional<ntv_test::SavedEnv> pghost;
  if (GetParam().on_cluster) {
    std::string why, host = ntv_test::PgClusterHost(&why);
    ASSERT_FALSE(host.empty()) << why;
    pghost.emplace("PGHOST", host.c_str());  // the child's libpq finds the cluster
  }
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer(GetParam().service, nullptr, pair, nullptr, 0, 0), 0);
  int32_t pid = Conversation(pair);
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, int32_t(getpid()));
  // While it runs its error file is named after its service, however it was started.
  struct stat st;
  std::string error_file = root_ + "/tmp/" + GetParam().service + std::to_string(pid) + ".err";
  EXPECT_EQ(stat(error_file.c_str(), &st), 0) << error_file;
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // only its user reads what it logs
  sclose(pair[1]);
  sclose(pair[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ErrorFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, DriverChild,
                         ::testing::Values(Program{"sqlite", "drvpipe", false}, Program{"sqlite_socket", "drvsock", false},
                                           Program{"postgres", "drvpg", true}),
                         [](const ::testing::TestParamInfo<Program> &info) { return std::string(info.param.name); });

TEST_F(DriverProgram, ChildEndsOnTerminateSignal) {
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer("drvpipe", nullptr, pair, nullptr, 0, 0), 0);
  EXPECT_EQ(Ask(pair, SendCompnr()).code.code, 0);
  DbpReply att = Ask(pair, AttServer());
  ASSERT_EQ(att.att_server.code, 0);
  kill(att.att_server.pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(att.att_server.pid, &status, 0), att.att_server.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ErrorFiles(), 0);
  sclose(pair[1]);
  sclose(pair[0]);
}

// A driver serves its channel only when the peer is the parent it was told of. The same pipe
// listened on by this process: named for this process, the child connects, is served and ends at
// the end of its input (0); named for another process number, it ends with code 1 unserved.
int RunOnPipe(int parent, int counter) {
  IpcServerInfo info;
  if (ipc_info_lookup("drvpipe", &info, 1) != 0) return -1;
  std::string number = std::to_string(parent), flags = std::to_string(info.flags | IPC_CLIENT),
              count = std::to_string(counter);
  char name[64];
  ipc_pipe_name(name, sizeof name, parent, counter);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, name, strlen(name));  // the abstract name the child connects to
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr *>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + strlen(name))) != 0 ||
      listen(listener, 1) != 0)
    return -1;
  pid_t child = fork();
  if (child == 0) {
    execl(DRIVER_SQLITE, "drvpipe", number.c_str(), flags.c_str(), count.c_str(), "0", static_cast<char *>(nullptr));
    _exit(127);
  }
  if (parent == int(getpid())) close(accept(listener, nullptr, nullptr));  // served, then its input ends
  int status = 0;
  waitpid(child, &status, 0);
  close(listener);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DriverProgram, ChildRefusesAPeerThatIsNotItsParent) {
  EXPECT_EQ(RunOnPipe(int(getpid()), 998), 0);
  EXPECT_EQ(RunOnPipe(int(getpid()) + 1, 999), 1);
}

// What came back from the driver's window: "L:" and each line, "R:<ok>:<arg>" for the record.
std::string g_answers;

TEST_F(DriverProgram, RemoteCommandsAreAnsweredThroughTheWindow) {
  std::string log = root_ + "/tmp/dbs.log";
  ntv_test::SavedEnv log_name("DBSLOG_NAME", log.c_str());  // where command 7 makes the driver log
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer("drvpipe", nullptr, pair, nullptr, 0, 0), 0);
  EXPECT_EQ(Ask(pair, SendCompnr()).code.code, 0);
  DbpReply att = Ask(pair, AttServer());  // the driver serves its window between requests
  ASSERT_EQ(att.att_server.code, 0);
  char name[32];
  snprintf(name, sizeof name, "VeskWnd%d", int(getpid()));
  int window = os_msgwin_create(name, [](int32_t, uint32_t kind, void *data, uint32_t size) -> int32_t {
    monitor_cmd r;
    if (kind == MONITOR_MSG_LINE) g_answers += "L:" + std::string(static_cast<char *>(data), size - 1);
    if (kind == MONITOR_MSG_RECORD && monitor_cmd_decode(data, size, &r))
      g_answers += "R:" + std::to_string(r.ok) + ":" + (strstr(r.arg, ".err") ? "errfile" : r.arg);
    return 0;
  });
  ASSERT_GE(window, 0);
  struct Case {
    int32_t command;
    const char *arg;
    std::string answers;
    int32_t result;
  } cases[] = {
      {9, "", "L:Unsupported command (ignored).\nR:1:errfile", 1},
      {3, "777", "R:1:errfile", 1},
      {2, "", "R:1:" + root_ + "/log/m_help.log", 1},
      {7, "DBSLOG=1000", "R:1:errfile", 1},  // the log opens at once
      {7, "NO_SUCH=1", "R:0:errfile", 0},
      {7, "LOCK_RETRY=5", "R:0:errfile", 0},  // not changeable at run time
  };
  snprintf(name, sizeof name, "VeskWnd%d", int(att.att_server.pid));
  for (const Case &c : cases) {
    monitor_cmd cmd{};
    cmd.version = MONITOR_CMD_VERSION;
    snprintf(cmd.user, sizeof cmd.user, "tester");
    cmd.command = c.command;
    snprintf(cmd.arg, sizeof cmd.arg, "%s", c.arg);
    unsigned char record[MONITOR_CMD_SIZE];
    monitor_cmd_encode(cmd, record);
    g_answers.clear();
    int32_t result = 0;
    ASSERT_EQ(os_msgwin_send(name, att.att_server.pid, MONITOR_MSG_RECORD, sizeof record, record, &result), 0);
    os_msgwin_dispatch(window);
    EXPECT_EQ(g_answers, c.answers) << c.command;
    EXPECT_EQ(result, c.result) << c.command << " " << c.arg;
  }
  EXPECT_NE(ntv_test::ReadFile(log).find("Logging started mode 01000\n"), std::string::npos);
  os_msgwin_close(window);
  sclose(pair[1]);
  sclose(pair[0]);
  waitpid(att.att_server.pid, nullptr, 0);
}

// Runs the driver program with DB_MANUAL set to `tag`: its exit code.
int RunManual(const std::string &tag) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DB_MANUAL", tag.c_str(), 1);
    execl(DRIVER_SQLITE, DRIVER_SQLITE, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DriverProgram, ManualModeReadsAndWritesPrivateFiles) {
  std::string dir = root_ + "/tmp/";
  STRM *requests = sopen((dir + "client.to.dbs.t1").c_str(), 0, "w");
  ASSERT_NE(requests, nullptr);
  DbpRequest det;
  det.type = DBP_DET_SERVER;
  for (const DbpRequest &r : {SendCompnr(), AttServer(), det}) ASSERT_EQ(dbp_put_request(requests, r), DBP_OK);
  sclose(requests);
  ASSERT_EQ(RunManual("t1"), 0);
  struct stat st{};
  ASSERT_EQ(stat((dir + "dbs.to.client.t1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  STRM *replies = sopen((dir + "dbs.to.client.t1").c_str(), 0, "r");
  ASSERT_NE(replies, nullptr);
  DbpReply reply;
  EXPECT_EQ(dbp_get_reply(replies, SendCompnr(), &reply), DBP_OK);
  EXPECT_EQ(reply.code.code, 0);
  EXPECT_EQ(dbp_get_reply(replies, AttServer(), &reply), DBP_OK);
  EXPECT_EQ(reply.att_server.code, 0);
  EXPECT_EQ(dbp_get_reply(replies, det, &reply), DBP_OK);
  EXPECT_EQ(reply.code.code, 0);
  sclose(replies);
  EXPECT_EQ(ErrorFiles(), 1);  // it holds "Started db driver manually", so it stays
  // The reply file of a run is never reused; a tag naming another directory is refused.
  EXPECT_EQ(RunManual("t1"), 1);
  EXPECT_EQ(RunManual("../t2"), 1);
  EXPECT_EQ(ErrorFiles(), 3);  // each holds "Could not start db driver manually"
}

STRM *g_lib[2];
void ServeInProcess() { ipc_dir_main_loop(g_lib[1])(); }

TEST_F(DriverProgram, InProcessLibraryServesOnTheShellsThread) {
  uint32_t flags = 0;
  ASSERT_EQ(IpcStartServer("drvlib", &flags, g_lib, nullptr, 0, 0), 0);
  ASSERT_NE(ipc_dir_main_loop(g_lib[1]), nullptr);
  EXPECT_EQ(Conversation(g_lib, ServeInProcess), int32_t(getpid()));
  sclose(g_lib[1]);
  sclose(g_lib[0]);
}

}  // namespace
