// run.prog and run.vesk.prog from 4GL code run by the shell's loop: against the real cmdhost
// (started through the IPC layer by its CMDHOST name) in modes 0, 2 and waiting, with a named
// host, the event-pid table, the program-name mapping and QUIT; the in-process compress; and a
// scripted peer for the protocol's error cases (replies out of order, a broken connection).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_clock.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_scramble.h"
#include "base/al_user.h"
#include "base/ipc_chan.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "proto/shsrv_wire.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"
#include "vm/bi_runprog.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_seams.h"

namespace {

using ntv_test::LogHolds;

std::vector<int32_t> &Results() {
  static std::vector<int32_t> r;
  return r;
}
// "abs": records its argument (the result of the call before it).
int record(int) {
  Results().push_back(get_lval(vm_regs.s_stack_top->sym));
  return 0;
}

// "sqrt": records the first four elements of a LONG array.
int record_array(int) {
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(vm_regs.s_stack_top->sym, 1, &contents, 0x1, sizes) == 0 && contents)
    for (int i = 0; i < 4 && i < sizes[0]; ++i) Results().push_back(static_cast<int32_t *>(contents)[i]);
  return 0;
}

struct PostedEvent {
  int32_t pid, event, code;
};
std::vector<PostedEvent> &Posted() {
  static std::vector<PostedEvent> p;
  return p;
}
std::vector<std::string> &Targets() {
  static std::vector<std::string> t;
  return t;
}
std::vector<std::vector<std::string>> &VpackCalls() {
  static std::vector<std::vector<std::string>> v;
  return v;
}

// Assembler text of a string literal.
std::string lit(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One call of the built-in whose result goes to "abs".
std::string call(const std::string &builtin, const std::string &prog, const std::string &args, int mode,
                 const std::vector<std::string> &files = {}) {
  std::string t = "  PUSHS " + lit(prog) + "\n  PUSHS " + lit(args) + "\n  PUSHBYTE " + std::to_string(mode) + "\n";
  for (const std::string &f : files) t += "  PUSHS " + lit(f) + "\n";
  t += "  JSR " + lit(builtin) + " " + std::to_string(3 + files.size()) + "\n  JSR_P \"abs\" 1\n";
  return t;
}

class RunProg : public vm_test::RunTest {
 protected:
  void SetUp() override {
    alarm(120);  // a hung server fails the run instead of blocking it
    RunTest::SetUp();
    root_ = vm_test::RunInst().root.path();
    std::filesystem::create_directories(root_ + "/tmp");
    setenv("VSE_TMP", (root_ + "/tmp").c_str(), 1);
    // The server is found by the name CMDHOST gives it, in the installation's server table.
    setenv("CMDHOST", "shsrv_test", 1);
    ntv_test::WriteFile(root_ + "/lib/ipc_info", std::string("shsrv_test s ") + CMDHOST_BIN + "\n");
    ipc_info_forget();
    builtin_install("abs", record);
    builtin_install("sqrt", record_array);
    Results().clear();
    Posted().clear();
    Targets().clear();
    VpackCalls().clear();
    saved_hooks_ = run_prog_test_seams;
    saved_seams_.save();
    run_prog_test_seams.post_exit_event = [](int32_t pid, int32_t event, int32_t code) {
      Posted().push_back({pid, event, code});
      return 1;
    };
    for (event_pid_entry &e : event_pid_table) e = event_pid_entry{};
  }
  void TearDown() override {
    std::vector<int> servers;
    for (cmdhost_conn *c : {cmdhost_local_conn(), cmdhost_host_conn("otherhost")})
      if (c && c->connected && real_server_) servers.push_back(reinterpret_cast<IpcChannel *>(c->in->handle)->peer_pid);
    cmdhost_close_all();
    for (int pid : servers) {
      int st = 0;
      EXPECT_EQ(waitpid(pid, &st, 0), pid);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "QUIT ends the server with 0";
    }
    run_prog_test_seams = saved_hooks_;
    saved_seams_.restore();
    RunTest::TearDown();
    alarm(0);
  }
  // Assembles a program made of `body` (then "exit") and creates its process.
  proc_header *StartText(const std::string &body, const std::string &symbols = "") {
    static int n = 0;
    char name[16];
    std::snprintf(name, sizeof name, "otsrp%05d", ++n);
    std::string text = "object relno=72 flags=NAMES\n" + symbols + "code\n  NOP\n" + body + "  JSR_0P \"exit\"\nend\n";
    std::string error;
    EXPECT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
    proc_header *p = create_process(name, 1, nullptr, nullptr);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // Serves the input multiplexer until `done` holds (at most 20 s).
  template <class F>
  void PumpUntil(F done) {
    for (int i = 0; i < 200 && !done(); ++i) IpcHandleInput(100000);
    EXPECT_TRUE(done());
  }
  std::string root_;
  RunProgTestSeams saved_hooks_;
  vm_test::SavedSeams saved_seams_;
  bool real_server_ = true;
};

TEST_F(RunProg, WaitingRequestsReturnTheExitCode) {
  StartText(call("run.prog", "/bin/sh", "-c \"exit 3\"", 1) + call("run.prog", "/bin/sh", "-c \"exit 255\"", 4) +
            call("run.prog", "/bin/true", "", 1) + call("run.prog", "/no/such/program", "", 1));
  ntv_test::CapturedLog log;
  Run();
  // 255 is reported as -1; a program the server cannot start gives -1 at once.
  EXPECT_EQ(Results(), (std::vector<int32_t>{3, -1, 0, -1}));
  EXPECT_TRUE(log.holds("Shell server on '': CreateProcess failed: error")) << log.messages().size();
}

TEST_F(RunProg, ModeZeroReturnsAtOnceAndExpectsNoExitStatus) {
  std::string out = root_ + "/mode0.txt";
  StartText(call("run.prog", "/bin/echo", "no report", 0, {"", out}));
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{0}));
  PumpUntil([&] { return std::filesystem::exists(out) && ntv_test::ReadFile(out) == "no report\n"; });
  EXPECT_TRUE(Posted().empty());
}

