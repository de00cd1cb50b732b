// A form session end to end on the shell's loop, against the display server over a socket pair
// and the SQLite driver: a form whose fields are the columns of a table is read and shown, its
// first field selected, a value typed through the server's keys, the second field filled by a
// zoom to a program that shows a second form and returns a value, both checked against their
// domains, the row stored and shown again; sqlite3 reads the row back. The requests of the form's
// display and of one field input are counted against their limits.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "builtins/builtins_install.h"
#include "builtins/tests/db_fixture.h"
#include "builtins/tests/text_fixture.h"
#include "tests/ds_peer.h"
#include "tools/formasm.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_events.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_field_input.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/frm_builtins.h"
#include "ui/frm_menu.h"
#include "ui/frm_read.h"
#include "ui/tests/ds_socket_pair.h"
#include "ui/ui_install.h"
#include "vm/vm_seams.h"

namespace {

std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> f;
  return f;
}

bool ReadTestFile(const std::string &names, std::string *bytes) {
  auto it = Files().find(names.substr(0, names.find(';')));
  if (it == Files().end()) return false;
  *bytes = it->second;
  return true;
}

int FeedForms(int) {
  char list[512] = "";
  _get_sval(vm_regs.s_stack_top[0].sym, list, sizeof list, 0);
  frm_table_from_list(frm_process_table(cur_proc), list, frm_forced_type(cur_proc));  // as a process start does
  return BI_DONE;
}

std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}

// The form of the table's row, and the zoom's own form.
const char kRowForm[] = R"(format plain
size 6 40
geometry 0 2 2
form fattr.descr$="Items"
text 1 1 0 "Name"
text 2 1 0 "Number"
field 1 10 fattr.currfld$="tcitm001.name" type.letter="s" attr.digv=8 attr.echo=1 attr.inpfld=1 attr.mandatory=1
field 2 10 fattr.currfld$="tcitm001.num" type.letter="l" attr.digv=4 attr.echo=1 attr.inpfld=1 attr.zoomcode=8 attr.zoomsession$="otszoomb"
)";
const char kZoomForm[] = R"(format plain
size 3 20
geometry 0 5 5
form fattr.descr$="Pick"
text 0 0 0 "Pick a number"
)";

