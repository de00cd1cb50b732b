// The socket built-ins run by assembled programs: two 4GL processes of one shell as server and
// client, a process in event mode against a Python peer, socat as an echo peer, the refusals, the
// owner rules, and what the end of a process leaves behind.

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/al_socket.h"
#include "base/ipc_input.h"
#include "builtins/bi_sockets.h"
#include "builtins/tests/files_fixture.h"
#include "tests/net_peers.h"
#include "tests/captured_log.h"

namespace {

using text_test::Call;
using net_peers::FreePort;
using net_peers::Listening;
using net_peers::Peer;

class SocketTest : public files_test::FilesTest {
 protected:
  static std::map<int32_t, std::vector<std::string>> &ByPid() {
    static std::map<int32_t, std::vector<std::string>> lines;
    return lines;
  }
  // The recorder keeps each process's lines apart.
  static int RecordByPid(int argc) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + core_test::Shown(vm_regs.s_stack_top[i].sym);
    ByPid()[cur_proc ? cur_proc->pid : 0].push_back(line);
    return BI_DONE;
  }
  void SetUp() override {
    FilesTest::SetUp();
    builtin_install(core_test::kRecord, RecordByPid);
    ByPid().clear();
  }
  // Assembles a table as a program and creates its process (run later by Go).
  proc_header *Start(const std::vector<Call> &calls, const std::string &extras = "") {
    std::string name = NextName(), error;
    EXPECT_TRUE(objasm_write_file(text_test::Program(calls, extras, core_test::kRecord), vm_test::RunInst().ObjectFile(name),
                                  &error))
        << error;
    proc_header *p = create_process(name.c_str(), 1, nullptr, nullptr);
    EXPECT_NE(p, nullptr);
    started_.push_back({p ? p->pid : 0, calls});
    return p;
  }
  // Runs the processes to their end and compares each one's lines with its rows' wants ("*"
  // takes any line).
  void Go() {
    vm_test::AllEnded() = false;
    Run(false, 100000);
    for (const auto &[pid, calls] : started_) {
      std::vector<std::string> want, got = ByPid()[pid];
      for (const Call &c : calls)
        if (!c.want.empty()) want.push_back(c.want);
      ASSERT_EQ(got.size(), want.size()) << "process " << pid << "\n" << AllMessages();
      for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != "*") EXPECT_EQ(got[i], want[i]) << "process " << pid << " line " << i;
    }
  }
  static std::string Port(int port) { return "\"-" + std::to_string(port) + "\""; }
  // Nothing of the sockets is left: every entry free, no row in the multiplexer.
  static void ExpectNothingLeft() {
    for (int32_t h = 1; h <= SIO_ENTRIES; ++h) EXPECT_EQ(sio_kind_of_handle(h), 0) << h;
    for (int r = 0; r < ipc_io_rows(); ++r) EXPECT_EQ(ipc_io_entry(r)->kind, IPC_IO_FREE) << r;
  }

  std::vector<std::pair<int32_t, std::vector<Call>>> started_;
};

std::vector<std::string> &Prof() {
  static std::vector<std::string> p;
  return p;
}

