// The request layer as the display server sees it, decoded by the scripted peer's own decoder:
// each operation's message and attributes in their order under both kinds of server, the size
// flags choosing one attribute per dimension, a re-entrant query sent once until its reply, a
// blocking query answered or failed, the status field in a right-to-left session, the repeat
// print and the key read, a stored screen replayed.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/strm.h"
#include "tests/ds_peer.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/frm_read.h"
#include "ui/tests/ds_socket_pair.h"
#include "ui/ui_install.h"
#include "vm/bi_event.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_process.h"

namespace {

std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}
const std::string kMarker = Be({{2, 0x9AEA}});

// A reply (class 3) or reply error (class 5) for the process with integer attributes.
std::string Reply(int32_t process, std::initializer_list<std::pair<DsAttr, int32_t>> attrs, int cls = 3) {
  std::string body;
  for (auto [id, v] : attrs) body += Be({{2, uint32_t(id)}, {4, uint32_t(v)}});
  return kMarker + Be({{2, uint32_t(cls)}, {2, 27}, {4, uint32_t(process)}, {4, 0}, {4, uint32_t(attrs.size())}}) +
         body;
}

class Requests : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    DsSetReportHooks([](const char *, int, const char *, const char *text) { Logged() += text; },
                     [](int, const char *, const char *) {});
    ds_set_session_waits(nullptr, [](int) {}, nullptr);  // no pauses at the end of a connection
    Connect(3);
    a_ = Start("event_keypress", "otsdsr0101");
    ASSERT_TRUE(a_);
  }
  void TearDown() override {
    Disconnect();
    ds_set_right_to_left(false);
    ds_set_session_waits(nullptr, nullptr, nullptr);
    DsSetReportHooks(nullptr, nullptr);
    RunTest::TearDown();
  }
  void Connect(int type) {
    peer_ = ds_pair::ConnectOverSocketPair(type);
    ASSERT_GE(peer_, 0);
    ASSERT_EQ(ds_server_type(), type);
  }
  void Disconnect() {
    if (server_.joinable()) server_.join();
    ds_close_server();
    close(peer_);
    Requests_();
  }
  static std::string &Logged() {
    static std::string s;
    return s;
  }
  // Frames the server sends before the client asks: read when the client waits.
  void Answer(const std::string &bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // A server that answers each of the next requests with the reply in turn (a blocking query
  // that asks twice: the reply record keeps only the last reply).
  void Serve(std::vector<std::string> replies) {
    server_ = std::thread([this, replies] {
      for (const std::string &r : replies) {
        char buf[65536];
        struct pollfd p = {peer_, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return;
        ssize_t n = read(peer_, buf, sizeof buf);
        if (n <= 0) return;
        served_.append(buf, size_t(n));
        if (write(peer_, r.data(), r.size()) != ssize_t(r.size())) return;
      }
    });
  }
  // The bytes written since the last call.
  std::string Raw() {
    ds_flush();
    if (server_.joinable()) server_.join();
    std::string out;
    out.swap(served_);
    char buf[65536];
    struct pollfd p = {peer_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // Requests as the peer decodes them (one run of the peer's decoder).
  std::vector<std::string> Decoded(const std::string &bytes) {
    if (bytes.empty()) return {};
    std::vector<std::string> lines = ds_peer::Lines(ds_peer::Decode(bytes, dir_.path()), "> request");
    for (std::string &l : lines) l = l.substr(10);  // "> request "
    return lines;
  }
  std::vector<std::string> Requests_() { return Decoded(Raw()); }
  int peer_ = -1;
  std::thread server_;
  std::string served_;
  proc_header *a_ = nullptr;
  ntv_test::TempDir dir_;
};

struct KindCase {
  const char *what;
  int32_t (*call)();  // the new object's id, else 0
  const char *object_kind;  // the request under server type 3
  const char *older_kind;   // under server type 2 ("" none)
};

const KindCase kWindowCases[] = {
    {"create with a position",
     [] {
       DsGeometry g;
       g.position = true, g.x = 5, g.y = 6, g.iconic = 1, g.display = 2;
       return ds_create_mwindow(&g, 7, "T", 1, 4);
     },
     R"(CreateObject process=0 object={id} DsNobjectType=DsCmwindow DsNx=5 DsNy=6 DsNiconic=1 DsNtitle="T" DsNmode=1 DsNflags=4 DsNdisplay=2 DsNprocessGroup=7)",
     R"(CreateMainWindow process=0 object={id} DsNx=5 DsNy=6 DsNiconic=1 DsNtitle="T" DsNmode=1 DsNflags=4 DsNdisplay=2 DsNprocessGroup=7)"},
    {"create without a record", [] { return ds_create_mwindow(nullptr, 3, "", 0, 0); },
     R"(CreateObject process=0 object={id} DsNobjectType=DsCmwindow DsNiconic=0 DsNtitle="" DsNmode=0 DsNflags=0 DsNdisplay=0 DsNprocessGroup=3)",
     R"(CreateMainWindow process=0 object={id} DsNiconic=0 DsNtitle="" DsNmode=0 DsNflags=0 DsNdisplay=0 DsNprocessGroup=3)"},
    {"rebuild on", [] { ds_rebuild_window(20, 1); return 0; }, "ChangeObject process=0 object=20 DsNsetState=13",
     "ChangeMainWindow process=0 object=20 DsNtype=1 DsNattribute=1"},
    {"rebuild off", [] { ds_rebuild_window(20, 0); return 0; }, "ChangeObject process=0 object=20 DsNsetState=12",
     "ChangeMainWindow process=0 object=20 DsNtype=1 DsNattribute=0"},
    {"grab", [] { ds_grab_mwindow(20, 9); return 0; }, "ChangeObject process=0 object=20 DsNprocessGroup=9",
     "ChangeMainWindow process=0 object=20 DsNtype=43 DsNprocessGroup=9"},
    {"mode", [] { ds_set_mwindow_mode(20, 1, 2); return 0; }, "ChangeObject process=0 object=20 DsNmode=1 DsNflags=2",
     "ChangeMainWindow process=0 object=20 DsNtype=38 DsNmode=1 DsNflags=2"},
    {"title", [] { ds_set_mwindow_title(20, "x"); return 0; }, R"(ChangeObject process=0 object=20 DsNtitle="x")",
     R"(ChangeMainWindow process=0 object=20 DsNtype=42 DsNtitle="x")"},
    {"map", [] { ds_map_window(20); return 0; }, "ChangeObject process=0 object=20 DsNsetState=1",
     "ChangeWindow process=0 object=20 DsNtype=33"},
    {"unmap", [] { ds_unmap_window(20); return 0; }, "ChangeObject process=0 object=20 DsNsetState=2",
     "ChangeWindow process=0 object=20 DsNtype=34"},
    {"raise", [] { ds_raise_window(20); return 0; }, "ChangeObject process=0 object=20 DsNsetState=4",
     "ChangeWindow process=0 object=20 DsNtype=36"},
    {"lower", [] { ds_lower_window(20); return 0; }, "ChangeObject process=0 object=20 DsNsetState=5",
     "ChangeWindow process=0 object=20 DsNtype=35"},
    {"refresh", [] { ds_refresh_window(20); return 0; }, "ChangeObject process=0 object=20 DsNsetState=11",
     "ChangeWindow process=0 object=20 DsNtype=1"},
    {"event input", [] { ds_select_event_input(20, 6); return 0; }, "ChangeObject process=0 object=20 DsNeventMask=6",
     "ChangeWindow process=0 object=20 DsNtype=32 DsNinputMask=6"},
    {"destroy", [] { ds_destroy_window(20); return 0; }, "DestroyObject process=0 object=20", "DestroyWindow process=0 object=20"},
    {"state", [] { ds_set_mwindow_state(20, 0); return 0; }, "", "ChangeMainWindow process=0 object=20 DsNtype=45"},
    {"window command 37", [] { ds_window_command(20, 37); return 0; }, "ChangeObject process=0 object=20 DsNsetState=3",
     "ChangeWindow process=0 object=20 DsNtype=37"},
    {"size under the older kind", [] { ds_set_mwindow_size(20, 0x80, 7, 8); return 0; }, nullptr,
     "ChangeMainWindow process=0 object=20 DsNtype=25 DsNflags=128 DsNwidth=7 DsNheight=8"},
};

// Each window operation sends its own message under each kind, attributes in their order.
TEST_F(Requests, WindowOperationsSpeakTheServersKind) {
  for (int type : {3, 2}) {
    Disconnect();
    Connect(type);
    std::string bytes;
    std::vector<std::string> want;
    for (const KindCase &c : kWindowCases) {
      const char *text = type == 2 ? c.older_kind : c.object_kind;
      if (!text) continue;
      std::string line = text;
      int32_t id = c.call();
      if (size_t at = line.find("{id}"); at != std::string::npos) line.replace(at, 4, std::to_string(id));
      std::string raw = Raw();
      if (line.empty()) {
        EXPECT_TRUE(raw.empty()) << c.what << " under type " << type;
        continue;
      }
      bytes += raw;
      want.push_back(line);
    }
    EXPECT_EQ(Decoded(bytes), want) << "type " << type;
  }
}

// Object kinds choose one attribute per dimension: the size over the maximum, by the window's
// mode; flags 0 send no attribute; a failed mode query sends nothing.
TEST_F(Requests, SizeFlagsChooseOneAttributePerDimension) {
  struct Case {
    int32_t mode, flags;
    const char *want;
  } cases[] = {
      {0, 0x80 | 0x20, "ChangeObject process=0 object=20 DsNwidth=7"},
      {0, 0, "ChangeObject process=0 object=20"},
      {1, 0x20 | 0x40, "ChangeObject process=0 object=20 DsNmaxColumns=7 DsNmaxRows=8"},
      {2, 0x08 | 0x100, "ChangeObject process=0 object=20 DsNminWidth=7 DsNheight=8"},
  };
  for (const Case &c : cases) {
    Answer(Reply(0, {{DsAttr::DsNmode, c.mode}}));
    ds_set_mwindow_size(20, c.flags, 7, 8);
    std::vector<std::string> want = {"GetObject process=0 object=20 DsNmode=0", c.want};
    EXPECT_EQ(Requests_(), want) << c.flags;
  }
  Answer(Reply(0, {}, 5));
  ds_set_mwindow_size(20, 0x80, 7, 8);
  EXPECT_EQ(Requests_(), std::vector<std::string>{"GetObject process=0 object=20 DsNmode=0"});
}

// A re-entrant query goes out once however often it is called before its reply; the reply ends
// the wait and clears the flags; a reply error fails it.
TEST_F(Requests, AReentrantQueryIsSentOnceUntilItsReply) {
  int32_t mode = -1, flags = -1;
  vm_regs.vm_flags = 0;
  EXPECT_EQ(ds_get_mwindow_mode(20, &mode, &flags), 0);
  EXPECT_EQ(ds_get_mwindow_mode(20, &mode, &flags), 0);
  EXPECT_EQ(vm_regs.vm_flags & VM_DS_RETRY, uint32_t(VM_DS_RETRY));
  EXPECT_EQ(Requests_(), std::vector<std::string>{"GetObject process=0 object=20 DsNmode=0 DsNflags=0"});
  Answer(Reply(0, {{DsAttr::DsNmode, 1}, {DsAttr::DsNflags, 6}}));
  EXPECT_EQ(ds_get_mwindow_mode(20, &mode, &flags), 1);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(flags, 6);
  EXPECT_EQ(vm_regs.vm_flags & VM_DS_RETRY, 0u);
  EXPECT_TRUE(Requests_().empty());

  int32_t count = 0;
  const int32_t *values = nullptr;
  Answer(Reply(0, {{DsAttr::DsNmode, 1}, {DsAttr::DsNrows, 24}, {DsAttr::DsNdisplay, 3}}));
  EXPECT_EQ(ds_get_mwindow_attrs(20, &count, &values), 1);
  ASSERT_EQ(count, 17);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[4], 24);
  EXPECT_EQ(values[16], 3);
  std::vector<std::string> got = Requests_();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("DsNminRows=0 DsNminColumns=0"), std::string::npos) << got[0];

  Answer(Reply(0, {}, 5));
  EXPECT_EQ(ds_get_window_size(20, &count, &count), 0);
  EXPECT_EQ(vm_regs.vm_flags, 0u);
}

// Blocking queries: the window's attributes after its type (a character window's positions), a
// dump's text, an object's type; an object of another type gives -1; a reply error 0 or -1.
TEST_F(Requests, BlockingQueriesAnsweredOrFailed) {
  int32_t count = 0;
  const int32_t *values = nullptr;
  Serve({Reply(0, {{DsAttr::DsNobjectType, int32_t(DsClass::DsCcwindow)}}),
         Reply(0, {{DsAttr::DsNparent, 11}, {DsAttr::DsNrow, 2}, {DsAttr::DsNcolumn, 3}, {DsAttr::DsNrows, 10},
                   {DsAttr::DsNcolumns, 40}, {DsAttr::DsNeventMask, 5}})});
  // The second query is re-entrant: called again until its reply has come.
  int r = 0;
  for (int i = 0; i < 600 && (r = ds_get_window_attrs(20, &count, &values)) == 0; ++i) ds_input_wait(100);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(vm_regs.vm_flags, 0u);
  std::vector<int32_t> attrs(values, values + count);
  EXPECT_EQ(attrs, (std::vector<int32_t>{11, 3, 2, 40, 10, 0, 0, 5}));
  std::vector<std::string> want = {
      "GetObject process=0 object=20 DsNobjectType=DsCtypeless",
      "GetObject process=0 object=20 DsNparent=0 DsNobjectType=DsCtypeless DsNrow=0 DsNcolumn=0 DsNrows=0 DsNcolumns=0 "
      "DsNbackground=0 DsNeventMask=0"};
  EXPECT_EQ(Requests_(), want);

  Answer(Reply(0, {{DsAttr::DsNobjectType, int32_t(DsClass::DsCmwindow)}}));
  EXPECT_EQ(ds_get_window_attrs(20, &count, &values), -1);
  EXPECT_EQ(Requests_().size(), 1u);

  Answer(Reply(0, {}, 5));
  EXPECT_EQ(ds_aux_open(20), -1);
  Answer(Reply(0, {{DsAttr::DsNtype, 4}}));
  EXPECT_EQ(ds_aux_open(20), 4);
  EXPECT_EQ(Requests_().size(), 2u);

  char *text = nullptr;
  int32_t rows = 1, columns = 1;
  Answer(Reply(0, {}, 5));
  EXPECT_EQ(ds_dump_window(20, 100, &text, &rows, &columns), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(rows + columns, 0);
  EXPECT_EQ(Requests_(), std::vector<std::string>{R"(GetObject process=0 object=20 DsNdata="" DsNwindow=20 DsNsize=100)"});
}

// The status field in a right-to-left session goes out as 4 minus its number; the repeat print
// sends its count of bytes and nothing for 0; printf's text is never cut.
TEST_F(Requests, StatusFieldsAndPrinting) {
  ds_set_status_field(20, 1, "a");
  ds_set_right_to_left(true);
  ds_set_status_field(20, 1, "b");
  std::vector<std::string> want = {R"(SetStatusField process=0 object=20 DsNfieldNumber=1 DsNstring="a")",
                                   R"(SetStatusField process=0 object=20 DsNfieldNumber=3 DsNstring="b")"};
  EXPECT_EQ(Requests_(), want);

  ds_print_repeat(20, 600, 'x');
  ds_print_repeat(20, 0, 'x');
  ds_print_repeat(20, -1, 'x');
  std::vector<std::string> got = Requests_();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "PrintPrimitive process=0 object=20 DsNdata=<600 bytes>");

  std::string long_text(5000, 'y');
  EXPECT_EQ(ds_printf(20, "<%s>", long_text.c_str()), 5002);
  got = Requests_();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "PrintPrimitive process=0 object=20 DsNdata=<5002 bytes>");
}

