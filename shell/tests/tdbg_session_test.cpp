// The text debugger in a real shell against the scripted display server: a program compiled for
// debugging stops at its first line, the windows open, the scenario types command lines into
// the command window's field and reads the answers in the peer's grids.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/tests/shell_fixture.h"
#include "tests/ds_peer.h"
#include "tools/objasm.h"

namespace {

using shell_test::Installation;

const char *kProgram = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol counter LONG|EXTERN
code
  NOP
  LINE 1 src
  PUSH counter
  PUSHBYTE 7
  MOVE
  LINE 2 src
  LINE 3 src
  JSR_0P "exit"
end
)";

constexpr size_t kStepRequestLimit = 32;

struct Session {
  Installation inst;
  std::string program = kProgram, source = "counter = 7\nnothing\nexit\n", history;
  std::vector<std::pair<std::string, std::string>> objects;  // further objects: file under vse/obj, program
  ds_peer::Result Run(const std::string &scenario) {
    inst.User("tester", "usertype: S\nunixuser: " + shell_test::OsUser() +
                            "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottnothing\n");
    ntv_test::WriteFile(inst.file("vse/lib/fd6.2.sa"),
                        "o:" + inst.file("vse/obj") + "\n" + ntv_test::InstallTools(inst.vse()));
    ntv_test::WriteFile(inst.file("vse/lib/vms_mask"), "# no masks\n");
    mkdir(inst.file("vse/obj").c_str(), 0755);
    mkdir(inst.file("vse/obj/otsdbg").c_str(), 0755);
    mkdir(inst.file("vse/tmp").c_str(), 0755);
    mkdir(inst.file("vse/lib/user").c_str(), 0755);
    mkdir(inst.file("peer").c_str(), 0755);
    ntv_test::WriteFile(inst.file("vse/lib/tss_locale6.2"), "ISO-8859-1:ISO88591,NULL\n");
    ntv_test::WriteFile(inst.file("vse/tmp/step.4gl"), source);
    if (!history.empty()) ntv_test::WriteFile(inst.file("vse/lib/user/htester"), history);
    std::string error;
    EXPECT_TRUE(objasm_write_file(program, inst.file("vse/obj/otsdbg/odbgstep"), &error)) << error;
    for (auto &[file, text] : objects) {
      mkdir(inst.file("vse/obj/" + file.substr(0, file.find('/'))).c_str(), 0755);
      EXPECT_TRUE(objasm_write_file(text, inst.file("vse/obj/" + file), &error)) << error;
    }
    ds_peer::Options o;
    return ds_peer::Run(scenario, o,
                        {NTVSHELL_BIN, "-install", "-logfile", inst.file("out.log"), "-keeplog", "otsdbgstep"},
                        inst.Env(), inst.file("peer"));
  }
};

// The debugger's windows are grabbed by a group of their own, numbered by the pid counter after
// the initial process (0) and the program (1): the scenarios send their keys and buttons to 2.

// Typed lines, a step, a display, the Step button of the bar, quit. Keys for the program's own
// group (0) while it is stopped wait for the program: the prompt never sees them.
TEST(TextDebuggerSession, TypedCommandsAreAnsweredInTheCommandWindow) {
  Session s;
  auto r = s.Run(R"(expect InitServer
wait-text any "Executing:step.4gl:00001"
keys 0 "zz"
keys 2 "counter"
event DsNkeyPress 2 0 13 0 0 0
wait-text any "counter = 0"
keys 2 "s"
event DsNkeyPress 2 0 13 0 0 0
wait-text any "Executing:step.4gl:00002"
keys 2 "counter"
event DsNkeyPress 2 0 13 0 0 0
wait-text any "counter = 7"
event DsNbuttonSelect 2 0 2 0 0
wait-text any "Executing:step.4gl:00003"
dump stopped
keys 2 "q"
event DsNkeyPress 2 0 13 0 0 0
expect CloseServer
expect-eof
)");
  ASSERT_EQ(r.rc, 0) << r.err << ntv_test::ReadFile(s.inst.file("out.log"));
  // Both main windows, the debugger's and the stack's, are grabbed by the debugger's group.
  EXPECT_NE(r.transcript.find("ChangeObject process=1 object=11 DsNprocessGroup=2\n"), std::string::npos) << r.transcript;
  EXPECT_NE(r.transcript.find("ChangeObject process=1 object=25 DsNprocessGroup=2\n"), std::string::npos);
  // The source window marks the stop line; the status line names the source's base name; the
  // bars carry their buttons.
  std::string screen = r.Screen("stopped");
  EXPECT_NE(screen.find(">\xc2\x8b" "0003: exit"), std::string::npos) << screen;  // the dump is UTF-8
  EXPECT_NE(screen.find("status  |  |  | step.4gl | Debugger"), std::string::npos);
  EXPECT_NE(screen.find(": Quit, Continue, Break, Next, Step, Return, Status, Stack, Back, Split+5, Split-5, Help"),
            std::string::npos);
  // The history file is written when the debugged process ends.
  EXPECT_NE(ntv_test::ReadFile(s.inst.file("vse/lib/user/htester")).find("counter\n"), std::string::npos)
      << r.transcript;
}