class FormSession : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    TSSset_default_locale();
    builtins_install_services();  // the table variables linked at the object's load, too
    builtin_install(text_test::kRecord, text_test::Record);
    builtin_install(text_test::kFeed, FeedForms);
    text_test::Lines().clear();
    ds_set_session_waits(nullptr, [](int) {}, nullptr);
    peer_ = ds_pair::ConnectOverSocketPair(3);
    ASSERT_GE(peer_, 0);
    // The session is up: the greeting, and the answer to InitServer.
    int32_t asker = vm_current_pid() < 0 ? 0 : vm_current_pid();
    std::string up = std::string("hello", 6) + Be({{2, 0x9AEA}, {2, 3}, {2, 0}, {4, uint32_t(asker)}, {4, 0}, {4, 1}}) +
                     Be({{2, uint32_t(DsAttr::DsNserverType)}, {4, 3}});
    ASSERT_EQ(write(peer_, up.data(), up.size()), ssize_t(up.size()));
    ASSERT_EQ(ds_init_server(), 1);
    vm_ui.poll_input = ds_poll_and_read;
    vm_ui.process_has_input = ds_process_can_go_on;
    vm_ui.process_gone = ds_process_gone;
    frm_install();
    frm_file_reader = ReadTestFile;
    lang_set_direction_reader([](const char *) { return 0; });
    ds_set_field_message_hook([](const char *message, const char *) { text_test::Lines().push_back(message); });
    Files().clear();
  }
  void TearDown() override {
    ds_set_field_message_hook(nullptr);
    frm_file_reader = frm_read_logical;
    lang_set_direction_reader(nullptr);
    ds_close_server();
    close(peer_);
    ds_set_session_waits(nullptr, nullptr, nullptr);
    DbTest::TearDown();
  }
  void Add(const std::string &name, const std::string &description) {
    std::string bytes, error;
    ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
    Files()[name] = bytes;
  }
  // Key presses for the group of the programs run (77), written before they run.
  void Keys(const std::string &typed) {
    ASSERT_NE(initial_process, nullptr);
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
    initial_process->pgrp = 77;
    std::string bytes;
    for (unsigned char k : typed) bytes += Be({{2, 0x9AEA}, {2, 4}, {2, 4}, {4, 77}, {4, 0}, {4, k}, {2, 0}});
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The requests written so far, as the peer decodes them.
  std::vector<std::string> Requests() {
    ds_flush();
    std::string out;
    char buf[65536];
    struct pollfd p = {peer_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    std::vector<std::string> lines;
    if (out.empty()) return lines;
    for (std::string l : ds_peer::Lines(ds_peer::Decode(out, dir_.path()), "> request"))
      lines.push_back(std::regex_replace(l.substr(10), std::regex("process=[0-9]+"), "process=P"));
    return lines;
  }
  int peer_ = -1;
  ntv_test::TempDir dir_;
};

std::string Entry(const std::string &code) {
  std::string e = code;
  e.resize(14, ' ');
  return e + "00  ";
}

TEST_F(FormSession, TypedZoomedCheckedStoredAndShownAgain) {
  Add("F_FORM:frow", kRowForm);
  Add("F_FORM:fpick", kZoomForm);
  // The zoom's program shows its form and returns the number.
  std::string zoom = "object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHS \"" + Entry("pick") + "\"\n  JSR_P \"" +
                     std::string(text_test::kFeed) + "\" 1\n  PUSHLONG 0\n  JSR_0 \"read.form\"\n  POP\n"
                     "  PUSHS \"42\"\n  JSR_P \"exit\" 1\nend\n";
  std::string error;
  ASSERT_TRUE(objasm_write_file(zoom, vm_test::RunInst().ObjectFile("otszoomb"), &error)) << error;
  Keys("A1\r");
  std::string program = text_test::Program({
      {"db.create.table", {"[ttcitm001]"}, "0"},
      {"!" + std::string(text_test::kFeed), {"\"" + Entry("row") + "\""}},
      {"read.form", {}, "0"},
      {"form.control", {"6"}, "0"},
      {"input.field", {}, "0"},
      {"next.field", {}, "0"},
      {"act.zoom", {}, "0"},
      {"input.field", {}, "0"},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "0||"},
      {"db.insert", {"[ttcitm001]"}, "0"},
      {"commit.transaction", {}, "0"},
      {"form.control", {"6"}, "0"},
      {"output.field", {}, "0"},
      {"?", {"@tcitm001.name:S8", "@tcitm001.num", "@attr.changed"}, "A1      |42|1"},
  }, "symbol ttcitm001 LONG|EXTERN\n");
  RunText(program, "otsform");
  const std::vector<std::string> want = {"0", "0", "0", "0", "0", "0", "0", "0||", "0", "0", "0", "0", "A1      |42|1"};
  std::string said;
  for (const std::string &m : vm_test::Messages()) said += m + "\n";
  EXPECT_EQ(text_test::Lines(), want) << said;
  // The table holds the row (company 100's physical table).
  std::string tables = Sql("SELECT name FROM sqlite_master WHERE name LIKE 'tcitm001%'");
  ASSERT_NE(tables.find("tcitm001"), std::string::npos) << tables;
  std::string rows;
  for (size_t at = 0; at < tables.size();) {
    size_t end = tables.find('\n', at);
    rows += Sql("SELECT trim(name), num FROM " + tables.substr(at, end - at));
    at = end == std::string::npos ? tables.size() : end + 1;
  }
  EXPECT_EQ(rows, "A1|42\n") << tables;
  // What the server was asked: the form's window and texts, the field input, the zoom's form,
  // the value shown again.
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  size_t display = 0;
  for (size_t i = 0; i < got.size() && !display; i++)
    if (got[i].rfind("CreateCWindow", 0) == 0) display = i + 1;
  ASSERT_GT(display, 0u) << all;
  EXPECT_NE(all.find("DsNstring=\"Name\""), std::string::npos) << all;
  EXPECT_NE(all.find("DsNstring=\"Pick a number\""), std::string::npos) << all;
  EXPECT_NE(all.find("DsNdata=\"A1......\""), std::string::npos) << all;  // typed
  EXPECT_NE(all.find("DsNdata=\"42  \""), std::string::npos) << all;      // the zoom's value shown
  EXPECT_NE(all.find("DsNdata=\"A1      \""), std::string::npos) << all;  // shown again
  // The zoom's window goes when its session ends, then its process, before the value is shown.
  std::string zoom_window;
  size_t back = 0, gone = 0;
  for (size_t i = 0; i < got.size(); i++) {
    if (zoom_window.empty() && got[i].find("DsNstring=\"Pick a number\"") != std::string::npos)
      zoom_window = std::regex_replace(got[i], std::regex(".* object=([0-9]+) .*"), "$1");
    if (!back && got[i].find("DsNdata=\"42  \"") != std::string::npos) back = i;
    if (!gone && !zoom_window.empty() && got[i] == "DestroyObject process=P object=" + zoom_window) gone = i;
  }
  ASSERT_GT(gone, 0u) << all;
  EXPECT_LT(gone, back) << all;
  ASSERT_LT(gone + 1, got.size());
  EXPECT_EQ(got[gone + 1], "DestroyProcess process=P object=0") << all;
  // Request counts: the form's display (window, two texts, look) and one field input.
  size_t shown = 0, input = 0;
  for (size_t i = display - 1; i < got.size(); i++)
    if (got[i].find("DsNtype=6 ") != std::string::npos) {
      shown = i - (display - 1) + 1;
      break;
    }
  bool on = false;
  for (const std::string &r : got) {
    if (r.find("DsNtype=9 DsNrow=1 DsNcolumn=10") != std::string::npos && !on) on = true;
    if (on) input++;
    if (on && r.rfind("PrintPrimitive", 0) == 0 && r.find("A1      ") != std::string::npos) break;
  }
  EXPECT_LE(shown, 4u) << all;
  // The first measurement: 4 for the display, 25 for the input of "A1" and Enter (the
  // cursor, colours and mode, the field drawn after each key, the end, the value shown again).
  EXPECT_LE(input, 25u) << all;
  std::printf("requests: form display %zu, field input %zu\n", shown, input);
}