// Character-window commands carry their attributes in order and a wrong count sends nothing;
// the create requests of the three window kinds.
TEST_F(Requests, CharacterWindowCommands) {
  ds_mark_columns(20, 2, 1, 2, 3, 4);
  ds_set_cursor(20, 5, 6);
  const int32_t one[] = {1};
  Logged().clear();
  ds_cwindow(20, 9, one, 1);
  ds_cwindow(20, 99);
  EXPECT_NE(Logged().find("wrong character-window command"), std::string::npos);
  ds_create_window(11, 24, 80, 0, 0, 7, 0);
  ds_create_frame_window(11, 4, 10, 20, 1, 2, 30, 40);
  std::vector<std::string> want = {
      "ChangeCWindow process=0 object=20 DsNtype=20 DsNrow=1 DsNcolumn=2 DsNcolumns=3 DsNmode=2 DsNattribute=4",
      "ChangeCWindow process=0 object=20 DsNtype=9 DsNrow=5 DsNcolumn=6",
      "CreateCWindow process=0 object=11 DsNparent=11 DsNtype=1 DsNcolumn=0 DsNrow=0 DsNcolumns=80 DsNrows=24 "
      "DsNforeground=7 DsNbackground=0",
      "CreateCWindow process=0 object=12 DsNparent=11 DsNcontext=4 DsNtype=3 DsNcolumn=2 DsNrow=1 DsNcolumns=20 "
      "DsNrows=10 DsNx=30 DsNy=40 DsNborderWidth=0",
  };
  EXPECT_EQ(Requests_(), want);
}

