// Starting servers of our own through ipc_info lines (socket, pipe, in-process library): the
// child's exact command line, the connect-back, the multiplexer, and the exit codes on loss.
#include "base/ipc_chan.h"

#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <csignal>
#include <cstddef>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_user.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "base/al_perf_int.h"
#include "base/os/os_shm.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {
// Lost channels end through the crash path, which counts itself in the performance data: keep
// that in a mapping of this run.
class PerfMappingOfThisRun : public ::testing::Environment {
 public:
  // Runs before the first test. The mapping is chosen here for this process and handed on through
  // the environment, so it must be set before a test starts a server.
  void SetUp() override {
    al_perf::use_mapping(name_.c_str());
    setenv("NTV_TEST_PERF_MAPPING", name_.c_str(), 1);  // for the test servers too
  }
  void TearDown() override { os_shm_unlink(name_.c_str()); }

 private:
  // The process id in the name keeps two runs at the same time from counting into one mapping.
  std::string name_ = "Global\\VESK_PERFORMANCE_DATA.chan." + std::to_string(getpid());
};
// Registered while the statics are initialised, before main() runs the tests. googletest owns the
// object from then on and deletes it, so nothing here may do so.
const auto *perf_env = ::testing::AddGlobalTestEnvironment(new PerfMappingOfThisRun);
}  // namespace

extern char **environ;

