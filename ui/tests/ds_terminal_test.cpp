// The character-window and terminal built-ins called by assembled programs: the control strings
// byte for byte (bc$'s Base64 form as Python's base64 gives it), and the window built-ins as the
// display server receives them through a socket pair, decoded by the scripted peer's decoder,
// with a re-entrant query answered by a server thread while the program waits, and another
// process running meanwhile.
#include <gtest/gtest.h>

#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "builtins/tests/text_fixture.h"
#include "ui/tests/ds_pair_fixture.h"
#include "tests/ds_peer.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_events.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_terminal.h"
#include "tools/objasm.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"

namespace {

using text_test::Call;


class Terminal : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    ds_terminal_install();
  }
};

// Each control string byte for byte.
TEST_F(Terminal, ControlStrings) {
  const std::string esc = "\x1b";
  const std::string end = esc + "d\xff";
  RunTable({
      {"bs$", {}, "\b"},
      {"bs$", {"-3"}, ""},
      {"fs$", {"2"}, "\f\f"},
      {"lf$", {}, "\n"},
      {"cs$", {}, esc + "\x02"},
      {"cs$", {"5"}, esc + "\x07"},
      {"cf$", {"200"}, "S"},
      {"cp$", {"3", "4"}, esc + "\x09\x03" + esc + "\x0b\x04"},
      {"fg$", {"2"}, esc + "2"},
      {"bg$", {"2"}, esc + ":"},
      {"sf$", {"1"}, esc + "!"},
      {"tab$", {"100"}, esc + "\x14\x22\x45"},
      {"pc$", {"1"}, esc + "\x13!"},
      {"pf$", {"2"}, esc + "\x15\""},
      {"delch$", {"3"}, esc + "\x1a\x03"},
      {"deleteln$", {"4"}, esc + "\x17\x04"},
      {"insch$", {"\"q\""}, esc + esc + "q" + esc + "\x1c"},
      {"insertln$", {"\"ab\""}, esc + "\x18" + "ab"},
      {"pp$", {"\"ab\""}, esc + "\"\"ab"},
      {"pp$", {"\"" + std::string(224, 'x') + "\""}, ""},
      {"pp$", {"\"" + std::string(223, 'x') + "\""}, esc + "\"\xff" + std::string(223, 'x')},
      {"bc$", {"65", "1", "\"xy\""}, esc + "\x18!!\"`xy" + end},
      {"bc$", {"1", "2", "\"ab\"", "3"}, esc + "\x19" + "AAAAAQAAAAIAAAACAAAAAw==" + "ab" + end},
      {"bc$", {"1", "2", "\"ab\"", "3", "4"}, esc + "\x17!\"\"#$ab" + end},
      {"bc$", {"1", "2", "\"" + std::string(224, 'x') + "\""}, ""},
  });
}

// A text held in a fixed string ends at its zero byte: the string's unused bytes go neither into a
// control string nor to the window.
TEST_F(Terminal, TextsEndAtTheirZeroByte) {
  const std::string esc = "\x1b";
  RunTable({
      {"=", {"[word]", "\"q\""}},
      {"insch$", {"[word]"}, esc + esc + "q" + esc + "\x1c"},
      {"!change.window", {"20"}},
      {"!#output", {"[word]"}},
  }, "", "symbol word STRING|EXTERN 8\n");
  EXPECT_EQ(Requests(), std::vector<std::string>{R"(PrintPrimitive process=P object=20 DsNdata="q")"});
}

// The window built-ins' requests on the current window, positions counted from 0; a window
// made becomes current; a re-entrant query waits for its reply while the program is suspended.
TEST_F(Terminal, WindowBuiltinsSendTheirRequests) {
  Serve(DsMessageType::GetCWindow, {{DsAttr::DsNrows, 24}, {DsAttr::DsNcolumns, 80}});
  RunTable({
      {"!change.window", {"20"}},
      {"current.window", {}, "20"},
      {"!cl.screen", {"1", "1", "80", "24"}},
      {"!box", {"2", "3", "10", "5", "7"}},
      {"!move.window", {"4", "6"}},
      {"!resize.window", {"30", "10"}},
      {"!set.bg.color", {"21", "3"}},
      {"!scroll", {"21"}},
      {"!#output", {"\"hi\""}},
      {"refresh", {}, "0"},
      {"window.size", {"@rows", "@columns"}, "1|24|80"},
  });
  std::vector<std::string> want = {
      "ChangeCWindow process=P object=20 DsNtype=2 DsNrow=0 DsNcolumn=0 DsNrows=24 DsNcolumns=80",
      "DrawCPrim process=P object=20 DsNtype=5 DsNx=1 DsNy=2 DsNwidth=10 DsNheight=5 DsNattribute=7",
      "ChangeCWindow process=P object=20 DsNtype=24 DsNrow=5 DsNcolumn=3",
      "ChangeCWindow process=P object=20 DsNtype=25 DsNrows=10 DsNcolumns=30",
      "ChangeCWindow process=P object=21 DsNtype=6 DsNbackground=3",
      "ChangeCWindow process=P object=21 DsNtype=26",
      R"(PrintPrimitive process=P object=20 DsNdata="hi")",
      "ChangeObject process=P object=20 DsNsetState=11",
      "GetCWindow process=P object=20 DsNtype=30",
  };
  EXPECT_EQ(Requests(), want);
}

// While a program waits for the reply to its query, another process runs: it finds the first
// one blocked, runs to its end and only then lets the reply be sent; the first goes on with it.
TEST_F(Terminal, AnotherProcessRunsWhileOneWaitsForItsReply) {
  using Self = std::remove_pointer_t<decltype(this)>;
  static Self *self;
  static proc_header *waiting;
  self = this;
  builtin_install(text_test::kFeed, [](int) {
    text_test::Lines().push_back(std::string("other runs, first ") + process_state_letter(waiting->state));
    self->Serve(DsMessageType::GetCWindow, {{DsAttr::DsNrows, 24}, {DsAttr::DsNcolumns, 80}});
    return BI_DONE;
  });
  std::string error;
  ASSERT_TRUE(objasm_write_file(text_test::Program({{"!change.window", {"20"}}, {"window.size", {"@rows", "@columns"}}}),
                                vm_test::RunInst().ObjectFile("otsterm001"), &error))
      << error;
  ASSERT_TRUE(objasm_write_file("object relno=72\ncode\n  NOP\n  JSR_0P \"" + std::string(text_test::kFeed) +
                                    "\"\n  JSR_0P \"exit\"\nend\n",
                                vm_test::RunInst().ObjectFile("otsterm002"), &error))
      << error;
  text_test::Lines().clear();
  waiting = create_process("otsterm001", 1, nullptr, nullptr);
  ASSERT_NE(waiting, nullptr);
  ASSERT_NE(create_process("otsterm002", 1, nullptr, nullptr), nullptr);
  Run(false, 1000);
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"other runs, first B", "1|24|80"}));
}

}  // namespace