// The key read: a poll without a key answers at once with 0 and sends nothing; a key press is
// translated and ends the read (sub-commands 8 and 7); without a key the call waits.
TEST_F(Requests, KeyReadsPollTranslateAndWait) {
  cur_proc = a_;
  int32_t key = -1;
  vm_regs.vm_flags = 0;
  EXPECT_EQ(ds_keyin(20, &key, 99), 1);
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(Requests_().empty());

  EXPECT_EQ(ds_keyin(20, &key, 0), 0);
  EXPECT_EQ(vm_regs.vm_flags & VM_DS_RETRY, uint32_t(VM_DS_RETRY));
  DsEvent ev{};
  ev.type = DsNkeyPress;
  ev.target = a_->pid;
  ev.data[1] = 512;
  ASSERT_EQ(post_event(&ev), 1);
  EXPECT_EQ(ds_keyin(20, &key, 0), 1);
  EXPECT_EQ(key, 10);
  EXPECT_EQ(vm_regs.vm_flags & VM_DS_RETRY, 0u);
  std::vector<std::string> want = {"ChangeCWindow process=" + std::to_string(a_->pid) + " object=20 DsNtype=8",
                                   "ChangeCWindow process=" + std::to_string(a_->pid) + " object=20 DsNtype=7"};
  EXPECT_EQ(Requests_(), want);
  cur_proc = nullptr;
}

