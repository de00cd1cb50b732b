// The display-server session in the shell's own process, over the parent's socket pair (mode 2)
// with the test as the display server: the InitServer request and its waits (no answer within
// 100 tries, a reply error), the properties of the answer, the end's waits by the session's age,
// the synchronise round trip, trace lines sent while the monitor switches them there; and the
// pieces of the session: the InitServer list and its masking, ui_resources, the key map, the
// session file's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_socket.h"
#include "base/debug_bits.h"
#include "base/strm.h"
#include "tests/ds_peer.h"
#include "tests/test_util.h"
#include "ui/ds_client.h"
#include "ui/ds_input.h"
#include "ui/ds_session.h"
#include "ui/ds_wire.h"
#include "ui/tests/ds_socket_pair.h"
#include "ui/ui_install.h"
#include "vm/vm.h"
#include "vm/vm_hooks.h"
#include "vm/vm_seams.h"
#include "vm/vm_resources.h"
#include "vm/vsh_state.h"
#include "vm/vsh_trace.h"

namespace {

std::vector<std::string> reports;
int tries = 0;
std::vector<int> pauses;
time_t now = 1000;

std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    pauses.clear();
    tries = 0;
    now = 1000;
    DsSetReportHooks([](const char *, int, const char *, const char *) {},
                     [](int severity, const char *, const char *report) {
                       reports.push_back(std::to_string(severity) + ":" + report);
                     });
    ds_set_session_waits([](int) { return ++tries, false; }, [](int s) { pauses.push_back(s); },
                         [] { return now; });
    // The parent's handle block: a socket (0x20) handed over as an inherited descriptor.
    peer_ = ds_pair::ConnectOverSocketPair(0);
    ASSERT_GE(peer_, 0);
    EXPECT_EQ(ds_connect_mode(), 2);
  }
  void TearDown() override {
    ds_close_server();  // before the test's end closes: a lost channel would end the process
    close(peer_);
    ds_set_session_waits(nullptr, nullptr, nullptr);
    DsSetReportHooks(nullptr, nullptr);
    DsSetTrace(0);
  }
  void Send(const std::string &bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // What the client has written so far.
  std::string Received() {
    std::string out;
    char buf[65536];
    struct pollfd p = {peer_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  std::string Reply(uint16_t type, uint32_t count, const std::string &attrs) {
    return Be({{2, 0x9AEA}, {2, 3}, {2, type}, {4, 0}, {4, 0}, {4, count}}) + attrs;
  }
  bool Reported(const std::string &part) {
    for (const std::string &r : reports)
      if (r.find(part) != std::string::npos) return true;
    return false;
  }
  int peer_ = -1;
};

// No answer: 100 tries one second apart, then "No response of display server".
TEST_F(Session, NoAnswerWithinHundredTries) {
  Send(std::string("O.K.", 5));
  EXPECT_EQ(ds_init_server(), 0);
  EXPECT_EQ(tries, 100);
  EXPECT_TRUE(Reported("No response of display server\n"));
  std::string sent = Received();
  // The "O.K." greeting was read; the request went out: InitServer with the list in DsNdata.
  EXPECT_EQ(sent.substr(0, 18), Be({{2, 0x9AEA}, {2, 1}, {2, 0}, {4, 0}, {4, 0}, {4, 1}})) << sent.size();
  EXPECT_EQ(sent.substr(18, 2), Be({{2, 33}}));
  EXPECT_EQ(sent.substr(20, 4), Be({{4, uint32_t(sent.size() - 24)}}));
  EXPECT_EQ(sent.compare(24, 7, "lang,2,"), 0);
  EXPECT_EQ(sent.substr(sent.size() - 6), "<END>,");
}

// A reply error ends the wait at once, with the same report.
TEST_F(Session, ReplyErrorIsNoResponse) {
  Send(std::string("O.K.", 5) + Be({{2, 0x9AEA}, {2, 5}, {2, 0}, {4, 0}, {4, 0}, {4, 3}}));
  EXPECT_EQ(ds_init_server(), 0);
  EXPECT_EQ(tries, 0);
  EXPECT_TRUE(Reported("No response of display server"));
}

// The answer's properties: seven of the eight shorts, the kind, the flags, the program id, the
// display host; the server type becomes the shell's.
TEST_F(Session, AnswerSetsTheProperties) {
  std::string shorts = Be({{2, 42}, {4, 8}});
  for (int i = 1; i <= 8; ++i) shorts += Be({{2, uint32_t(i * 10)}});
  Send(std::string("greeting", 9) +
       Reply(0, 5,
             Be({{2, 61}, {4, 3}}) + Be({{2, 50}, {4, 5}}) + shorts + Be({{2, 210}}) + std::string("prog.id", 8) +
                 Be({{2, 14}}) + std::string("dshost", 7)));
  ASSERT_EQ(ds_init_server(), 1);
  EXPECT_EQ(ds_session_state(), 1);
  int32_t p[10] = {};
  EXPECT_EQ(ds_server_properties(p, 10), 3);
  EXPECT_EQ(std::vector<int32_t>(p, p + 10), (std::vector<int32_t>{3, 10, 20, 30, 40, 50, 60, 70, 5, 0}));
  EXPECT_EQ(ds_session_flag(), 5);
  EXPECT_EQ(server_type, 3);
  EXPECT_STREQ(ds_prog_id(), "prog.id");
  EXPECT_STREQ(ds_display_host(), "dshost");
  // The members of vm_ui that give them, and the monitor's switches: the trace-to-display-server
  // switch leaves the protocol trace as it is, the trace level switches that.
  ui_install_services();
  EXPECT_EQ(vm_ui.server_kind(), 3);
  EXPECT_STREQ(vm_ui.display_host(), "dshost");
  EXPECT_EQ(vm_ui.trace_switch(1), 1);
  EXPECT_EQ(vm_ui.trace_switch(-1), 1);
  EXPECT_EQ(DsGetTrace(), 0);
  EXPECT_EQ(vm_ui.trace_switch(0), 0);
  vm_ui.trace_level(67);
  EXPECT_EQ(DsGetTrace(), 1);
  vm_ui.trace_level(1);
  EXPECT_EQ(DsGetTrace(), 0);
  vm_ui = vm_ui_defaults();
}

// A trace line of the shell goes to the display server as a message of severity 1 while the
// trace-to-display-server switch is on, and not at all while it is off; the message trace, on,
// stays out of it meanwhile (else the message would come back as a trace line) and is on again
// after.
TEST_F(Session, TraceLinesGoToTheServerWhileTheSwitchIsOn) {
  Send(std::string("O.K.", 5) + Reply(0, 1, Be({{2, 61}, {4, 3}})));
  ASSERT_EQ(ds_init_server(), 1);
  ui_install_services();
  ntv_test::TempDir dir;
  auto requests = [&] {
    std::string got = Received();
    return got.empty() ? std::vector<std::string>{} : ds_peer::Lines(ds_peer::Decode(got, dir.path()), "> request");
  };
  (void)requests();
  vm_ui.message_hook(1);
  testing::internal::CaptureStderr();
  vsh_trace_line("tst", "while off\n");
  std::vector<std::string> off = requests();
  vm_ui.trace_switch(1);
  vsh_trace_line("tst", "while on\n");
  std::vector<std::string> on = requests();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(off, std::vector<std::string>{});
  // The line as the trace writes it without its counter (no process: pid -1), its new-line kept.
  EXPECT_EQ(on, std::vector<std::string>{
                    R"(> request SendMessage process=0 object=0 DsNtype=1 DsNstring="tst:::(-0001):while on<10>")"});
  EXPECT_NE(err.find("tst:"), std::string::npos) << err;
  EXPECT_EQ(err.find("DS MESSAGE:"), std::string::npos) << err;
  EXPECT_EQ(vm_ui.message_hook(-1), 1);
  vm_ui.message_hook(0);
  vm_ui.trace_switch(0);
  vm_ui = vm_ui_defaults();
}

// Run-time messages while the session is up: each goes to the server as SendMessage of its
// severity; with the message trace on (toggle.cpu 10) it is written to the shell's trace under
// the heading of its kind; with -dbgmesg a warning or an error cancels the debugger step of the
// process it is for, a plain message does not. Without the session the message goes to standard
// error, and the trace line is written all the same.
TEST_F(Session, MessagesTracedAndStoppingInTheDebugger) {
  Send(std::string("O.K.", 5) + Reply(0, 1, Be({{2, 61}, {4, 3}})));
  ASSERT_EQ(ds_init_server(), 1);
  ui_install_services();
  static std::string traced;
  static proc_header *stepped;
  auto saved_writer = vm_trace_writer;
  vm_trace_writer = [](const char *text) { traced += text; };
  vm_debugger.clear_step = [](proc_header *p) { stepped = p; };
  proc_header p{};
  p.pid = 0;
  cur_proc = &p;
  const uint32_t saved_debug = debug_level;
  (void)Received();  // InitServer
  struct Case {
    int severity;
    bool trace, dbgmesg;
    const char *traced;  // "" nothing
    bool steps;
  };
  const Case cases[] = {
      {2, true, false, "DS WARNING:     careful\n", false},
      {2, false, false, "", false},
      {1, true, false, "DS MESSAGE:     careful\n", false},
      {3, true, true, "DS ERROR:       careful\n", true},
      {2, false, true, "", true},
      {1, false, true, "", false},
  };
  std::string bytes;
  std::vector<std::string> want;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.severity) + (c.trace ? " traced" : "") + (c.dbgmesg ? " -dbgmesg" : ""));
    traced.clear();
    stepped = nullptr;
    vm_ui.message_hook(c.trace ? 1 : 0);
    if (c.dbgmesg) debug_level |= DBG_MESG;
    else debug_level &= ~uint32_t(DBG_MESG);
    ds_send_message(0, c.severity, "%s", "careful");
    EXPECT_EQ(traced, c.traced);
    EXPECT_EQ(stepped, c.steps ? &p : nullptr);
    bytes += Received();
    want.push_back("> request SendMessage process=0 object=0 DsNtype=" + std::to_string(c.severity) +
                   " DsNstring=\"careful\"");
  }
  ntv_test::TempDir dir;
  EXPECT_EQ(ds_peer::Lines(ds_peer::Decode(bytes, dir.path()), "> request"), want);
  // Without the session the warning goes to standard error, traced all the same.
  ds_close_server();
  traced.clear();
  vm_ui.message_hook(1);
  testing::internal::CaptureStderr();
  ds_send_message(0, 2, "%s", "careful");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "careful\n");
  EXPECT_EQ(traced, "DS WARNING:     careful\n");
  debug_level = saved_debug;
  vm_ui.message_hook(0);
  cur_proc = nullptr;
  vm_trace_writer = saved_writer;
  vm_ui = vm_ui_defaults();
  vm_debugger = vm_debugger_defaults();
}