// The shell's two processes talk: the server sleeps in accept and recv while the client runs;
// a peer that closes wakes the reader with 0, and every later read is -1 with e -1. Each wait is
// in the profiler's section 7.
TEST_F(SocketTest, ServerAndClientProcessesOfOneShell) {
  Prof().clear();
  vm_debugger.sys_s_auto_on = [](int section) { Prof().push_back("on " + std::to_string(section)); };
  vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
    Prof().push_back("off " + std::to_string(section) + " " + labels + " " + text);
  };
  int port = FreePort();
  Start({
      {"sock.listen", {Port(port)}, "1"},
      {"=", {"@l", "1"}},
      {"sock.accept", {"@l"}, "3|1"},
      {"=", {"@c", "3"}},
      {"sock.recv", {"@c", "@buf:S8", "8"}, "5|3|hello   "},
      {"sock.send", {"@c", "\"world!\"", "5"}, "5|3"},
      {"sock.flush", {"@c"}, "0|3"},
      {"sock.recv", {"@c", "@buf:S8", "8"}, "0|3|hello   "},
      {"sock.recv", {"@c", "@buf:S8", "8"}, "-1|3|hello   "},
      {"?", {"@e"}, "-1"},
      {"sock.close", {"@c"}, "0|3"},
      {"sock.close", {"@l"}, "0|1"},
  });
  Start({
      {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "2"},
      {"=", {"@s", "2"}},
      {"sock.send", {"@s", "\"hello\"", "9"}, "5|2"},  // cut to the text
      {"sock.flush", {"@s"}, "0|2"},
      {"sock.recv", {"@s", "@b:S5", "5"}, "5|2|world"},
      {"sock.close", {"@s", "5"}, "0|2"},
  });
  Go();
  ExpectNothingLeft();
  size_t ons = size_t(std::count(Prof().begin(), Prof().end(), "on 7"));
  EXPECT_GE(ons, 3u);  // accept, the first and the last read of the server; the client's read
  EXPECT_EQ(size_t(std::count(Prof().begin(), Prof().end(), "off 7 sock.ac sock.accept")), 1u);
  EXPECT_EQ(size_t(std::count(Prof().begin(), Prof().end(), "off 7 sock.re sock.recv")), ons - 1);
}

// Event mode against a Python client: one (34, 1, handle) for the connection request, one
// (34, 2, handle) per arrival; sock.recv after an event never waits; the peer's close is an
// event of the handle too, and the read after it gives 0.
TEST_F(SocketTest, EventsForRequestsAndArrivalsFromAPythonPeer) {
  int port = FreePort();
  const char *script =
      "import socket,sys,time\n"
      "port=int(sys.argv[1])\n"
      "for i in range(600):\n"
      "    try:\n"
      "        s=socket.create_connection(('127.0.0.1',port)); break\n"
      "    except OSError: time.sleep(0.1)\n"
      "s.settimeout(60)\n"
      "s.sendall(b'abc')\n"
      "got=b''\n"
      "while len(got)<3: got+=s.recv(3-len(got))\n"
      "s.sendall(b'de')\n"
      "s.close()\n"
      "sys.exit(0 if got==b'xyz' else 1)\n";
  Peer peer({"python3", "-c", script, std::to_string(port)});
  Start(
      {
          {"!select.event.input", {"0", "131072"}},
          {"sock.listen", {Port(port)}, "1"},
          {"=", {"@l", "1"}},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "[34,1,1,0,0,0,0,0,0,0,0,0]"},
          {"sock.accept", {"@l"}, "2|1"},
          {"=", {"@c", "2"}},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "[34,2,2,0,0,0,0,0,0,0,0,0]"},
          {"sock.recv", {"@c", "@buf:S8", "8"}, "3|2|abc     "},
          {"pending.events", {}, "0"},
          {"sock.send", {"@c", "\"xyz\"", "3"}, "3|2"},
          {"sock.flush", {"@c"}, "0|2"},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "[34,2,2,0,0,0,0,0,0,0,0,0]"},
          {"sock.recv", {"@c", "@buf:S8", "8"}, "2|2|de      "},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "*"},  // data or IoError, as the close arrives
          {"sock.recv", {"@c", "@buf:S8", "8"}, "0|2|de      "},
          {"sock.recv", {"@c", "@buf:S8", "8"}, "-1|2|de      "},
          {"sock.close", {"@c"}, "0|2"},
      },
      "symbol ev LONG|ARRAY|EXTERN 12\n");
  Go();
  EXPECT_EQ(peer.Wait(), 0);
  // The closing event named the socket: data (2) or the loss (-1).
  const std::string &close_event = ByPid().begin()->second[14];
  EXPECT_TRUE(close_event == "[34,2,2,0,0,0,0,0,0,0,0,0]" || close_event == "[34,-1,2,0,0,0,0,0,0,0,0,0]")
      << close_event;
  ExpectNothingLeft();
}