// A stored screen becomes one PrintString a record, the attribute times 256; a record cut short
// fails the replay; the fast form's text block is read over.
TEST_F(Requests, StoredScreensReplayed) {
  std::string dump = std::string("\x01\x02\x03\x02", 4) + "ab" + std::string("\x04\x05\x00\x01", 4) + "c" +
                     std::string(4, '\0');
  STRM *in = smemopen(dump.data(), int32_t(dump.size()), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ds_print_dump(20, in), 1);
  sclose(in);
  std::vector<std::string> want = {R"(PrintString process=0 object=20 DsNx=1 DsNy=2 DsNattribute=768 DsNstring="ab")",
                                   R"(PrintString process=0 object=20 DsNx=4 DsNy=5 DsNattribute=0 DsNstring="c")"};
  EXPECT_EQ(Requests_(), want);
  std::string cut = std::string("\x01\x02\x03\x05", 4) + "ab";
  in = smemopen(cut.data(), int32_t(cut.size()), "r");
  EXPECT_EQ(ds_print_dump(20, in), 0);
  sclose(in);
  Requests_();
  std::string block = std::string("\x01\x02\x03\x02\x09", 5) + "ab" + std::string(4, '\0');
  in = smemopen(block.data(), int32_t(block.size()), "r");
  EXPECT_EQ(ds_skip_text_block(in), 1);
  sclose(in);
  EXPECT_TRUE(Requests_().empty());
}