// Without a name in the answer, the display host is this host's name (a socket pair has no peer
// address).
TEST_F(Session, DisplayHostWithoutName) {
  Send(std::string("O.K.", 5) + Reply(0, 1, Be({{2, 61}, {4, 3}})));
  ASSERT_EQ(ds_init_server(), 1);
  char host[128];
  ASSERT_EQ(al_gethostname(host), 0);
  EXPECT_EQ(std::string(ds_display_host()), std::string(host).substr(0, 31));
}

// The end: a session younger than 10 seconds waits 2 seconds before CloseServer, every session 5
// after it; an older one only the 5.
TEST_F(Session, CloseServerWaitsByAge) {
  for (time_t age : {9, 10}) {
    SCOPED_TRACE(age);
    if (age == 10) {  // a second session on a new pair
      TearDown();
      SetUp();
    }
    Send(std::string("O.K.", 5) + Reply(0, 1, Be({{2, 61}, {4, 2}})));
    ASSERT_EQ(ds_init_server(), 1);
    Received();
    now += age;
    ds_close_server();
    EXPECT_EQ(pauses, (age < 10 ? std::vector<int>{2, 5} : std::vector<int>{5}));
    EXPECT_EQ(Received(), Be({{2, 0x9AEA}, {2, 1}, {2, 10}, {4, 0}, {4, 0}, {4, 0}}));  // 18 bytes
    EXPECT_EQ(ds_session_state(), 0);
    EXPECT_EQ(ds_connected(), 0);
  }
}