TEST_F(RunProg, ModeTwoReportsByEventThroughItsRow) {
  proc_header *p = StartText(call("run.prog", "/bin/sh", "-c \"exit 7\"", 2) + call("run.prog", "/bin/sh", "-c \"exit 255\"", 2));
  int32_t pid = p->pid;
  int32_t first = event_counter + 1;
  Run();
  ASSERT_EQ(Results().size(), 2u);
  EXPECT_EQ(Results()[0], first);
  EXPECT_EQ(Results()[1], first + 1);
  PumpUntil([] { return Posted().size() == 2; });
  for (const PostedEvent &e : Posted()) {
    EXPECT_EQ(e.pid, pid);
    EXPECT_EQ(e.code, e.event == first ? 7 : -1);
  }
  for (int row = 1; row < EVENT_PID_ROWS; ++row) EXPECT_EQ(event_pid_table[row].pid, 0) << row;
}

// The real event: the requester waits in next.event and receives {19, 3, event number, code}.
TEST_F(RunProg, ModeTwoEventReachesTheRequesterThroughItsQueue) {
  run_prog_test_seams.post_exit_event = saved_hooks_.post_exit_event;
  int32_t first = event_counter + 1;
  StartText(call("run.prog", "/bin/sh", "-c \"exit 255\"", 2) +
                "  PUSH t\n  PUSH ev\n  JSR \"next.event\" 1\n  MOVE\n  PUSH ev\n  JSR_P \"sqrt\" 1\n",
            "symbol ev LONG|ARRAY|EXTERN 12\nsymbol t LONG|EXTERN\n");
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{first, 19, RUNPROG_EVENT_KIND, first, -1}));
}

TEST_F(RunProg, FullEventTableRefusesWithoutAskingTheServer) {
  for (int row = 1; row < EVENT_PID_ROWS; ++row) event_pid_table[row] = event_pid_entry{9999, row, nullptr};
  int32_t counter = event_counter;
  ntv_test::CapturedLog log;
  StartText(call("run.prog", "/bin/true", "", 2));
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{-1}));
  EXPECT_TRUE(log.holds("Event-pid table overflow ("));
  EXPECT_EQ(event_counter, counter);
  EXPECT_FALSE(cmdhost_local_conn()->connected);  // nothing was sent
  // A freed row is taken again: the last one, row 127, the only one free. The program may have
  // ended and its row gone again before the shell's loop returns, so the row is read only while
  // still held; the other rows must be untouched either way.
  event_pid_table[127] = event_pid_entry{};
  StartText(call("run.prog", "/bin/true", "", 2));
  vm_test::AllEnded() = false;
  Run();
  EXPECT_EQ(Results().back(), counter + 1);
  if (event_pid_table[127].pid != 0) EXPECT_EQ(event_pid_table[127].event, counter + 1);
  for (int row = 1; row < 127; ++row) EXPECT_EQ(event_pid_table[row].pid, 9999) << row;
  PumpUntil([] { return !Posted().empty(); });
  EXPECT_EQ(Posted()[0].event, counter + 1);
  EXPECT_EQ(event_pid_table[127].pid, 0);
}