namespace {

// Gives each test a directory of its own as the root, with a lib/ipc_info that names the server
// types used below. Tests start servers by these names, so a new type needs a line in SetUp().
class IpcChan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ntv_test::TempDir>();
    root = dir_->path();
    mkdir((root + "/lib").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    // Each line holds a name, a letter for the way of starting and the program or library. The
    // letter s leads to a socket child, p to a pipe child and d to the in-process library. tquit
    // names a program that ends at once without connecting. tcombo stands there twice, library
    // first, and the order matters to InProcessLibraryThenStandalone.
    std::string text = std::string("tsock s ") + IPC_TEST_SERVER + "\n" + "tpipe p " + IPC_TEST_SERVER + "\n" +
                       "tquit m /bin/true\n" + "tcombo d " + IPC_TEST_LIB + "\n" + "tcombo s " + IPC_TEST_SERVER +
                       "\n";
    FILE *f = fopen((root + "/lib/ipc_info").c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    // Called once the new file is complete, and again in TearDown() after the directory has gone,
    // so that entries of one test's file do not serve the next.
    ipc_info_forget();
  }
  void TearDown() override {
    dir_.reset();
    ipc_info_forget();
  }
  std::unique_ptr<ntv_test::TempDir> dir_;
  std::string root;
};

// Sends one request on pair[1] and waits for one answer on pair[0]. The terminating zero is sent
// too, as both directions carry zero-terminated strings. Without the flush the request could stay
// in the stream's buffer while this side waits for the answer. A failed read gives "<lost>", which
// no test expects as an answer.
std::string ask(STRM *pair[2], const std::string &request) {
  swrite(pair[1], request.c_str(), int32_t(request.size() + 1));
  EXPECT_EQ(sflush(pair[1]), 0);
  char buf[4096];
  if (sgetstr(pair[0], buf, sizeof buf) < 0) return "<lost>";
  return buf;
}

void close_pair(STRM *pair[2]) {
  EXPECT_EQ(sclose(pair[0]), 0);
  EXPECT_EQ(sclose(pair[1]), 0);
}

// The process set as it appears in a server's description: a set "p1" gives "<p1>". With no set
// the result is "" for the socket form and "<>" for the pipe form, which passes always = true.
std::string pset_brackets(bool always) {
  std::string p = al_process_set() ? al_process_set() : "";
  return p.empty() && !always ? "" : "<" + p + ">";
}

TEST_F(IpcChan, SocketChildCommandLine) {
  STRM *pair[2];
  uint32_t flags = 0;
  const char *extra[] = {"x1", "x2"};
  ASSERT_EQ(IpcStartServer("tsock", &flags, pair, extra, 2, 0), 0);
  // 0x121 is the 289 that the child's command line must carry below.
  EXPECT_EQ(flags, 0x121u);
  EXPECT_TRUE(pair[0]->flags & STRM_IPC);
  EXPECT_TRUE(pair[0]->flags & STRM_IPC_SOCKET);
  std::string got = ask(pair, "argv");
  std::string desc = std::string("tsock+(") + al_current_user() + ":" + std::to_string(getpid()) + "/LSOCKET" +
                     pset_brackets(false) + ")";
  // The answer's first line is the command line, and the description, the port and the extra
  // arguments follow one to a line. The port is not known beforehand, so it is cut out between the
  // prefix and the next space, then used to check both the whole command line and the later lines.
  size_t nl = got.find('\n');
  std::string cmd = got.substr(0, nl);
  std::string prefix = desc + " " + std::to_string(getpid()) + " 289 127.0.0.1 ";
  ASSERT_EQ(cmd.substr(0, prefix.size()), prefix);
  std::string port = cmd.substr(prefix.size(), cmd.find(' ', prefix.size()) - prefix.size());
  EXPECT_EQ(cmd, prefix + port + " x1 x2");
  EXPECT_EQ(got.substr(nl + 1), desc + "\n" + port + "\nx1\nx2");
  EXPECT_EQ(ask(pair, "echo again"), "again");
  close_pair(pair);
}

// A message larger than the stream's buffer goes out in several writes: both ends of a local
// socket child's connection send each at once (no delay), or every write after the first would
// wait for the peer's delayed acknowledgement.
TEST_F(IpcChan, SocketChildConnectionHasNoDelayOnBothEnds) {
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer("tsock", nullptr, pair, nullptr, 0, 0), 0);
  // Starts at 0 so that only the option read from the socket can make the check pass. This covers
  // the client's end, and the server reports its own through "sockopts".
  int nodelay = 0;
  socklen_t n = sizeof nodelay;
  ASSERT_EQ(getsockopt(strm_ipc_fileno(pair[0]->handle), IPPROTO_TCP, TCP_NODELAY, &nodelay, &n), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_EQ(ask(pair, "sockopts"), "keepalive=0 nodelay=1 linger=0/0");
  close_pair(pair);
}

// The socket start's listener on the loopback address is open to every local process: another
// user's process, or one of ours that is not the started server, that connects first is refused
// and logged, never receives a request, and the started server's own connection is taken. The
// peer is known from the kernel's socket diagnostics and, where they do not answer, from
// /proc/net/tcp.
TEST_F(IpcChan, SocketConnectionOfAnotherProcessIsRefused) {
  for (bool other_user : {true, false}) {
    for (bool diag : {true, false}) {
      if (other_user && geteuid() != 0) continue;  // needs a second user
      SCOPED_TRACE(other_user ? "another user" : "another process");
      SCOPED_TRACE(diag ? "socket diagnostics" : "/proc/net/tcp");
      struct UseDiag {  // back to the default however the case ends
        explicit UseDiag(bool use) { ipc_use_socket_diag_for_test(use); }
        ~UseDiag() { ipc_use_socket_diag_for_test(true); }
      } use_diag(diag);
      int port_pipe[2], go_pipe[2], seen_pipe[2];
      ASSERT_EQ(pipe(port_pipe), 0);
      ASSERT_EQ(pipe(go_pipe), 0);
      // Close-on-exec keeps the write end out of the started server. The other two pipes lack it
      // on purpose, because the server inherits them and gets their numbers through
      // NTV_TEST_HOLD_FDS.
      ASSERT_EQ(pipe2(seen_pipe, O_CLOEXEC), 0);
      pid_t squatter = fork();
      if (squatter == 0) {
        // The squatter holds its own copy of port_pipe[1], so its read would never see the end of
        // the pipe if no port came. The alarm ends it then.
        alarm(60);
        if (other_user && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        char port[16] = "";
        // Reads a byte at a time up to the newline and never fills the last byte, so the text
        // stays terminated. atoi() stops at the newline that is stored with the digits.
        for (size_t n = 0; n + 1 < sizeof port && read(port_pipe[0], port + n, 1) == 1 && port[n] != '\n';
             ++n) {}
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(atoi(port)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(3);
        // The connection is already in the listener's queue when connect() returns, so this byte
        // tells the holder of go_pipe[0] that the squatter came first.
        if (write(go_pipe[1], "g", 1) != 1) _exit(4);
        // Whatever arrives is counted; a request is answered as a server would.
        size_t got = 0;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
          got += size_t(n);
          // Nine bytes include the terminating zero, so a client that took this connection would
          // read "squatter" as a complete answer and fail the comparison in the parent.
          if (write(fd, "squatter", 9) != 9) break;
        }
        _exit(write(seen_pipe[1], &got, sizeof got) == sizeof got ? 0 : 5);
      }
      // With the parent's copy closed, a squatter that exits early makes the read of the count
      // below return 0 instead of blocking.
      close(seen_pipe[1]);
      {
        ntv_test::SavedEnv hold("NTV_TEST_HOLD_FDS",
                                (std::to_string(port_pipe[1]) + "," + std::to_string(go_pipe[0])).c_str());
        ntv_test::CaptureLog();
        STRM *pair[2];
        ASSERT_EQ(IpcStartServer("tsock", nullptr, pair, nullptr, 0, 0), 0);
        ntv_test::StopCapturingLog();
        EXPECT_EQ(ask(pair, "echo from the server"), "from the server");
        close_pair(pair);
      }
      for (int fd : {port_pipe[0], port_pipe[1], go_pipe[0], go_pipe[1]}) close(fd);
      size_t got = 99;
      EXPECT_EQ(read(seen_pipe[0], &got, sizeof got), ssize_t(sizeof got));
      close(seen_pipe[0]);
      int st = 0;
      waitpid(squatter, &st, 0);
      EXPECT_EQ(got, 0u) << "bytes the other process received";
      EXPECT_TRUE(ntv_test::LogHolds("refused: not the started server")) << ntv_test::CapturedText();
      if (other_user) EXPECT_TRUE(ntv_test::LogHolds("(user 65534)")) << ntv_test::CapturedText();
    }
  }
}

TEST_F(IpcChan, PipeChildCommandLine) {
  STRM *pair[2];
  uint32_t flags = 0;
  const char *extra[] = {"e1"};
  ASSERT_EQ(IpcStartServer("tpipe", &flags, pair, extra, 1, 0), 0);
  EXPECT_EQ(flags, 0x141u);
  EXPECT_TRUE(pair[1]->flags & STRM_IPC_PIPE);
  char counter[8];
  // Read after the start, the counter is the number that this start used.
  snprintf(counter, sizeof counter, "%d", ipc_pipe_counter());
  std::string desc = std::string("tpipe+(") + al_current_user() + ":" + std::to_string(getpid()) + "/PIPE" +
                     pset_brackets(true) + ")";
  std::string got = ask(pair, "argv");
  std::string cmd = desc + " " + std::to_string(getpid()) + " 321 " + counter + " 0 e1";
  EXPECT_EQ(got.substr(0, got.find('\n')), cmd);
  // The answer ends in "\n0\ne1". The search starts at the 0, four from the end, and so finds the
  // newline before it rather than the one before "e1".
  EXPECT_EQ(got.substr(got.rfind("\n", got.size() - 4)), "\n0\ne1");
  close_pair(pair);
}

// Another local user binds the pipe name this process would use next before it does: the start
// still succeeds, as the name it listens on holds a key nobody else knows.
TEST_F(IpcChan, APipeNameBoundBeforeByAnotherUserDoesNotStopTheStart) {
  char name[64];
  ipc_pipe_name(name, sizeof name, int(getpid()), ipc_pipe_counter() + 1);
  int bound[2];
  ASSERT_EQ(pipe(bound), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);  // nobody, where allowed
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which puts the name in the abstract namespace. There
    // every byte within the given length counts, so the length ends exactly with the name.
    memcpy(addr.sun_path + 1, name, strlen(name));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + strlen(name))) != 0 ||
        listen(fd, 1) != 0)
      _exit(3);
    if (write(bound[1], "b", 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(bound[1]);
  char c;
  ASSERT_EQ(read(bound[0], &c, 1), 1);
  close(bound[0]);
  STRM *pair[2];
  EXPECT_EQ(IpcStartServer("tpipe", nullptr, pair, nullptr, 0, 0), 0);
  if (pair[0]) {
    EXPECT_NE(ask(pair, "argv"), "<lost>");
    close_pair(pair);
  }
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
}

TEST_F(IpcChan, ChildThatEndsBeforeConnectingFails) {
  STRM *pair[2] = {nullptr, nullptr};
  EXPECT_EQ(IpcStartServer("tquit", nullptr, pair, nullptr, 0, 0), -1);
  EXPECT_EQ(pair[0], nullptr);
}

TEST_F(IpcChan, UnknownAndRemoteNamesFail) {
  STRM *pair[2];
  EXPECT_EQ(IpcStartServer("nothere", nullptr, pair, nullptr, 0, 0), -1);
  uint32_t flags = 0;
  // The start fails, yet the flags are still filled in for the caller.
  EXPECT_EQ(IpcStartServer("farhost!drv", &flags, pair, nullptr, 0, 0), -1);
  EXPECT_EQ(flags, 0x221u);
}

int served;
void on_input(intptr_t handle, intptr_t) {
  char buf[64];
  if (sgetstr(reinterpret_cast<STRM *>(handle), buf, sizeof buf) >= 0 && strcmp(buf, "ping") == 0) ++served;
}

TEST_F(IpcChan, StreamInTheMultiplexer) {
  for (const char *name : {"tsock", "tpipe"}) {
    STRM *pair[2];
    ASSERT_EQ(IpcStartServer(name, nullptr, pair, nullptr, 0, 0), 0);
    served = 0;
    IpcAddInputStream(pair[0], on_input, 0);
    swrite(pair[1], "echo ping", 10);
    sflush(pair[1]);
    // A call may return before the answer has arrived, so up to five are made, ending as soon as
    // one is counted.
    for (int i = 0; i < 5 && served == 0; ++i) IpcHandleInput(5000000);
    EXPECT_EQ(served, 1) << name;
    // Taken out before the close, so the multiplexer does not keep a stream that is gone.
    IpcRemoveInputStream(pair[0]);
    close_pair(pair);
  }
}

TEST_F(IpcChan, ClosingOneStreamKeepsTheConnection) {
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer("tsock", nullptr, pair, nullptr, 0, 0), 0);
  STRM *other[2];
  ASSERT_EQ(IpcStartServer("tpipe", nullptr, other, nullptr, 0, 0), 0);
  EXPECT_EQ(ask(other, "echo a"), "a");
  close_pair(other);
  EXPECT_EQ(ask(pair, "echo b"), "b");
  close_pair(pair);
}

