// The display-server session of a real shell, against the scripted display server
// (tests/dspeer): started by the peer over the parent's socket pair or beside it over named
// pipes; the greeting and the "O.K." the shell sends; InitServer natively and in the UTF-8 mode,
// with ui_resources, the user record's password on the wire and masked in the transcript;
// DS_SERVER over the -va option; the waits of CloseServer by the session's age; every new
// process announced; the negative acknowledgement of a failed start and its answer.
#include <gtest/gtest.h>

#include <string>

#include "shell/tests/shell_fixture.h"
#include "tests/ds_peer.h"
#include "tools/objasm.h"

namespace {

using shell_test::Has;
using shell_test::Installation;

constexpr const char *kPassword = "Qx3secretpw";

class DsSession : public ::testing::Test {
 protected:
  DsSession() {
    inst_.User("tester", "usertype: S\nunixuser: " + shell_test::OsUser() +
                             "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottnothing\nlockdelay: 0\npasswd: " +
                             kPassword + "\n");
    mkdir(inst_.file("vse/lib/defaults").c_str(), 0755);
    ntv_test::WriteFile(inst_.file("vse/lib/defaults/ui_resources"), "  font_size  :   12  \n# no: item\n");
    mkdir(inst_.file("peer").c_str(), 0755);
    ntv_test::WriteFile(inst_.file("vse/lib/tss_locale6.2"), "ISO-8859-1:ISO88591,NULL\n");
  }
  ds_peer::Result Run(const std::string &scenario, const ds_peer::Options &o,
                      std::map<std::string, std::string> env = {}) {
    // No such program: the shell ends right after its session started.
    std::vector<std::string> shell = {NTVSHELL_BIN, "-install", "-logfile", inst_.file("out.log"), "-keeplog",
                                      "otsnosuchprog"};
    ds_peer::Result r = ds_peer::Run(scenario, o, shell, inst_.Env(env), inst_.file("peer"));
    log_ = ntv_test::ReadFile(inst_.file("out.log"));
    return r;
  }
  // The object directory with these program directories below it, and no vms masks.
  void Objects(std::initializer_list<const char *> dirs) {
    ntv_test::WriteFile(inst_.file("vse/lib/fd6.2.sa"),
                        "o:" + inst_.file("vse/obj") + "\n" + ntv_test::InstallTools(inst_.vse()));
    ntv_test::WriteFile(inst_.file("vse/lib/vms_mask"), "# no masks\n");
    mkdir(inst_.file("vse/obj").c_str(), 0755);
    for (const char *dir : dirs) mkdir(inst_.file(std::string("vse/obj/") + dir).c_str(), 0755);
  }
  // The shell started on the program against the scenario, its log kept in out.log.
  ds_peer::Result RunProgram(const std::string &scenario, const std::string &program,
                             const ds_peer::Options &o = {}) {
    return ds_peer::Run(scenario, o,
                        {NTVSHELL_BIN, "-install", "-logfile", inst_.file("out.log"), "-keeplog", program},
                        inst_.Env(), inst_.file("peer"));
  }
  Installation inst_;
  std::string log_;
};

// The parent peer: it greets, the shell answers "O.K.", sends InitServer with the list natively
// ("wait_sec" 0 as "wait_sec,2,0" and a NUL, the bare ui_resources item, the password as the user
// record holds it); the transcript shows the password masked. The session is younger than 10
// seconds: 2 seconds before CloseServer, 5 after it. The peer marks "closing" only once it has
// read CloseServer, after the shell's wait began, so its count may fall a little short of 5.
TEST_F(DsSession, ParentPeerNativeSession) {
  ds_peer::Options o;
  o.mode = 2;
  auto r = Run(std::string(R"(expect-text "O.K."
expect InitServer DsNdata~"\0wait_sec,2,0\0" DsNdata~"\0font_size,3,12\0" DsNdata~"\0passwd,12,)") + kPassword +
                   R"(\0" DsNdata~"\0user,7,tester\0" DsNdata~"<END>,"
reply DsNserverType=3 DsNflags=0 DsNshortArray=[1,2,3,4,5,6,7,8]
mark replied
expect CloseServer
since replied 2 6
mark closing
expect-eof
since closing 4.5 9
)",
               o);
  ASSERT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  EXPECT_FALSE(Has(r.transcript, kPassword)) << r.transcript;
  EXPECT_FALSE(Has(log_, kPassword));
  auto init = ds_peer::Lines(r.transcript, "> request InitServer");
  ASSERT_EQ(init.size(), 1u) << r.transcript;
  EXPECT_TRUE(Has(init[0], R"("passwd=********")")) << init[0];
  EXPECT_TRUE(Has(init[0], R"("font_size=12")")) << init[0];
  // The rest of the transcript, as it must read.
  std::string rest;
  for (const std::string &line : ds_peer::Lines(r.transcript, ""))
    if (line.rfind("> request InitServer", 0) != 0 && line.rfind("< reply InitServer", 0) != 0) rest += line + "\n";
  EXPECT_EQ(rest, R"x(< text "O.K."
> text "O.K."
> request SendMessage process=1 object=0 DsNtype=3 DsNstring="<10>No definition in definition file for sopen(F_OBJ:otsnosuchprog, )"
> request SendMessage process=1 object=0 DsNtype=3 DsNstring="Can't read session or object (F_OBJ:otsnosuchprog)"
> request CloseServer process=0 object=0
= since replied between 2 and 6 s
= end of input
= since closing between 4.5 and 9 s
= shell exit 0
)x") << r.transcript;
  EXPECT_TRUE(Has(r.transcript, "< reply InitServer process=")) << r.transcript;
}