// The synchronise frame and its answer; no answer within the time; a fatal error for a process
// on the way is traced as 1.
TEST_F(Session, SendSync) {
  std::string trace;
  static std::string *sink;
  sink = &trace;
  DsSetTraceHook([](const char *line) { *sink += line; });
  Send(Be({{2, 0x9AEA}, {2, 7}}));
  EXPECT_EQ(DsSendSync(-1), 1);
  EXPECT_EQ(Received(), Be({{2, 0x9AEA}, {2, 7}}));
  EXPECT_EQ(DsSendSync(0), 0);
  DsSetTrace(1);
  Send(Be({{2, 0x9AEA}, {2, 8}, {4, 77}, {4, 0}}) + "noise" + Be({{2, 0x9AEA}, {2, 7}}));
  EXPECT_EQ(DsSendSync(1000000), 1);
  EXPECT_NE(trace.find("DsSendSync receives 1\n"), std::string::npos) << trace;
  DsSetTraceHook(nullptr);
}

// The display-server time-out's check: an answered synchronise frame keeps the session; none
// within ds_max_wait ends it through the time-out's handler. ds_max_wait 0, above 3000 or not
// below the detection time is 30.
TEST_F(Session, TimeoutCheck) {
  struct Case {
    int32_t max_wait, detect, effective;
  } cases[] = {{0, 60, 30}, {-5, 60, 30}, {3001, 6000, 30}, {60, 60, 30}, {61, 60, 30}, {1, 60, 1}, {3000, 6000, 3000}};
  for (const Case &c : cases) EXPECT_EQ(ds_effective_max_wait(c.max_wait, c.detect), c.effective) << c.max_wait;
  static int timeouts;
  timeouts = 0;
  ds_set_timeout_handlers([] { ++timeouts; }, nullptr, nullptr);
  Send(Be({{2, 0x9AEA}, {2, 7}}));
  EXPECT_EQ(ds_check_ds_timeout(60, 1), 1);
  EXPECT_EQ(timeouts, 0);
  time_t began = time(nullptr);
  EXPECT_EQ(ds_check_ds_timeout(60, 1), 0);
  EXPECT_EQ(timeouts, 1);
  EXPECT_GE(time(nullptr) - began, 0);
  EXPECT_LE(time(nullptr) - began, 3);
  ds_set_timeout_handlers(nullptr, nullptr, nullptr);
}