// The zoom's session takes the zoomed field's form position as its forced form type: its form
// stands at that type's place of the geometry table; the zooming process keeps its own type.
TEST_F(FormSession, TheZoomsSessionTakesTheFieldsFormType) {
  Add("F_FORM:frow", R"(format plain
size 6 40
geometry 0 2 2
form fattr.descr$="Items"
field 1 10 fattr.currfld$="tcitm001.num" type.letter="l" attr.digv=4 attr.echo=1 attr.inpfld=1 attr.zoomcode=8 attr.zoomsession$="otszoomb" attr.formpos=3
)");
  Add("F_FORM:fpick", R"(format plain
size 3 20
geometry 0 5 5
geometry 3 7 9
form fattr.descr$="Pick"
text 0 0 0 "Pick a number"
)");
  std::string zoom = "object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHS \"" + Entry("pick") + "\"\n  JSR_P \"" +
                     std::string(text_test::kFeed) + "\" 1\n  PUSHLONG 0\n  JSR_0 \"read.form\"\n  POP\n"
                     "  PUSHS \"7\"\n  JSR_P \"exit\" 1\nend\n";
  std::string error;
  ASSERT_TRUE(objasm_write_file(zoom, vm_test::RunInst().ObjectFile("otszoomb"), &error)) << error;
  RunText(text_test::Program({
              {"!" + std::string(text_test::kFeed), {"\"" + Entry("row") + "\""}},
              {"read.form", {}, "0"},
              {"form.control", {"6"}, "0"},
              {"act.zoom", {}, "0"},
          }),
          "otsform");
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"0", "0", "0"}));
  EXPECT_EQ(frm_forced_type(initial_process), -1);
  std::vector<std::string> windows;
  for (const std::string &r : Requests())
    if (r.rfind("CreateCWindow", 0) == 0) windows.push_back(r);
  ASSERT_EQ(windows.size(), 2u) << ::testing::PrintToString(windows);
  EXPECT_NE(windows[0].find("DsNcolumn=2 DsNrow=2"), std::string::npos) << windows[0];
  EXPECT_NE(windows[1].find("DsNcolumn=9 DsNrow=7"), std::string::npos) << windows[1];
}

}  // namespace
