// The shell server as the shell sees it: a peer of our own starts cmdhost through the IPC
// layer and speaks its protocol (requests, replies, QUIT, DEBUG ON/OFF, exit codes, the
// bad-request counter, over-long fields and the debug log).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/strm.h"

namespace {

// One decoded reply. Kind 0 is started and carries nothing more, 1 is an error (a and text), 2 is
// an exit status (a and b). Fields that a kind lacks keep their defaults.
struct Reply {
  int32_t kind = -1;
  int32_t a = 0;  // error number, or clientId
  int32_t b = 0;  // exit code
  std::string text;
};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class CmdHost : public ::testing::Test {
 protected:
  // Gives each test its own directory tree and its own server process. The environment and the
  // ipc_info line that maps "cmdhost" to the test binary must be in place before IpcStartServer.
  // The greeting is read here, so that the first reply() of a test starts at a reply.
  void SetUp() override {
    alarm(120);  // a hung server fails the run instead of blocking it
    char tmpl[] = "/tmp/cmdhost_XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/lib").c_str(), 0755);
    mkdir((root + "/tmp").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    setenv("VSE", root.c_str(), 1);
    setenv("VSE_TMP", (root + "/tmp").c_str(), 1);
    FILE *f = fopen((root + "/lib/ipc_info").c_str(), "w");
    fprintf(f, "cmdhost s %s\n", CMDHOST_BIN);
    fclose(f);
    ipc_info_forget();
    ASSERT_EQ(IpcStartServer("cmdhost", nullptr, pair, nullptr, 0, 0), 0);
    server_pid = reinterpret_cast<IpcChannel *>(pair[0]->handle)->peer_pid;
    char ready[64];
    // "cmdhost ready" has 7 + 1 + 5 = 13 characters, so the returned length leaves out the
    // terminator.
    ASSERT_EQ(sgetstr(pair[0], ready, sizeof ready), 13);
    EXPECT_STREQ(ready, "cmdhost ready");
  }
  // Both streams are closed before the wait, because a server that still has its input open would
  // go on waiting for requests. The alarm is cancelled last and so covers this wait too.
  void TearDown() override {
    if (pair[0]) {
      sclose(pair[0]);
      sclose(pair[1]);
      if (server_pid > 0) waitpid(server_pid, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    ipc_info_forget();
    alarm(0);
  }

  // Writes the fields in the order the server reads them: two strings, two 32-bit numbers, three
  // file names. Each string goes out with its terminating zero (size + 1), which is what separates
  // it from the next field. Lengths are not checked, so a test can send fields that are too long.
  void send(const std::string &command, const std::string &args, int32_t client, int32_t blocking,
            const std::string &in = "", const std::string &out = "", const std::string &err = "") {
    STRM *s = pair[1];
    swrite(s, command.c_str(), int32_t(command.size() + 1));
    swrite(s, args.c_str(), int32_t(args.size() + 1));
    sput32(s, uint32_t(client));
    sput32(s, uint32_t(blocking));
    for (const std::string *t : {&in, &out, &err}) swrite(s, t->c_str(), int32_t(t->size() + 1));
    ASSERT_EQ(sflush(s), 0);
  }
  // Reads just the fields that belong to the kind. One number too many would block or swallow the
  // start of the next reply, one too few would shift all later ones.
  Reply reply() {
    Reply r;
    r.kind = int32_t(sget32(pair[0]));
    if (r.kind == 1) {
      r.a = int32_t(sget32(pair[0]));
      char buf[1024];
      sgetstr(pair[0], buf, sizeof buf);
      r.text = buf;
    } else if (r.kind == 2) {
      r.a = int32_t(sget32(pair[0]));
      r.b = int32_t(sget32(pair[0]));
    }
    return r;
  }
  void expect_started() { EXPECT_EQ(reply().kind, 0); }
  void expect_exit(int32_t client, int32_t code) {
    Reply r = reply();
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.a, client);
    EXPECT_EQ(r.b, code);
  }
  // For errors with number 0, those the server words itself. A failed start carries a system error
  // number instead, so its test checks the reply by hand.
  void expect_error(const std::string &text) {
    Reply r = reply();
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.text, text);
  }
  // The server's exit status once it has ended on its own.
  int server_exit() {
    int st = 0;
    EXPECT_EQ(waitpid(server_pid, &st, 0), server_pid);
    // The child has been reaped, and the zero keeps TearDown from waiting for it a second time.
    server_pid = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // A FIFO held open for writing by the test: readers of it run until it is closed.
  int hold_fifo(const std::string &path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening for both reading and writing returns at once, where write-only would block until a
    // reader came. The server was started before this and has no copy of the descriptor, so
    // closing it here is enough to give the readers their end of file.
    return open(path.c_str(), O_RDWR);
  }

  std::string root;
  STRM *pair[2] = {nullptr, nullptr};
  int server_pid = 0;
};

TEST_F(CmdHost, CommandThatExitsThree) {
  // The quotes keep "exit 3" together as one argument. Without them sh would get "exit" as its
  // script and "3" as a separate parameter.
  send("/bin/sh", "-c \"exit 3\"", 7, 1);
  expect_started();
  expect_exit(7, 3);
}

TEST_F(CmdHost, InstallationProgramsHaveNoSuffix) {
  unsetenv("VSE_BIN");
  mkdir((root + "/bin").c_str(), 0755);
  // The two scripts end with different codes, so the exit status shows which file each short name
  // led to: ":vshell" to ntvshell (5) and ":explode" to vic_explode (6).
  for (auto [name, code] : {std::pair{"ntvshell", 5}, std::pair{"vic_explode", 6}}) {
    std::string path = root + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\nexit " << code << "\n";
    chmod(path.c_str(), 0755);
  }
  send(":vshell", "", 21, 1);
  expect_started();
  expect_exit(21, 5);
  send(":explode", "", 22, 1);
  expect_started();
  expect_exit(22, 6);
}

TEST_F(CmdHost, CommandReadsItsInputFile) {
  std::string in = root + "/in.txt", out = root + "/out.txt";
  std::ofstream(in) << "line one\nline two\n";
  // Output and error go to the same file, so a complaint from cat would spoil the comparison
  // below.
  send("/bin/cat", "", 11, 1, in, out, out);
  expect_started();
  expect_exit(11, 0);
  EXPECT_EQ(slurp(out), "line one\nline two\n");
}

TEST_F(CmdHost, ArgumentsAreNeverRunByAShell) {
  std::string out = root + "/out.txt", mark = root + "/mark";
  // The server splits this into "one;touch", the mark path, "two  three" and "$(id)". The quotes
  // vanish but the two spaces inside them stay, and echo joins the words with single spaces. A
  // shell would have created the mark file.
  send("/bin/echo", "one;touch " + mark + " \"two  three\" $(id)", 4, 1, "", out);
  expect_started();
  expect_exit(4, 0);
  EXPECT_EQ(slurp(out), "one;touch " + mark + " two  three $(id)\n");
  EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

TEST_F(CmdHost, FailureCodesAre255) {
  send("/bin/sh", "-c \"exit 255\"", 1, 1);
  expect_started();
  expect_exit(1, 255);
  // A child killed by a signal is reported as 255 as well, so a client cannot tell it from a real
  // exit 255.
  send("/bin/sh", "-c \"kill -KILL $$\"", 2, 1);
  expect_started();
  expect_exit(2, 255);
}

TEST_F(CmdHost, StartFailuresAreErrorsAndTheServerGoesOn) {
  send("/bin/cat", "", 1, 1, root + "/missing");
  Reply r = reply();
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.a, ENOENT);
  EXPECT_EQ(r.text, "Open of stdin failed. Error: " + std::to_string(ENOENT));
  send("/no/such/program", "", 2, 1);
  r = reply();
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.text, "CreateProcess failed: error " + std::to_string(r.a));
  send("/bin/true", "", 3, 1);
  expect_started();
  expect_exit(3, 0);
}