// Closing an entry drops the class-34 events still queued for its handle and no other's. A second
// process queues them (send.event) while the owner sleeps; the owner takes the first, closes the
// accepted socket, and finds only the event of its client socket left.
TEST_F(SocketTest, ClosingDropsTheQueuedEventsOfTheHandle) {
  int port = FreePort();
  proc_header *owner_process = Start(
      {
          {"sock.listen", {Port(port)}, "1"},
          {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "2"},
          {"sock.accept", {"1"}, "3"},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "[34,7,9,0,0,0,0,0,0,0,0,0]"},
          {"pending.events", {}, "3"},
          {"sock.close", {"3"}, "0"},
          {"pending.events", {}, "1"},
          {"next.event", {"[ev]"}, "34"},
          {"!times.on", {"[ev]"}, "[34,2,2,0,0,0,0,0,0,0,0,0]"},
          {"sock.close", {"2"}, "0"},
          {"sock.close", {"1"}, "0"},
          {"pending.events", {}, "0"},
      },
      "symbol ev LONG|ARRAY|EXTERN 12\n");
  ASSERT_NE(owner_process, nullptr);
  std::string owner = std::to_string(owner_process->pid);
  std::vector<Call> sender;
  for (const std::string &words : {core_test::Words({34, 7, 9}), core_test::Words({34, 2, 3}),
                                    core_test::Words({34, 2, 2}), core_test::Words({34, -1, 3})}) {
    sender.push_back({"!times.total", {"[ev]", "\"" + words + "\""}});
    sender.push_back({"send.event", {"[ev]", owner}, "1"});
  }
  Start(sender, "symbol ev LONG|ARRAY|EXTERN 12\n");
  Go();
  ExpectNothingLeft();
}