TEST_F(RunProg, VariantMapsShellAndExplodeToInstallationPrograms) {
  unsetenv("VSE_BIN");
  unsetenv("DS_AS");
  std::filesystem::create_directories(root_ + "/bin");
  for (auto [name, code] : {std::pair{"ntvshell", 5}, std::pair{"vic_explode", 6}, std::pair{"vshell", 8}}) {
    std::string path = root_ + "/bin/" + name;
    ntv_test::WriteFile(path, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
    chmod(path.c_str(), 0755);
  }
  StartText(call("run.vesk.prog", "vshell", "", 1) + call("run.vesk.prog", "explode", "", 1));
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{5, 6}));
}

// With DS_AS the shell's program is the path of that logical server, sent without the colon.
TEST_F(RunProg, DsAsNamesTheShellProgram) {
  std::string script = root_ + "/tmp/ds_shell.sh";
  ntv_test::WriteFile(script, "#!/bin/sh\nexit 11\n");
  chmod(script.c_str(), 0755);
  ntv_test::WriteFile(root_ + "/lib/ipc_info",
                      std::string("shsrv_test s ") + CMDHOST_BIN + "\nmyds s " + script + "\n");
  ipc_info_forget();
  setenv("DS_AS", "myds", 1);
  StartText(call("run.vesk.prog", "vshell", "", 1));
  Run();
  unsetenv("DS_AS");
  EXPECT_EQ(Results(), (std::vector<int32_t>{11}));
}

TEST_F(RunProg, NamedHostGetsAConnectionOfItsOwn) {
  run_prog_test_seams.start_server = [](const char *target, STRM *pair[2], const char *const *extra, int n) {
    Targets().push_back(target);
    std::string t = target;
    // Every host is served by the local server in this test.
    std::string name = t.find('!') == std::string::npos ? t : t.substr(t.find('!') + 1);
    return IpcStartServer(name.c_str(), nullptr, pair, extra, n, 0);
  };
  StartText(call("run.prog", "otherhost!/bin/sh", "-c \"exit 4\"", 1) + call("run.prog", "/bin/sh", "-c \"exit 2\"", 1) +
            call("run.prog", "otherhost!/bin/sh", "-c \"exit 9\"", 1));
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{4, 2, 9}));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"otherhost!shsrv_test", "shsrv_test"}));
  ASSERT_NE(cmdhost_host_conn("otherhost"), nullptr);
  EXPECT_TRUE(cmdhost_host_conn("otherhost")->connected);
  EXPECT_NE(cmdhost_host_conn("otherhost")->in, cmdhost_local_conn()->in);
  EXPECT_STREQ(cmdhost_host_conn("otherhost")->host, "otherhost");
}

TEST_F(RunProg, CompressRunsInTheShellAndGzipReadsItsOutput) {
  std::string file = root_ + "/tmp/data.txt";
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 7) + " of the sample text\n";
  ntv_test::WriteFile(file, text);
  vm_builtins.vpack = [](int argc, char **argv) {
    VpackCalls().emplace_back(argv, argv + argc);
    return 12;
  };
  StartText(call("run.prog", "compress", "-f\t " + file, 2) + call("run.prog", "compress", "-V", 1) +
            call("run.prog", "vpack", "  -x  pkg  ", 1) + call("run.prog", "compress", "-b", 1));
  Run();
  ASSERT_EQ(Results().size(), 4u);
  EXPECT_EQ(Results()[0], 0);
  EXPECT_EQ(Results()[1], 1);   // only the version asked
  EXPECT_EQ(Results()[2], 12);  // the package tool's result
  EXPECT_NE(Results()[3], 0);   // the option parser's error
  EXPECT_FALSE(cmdhost_local_conn()->connected);
  for (int row = 1; row < EVENT_PID_ROWS; ++row) EXPECT_EQ(event_pid_table[row].pid, 0);
  ASSERT_EQ(VpackCalls().size(), 1u);
  EXPECT_EQ(VpackCalls()[0], (std::vector<std::string>{"vpack", "-x", "pkg"}));
  ASSERT_TRUE(std::filesystem::exists(file + ".Z"));
  std::string cmd = "gzip -dc '" + file + ".Z' > '" + root_ + "/tmp/back.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ntv_test::ReadFile(root_ + "/tmp/back.txt"), text);
}

TEST_F(RunProg, MoreThanSixtyThreeWordsFailInTheShell) {
  std::string words;
  for (int i = 0; i < 64; ++i) words += "w ";
  StartText(call("run.prog", "compress", words, 1));
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{-1}));
}