// A listing into the spool file: the spool viewer is started with the file's name and the
// debugged process sleeps until it has ended; then the prompt reads the next line.
TEST(TextDebuggerSession, TheSpoolViewerShowsAListingAndThePromptComesBack) {
  Session s;
  s.objects = {{"ottstp/ostpdbgspool", "object relno=72 flags=NAMES\ncode\n  NOP\n  JSR_0P \"exit\"\nend\n"}};
  auto r = s.Run(R"(expect InitServer
wait-text any "Executing:step.4gl:00001"
keys 2 "lp"
event DsNkeyPress 2 0 13 0 0 0
keys 2 "counter"
event DsNkeyPress 2 0 13 0 0 0
wait-text any "counter = 0"
keys 2 "q"
event DsNkeyPress 2 0 13 0 0 0
expect CloseServer
expect-eof
)");
  ASSERT_EQ(r.rc, 0) << r.err << ntv_test::ReadFile(s.inst.file("out.log"));
  EXPECT_NE(r.transcript.find("ottstpdbgspool"), std::string::npos) << r.transcript;
  std::string spool;
  for (auto &e : std::filesystem::directory_iterator(s.inst.file("vse/tmp")))
    if (e.path().filename().string().rfind("dbg", 0) == 0) spool = ntv_test::ReadFile(e.path().string());
  EXPECT_EQ(spool.rfind("survey of variables in program otsdbgstep, page 1\n\r\n\rLONG    counter", 0), 0u) << spool;
}

// The requests one step sends with a source window of 60 rows (the window layout from the
// history file): counted in the transcript from the Enter of "s" to the new stop's status line.
TEST(TextDebuggerSession, RequestsPerStepOnASixtyRowSourceWindow) {
  Session s;
  s.history = "# l=74 sl=20 c=90 sc=90 sp=11 swin=0\n";
  s.program = "object relno=72 flags=NAMES\nstring src \"step.4gl\"\ncode\n  NOP\n";
  for (int i = 1; i <= 70; ++i) {
    s.program += "  LINE " + std::to_string(i) + " src\n";
    s.source += "line " + std::to_string(i) + "\n";
  }
  s.program += "  JSR_0P \"exit\"\nend\n";
  auto r = s.Run(R"(expect InitServer
wait-text any "Executing:step.4gl:00001"
keys 2 "s"
event DsNkeyPress 2 0 13 0 0 0
wait-text any "Executing:step.4gl:00002"
keys 2 "q"
event DsNkeyPress 2 0 13 0 0 0
expect CloseServer
expect-eof
)");
  ASSERT_EQ(r.rc, 0) << r.err;
  size_t from = r.transcript.find("key=115");
  ASSERT_NE(from, std::string::npos);
  size_t to = r.transcript.find("Executing:step.4gl:00002", from);
  ASSERT_NE(to, std::string::npos);
  std::string step = r.transcript.substr(from, to - from);
  size_t requests = 0;
  for (size_t at = step.find("> request"); at != std::string::npos; at = step.find("> request", at + 1)) ++requests;
  std::printf("requests per step on a 60-row source window: %zu\n", requests);
  // The limit set by the first measurement: a step within the window moves the cursor line and the
  // marker, it never redraws the window.
  EXPECT_LE(requests, kStepRequestLimit) << step;
  EXPECT_NE(r.transcript.find("DsNrows=62"), std::string::npos);
}

}  // namespace