// A session older than 10 seconds closes without the first wait.
TEST_F(DsSession, OldSessionClosesAfterFiveSeconds) {
  ds_peer::Options o;
  auto r = Run(R"(expect InitServer
sleep 10.5
reply DsNserverType=3
mark replied
expect CloseServer
since replied 0 1.9
mark closing
expect-eof
since closing 4.5 9
)",
               o);
  EXPECT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
}

// Named pipes made by the peer: DS_SERVER "vx" over the -va option's kind 2; in the UTF-8 mode
// InitServer's list travels as DsNstringArray, "key=value" each.
TEST_F(DsSession, ManualPipesUtf8) {
  ds_peer::Options o;
  o.mode = 0;
  o.kind = "vx";
  o.shell_option = "-va";
  o.utf8 = true;
  o.old_dialect = true;
  auto r = Run(R"(expect-text "O.K."
expect InitServer DsNstringArray~"wait_sec=0" DsNstringArray~"font_size=12" DsNstringArray~"user=tester"
expect CloseServer
expect-eof
)",
               o, {{"DS_SERVER", "vx"}});
  ASSERT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  EXPECT_FALSE(Has(r.transcript, kPassword)) << r.transcript;
  auto init = ds_peer::Lines(r.transcript, "> request InitServer");
  ASSERT_EQ(init.size(), 1u) << r.transcript;
  EXPECT_TRUE(Has(init[0], R"(DsNstringArray=["lang=)")) << init[0];
  EXPECT_TRUE(Has(init[0], R"("passwd=********")")) << init[0];
  EXPECT_FALSE(Has(init[0], "<END>")) << init[0];
  // The old dialect's answer (server type 2) took the shell to its program (-va leaves the output
  // on the peer's standard error).
  EXPECT_TRUE(Has(r.err, "Cannot execute process otsnosuchprog")) << r.err;
  EXPECT_FALSE(Has(r.err, "Invalid server type")) << r.err;
}

// InitServer answered with a reply error: "No response of display server", the shell ends without
// CloseServer.
TEST_F(DsSession, ReplyErrorToInitServerEndsTheShell) {
  ds_peer::Options o;
  auto r = Run(R"(expect InitServer
reply-error
expect-eof
)",
               o);
  EXPECT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  EXPECT_TRUE(Has(log_, "No response of display server")) << log_;
  EXPECT_FALSE(Has(r.transcript, "CloseServer")) << r.transcript;
}

// In the UTF-8 mode the menu structure cannot come from the server: the fatal display-server
// error ends the shell, logged.
TEST_F(DsSession, InboundMenuDataStopsTheShell) {
  ds_peer::Options o;
  o.utf8 = true;
  auto r = Run(R"(expect InitServer
reply DsNserverType=3 DsNmenuData="x"
expect-eof
)",
               o);
  EXPECT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  EXPECT_TRUE(Has(log_, "DsReadAttribute: no get on DsNmenuData supported")) << log_;
  EXPECT_FALSE(Has(r.transcript, "CloseServer")) << r.transcript;
}