TEST_F(CmdHost, NonBlockingAndStillRunningChildrenSendNothing) {
  std::string fifo = root + "/fifo";
  int hold = hold_fifo(fifo);
  ASSERT_GE(hold, 0);
  send("/bin/cat", "", 1, 1, fifo);  // runs until the FIFO loses its writer
  expect_started();
  send("/bin/true", "", 2, 0);  // non-blocking: only its start is answered
  expect_started();
  send("DEBUG OFF", "", 3, 1);
  expect_started();
  expect_exit(3, 0);  // not client 1, still running, nor client 2
  close(hold);
  // This also covers client 2: had its end been reported late, that reply would be read here in
  // place of client 1's.
  expect_exit(1, 0);
}

// The table holds 100 children; the 101st start is refused, and every child's end is reported.
TEST_F(CmdHost, TableOfAHundredChildren) {
  std::string fifo = root + "/fifo100";
  int hold = hold_fifo(fifo);
  ASSERT_GE(hold, 0);
  for (int i = 0; i < 100; ++i) {
    send("/bin/cat", "", 1000 + i, 1, fifo);  // each runs until the FIFO loses its writer
    // Waiting for every start makes sure that all 100 rows are taken before the next request is
    // sent.
    expect_started();
  }
  send("/bin/true", "", 2000, 1);
  expect_error("Too many shell processes");
  close(hold);
  // The children may end in any order. Exactly 100 replies are read, so a client reported twice
  // would leave the set smaller than 100.
  std::set<int32_t> ended;
  for (int i = 0; i < 100; ++i) {
    Reply r = reply();
    ASSERT_EQ(r.kind, 2);
    EXPECT_EQ(r.b, 0);
    ended.insert(r.a);
  }
  EXPECT_EQ(ended.size(), 100u);
  send("/bin/sh", "-c \"exit 4\"", 3000, 1);  // the rows are free again
  expect_started();
  expect_exit(3000, 4);
}

