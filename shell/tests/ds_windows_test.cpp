// Main windows, graphic parts, gcs, menus and bars of a real shell's program, against the
// scripted display server: the peer's model keeps the parts in their stacking order and answers
// the walks and queries from it; its screen dump and the program's findings are compared with
// what they must be; a menu selection of the peer reaches the program as a menu event (to its
// process group, 0 for a program started without a session file); keyin$ and dump.screen on a
// character window.
#include <gtest/gtest.h>

#include <string>

#include "shell/tests/shell_fixture.h"
#include "tests/ds_peer.h"
#include "tools/objasm.h"

namespace {

using shell_test::Installation;

// A call whose result goes into a variable: PUSH var, the arguments, JSR, MOVE.
std::string Set(const std::string &var, const std::string &fn, const std::vector<std::string> &args) {
  std::string code = "  PUSH " + var + "\n";
  for (const std::string &a : args) {
    if (a[0] == '"') code += "  PUSHS " + a + "\n";
    else if (a[0] == '-') code += "  PUSHNEGL " + a.substr(1) + "\n";
    else if (isdigit(uint8_t(a[0]))) code += "  PUSHLONG " + a + "\n";
    else code += "  PUSH " + a + "\n";
  }
  return code + "  JSR \"" + fn + "\" " + std::to_string(args.size()) + "\n  MOVE\n";
}

// An installation of one user whose programs lie in vse/obj/otswin.
void Prepare(Installation &inst) {
  inst.User("tester", "usertype: S\nunixuser: " + shell_test::OsUser() +
                          "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottnothing\n");
  ntv_test::WriteFile(inst.file("vse/lib/fd6.2.sa"), "o:" + inst.file("vse/obj") + "\n" + ntv_test::InstallTools(inst.vse()));
  ntv_test::WriteFile(inst.file("vse/lib/vms_mask"), "# no masks\n");
  mkdir(inst.file("vse/obj").c_str(), 0755);
  mkdir(inst.file("vse/obj/otswin").c_str(), 0755);
  mkdir(inst.file("peer").c_str(), 0755);
  ntv_test::WriteFile(inst.file("vse/lib/tss_locale6.2"), "ISO-8859-1:ISO88591,NULL\n");
}

// The shell on the program against the scenario; the peer's failure or the shell's exit code
// other than 0 fails the test.
ds_peer::Result RunProgram(Installation &inst, const std::string &scenario, const std::string &program) {
  ds_peer::Options o;
  std::vector<std::string> shell = {NTVSHELL_BIN, "-install",  "-logfile", inst.file("out.log"),
                                    "-keeplog",   program};
  ds_peer::Result r = ds_peer::Run(scenario, o, shell, inst.Env(), inst.file("peer"));
  EXPECT_EQ(r.rc, 0) << r.err << r.transcript << ntv_test::ReadFile(inst.file("out.log"));
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  return r;
}

TEST(DsWindows, PartsMenusAndBarsInThePeersModel) {
  Installation inst;
  Prepare(inst);
  std::string symbols;
  for (const char *v : {"w", "gc", "r1", "r2", "r3", "f", "n", "l", "e", "hit", "x", "y", "wd", "h", "bar", "pull", "sb",
                        "t", "k"})
    symbols += std::string("symbol ") + v + " LONG|EXTERN\n";
  symbols += "symbol gcv LONG|ARRAY|EXTERN 11\nsymbol back LONG|ARRAY|EXTERN 12\n";
  std::string code = Set("w", "create.mwindow", {"\"drawing\"", "0", "0"}) + "  PUSH w\n  JSR_P \"change.mwindow\" 1\n" +
                     Set("gc", "create.gc", {"w", "2", "gcv"}) +
                     Set("r1", "create.rectangle", {"w", "gc", "-1", "10", "10", "20", "20"}) +
                     Set("r2", "create.rectangle", {"w", "gc", "-1", "40", "10", "20", "20"}) +
                     Set("r3", "create.rectangle", {"w", "gc", "0", "70", "10", "20", "20"}) +
                     "  PUSH w\n  PUSH r1\n  PUSHNEGL 1\n  JSR_P \"shift.gpart\" 3\n" + Set("f", "first.gpart", {"w"}) +
                     Set("n", "next.gpart", {"w", "f"}) + Set("l", "last.gpart", {"w"}) +
                     Set("e", "next.gpart", {"w", "l"}) + Set("hit", "which.gpart", {"w", "45", "15"}) +
                     Set("k", "get.rectangle", {"r2", "w", "x", "y", "wd", "h"}) +
                     "  PUSHLONG 1\n  PUSHS \"%d %d %d %d %d %d %d %d %d\"\n  PUSH f\n  PUSH n\n  PUSH l\n  PUSH e\n"
                     "  PUSH hit\n  PUSH x\n  PUSH y\n  PUSH wd\n  PUSH h\n  JSR_P \"dialog\" 11\n" +
                     Set("bar", "create.menu", {"6", "0"}) + Set("pull", "create.menu", {"7", "0"}) +
                     Set("k", "create.cascade.button", {"bar", "100", "0", "\"File\"", "pull", "0"}) +
                     Set("k", "create.menu.button", {"pull", "101", "0", "\"Open\"", "0"}) +
                     Set("k", "create.menu.button", {"pull", "102", "0", "\"Close\"", "0"}) +
                     Set("sb", "create.bar", {"w", "0"}) + Set("k", "create.bar.button", {"sb", "201", "0", "\"Go\"", "0"}) +
                     "  PUSHLONG 102\n  PUSH pull\n  JSR_P \"destroy.menu.item\" 2\n" +
                     Set("t", "next.event", {"back"}) +
                     "  PUSHLONG 1\n  PUSHS \"event %d\"\n  PUSH t\n  JSR_P \"dialog\" 3\n  JSR_0P \"exit\"\n";
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\n" + symbols + "code\n  NOP\n" + code,
                                inst.file("vse/obj/otswin/owindraw"), &error))
      << error;
  auto r = RunProgram(inst, R"(expect InitServer
expect SendMessage DsNstring="3 2 1 0 2 40 10 20 20"
expect DestroySubObject DsNparent=102
event DsNmenuSelect 0 101
expect SendMessage DsNstring="event 7"
dump final
expect CloseServer
expect-eof
)",
                      "otswindraw");
  if (r.rc != 0) return;
  // The model as the requests left it: the parts in their stacking order (the third placed first,
  // the first shifted last), the bar menu, its pull-down without the destroyed item, the speed bar.
  EXPECT_EQ(r.Screen("final"), R"(main window 11 group 0 title drawing
status  |  |  |  | 
menu 13: File
menu 14: Open
menu 15: Go
parts of 11: 3 (objectType=5 x=70 y=10 width=20 height=20), 2 (objectType=5 x=40 y=10 width=20 height=20), 1 (objectType=5 x=10 y=10 width=20 height=20)
)");
}