// The session file: each program line gets a main window (its geometry, iconic) in the name of
// the current process, destroyed once the program has its own; the old dialect's messages on a
// server of type 2.
TEST_F(DsSession, SessionFileLines) {
  Objects({"otsfir"});
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\ncode\n  NOP\n  JSR_0P \"exit\"\n",
                                inst_.file("vse/obj/otsfir/ofirst"), &error))
      << error;
  inst_.User("tester", "usertype: S\nunixuser: " + shell_test::OsUser() +
                           "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottnothing\nsessions: sfile\n");
  ntv_test::WriteFile(inst_.file("vse/lib/user/sfile"), "# programs at log-in\notsmissing -geom 10 20 -iconic a b\n");
  for (bool old : {false, true}) {
    SCOPED_TRACE(old);
    ds_peer::Options o;
    o.old_dialect = old;
    std::string create = old ? "CreateMainWindow" : "CreateObject DsNobjectType=2";
    std::string destroy = old ? "DestroyWindow" : "DestroyObject";
    auto r = RunProgram("expect InitServer\nexpect " + create +
                            " DsNx=10 DsNy=20 DsNiconic=1 DsNtitle=\"otsmissing\"\nexpect " + destroy +
                            "\nexpect CloseServer\nexpect-eof\n",
                        "otsfirst", o);
    EXPECT_EQ(r.rc, 0) << r.err << ntv_test::ReadFile(inst_.file("out.log"));
    EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  }
}

// An event frame of the server reaches the program waiting in next.event (a timer event, addressed
// to the process itself): the program ends only after it, and the session with it.
TEST_F(DsSession, EventReachesTheWaitingProgram) {
  Objects({"otswai"});
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\nsymbol back LONG|ARRAY|EXTERN 12\n"
                                "symbol t LONG|EXTERN\ncode\n  NOP\n  PUSH t\n  PUSH back\n"
                                "  JSR \"next.event\" 1\n  MOVE\n  JSR_0P \"exit\"\n",
                                inst_.file("vse/obj/otswai/owait"), &error))
      << error;
  auto r = RunProgram("expect InitServer\nsleep 2\nevent DsNtimerEvent 1 65\nexpect CloseServer\n"
                      "expect-eof\n",
                      "otswait");
  EXPECT_EQ(r.rc, 0) << r.err << ntv_test::ReadFile(inst_.file("out.log"));
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  // The event, then the end.
  size_t event = r.transcript.find("< event DsNtimerEvent target=1 words=65\n");
  ASSERT_NE(event, std::string::npos) << r.transcript;
  EXPECT_NE(r.transcript.find("> request CloseServer", event), std::string::npos) << r.transcript;
}

// Every 4GL process the shell makes is announced to the display server (CreateProcess with its
// program) and forgotten when it ends: the program and the child it starts.
TEST_F(DsSession, EachNewProcessIsAnnounced) {
  Objects({"otsann", "otskid"});
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHS \"otskid1\"\n"
                                "  JSR_P \"activate\" 1\n  JSR_0P \"exit\"\n",
                                inst_.file("vse/obj/otsann/oann1"), &error))
      << error;
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\ncode\n  NOP\n  JSR_0P \"exit\"\n",
                                inst_.file("vse/obj/otskid/okid1"), &error))
      << error;
  auto r = RunProgram("expect InitServer\nexpect CloseServer\nexpect-eof\n", "otsann1");
  EXPECT_EQ(r.rc, 0) << r.err << ntv_test::ReadFile(inst_.file("out.log"));
  EXPECT_EQ(r.shell_rc, 0) << r.transcript;
  auto created = ds_peer::Lines(r.transcript, "> request CreateProcess");
  auto destroyed = ds_peer::Lines(r.transcript, "> request DestroyProcess");
  ASSERT_EQ(created.size(), 2u) << r.transcript;
  EXPECT_TRUE(Has(created[0], "DsNname=\"otsann1\"")) << created[0];
  EXPECT_TRUE(Has(created[1], "DsNname=\"otskid1\"")) << created[1];
  EXPECT_EQ(destroyed.size(), 2u) << r.transcript;
}

// A user the installation does not know: the negative acknowledgement with the text, the peer's
// "O.K.", 5 seconds, exit code 1.
TEST_F(DsSession, StartFailureIsNegativelyAcknowledged) {
  ds_peer::Options o;
  auto r = Run(R"(mark start
expect-text "nouser"
expect-eof
since start 5 15
)",
               o, {{"VSE_USER", "nouser"}});
  EXPECT_EQ(r.rc, 0) << r.err << log_;
  EXPECT_EQ(r.shell_rc, 1) << r.transcript;
  auto texts = ds_peer::Lines(r.transcript, "< text");
  EXPECT_EQ(texts.size(), 2u) << r.transcript;  // the greeting and the answer
}

}  // namespace