TEST_F(CmdHost, HundredBadRequestsAreAnsweredTheNextEndsTheServer) {
  for (int i = 0; i < 100; ++i) {
    send("", "", i, 1);
    expect_error("Bad command (empty)");
  }
  send("", "", 100, 1);
  expect_error("Too many errors - bye");
  EXPECT_EQ(server_exit(), 0);
}

TEST_F(CmdHost, OverlongFieldsAreRefusedAndTheServerGoesOn) {
  // The limits count the terminating zero: 2048 characters need 2049 bytes and are refused, while
  // 2047 fit. The requests that follow are understood, which shows that the rest of a refused
  // request is read and dropped.
  send(std::string(2048, 'x'), "", 1, 1);
  expect_error("Request field too long");
  send("/bin/true", std::string(4096, 'a'), 2, 1);
  expect_error("Request field too long");
  send("/bin/cat", "", 3, 1, std::string(1024, 'f'));
  expect_error("Request field too long");
  send(std::string(2047, 'x'), "", 4, 1);  // fits: a program request that cannot start
  EXPECT_EQ(reply().kind, 1);
  send("/bin/true", "", 5, 1);
  expect_started();
  expect_exit(5, 0);
}

TEST_F(CmdHost, QuitAnswersThenEndsWithZero) {
  // The command is compared as a whole, so a name that merely begins with QUIT must not stop the
  // server.
  send("QUITX", "", 1, 1);  // not the control request: a program that cannot start
  EXPECT_EQ(reply().kind, 1);
  send("QUIT", "", 9, 1);
  expect_started();
  expect_exit(9, 0);
  EXPECT_EQ(server_exit(), 0);
}

TEST_F(CmdHost, DebugLogIsPrivateAndFollowsTheSwitch) {
  std::string log = root + "/tmp/sh" + std::to_string(server_pid) + ".log";
  send("DEBUG ON", "", 1, 0);
  expect_started();
  struct stat st;
  // lstat does not follow links, so a symbolic link in place of the log would fail the
  // regular-file check.
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  send("/bin/true", "", 2, 1);
  expect_started();
  expect_exit(2, 0);
  send("DEBUG OFF", "", 3, 0);
  expect_started();
  send("/bin/true", "", 4, 1);
  expect_started();
  expect_exit(4, 0);
  std::string text = slurp(log);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("debug mode on\n", 0), 0u) << text;
  EXPECT_NE(text.find("got command: '/bin/true', args ''\n"), std::string::npos);
  EXPECT_NE(text.find("Send exitstatus for clientId 2 (0)\n"), std::string::npos);
  EXPECT_EQ(text.find("clientId 4"), std::string::npos);
  EXPECT_GE(text.size(), 15u);
  // "debug mode off\n" is 15 characters long. As the last text in the file it shows that the
  // request of client 4, sent after the switch, left no line.
  EXPECT_EQ(text.substr(text.size() - 15), "debug mode off\n");
}

}  // namespace
