// Remote boot of servers: every line form of the remote-info file and its re-reading, and the
// boot exchange end to end with a loopback login daemon or rexec daemon of our own (boot_peer)
// that acts as ipc_boot and becomes the server; loop detection, wrong handshakes and a
// connection lost during the exchange.
#include "base/ipc_remote.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_perf_int.h"
#include "base/al_scramble.h"
#include "base/al_socket.h"
#include "base/al_user.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/os/os_shm.h"
#include "base/strm.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

// Looks up login data for remote hosts, then starts servers over real loopback connections. For a
// start, a test opens a listener, passes it to a spawned boot_peer, and gives IpcStartServer a
// name that leads there, mostly through a line of the remote-info file. The pair of streams it
// fills carries the requests of ask; closing both lets the server end, and reap then collects its
// exit code. What the peer received comes back in a report file, and log messages gather in one
// shared list. Boot path, rexec port and environment are process-wide, so the fixture resets them
// around each test.
extern char **environ;

namespace {

// Lost channels end through the crash path, which counts itself in the performance data: keep
// that in a mapping of this run.
class PerfMappingOfThisRun : public ::testing::Environment {
 public:
  // The variable puts the mapping's name into the environment that spawn_peer passes on to the
  // peer.
  void SetUp() override {
    al_perf::use_mapping(name_.c_str());
    setenv("NTV_TEST_PERF_MAPPING", name_.c_str(), 1);
  }
  void TearDown() override { os_shm_unlink(name_.c_str()); }

 private:
  // The pid keeps runs that overlap in time from sharing one mapping.
  std::string name_ = "Global\\VESK_PERFORMANCE_DATA.remote." + std::to_string(getpid());
};
// Registered while statics are initialised, hence before the tests run. The framework takes
// ownership of the object, so it must not be deleted here.
const auto *perf_env = ::testing::AddGlobalTestEnvironment(new PerfMappingOfThisRun);

// TearDown searches each captured message for this text, so a host, path or server name in a test
// must not contain it.
const char kPassword[] = "s3cret";
// A reference to the capturing list itself: clearing logs clears what the hook has gathered so
// far.
std::vector<std::string> &logs = ntv_test::CapturedMessages();
// Not cleared between tests, so a later teardown also looks for the scrambled forms of earlier
// ones.
std::vector<std::string> scrambled_seen;

bool logged(const std::string &text) { return ntv_test::LogHolds(text); }

std::string all_logs() {
  std::string s;
  for (const auto &m : logs) s += "[" + m + "]\n";
  return s;
}

// Tests should get scrambled passwords here and not from al_scramble directly, because the result
// is also recorded for the search in TearDown.
std::string scrambled(const char *plain = kPassword) {
  char out[AL_SCRAMBLED_LEN + 1];
  EXPECT_EQ(al_scramble(out, plain), 0);
  scrambled_seen.emplace_back(out);
  return out;
}

// Cuts the name at its first dot, "box.lan" to "box", which is the form the client description
// carries.
std::string local_host() {
  char h[128];
  al_gethostname(h);
  if (char *dot = strchr(h, '.')) *dot = 0;
  return h;
}

// A loopback listener (port 0: any free port); -1 when it cannot be had.
int listener_on(int port, int *bound) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);  // inherited by the peer
  int on = 1;
  // Matters for a fixed port: it can be bound again while connections of an earlier run are still
  // in TIME_WAIT.
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof a;
  // The steps stop at the first failure. getsockname comes last and overwrites the address,
  // because with port 0 the number is known only after the bind.
  if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 4) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(ls);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return ls;
}

struct Peer {
  pid_t pid = -1;
  int port = 0;
};