// socat echoes what a client sends (a service given by its number, looked up first).
TEST_F(SocketTest, ClientOfSocatEcho) {
  int port = FreePort();
  Peer socat({"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
  ASSERT_TRUE(Listening(port, 60)) << "socat did not start on port " << port;
  Start({
      {"sock.connect", {"\"localhost\"", "\"" + std::to_string(port) + "\"", "30"}, "1"},
      {"=", {"@s", "1"}},
      {"sock.send", {"@s", "\"ping pong\"", "9"}, "9|1"},
      {"sock.flush", {"@s"}, "0|1"},
      {"sock.recv", {"@s", "@b:S9", "9"}, "*"},
      {"sock.close", {"@s"}, "0|1"},
  });
  Go();
  // What arrived first of the echo, padded to the buffer.
  std::string got = ByPid().begin()->second[3];
  ASSERT_GT(got.size(), 4u);
  int n = std::atoi(got.c_str());
  EXPECT_GE(n, 1);
  EXPECT_EQ(got.substr(got.size() - 9, size_t(n)), std::string("ping pong").substr(0, size_t(n))) << got;
  ExpectNothingLeft();
}

// Refusals: an unknown service without a number, wrong kinds, bad sizes, handles outside the
// table; "-N" listens on N without a look-up.
TEST_F(SocketTest, RefusalsLeaveTheSocketsUsable) {
  ntv_test::CapturedLog log;
  int port = FreePort();
  int lookups = sock_servbyname_lookups();
  Start({
      {"sock.listen", {"\"no-such-service-here\""}, "-1"},
      {"sock.listen", {Port(port)}, "1"},
      {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "2"},
      {"sock.accept", {"1"}, "3"},
      {"sock.recv", {"2", "@b:S4", "5"}, "-1|"},  // more than the buffer
      {"?", {"@e"}, "22"},
      {"sock.recv", {"2", "@b:S4", "0"}, "-1|"},
      {"sock.recv", {"1", "@b:S4", "4"}, "-1|"},  // a listener
      {"?", {"@e"}, "22"},
      {"sock.send", {"2", "\"abc\"", "-1"}, "-1"},
      {"?", {"@e"}, "22"},
      {"sock.send", {"1", "\"abc\"", "3"}, "-1"},
      {"sock.accept", {"2"}, "-1"},
      {"sock.inherit", {"1"}, "-1"},
      {"sock.inherit", {"2"}, "0"},  // its own
      {"sock.recv", {"400", "@b:S4", "4"}, "-1|"},
      {"sock.close", {"0"}, "-1"},
      {"sock.close", {"353"}, "-1"},
      {"sock.send", {"2", "\"abcd\"", "4"}, "4"},
      {"sock.flush", {"2"}, "0"},
      {"sock.recv", {"3", "@b:S4", "4"}, "4|abcd"},
      {"sock.close", {"3"}, "0"},
      {"sock.close", {"3"}, "-1"},  // already free
  });
  Go();
  EXPECT_TRUE(log.holds("Unknown service \"no-such-service-here\" and port not specified"));
  EXPECT_EQ(sock_servbyname_lookups(), lookups + 1);  // the unknown name only
  ExpectNothingLeft();
}

// A number is the port when the system knows no service of that name; a full table refuses with
// e 11 and leaves no socket behind.
TEST_F(SocketTest, NumberedServiceAndFullTable) {
  int port = FreePort();
  Start({
      {"sock.listen", {"\"" + std::to_string(port) + "\""}, "1"},
      {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "2"},
      {"sock.accept", {"1"}, "3"},
  });
  Go();
  ExpectNothingLeft();
  for (int32_t h = 1; h <= SIO_ENTRIES - 1; ++h) ASSERT_EQ(sio_alloc_entry(), h);
  Start({
      {"sock.listen", {Port(port)}, "352"},
      {"sock.listen", {Port(FreePort())}, "-1"},
      {"?", {"@e"}, "11"},
      {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "-1"},
      {"?", {"@e"}, "11"},
  });
  Go();
  for (int32_t h = 1; h <= SIO_ENTRIES - 1; ++h) sio_free_entry(h);
  ExpectNothingLeft();
}

// Only the owner waits on a socket: another process's accept and recv are refused with the
// owner message; it cannot inherit a socket its owner sleeps on, and its data wakes the owner.
TEST_F(SocketTest, OwnerRules) {
  ntv_test::CapturedLog log;
  int port = FreePort();
  proc_header *other = Start(
      {
          {"next.event", {"[ev]"}, "34"},  // the owner sleeps now
          {"sock.inherit", {"3"}, "-1"},
          {"?", {"@e"}, "22"},
          {"sock.recv", {"3", "@b:S4", "4"}, "-1|"},
          {"sock.accept", {"1"}, "-1"},
          {"sock.send", {"2", "\"wake\"", "4"}, "4"},
          {"sock.flush", {"2"}, "0"},
      },
      "symbol ev LONG|ARRAY|EXTERN 12\n");
  ASSERT_NE(other, nullptr);
  std::string me = std::to_string(other->pid);
  proc_header *owner_process = Start(
      {
          {"sock.listen", {Port(port)}, "1"},
          {"sock.connect", {"\"127.0.0.1\"", Port(port), "10"}, "2"},
          {"sock.accept", {"1"}, "3"},
          {"!times.total", {"[ev]", "\"" + core_test::Words({34, 7, 3}) + "\""}},
          {"send.event", {"[ev]", me}, "1"},
          {"sock.recv", {"3", "@b:S4", "4"}, "4|wake"},
          {"sock.inherit", {"3"}, "0"},
      },
      "symbol ev LONG|ARRAY|EXTERN 12\n");
  ASSERT_NE(owner_process, nullptr);
  std::string owner = std::to_string(owner_process->pid);
  Go();
  EXPECT_TRUE(log.holds("sock.recv(3) called by process " + me + " while owner is process " + owner)) << me;
  EXPECT_TRUE(log.holds("sock.accept(1) called by process " + me + " while owner is process " + owner));
  ExpectNothingLeft();
}

}  // namespace