TEST_F(IpcChan, ClientEndsWithOneWhenServerDies) {
  for (const char *name : {"tsock", "tpipe"}) {
    // The statement runs in a child process. Code 1 must come from inside ask(), when the loss is
    // noticed; 9 means the start failed and 8 that ask() returned after all.
    EXPECT_EXIT(
        {
          STRM *pair[2];
          if (IpcStartServer(name, nullptr, pair, nullptr, 0, 0) != 0) _exit(9);
          ask(pair, "die");
          _exit(8);
        },
        ::testing::ExitedWithCode(1), "")
        << name;
  }
}

TEST_F(IpcChan, ServerEndsWithZeroWhenClientGoes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // sv[0] stays close-on-exec: if the server held a copy of the client's end, closing it here
  // would never show as the end of the connection.
  fcntl(sv[1], F_SETFD, 0);  // only the server's end is inherited
  std::string fd = std::to_string(sv[1]);
  std::string pid = std::to_string(getpid());
  const char *argv[] = {"inherited", pid.c_str(), "32", fd.c_str(), fd.c_str(), nullptr};
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, IPC_TEST_SERVER, nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  close(sv[1]);
  const char req[] = "echo hi";
  ASSERT_EQ(write(sv[0], req, sizeof req), ssize_t(sizeof req));
  char buf[8] = {};
  ASSERT_EQ(read(sv[0], buf, 3), 3);
  EXPECT_STREQ(buf, "hi");
  close(sv[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IpcChan, InProcessLibraryThenStandalone) {
  STRM *lib[2];
  uint32_t flags = 0;
  ASSERT_EQ(IpcStartServer("tcombo", &flags, lib, nullptr, 0, 0), 0);
  EXPECT_EQ(flags, 0x1001u);
  EXPECT_TRUE(lib[0]->flags & STRM_IPC_SHLIB);
  swrite(lib[1], "req", 3);
  sflush(lib[1]);
  // The library shares this process, so the request waits in the buffer until the test runs the
  // server's loop itself.
  void (*loop)() = ipc_dir_main_loop(lib[1]);
  ASSERT_NE(loop, nullptr);
  loop();
  char buf[16] = {};
  EXPECT_EQ(sread(lib[0], buf, 7), 7);
  EXPECT_STREQ(buf, "lib:req");

  STRM *second[2];
  // The first pair is still open, so this start passes over the library's line and takes the
  // standalone server on the next one, as the flags show.
  ASSERT_EQ(IpcStartServer("tcombo", &flags, second, nullptr, 0, 0), 0);
  EXPECT_EQ(flags, 0x121u);
  EXPECT_EQ(ask(second, "echo s"), "s");
  close_pair(second);
  close_pair(lib);
  EXPECT_EQ(ipc_shlib_loaded(), 0);
}

}  // namespace