// Hands the listener to boot_peer (closed here) and returns the peer.
Peer spawn_peer(int ls, int port, const std::string &kind, const std::string &behaviour, const std::string &report,
                const char *server) {
  Peer p;
  p.port = port;
  std::string fd = std::to_string(ls);
  // The descriptor goes over as text: the spawned process inherits it under the same number. The
  // order of the arguments is fixed by what boot_peer expects.
  const char *argv[] = {BOOT_PEER, kind.c_str(), fd.c_str(), report.c_str(), behaviour.c_str(), server, nullptr};
  // posix_spawn returns the error number itself, so the result is compared with 0 and errno is not
  // consulted.
  EXPECT_EQ(posix_spawn(&p.pid, BOOT_PEER, nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  // The peer has its own copy. If this one stayed open, the port would go on accepting connections
  // into its queue after the peer had ended.
  close(ls);
  return p;
}

// Gives the exit code, or 128 plus the signal number, so a peer killed by signal 9 yields 137; -1
// means that the wait failed. It blocks until the peer ends, so streams to a running server have
// to be closed first.
int reap(const Peer &p) {
  int status = 0;
  if (waitpid(p.pid, &status, 0) != p.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes to pair[1] and reads from pair[0]. The request goes out with its terminating zero, hence
// size() + 1, and the flush is needed before waiting for the answer, or the request could stay in
// the buffer while both sides wait. A failed read yields "<lost>", which shows up in the caller's
// comparison.
std::string ask(STRM *pair[2], const std::string &request) {
  swrite(pair[1], request.c_str(), int32_t(request.size() + 1));
  EXPECT_EQ(sflush(pair[1]), 0);
  char buf[4096];
  if (sgetstr(pair[0], buf, sizeof buf) < 0) return "<lost>";
  return buf;
}

class IpcRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    mkdir((root + "/lib").c_str(), 0755);
    mkdir((root + "/lib/user").c_str(), 0755);
    mkdir((root + "/lib/user/r").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    ipc_info_forget();
    ipc_remote_info_forget();
    // A path left by an earlier test would take part in loop detection and be sent on to the
    // server.
    ipc_set_boot_path("");
    ipc_remote_set_rexec_port_for_test(0);
    // Keeps the pause between connection attempts at 1 ms, so that a test with a closed port does
    // not take long.
    sock_set_retry_pause_ms_for_test(1);
    unsetenv("IPC_BOOT_DEBUG");
    unsetenv("IPC_BOOT");
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    // Setting this variable prints the captured messages of passing tests too.
    if (getenv("IPC_REMOTE_TEST_SHOW_LOGS")) fprintf(stderr, "%s", all_logs().c_str());
    // Passwords, plain or scrambled, never reach the log.
    for (const auto &m : logs) {
      EXPECT_EQ(m.find(kPassword), std::string::npos) << m;
      for (const auto &s : scrambled_seen) EXPECT_EQ(m.find(s), std::string::npos) << m;
    }
    unsetenv("IPC_BOOT_DEBUG");
    unsetenv("IPC_BOOT");
    ipc_remote_set_rexec_port_for_test(0);
    ipc_set_boot_path("");
    ipc_remote_info_forget();
  }
  // For a user "ann" this is lib/user/rann under the root, or lib/user/r/rann for the file in the
  // r directory.
  std::string info_path(bool in_r_dir = false) const {
    return root + (in_r_dir ? "/lib/user/r/r" : "/lib/user/r") + al_current_user();
  }
  // Writes the remote-info file with a modification time of its own (two writes within one
  // clock tick would otherwise look alike).
  void write_info(const std::string &text, bool in_r_dir = false) {
    // Static, so the time goes on rising over all tests of the process: the first file gets
    // 1700000001, the next 1700000002.
    static long stamp = 1700000000;
    std::string path = info_path(in_r_dir);
    ntv_test::WriteFile(path, text);
    // The first element raises the stamp and the second reuses it; initialisers in braces are
    // evaluated left to right, so both times are equal.
    timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // Returns with the listener already listening, so a client may connect before the peer has got
  // as far as accepting.
  Peer start_peer(const std::string &kind, const std::string &behaviour, const char *server = IPC_TEST_SERVER) {
    int port = 0;
    int ls = listener_on(0, &port);
    EXPECT_GE(ls, 0);
    return spawn_peer(ls, port, kind, behaviour, report_path(), server);
  }
  // A login-daemon line for 127.0.0.1 on the peer's port.
  void vesk_line(const Peer &p) {
    write_info("127.0.0.1 VESK:" + std::to_string(p.port) + "!/remote/root " + scrambled() + "\n");
  }
  std::string report_path() const { return root + "/report"; }
  std::string report() const { return ntv_test::ReadFile(report_path()); }

  ntv_test::TempDir tmp;
  std::string root;
};

// ---------------------------------------------------------------------------------------------
// The remote-info file

TEST_F(IpcRemote, EveryLineForm) {
  std::string pw = scrambled();
  std::string text =
      "# a comment\n"
      "\n"
      "sspihost SSPI:7150!/r/sspi\n"
      "nphost /r/np NP\r\n"
      "starhost unilog!/r/star *\n"
      "pwhost /r/pw " + pw + "\n"
      "veskhost VESK:7777!/r/vesk " + pw + "\n"
      "unihost UniLog!/r/uni " + pw + "\n"
      "rexhost other:99!/r/rex " + pw + "\n"
      "domhost /r/dom CORP " + pw + "\n"
      "dom2host /r/dom CORP\\bob " + pw + "\n"
      "sixhost /r/six bob " + pw + " yes no\n"
      "sixsame /r/six vesk " + pw + " yes yes\n"
      "   MixedCase\t/r/mixed\t" + pw + "\r\n"
      "countbad /r/x a b c\n"
      "countbad /r/ok " + pw + "\n"
      "protobad /r/x xyz\n"
      "protobad /r/y " + pw + "\n"
      "twofield /r/plain\n";
  write_info(text);
  // Some values are not plain copies of a field. "CORP" alone becomes CORP\vesk, while CORP\bob is
  // taken whole. "yes no" with user bob gives options 1 and 0, but "yes yes" with user vesk leaves
  // both 0. For countbad and protobad the first line is logged and passed over, and the second one
  // answers.
  struct Case {
    const char *host;
    int rc;
    int kind;
    const char *port, *root, *password, *remote_user, *domain_user;
    int option1, option2;
    const char *log;  // a text logged by the lookup, or null for none
  } cases[] = {
      {"sspihost", 0, IPC_LOGIN_SSPI, "7150", "/r/sspi", "", "vesk", "", 0, 0, nullptr},
      {"nphost", 0, IPC_LOGIN_SSPI, "512", "/r/np", "", "vesk", "", 0, 0,
       "\nThe used protocol is Unified Logon. This protocol is obsolete\nand is automatically converted to the SPPI "
       "protocol.\nTo avoid this warning, please change the protocol to SSPI."},
      {"starhost", 0, IPC_LOGIN_SSPI, "512", "/r/star", "", "vesk", "", 0, 0, "The used protocol is Unified Logon"},
      {"pwhost", 0, IPC_LOGIN_REXEC, "", "/r/pw", kPassword, "vesk", "", 0, 0, nullptr},
      {"veskhost", 0, IPC_LOGIN_VESK, "7777", "/r/vesk", kPassword, "vesk", "", 0, 0, nullptr},
      {"unihost", 0, IPC_LOGIN_UNILOG, "", "/r/uni", kPassword, "vesk", "", 0, 0, nullptr},
      {"rexhost", 0, IPC_LOGIN_REXEC, "99", "/r/rex", kPassword, "vesk", "", 0, 0, nullptr},
      {"domhost", 0, IPC_LOGIN_REXEC, "", "/r/dom", kPassword, "CORP\\vesk", "CORP\\vesk", 0, 0, nullptr},
      {"dom2host", 0, IPC_LOGIN_REXEC, "", "/r/dom", kPassword, "CORP\\bob", "CORP\\bob", 0, 0, nullptr},
      {"sixhost", 0, IPC_LOGIN_REXEC, "", "/r/six", kPassword, "bob", "", 1, 0, nullptr},
      {"sixsame", 0, IPC_LOGIN_REXEC, "", "/r/six", kPassword, "vesk", "", 0, 0, nullptr},
      {"mixedcase", 0, IPC_LOGIN_REXEC, "", "/r/mixed", kPassword, "vesk", "", 0, 0, nullptr},
      {"countbad", 0, IPC_LOGIN_REXEC, "", "/r/ok", kPassword, "vesk", "", 0, 0,
       ", line 15, tag \"countbad\" - Unexpected number of entries (5)."},
      {"protobad", 0, IPC_LOGIN_REXEC, "", "/r/y", kPassword, "vesk", "", 0, 0, ", line 17: Unexpected protocol 'xyz'."},
      {"twofield", -1, 0, "", "", "", "", "", 0, 0, ", line 19, tag \"twofield\" - Unexpected number of entries (2)."},
      {"nothere", -1, 0, "", "", "", "", "", 0, 0, "host 'nothere' not found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    // Without this, a message of an earlier case could satisfy the check of this one.
    logs.clear();
    IpcRemoteInfo info;
    // Filled with a nonzero pattern, so a field that the lookup leaves untouched fails the
    // comparisons with "" and 0.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(ipc_remote_info_lookup(c.host, &info), c.rc) << all_logs();
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << all_logs();
      EXPECT_TRUE(logged("File " + info_path())) << all_logs();
    } else {
      // Also shows that the faulty lines of other hosts are not reported when this host is looked
      // up.
      EXPECT_TRUE(logs.empty()) << all_logs();
    }
    if (c.rc != 0) continue;
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_STREQ(info.port, c.port);
    EXPECT_STREQ(info.remote_root, c.root);
    EXPECT_STREQ(info.password, c.password);
    EXPECT_STREQ(info.remote_user, c.remote_user);
    EXPECT_STREQ(info.domain_user, c.domain_user);
    EXPECT_EQ(info.option1, c.option1);
    EXPECT_EQ(info.option2, c.option2);
  }
}

TEST_F(IpcRemote, FileOfTheRDirectoryFirst) {
  write_info("h /in/plain " + scrambled() + "\n");
  IpcRemoteInfo info;
  ASSERT_EQ(ipc_remote_info_lookup("h", &info), 0);
  EXPECT_STREQ(info.remote_root, "/in/plain");
  // The plain file is still there, so the new root can only come from the r directory taking
  // precedence.
  write_info("h /in/rdir " + scrambled() + "\n", true);
  ASSERT_EQ(ipc_remote_info_lookup("h", &info), 0);
  EXPECT_STREQ(info.remote_root, "/in/rdir");
  unlink(info_path(true).c_str());
  unlink(info_path().c_str());
  // Both files are gone now; the message is expected to name the plain path, not the one in the r
  // directory.
  logs.clear();
  EXPECT_EQ(ipc_remote_info_lookup("h", &info), -1);
  EXPECT_TRUE(logged("cannot open remote info file '" + info_path() + "'")) << all_logs();
}

TEST_F(IpcRemote, FileReadAgainOnlyWhenItsModificationTimeChanges) {
  std::string path = info_path();
  write_info("h /first " + scrambled() + "\n");
  IpcRemoteInfo info;
  // The counter runs on through the whole process, so reads are measured from here.
  int reads = ipc_remote_info_reads();
  ASSERT_EQ(ipc_remote_info_lookup("h", &info), 0);
  EXPECT_STREQ(info.remote_root, "/first");
  EXPECT_EQ(ipc_remote_info_reads(), reads + 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Other text under the same modification time: the kept text stays.
  ntv_test::WriteFile(path, "h /second " + scrambled() + "\n");
  // Puts back the exact time, nanoseconds included. The text was written with WriteFile because
  // write_info would have given it a new stamp.
  timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
  ASSERT_EQ(ipc_remote_info_lookup("h", &info), 0);
  EXPECT_STREQ(info.remote_root, "/first");
  EXPECT_EQ(ipc_remote_info_reads(), reads + 1);
  // A new modification time: read again.
  timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  ASSERT_EQ(ipc_remote_info_lookup("h", &info), 0);
  EXPECT_STREQ(info.remote_root, "/second");
  EXPECT_EQ(ipc_remote_info_reads(), reads + 2);
}

TEST_F(IpcRemote, RexecPortFromTheServices) {
  // Follows the expected order: the service VeskRexec, then exec, then the fixed 512. s_port is in
  // network byte order, hence ntohs.
  const servent *se = getservbyname("VeskRexec", "tcp");
  if (!se) se = getservbyname("exec", "tcp");
  EXPECT_EQ(ipc_remote_rexec_port(), se ? ntohs(uint16_t(se->s_port)) : 512);
  // A port set this way wins over the services; SetUp passes 0 to remove it again.
  ipc_remote_set_rexec_port_for_test(4321);
  EXPECT_EQ(ipc_remote_rexec_port(), 4321);
}

// ---------------------------------------------------------------------------------------------
// The boot exchange

struct BootCase {
  const char *what;
  const char *kind;         // the peer: "vesk" or "rexec"
  std::string (*line)(int port, const std::string &pw);  // the remote-info file, null for none
  bool user_form;           // the name ":bob:<scrambled>:/bob/root@127.0.0.1!tsrv"
  // Expected values: the root and user that ipc_boot is to be given, whether they come from the
  // file or from the name.
  const char *root, *remote_user;
  // Searched for one by one, so other lines and their order in the report do not matter.
  std::vector<std::string> login;  // lines of the peer's report about the login
};

TEST_F(IpcRemote, BootExchangeEndToEnd) {
  std::string rel = al_release_text();
  // The release text is appended directly to the program name, with no separator added here.
  std::string command = std::string("/remote/root/bin/ipc_boot") + rel;
  BootCase cases[] = {
      {"login daemon", "vesk",
       [](int port, const std::string &pw) { return "127.0.0.1 VESK:" + std::to_string(port) + "!/remote/root " + pw; },
       false, "/remote/root", "vesk",
       {"tag=VesKLogin", "version=1", "method=1", "user=vesk", std::string("password=") + kPassword, "action=1",
        "command=" + command, "release=" + rel}},
      {"rexec", "rexec", [](int, const std::string &pw) { return "127.0.0.1 /remote/root " + pw; }, false,
       "/remote/root", "vesk",
       {"errport=", "user=vesk", std::string("password=") + kPassword, "command=" + command}},
      {"unified logon as rexec", "rexec",
       [](int, const std::string &pw) { return "127.0.0.1 UNILOG!/remote/root " + pw; }, false, "/remote/root",
       "vesk", {"user=vesk", "command=" + command}},
      {"name with user", "rexec", nullptr, true, "/bob/root", "bob",
       {"user=bob", std::string("password=") + kPassword, "command=/bob/root/bin/ipc_boot" + rel}},
  };
  for (const BootCase &c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    Peer peer = start_peer(c.kind, "ok");
    // The rexec cases give no port in the line or in the name, so the peer's port has to be set
    // here. The login daemon's line carries its own.
    if (std::string(c.kind) == "rexec") ipc_remote_set_rexec_port_for_test(peer.port);
    std::string pw = scrambled();
    // In the last case nothing is written and the file of the case before stays in place, so user
    // bob and /bob/root can only come from the name.
    if (c.line) write_info(c.line(peer.port, pw) + "\n");
    std::string name = c.user_form ? ":bob:" + pw + ":/bob/root@127.0.0.1!tsrv" : "127.0.0.1!tsrv";
    STRM *pair[2];
    uint32_t flags = 0;
    const char *extra[] = {"x1", "x2"};
    ASSERT_EQ(IpcStartServer(name.c_str(), &flags, pair, extra, 2, 0), 0) << all_logs();
    EXPECT_EQ(flags, 0x221u);
    EXPECT_TRUE(pair[0]->flags & STRM_IPC_SOCKET);
    std::string pid = std::to_string(getpid());
    std::string ru = c.remote_user;
    // The remote user is shown only when it differs from vesk: with pid 4711 on host box the text
    // begins "vesk@box:4711/SOCKET<", or "vesk[bob]@box:4711/SOCKET<" for bob.
    std::string desc = std::string("vesk") + (ru == "vesk" ? "" : "[" + ru + "]") + "@" + local_host() + ":" + pid +
                       "/SOCKET<" + (al_process_set() ? al_process_set() : "") + ">";
    // What ipc_boot received: the count, then the arguments last first.
    std::string got = report();
    for (const auto &l : c.login) EXPECT_NE(got.find(l + "\n"), std::string::npos) << l << "\n" << got;
    // Cuts off the login part, so that the rest can be compared as a whole, order included.
    std::string boot = got.substr(got.find("count="));
    // 545 is the flag value 0x221 in decimal. The eleven arguments are the two extras and nine
    // that are sent with each start: the description, two zeros, both users, the root, the flags,
    // the pid and the server name.
    EXPECT_EQ(boot, "count=11\narg=x2\narg=x1\narg=" + desc + "\narg=0\narg=0\narg=" + ru + "\narg=vesk\narg=" +
                        c.root + "\narg=545\narg=" + pid + "\narg=tsrv\n");
    // The server runs on the connection.
    std::string argv = ask(pair, "argv");
    std::string first = argv.substr(0, argv.find('\n'));
    // The 6 counts the blank before the pid, the blank after it, the three digits of 545 and the
    // blank that follows.
    EXPECT_EQ(first.substr(0, desc.size() + pid.size() + 6), desc + " " + pid + " 545 ") << first;
    // " x1 x2" is six characters long: the extras arrive at the end and in the caller's order,
    // although they were sent reversed.
    EXPECT_EQ(first.substr(first.size() - 6), " x1 x2");
    EXPECT_EQ(ask(pair, "echo hello"), "hello");
    char peer_host[128];
    EXPECT_EQ(IpcCtl(IPC_CTL_PEER_HOST, peer_host, pair[0]), 0);
    EXPECT_STREQ(peer_host, "127.0.0.1");
    EXPECT_TRUE(logs.empty()) << all_logs();
    // Both streams have to go before reap, which would otherwise wait for a server that still has
    // its client.
    sclose(pair[0]);
    sclose(pair[1]);
    EXPECT_EQ(reap(peer), 0);  // the server ends with 0 when its client goes
  }
}

// The rexec service's own port (512 here) when this run may bind it; skipped otherwise.
TEST_F(IpcRemote, RexecOnTheServicePort) {
  // SetUp has cleared the test port, so this is the number from the services, the one a client
  // uses when the line names none.
  int port = ipc_remote_rexec_port();
  int bound = 0;
  int ls = listener_on(port, &bound);
  if (ls < 0) GTEST_SKIP() << "port " << port << " cannot be bound here";
  Peer peer = spawn_peer(ls, bound, "rexec", "ok", report_path(), IPC_TEST_SERVER);
  write_info("127.0.0.1 /remote/root " + scrambled() + "\n");
  STRM *pair[2];
  // A null flags pointer and a null argument list with count 0 are accepted.
  ASSERT_EQ(IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0), 0) << all_logs();
  EXPECT_EQ(ask(pair, "echo on 512"), "on 512");
  sclose(pair[0]);
  sclose(pair[1]);
  EXPECT_EQ(reap(peer), 0);
}

TEST_F(IpcRemote, BootDebugFirstAndBootProgramFromTheEnvironment) {
  setenv("IPC_BOOT_DEBUG", "1", 1);
  setenv("IPC_BOOT", "myboot", 1);
  Peer peer = start_peer("vesk", "ok");
  vesk_line(peer);
  STRM *pair[2];
  ASSERT_EQ(IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0), 0) << all_logs();
  std::string got = report();
  // IPC_BOOT replaces the program name only; the bin directory and the release text are still
  // added.
  EXPECT_NE(got.find("command=/remote/root/bin/myboot" + std::string(al_release_text()) + "\n"), std::string::npos)
      << got;
  // The debug word has to come before the count. There are no extra arguments here, so the count
  // is 9, not 11.
  EXPECT_NE(got.find("\ndebug\ncount=9\narg="), std::string::npos) << got;
  EXPECT_EQ(ask(pair, "echo x"), "x");
  sclose(pair[0]);
  sclose(pair[1]);
  EXPECT_EQ(reap(peer), 0);
}

TEST_F(IpcRemote, ServerKeepsTheBootPath) {
  struct {
    // The server receives the client's own path with the new name added after a comma, or the name
    // alone when the path is empty.
    const char *own, *sent;
  } cases[] = {
      {"", "127.0.0.1!bsrv"},
      {"hostA!one", "hostA!one,127.0.0.1!bsrv"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.own);
    ipc_set_boot_path(c.own);
    Peer peer = start_peer("vesk", "ok", IPC_TEST_SERVER);
    vesk_line(peer);
    STRM *pair[2];
    ASSERT_EQ(IpcStartServer("127.0.0.1!bsrv", nullptr, pair, nullptr, 0, 0), 0) << all_logs();
    EXPECT_EQ(ask(pair, "bootpath"), c.sent);
    EXPECT_EQ(ask(pair, "sockopts"), "keepalive=1 nodelay=1 linger=1/5");
    sclose(pair[0]);
    sclose(pair[1]);
    EXPECT_EQ(reap(peer), 0);
  }
}

TEST_F(IpcRemote, LoopOnTheBootPathIsRefused) {
  const char *path = "hostA!one,127.0.0.1!tsrv";
  struct {
    const char *name;
    int rc;
  } cases[] = {
      {"127.0.0.1!tsrv", -1},   // the second item
      {"127.0.0.1!tsrv2", 0},   // a name that only begins with it
      {"127.0.0.1!tsr", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    // Set before the start, since the path is checked against the name during IpcStartServer.
    ipc_set_boot_path(path);
    Peer peer = start_peer("vesk", "ok");
    vesk_line(peer);
    STRM *pair[2];
    ASSERT_EQ(IpcStartServer(c.name, nullptr, pair, nullptr, 0, 0), c.rc) << all_logs();
    if (c.rc == 0) {
      EXPECT_EQ(ask(pair, "echo fine"), "fine");
      sclose(pair[0]);
      sclose(pair[1]);
      EXPECT_EQ(reap(peer), 0);
    } else {
      EXPECT_TRUE(logged("\nLoop detected at path 'hostA!one,127.0.0.1!tsrv' server '127.0.0.1!tsrv'")) << all_logs();
      EXPECT_EQ(reap(peer), 3);  // the peer finds the connection closed after the login
    }
  }
}

TEST_F(IpcRemote, RefusedLoginsAndWrongHandshakesFail) {
  std::string boot_dir = "Failure executing ipc_boot binary in '/remote/root'";
  struct {
    // The first two behaviours get through the login and fail at a later handshake, first with
    // ipc_boot, then with the server; "refuse" fails at the login itself, once for each protocol.
    const char *kind, *behaviour;
    std::string log;
  } cases[] = {
      {"vesk", "badboot", "received from ipc_boot: 'ipc_boot nok'"},
      {"vesk", "badserver", "received from server: 'server nok'"},
      {"vesk", "refuse", "Error 3 (Login refused): vesklogin failed on host '127.0.0.1' username 'vesk'. " + boot_dir + "."},
      {"rexec", "refuse", "rexec failed on host '127.0.0.1' port %d, username 'vesk'. " + boot_dir},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.behaviour);
    logs.clear();
    Peer peer = start_peer(c.kind, c.behaviour);
    if (std::string(c.kind) == "rexec") {
      ipc_remote_set_rexec_port_for_test(peer.port);
      write_info("127.0.0.1 /remote/root " + scrambled() + "\n");
      // The port is known only once the peer exists, so the placeholder is replaced here. That is
      // why the loop variable is not const.
      c.log.replace(c.log.find("%d"), 2, std::to_string(peer.port));
    } else {
      vesk_line(peer);
    }
    STRM *pair[2] = {nullptr, nullptr};
    EXPECT_EQ(IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0), -1);
    EXPECT_TRUE(logged(c.log)) << all_logs();
    // The peer ends with 0 here, as after a normal run, so the failure shows only in the client's
    // result and log.
    EXPECT_EQ(reap(peer), 0);
  }
  // No line for the host.
  logs.clear();
  write_info("elsewhere /r " + scrambled() + "\n");
  STRM *pair[2];
  EXPECT_EQ(IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0), -1);
  EXPECT_TRUE(logged(std::string("remote info user '") + al_current_user() + "' unknown")) << all_logs();
}

TEST_F(IpcRemote, SecurityPackageLoginFailureIsReported) {
  int port = 0;
  // Binding and closing again yields a port number that was free a moment ago, so the connection
  // is expected to be refused.
  int ls = listener_on(0, &port);
  ASSERT_GE(ls, 0);
  close(ls);  // nobody listens there
  // A line of this protocol has no password field, as with sspihost above.
  write_info("127.0.0.1 SSPI:" + std::to_string(port) + "!/remote/root\n");
  STRM *pair[2];
  EXPECT_EQ(IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0), -1);
  EXPECT_TRUE(logged("sspilogin failed on host '127.0.0.1'. Failure executing ipc_boot binary in '/remote/root'."))
      << all_logs();
}