// An ending process's own windows go first, each once and in its name whoever runs, then the
// process itself; a process whose load failed is told of in synchronous mode only; without a
// session nothing is sent.
TEST_F(Requests, AnEndingProcessTakesItsWindowsThenItself) {
  int32_t asker = vm_current_pid();
  Answer(std::string("hello", 6) + Reply(asker < 0 ? 0 : asker, {{DsAttr::DsNserverType, 3}}));
  ASSERT_EQ(ds_init_server(), 1);
  Requests_();
  FrmTable *forms = frm_process_table(a_);
  ASSERT_NE(forms, nullptr);
  for (int32_t window : {31, 31, 0, 32}) {
    forms->forms.push_back(std::make_unique<frm_form>());
    forms->forms.back()->window = window;
  }
  cur_proc = initial_process;
  const std::string pid = std::to_string(a_->pid);
  ds_process_gone(a_, true);
  std::vector<std::string> want = {"DestroyObject process=" + pid + " object=31",
                                   "DestroyObject process=" + pid + " object=32",
                                   "DestroyProcess process=" + pid + " object=0"};
  EXPECT_EQ(Requests_(), want);
  frm_forget_process(a_->pid);
  ds_process_gone(a_, false);
  EXPECT_TRUE(Requests_().empty());
  ds_set_sync_mode(1);
  ds_process_gone(a_, false);
  ds_set_sync_mode(0);
  EXPECT_EQ(Requests_(), std::vector<std::string>{"DestroyProcess process=" + pid + " object=0"});
  Disconnect();
  ds_process_gone(a_, true);
  Connect(3);
  EXPECT_TRUE(Requests_().empty());
}

}  // namespace