// ---- a scripted peer ----

// The server end of a channel whose replies the test writes beforehand.
struct ScriptedPeer {
  int fd = -1;
  static ScriptedPeer *current;
  ScriptedPeer() { current = this; }
  ~ScriptedPeer() {
    if (fd >= 0) close(fd);
    current = nullptr;
  }
  void put(const std::string &bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  static std::string i32(int32_t v) {
    uint32_t u = uint32_t(v);
    return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  }
  void ready() { put(std::string("cmdhost ready\0", 14)); }
  void started() { put(i32(SH_STARTED)); }
  void exitstatus(int32_t client, int32_t code) { put(i32(SH_EXITSTATUS) + i32(client) + i32(code)); }
  // The requests the shell wrote so far.
  std::vector<ShellServerRequest> requests() {
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) bytes.append(buf, size_t(n));
    std::vector<ShellServerRequest> out;
    STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
    ShellServerRequest r;
    while (shsrv_read_request(in, &r) == SHSRV_OK) out.push_back(r);
    sclose(in);
    return out;
  }
  static int start(const char *, STRM *pair[2], const char *const *, int) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    current->fd = sv[1];
    current->script();
    IpcChannel *ch = ipc_channel_new(IPC_CLIENT | IPC_SOCKET | IPC_LOCAL, sv[0], int(getpid()), nullptr, nullptr, nullptr);
    ipc_channel_pair(ch, pair);
    return 0;
  }
  std::function<void()> script = [] {};
};
ScriptedPeer *ScriptedPeer::current = nullptr;

class ScriptedRunProg : public RunProg {
 protected:
  void SetUp() override {
    RunProg::SetUp();
    run_prog_test_seams.start_server = ScriptedPeer::start;
    real_server_ = false;
  }
};

TEST_F(ScriptedRunProg, ExitStatusBeforeStartedIsHandledAndTheRequestSucceeds) {
  ScriptedPeer peer;
  // An asynchronous request of row 5 ends before the next request's SH_STARTED.
  event_pid_table[5] = event_pid_entry{4242, 77, cmdhost_local_conn()};
  peer.script = [&] {
    peer.ready();
    peer.exitstatus(-5, 255);
    peer.put(ScriptedPeer::i32(9));  // an unknown kind is skipped
    peer.started();
  };
  EXPECT_EQ(cmdhost_request("/bin/x", "a b", 0, 31, cmdhost_files{"i", "o", "e"}), 0);
  ASSERT_EQ(Posted().size(), 1u);
  EXPECT_EQ(Posted()[0].pid, 4242);
  EXPECT_EQ(Posted()[0].event, 77);
  EXPECT_EQ(Posted()[0].code, -1);
  EXPECT_EQ(event_pid_table[5].pid, 0);
  std::vector<ShellServerRequest> sent = peer.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0].command, "/bin/x");
  EXPECT_STREQ(sent[0].args, "a b");
  EXPECT_EQ(sent[0].clientId, 31);
  EXPECT_EQ(sent[0].blocking, 0);
  EXPECT_STREQ(sent[0].stdout_name, "o");
  peer.started();  // the answer to QUIT at the end
}

// Exit statuses name their process: ids outside the event table, rows not in use, unknown pids
// and processes that do not wait are logged and change nothing.
TEST_F(ScriptedRunProg, ExitStatusForNoWaitingRequestChangesNothing) {
  ScriptedPeer peer;
  proc_header *p = StartText(call("run.prog", "/bin/true", "", 0));
  int32_t pid = p->pid;
  ASSERT_EQ(p->state, PS_RUNNING);
  peer.script = [&] {
    peer.ready();
    peer.exitstatus(-128, 1);          // beyond the table
    peer.exitstatus(INT32_MIN, 1);     // its negation overflows
    peer.exitstatus(-3, 1);            // a free row
    peer.exitstatus(99999, 1);         // no such process
    peer.exitstatus(pid, 6);           // a process that does not wait for a program
    peer.started();
  };
  ntv_test::CapturedLog log;
  p->state = PS_SLEEPING;  // asleep, but not in run.prog
  EXPECT_EQ(cmdhost_request("/bin/x", "", 0, pid, cmdhost_files{"", "", ""}), 0);
  p->state = PS_RUNNING;
  EXPECT_TRUE(Posted().empty());
  EXPECT_NE(p->exit_status, 6);
  EXPECT_TRUE(log.holds("unknown request (clientId -128)"));
  EXPECT_TRUE(log.holds("unknown request (clientId -2147483648)"));
  EXPECT_TRUE(log.holds("unknown request (clientId -3)"));
  EXPECT_TRUE(log.holds("Can't find associated vshell process - pid = 99999"));
  EXPECT_TRUE(log.holds("does not wait for a program"));
  peer.started();  // for the request of the program
  peer.started();  // QUIT
  Run();
}