// A negative acknowledgement goes out with its NUL and a new-line added; the answer is read.
TEST_F(Session, NegativeAcknowledgement) {
  Send(std::string("O.K.", 5));
  ds_start_error("Unknown user");
  ds_read_answer();
  EXPECT_EQ(Received(), std::string("Unknown user\n", 14));
}

TEST(InitList, Coding) {
  struct Case {
    const char *what;
    std::vector<DsInitItem> items;
    int utf8;
    std::string list;
  } cases[] = {
      {"wait_sec 0", {{"wait_sec", "0", false}}, 0, std::string("wait_sec,2,0\0<END>,", 19)},
      {"missing value", {{"group", "", false}}, 0, std::string("group,1,\0<END>,", 15)},
      {"utf-8 key=value", {{"wait_sec", "0", false}, {"user", "t", false}}, 1, std::string("wait_sec=0\0user=t\0", 18)},
      {"nothing", {}, 0, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ds_encode_init_list(c.items, c.utf8), c.list) << c.what;
  // A resource item that would not fit is left out; a later one that fits is kept.
  std::vector<DsInitItem> items = {{"lang", "2", false},
                                   {"big", std::string(6000, 'x'), true},
                                   {"small", "1", true}};
  std::string list = ds_encode_init_list(items, 0);
  EXPECT_EQ(list, std::string("lang,2,2\0small,2,1\0<END>,", 25));
  EXPECT_LE(ds_encode_init_list({{"a", std::string(5990, 'y'), true}}, 0).size(), DS_INIT_LIST_CAPACITY);
}

TEST(InitList, PasswordMaskedInTraces) {
  std::vector<DsInitItem> items = {{"user", "tester", false}, {"passwd", "Sx7!secret", false}};
  for (int utf8 : {0, 1}) {
    std::string masked = ds_mask_init_list(ds_encode_init_list(items, utf8), utf8);
    EXPECT_EQ(masked.find("Sx7!secret"), std::string::npos);
    EXPECT_NE(masked.find(utf8 ? "passwd=********" : "passwd,9,********"), std::string::npos);
  }
  // The trace of the request itself.
  std::string trace;
  static std::string *sink;
  sink = &trace;
  DsSetTraceHook([](const char *line) { *sink += line; });
  DsSetTrace(1);
  STRM *out = smemopen_grow("w", 0, 0);
  DsWireSetStreams(nullptr, out);
  std::string list = ds_encode_init_list(items, 0);
  DsMessage(0, 1, 0);
  DsSetAttribute(33, list.data(), int32_t(list.size()));
  EXPECT_EQ(DsSendMessage(), 1);
  unsigned char *base = nullptr;
  int32_t length = 0;
  smemgetbuf(out, &base, &length);
  EXPECT_NE(std::string(reinterpret_cast<char *>(base), size_t(length)).find("Sx7!secret"), std::string::npos);
  EXPECT_EQ(trace.find("Sx7!secret"), std::string::npos) << trace;
  EXPECT_NE(trace.find("********"), std::string::npos) << trace;
  DsSetTrace(0);
  DsSetTraceHook(nullptr);
  DsWireSetStreams(nullptr, nullptr);
  sclose(out);
}

// ui_resources: blanks around name, colon and value; comments, lines without ':' or without a value.
TEST(InitList, UiResources) {
  ntv_test::TempDir dir;
  std::string path = dir.file("ui_resources");
  ntv_test::WriteFile(path,
                      "  font_size  :   12  \n# comment: x\n! bang: y\n\nnocolon\nempty:   \n"
                      "colour:dark blue\t\nfirst: a:b\n");
  std::vector<DsInitItem> items;
  ds_read_ui_resources(path.c_str(), &items);
  std::vector<std::string> got;
  for (const DsInitItem &it : items) got.push_back(it.key + "=" + it.value + (it.resource ? "" : " (fixed)"));
  EXPECT_EQ(got, (std::vector<std::string>{"font_size=12", "colour=dark blue", "first=a:b"}));
  items.clear();
  ds_read_ui_resources(dir.file("missing").c_str(), &items);
  EXPECT_TRUE(items.empty());
}

// The key map: the built-in bindings; a key bound twice keeps the last binding; an unknown
// keyword or a line without argument is ignored.
TEST(KeyMap, LastBindingWins) {
  ntv_test::TempDir dir;
  mkdir(dir.file("lib").c_str(), 0755);
  mkdir(dir.file("lib/user").c_str(), 0755);
  ntv_test::WriteFile(dir.file("lib/user/kmap"),
                      "# comment\n"
                      "a : process (prog1)\n"
                      "a : process (prog2)\n"
                      "b : action (debug)\n"
                      "c : string abc\n"
                      "d : keymap (other)\n"
                      "e : unknown (x)\n"
                      "f : process\n"
                      "^A : subprocess (sub)\n");
  al_set_vse_dir(dir.path().c_str());
  ds_key_map_reset();
  ASSERT_NE(ds_key_binding(0x870), nullptr);
  EXPECT_EQ(ds_key_binding(0x870)->value, "ottstpshell");
  EXPECT_EQ(ds_key_binding(0x872)->action, 4);
  EXPECT_EQ(ds_key_binding(0x864)->action, 3);
  ASSERT_EQ(ds_load_key_map("kmap"), 1);
  struct Row {
    uint32_t key;
    int kind, action;
    const char *value;
  } rows[] = {{'a', 2, 0, "prog2"}, {'b', 4, 3, ""}, {'c', 1, 0, "abc"}, {'d', 5, 0, "other"}, {1, 3, 0, "sub"}};
  for (const Row &r : rows) {
    const DsKeyBinding *b = ds_key_binding(r.key);
    ASSERT_NE(b, nullptr) << r.key;
    EXPECT_EQ(b->kind, r.kind) << r.key;
    EXPECT_EQ(b->action, r.action) << r.key;
    EXPECT_EQ(b->value, r.value) << r.key;
  }
  EXPECT_EQ(ds_key_binding('e'), nullptr);
  EXPECT_EQ(ds_key_binding('f'), nullptr);
  EXPECT_EQ(ds_load_key_map("missing"), 0);  // silently skipped
  EXPECT_STREQ(ds_action_name(4), "restart actions");
  EXPECT_STREQ(ds_action_name(9), "unknown");
}

TEST(SessionFile, Lines) {
  auto lines = ds_parse_session_file(
      "# started at log-in\n"
      "ottmenu -geom 10 20 -iconic one two\n"
      "\n"
      "ottplain\targ\n"
      "ottdash -iconic -x\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].program, "ottmenu");
  EXPECT_TRUE(lines[0].geometry);
  EXPECT_EQ(lines[0].x, 10);
  EXPECT_EQ(lines[0].y, 20);
  EXPECT_TRUE(lines[0].iconic);
  EXPECT_EQ(lines[0].args, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(lines[1].geometry);
  EXPECT_EQ(lines[1].args, (std::vector<std::string>{"arg"}));
  EXPECT_TRUE(lines[2].iconic);
  EXPECT_EQ(lines[2].args, (std::vector<std::string>{"-x"}));  // an unknown option begins the arguments
}

// A session file that cannot be opened is reported with the installation root and its name, and
// nothing is sent.
TEST(SessionFile, UnreadableIsReported) {
  ntv_test::TempDir dir;
  al_set_vse_dir(dir.path().c_str());
  load_shell_resources();
  ASSERT_EQ(al_set_resource("sessions", "nofile", 1), 0);
  reports.clear();
  DsSetReportHooks([](const char *, int, const char *, const char *) {},
                   [](int severity, const char *, const char *report) {
                     reports.push_back(std::to_string(severity) + ":" + report);
                   });
  ds_execute_session_file();
  DsSetReportHooks(nullptr, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Can't open session file " + dir.path() + "/lib/user/nofile\n"), std::string::npos)
      << reports[0];
}

}  // namespace