// A character window's program as the user sees it: keyin$ waits for the key the peer sends to
// the program's group, #output writes at the window's cursor, and dump.screen reads the window
// back from the peer's grid.
TEST(DsWindows, KeyinAndTheScreenDumpOfACharacterWindow) {
  Installation inst;
  Prepare(inst);
  std::string code = Set("w", "new.window", {"4", "20", "0", "0"}) + "  PUSHS \"hello there\"\n  JSR_P \"#output\" 1\n" +
                     "  PUSH k\n  JSR_0 \"keyin$\"\n  MOVE\n  PUSH k\n  JSR_P \"#output\" 1\n" +
                     Set("n", "dump.screen", {"w", "text"}) +
                     "  PUSHLONG 1\n  PUSHS \"%d [%s]\"\n  PUSH n\n  PUSH text\n  JSR_P \"dialog\" 4\n  JSR_0P \"exit\"\n";
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\nsymbol w LONG|EXTERN\nsymbol n LONG|EXTERN\n"
                                "symbol k STRING|EXTERN 8\nsymbol text STRING|EXTERN 200\ncode\n  NOP\n" +
                                    code,
                                inst.file("vse/obj/otswin/owinkeys"), &error))
      << error;
  auto r = RunProgram(inst, R"(expect InitServer
wait-text any "hello there"
keys 0 "x"
expect SendMessage DsNstring~"1 [hello therex"
expect CloseServer
expect-eof
)",
                      "otswinkeys");
  if (r.rc != 0) return;
  // The key written as the one byte it is; the dump: the window's four rows, the first as
  // written, a new-line between them.
  EXPECT_TRUE(shell_test::Has(r.transcript, "PrintPrimitive process=1 object=11 DsNdata=\"x\"\n")) << r.transcript;
  EXPECT_TRUE(shell_test::Has(r.transcript, R"(DsNtype=1 DsNstring="1 [hello therex<10><10><10>]")")) << r.transcript;
  // keyin$ asked for a key (sub-command 8) and, with the key that had come, gave the window back
  // (7).
  size_t asked = r.transcript.find("ChangeCWindow process=1 object=11 DsNtype=8\n");
  ASSERT_NE(asked, std::string::npos) << r.transcript;
  EXPECT_NE(r.transcript.find("ChangeCWindow process=1 object=11 DsNtype=7\n", asked), std::string::npos)
      << r.transcript;
  EXPECT_TRUE(shell_test::Has(r.transcript, "< event DsNkeyPress target=0 key=120\n")) << r.transcript;
}

}  // namespace