// A connection lost during the exchange ends the client with code 1, after the boot report.
std::string child_log;
// Runs in the child, whose messages do not reach the parent's list. The file is opened and closed
// for each message, so that the text is written out even if the process ends abruptly right
// afterwards.
void to_child_log(const char *message) {
  FILE *f = fopen(child_log.c_str(), "a");
  if (f) {
    fprintf(f, "%s\n", message);
    fclose(f);
  }
}
// Returns 8 or 9 but not 1, so an exit code of 1 shows that the process ended inside
// IpcStartServer and did not return from it.
int start_in_child(void *) {
  log_set_message_hook(to_child_log);
  STRM *pair[2];
  int rc = IpcStartServer("127.0.0.1!tsrv", nullptr, pair, nullptr, 0, 0);
  return rc == 0 ? 8 : 9;
}

TEST_F(IpcRemote, PeerDroppingDuringTheExchangeEndsTheClientWithOne) {
  Peer peer = start_peer("vesk", "drop");
  vesk_line(peer);
  // Has to be set before the child is started, because the hook there opens the file by this name.
  child_log = root + "/child.log";
  EXPECT_EQ(ntv_test::RunInChild(start_in_child, nullptr), 1);
  EXPECT_EQ(reap(peer), 0);
  std::string got = ntv_test::ReadFile(child_log);
  std::string boot = std::string("/remote/root/bin/ipc_boot") + al_release_text();
  EXPECT_NE(got.find("boot failed of user 'vesk' remote user 'vesk' server '127.0.0.1!tsrv' vse '/remote/root' boot '" +
                     boot + "'"),
            std::string::npos)
      << got;
  // TearDown searches only the parent's messages, so the child's file needs its own check for the
  // password.
  EXPECT_EQ(got.find(kPassword), std::string::npos) << got;
}

}  // namespace