TEST_F(ScriptedRunProg, BrokenConnectionEndsTheWaitWithMinusOneAndTheShellGoesOn) {
  ScriptedPeer peer;
  int connects = 0;
  peer.script = [&] {
    if (++connects == 1) {
      // Accepts the first request, then goes away while the shell waits for its end.
      peer.ready();
      peer.started();
      shutdown(peer.fd, SHUT_WR);
    } else {
      // The next connection breaks before its ready text.
      close(peer.fd);
      peer.fd = -1;
    }
  };
  StartText(call("run.prog", "/bin/sleep", "100", 1) + call("run.prog", "/bin/true", "", 1));
  ntv_test::CapturedLog log;
  Run();
  EXPECT_EQ(Results(), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(connects, 2);
  EXPECT_TRUE(log.holds("Shell server on '': connection lost"));
  EXPECT_TRUE(log.holds("Failed to connect to 'shsrv_test'"));
  EXPECT_FALSE(cmdhost_local_conn()->connected);
}

// A host with a user, ":user:<scrambled password>:root@host!prog", loses its leading ':' on the
// way to the connection: every message that names it still shows the password masked, in the log
// file as in what the display server is sent (the messages' hook), read here as another local user
// who can read the log would read them.
decltype(run_prog_test_seams.start_server) saved_start = nullptr;

TEST_F(ScriptedRunProg, HostWithAUserIsMaskedInEveryMessage) {
  saved_start = saved_hooks_.start_server;  // the real start
  char scrambled[40];
  do ASSERT_EQ(al_scramble(scrambled, "secret"), 0);
  while (std::strpbrk(scrambled, "!"));  // a '!' in it would end the host early
  std::string host = std::string(":bob:") + scrambled + ":/opt/vse@far";
  std::filesystem::create_directories(std::string(al_vse_dir()) + "/lib/user");
  ntv_test::WriteFile(std::string(al_vse_dir()) + "/lib/user/r" + al_current_user(),
                      "");  // no such host in it
  ScriptedPeer peer;
  peer.script = [&] {
    peer.ready();
    peer.put(ScriptedPeer::i32(SH_ERROR) + ScriptedPeer::i32(2) + std::string("no such program\0", 16));
  };
  ntv_test::CaptureLog();
  // The first request goes through the real start (which finds no such host), the second to a
  // server that refuses the program.
  run_prog_test_seams.start_server = [](const char *target, STRM *pair[2], const char *const *extra, int n) {
    static int calls = 0;
    return ++calls == 1 ? saved_start(target, pair, extra, n) : ScriptedPeer::start(target, pair, extra, n);
  };
  StartText(call("run.prog", host + "!prog", "", 1) + call("run.prog", host + "!:prog", "", 1));
  Run();
  ntv_test::StopCapturingLog();
  EXPECT_EQ(Results(), (std::vector<int32_t>{-1, -1}));
  std::string shown = ntv_test::CapturedText();
  EXPECT_TRUE(LogHolds("Failed to connect to 'bob:********:/opt/vse@far!shsrv_test'")) << shown;
  EXPECT_TRUE(LogHolds("host 'bob:********:/opt/vse@far' not found")) << shown;
  EXPECT_TRUE(LogHolds("Shell server on 'bob:********:/opt/vse@far': no such program (error 2)")) << shown;
  std::string seen = root_ + "/tmp/seen";
  ntv_test::WriteFile(seen, shown + (*log_logfile() ? ntv_test::ReadFile(log_logfile()) : std::string()));
  chmod(seen.c_str(), 0644);
  std::filesystem::permissions(root_, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::permissions(root_ + "/tmp", std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  struct Look {
    std::string file, secret;
  } look{seen, scrambled};
  int found = ntv_test::RunInChild(
      [](void *arg) {
        auto *l = static_cast<Look *>(arg);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        std::string text = ntv_test::ReadFile(l->file);
        if (text.empty()) return 3;
        // Not even a part of the scrambled text shows.
        return text.find(l->secret.substr(0, 8)) != std::string::npos ||
                       text.find(l->secret.substr(AL_SCRAMBLED_LEN - 8)) != std::string::npos
                   ? 1
                   : 0;
      },
      &look);
  EXPECT_EQ(found, 0) << shown;
}

}  // namespace
