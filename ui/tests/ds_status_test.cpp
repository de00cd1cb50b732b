// The status line written by assembled programs, as the display server receives it: the same
// text twice sends one request, a text over 60 display positions is cut to 60, field 6 changes
// nothing, status text 51 is the empty text, a line switched off stores nothing, and right to
// left the second field goes out as field 3; processes sharing a main window take the line over in
// turn; a screenful of #output is one request a line.
#include <gtest/gtest.h>

#include <string>

#include "ui/ds_mwindow.h"
#include "ui/ds_requests.h"
#include "ui/ds_status.h"
#include "ui/ds_terminal.h"
#include "ui/tests/ds_pair_fixture.h"
#include "vm/vm_builtin_api.h"

namespace {

class Status : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    ds_mwindow_install();
    ds_status_install();
  }
  void TearDown() override {
    ds_set_right_to_left(false);
    DsPairTest::TearDown();
  }
};

TEST_F(Status, FieldsSentOnceFittedAndOnlyWhileOn) {
  const std::string wide = std::string(70, 'w');
  RunTable({
      {"!change.mwindow", {"30"}},
      {"!status.mess", {"\"hello\""}},
      {"!status.mess", {"\"hello\""}},
      {"!status.field", {"6", "\"six\""}},
      {"!status.field", {"4", "\"" + wide + "\""}},
      {"!status.field", {"3", "\"x\""}},
      {"!status.mess", {"51"}},
      {"!status.off", {}},
      {"!status.field", {"3", "\"off\""}},
      {"!status.on", {"1"}},
      {"!status.field", {"3", "\"on\""}},
  });
  std::vector<std::string> want = {
      R"(SetStatusField process=P object=30 DsNfieldNumber=1 DsNstring="hello")",
      R"(SetStatusField process=P object=30 DsNfieldNumber=3 DsNstring=")" + std::string(60, 'w') + "\"",
      R"(SetStatusField process=P object=30 DsNfieldNumber=2 DsNstring="x")",
      R"(SetStatusField process=P object=30 DsNfieldNumber=1 DsNstring="")",
      R"(SetStatusField process=P object=30 DsNfieldNumber=2 DsNstring="on")",
  };
  EXPECT_EQ(Requests(), want);
}

TEST_F(Status, RightToLeftFieldNumbers) {
  ds_set_right_to_left(true);
  RunTable({
      {"!change.mwindow", {"31"}},
      {"!status.mess", {"\"r\""}},
  });
  EXPECT_EQ(Requests(), std::vector<std::string>{R"(SetStatusField process=P object=31 DsNfieldNumber=3 DsNstring="r")"});
}

// The resend: field 1 takes the process's name, every field (the name too) goes to the main
// window, and the other processes of the window are marked as not showing their line.
TEST_F(Status, ResendFillsTheNameAndHidesTheOthers) {
  RunTable({{"!change.mwindow", {"32"}}, {"!status.mess", {"\"m\""}}});
  (void)Requests();
  proc_header p{}, q{};
  std::snprintf(p.program, sizeof p.program, "prog");
  std::snprintf(p.object_name, sizeof p.object_name, "menu1");
  p.pid = 4001;
  p.mwindow = 33;
  status_show(&p, 2, "two", 0);
  EXPECT_EQ(std::string(status_field_text(&p, 1)), "");
  status_show(&p, 1, nullptr, 0);
  EXPECT_EQ(std::string(status_field_text(&p, 1)), "menu1");
  q.pid = 4002;
  q.mwindow = 33;
  std::snprintf(q.program, sizeof q.program, "other");
  (void)Requests();
  status_resend(&q);
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 5u);  // field 1 just filled goes out too, with the name
  EXPECT_EQ(got[0], R"(SetStatusField process=P object=33 DsNfieldNumber=0 DsNstring="other")");
  EXPECT_EQ(std::string(status_field_text(&q, 1)), "other");
  EXPECT_EQ(status_flags(&q) & DS_STATUS_HIDDEN, 0u);
  EXPECT_NE(status_flags(&p) & DS_STATUS_HIDDEN, 0u);
}

// Two processes, A and then B, each with its main window (0: none): A shows "a" (or, with
// `early`, shows it before it takes its window) and sleeps; B shows "b" and wakes A. The
// requests of the run.
struct Turn {
  const char *name;
  int32_t a_window, b_window;
  bool early;
  std::vector<std::string> want;  // "A" and "B" stand for the processes' names in field 0
};

class StatusTurns : public Status {
 protected:
  void SetUp() override {
    Status::SetUp();
    vm_ui.resend_status = status_resend_if_hidden;
    builtin_install(text_test::kFeed, [](int) {
      result_lval(cur_proc->pid);
      return BI_DONE;
    });
  }
  static std::string Window(int32_t w) {
    return w ? "  PUSHLONG " + std::to_string(w) + "\n  JSR_P \"change.mwindow\" 1\n" : "";
  }
  void Write(const std::string &name, const std::string &code, const std::string &symbols = "") {
    std::string error;
    ASSERT_TRUE(objasm_write_file("object relno=72\n" + symbols + "code\n  NOP\n" + code + "  JSR_0P \"exit\"\nend\n",
                                  vm_test::RunInst().ObjectFile(name), &error))
        << error;
  }
  std::vector<std::string> Run(const Turn &t) {
    static int runs = 0;
    char a[16], b[16];
    std::snprintf(a, sizeof a, "otsstt%04d", ++runs);
    std::snprintf(b, sizeof b, "otsstt%04d", ++runs);
    const std::string show = "  PUSHS \"a\"\n  JSR_P \"status.mess\" 1\n";
    Write(a, (t.early ? show + Window(t.a_window) : Window(t.a_window) + show) +
                 "  PUSH me\n  JSR_0 \"" + text_test::kFeed + "\"\n  MOVE\n  PUSH me\n  JSR_P \"sleep\" 1\n",
          "symbol me LONG|EXTERN\n");
    proc_header *first = create_process(a, 1, nullptr, nullptr);
    EXPECT_NE(first, nullptr);
    if (!first) return {};
    Write(b, Window(t.b_window) + "  PUSHS \"b\"\n  JSR_P \"status.mess\" 1\n  PUSHLONG " +
                 std::to_string(first->pid) + "\n  JSR_P \"reactivate\" 1\n");
    EXPECT_NE(create_process(b, 1, nullptr, nullptr), nullptr);
    vm_test::AllEnded() = false;
    RunTest::Run(false, 1000);
    std::vector<std::string> got = Requests();
    for (std::string &l : got)
      for (auto [name, letter] : {std::pair{std::string(a), "A"}, std::pair{std::string(b), "B"}})
        if (size_t at = l.find("\"" + name + "\""); at != std::string::npos) l.replace(at + 1, name.size(), letter);
    return got;
  }
};

std::vector<std::string> Line(int32_t window, const char *name, const char *text) {
  std::vector<std::string> out;
  const std::string head = "SetStatusField process=P object=" + std::to_string(window) + " DsNfieldNumber=";
  const char *fields[] = {name, text, "", "", ""};
  for (int f = 0; f < 5; ++f) out.push_back(head + std::to_string(f) + " DsNstring=\"" + fields[f] + "\"");
  return out;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// As processes sharing a main window take turns, each one's line goes out again whole: B's text
// over A's line sends B's line, A woken sends A's. A process alone in its window sends nothing
// at its turns; fields it stored before it had a window go out at its next turn.
TEST_F(StatusTurns, TheLineFollowsTheProcessWhoseTurnItIs) {
  // Windows of their own: the fixture's processes end without their release, so a window of an
  // earlier test still records its writer.
  const std::string a_only = R"(SetStatusField process=P object=41 DsNfieldNumber=1 DsNstring="a")";
  const Turn turns[] = {
      {"shared window",
       40,
       40,
       false,
       Joined({{R"(SetStatusField process=P object=40 DsNfieldNumber=1 DsNstring="a")"}, Line(40, "B", "b"),
               Line(40, "A", "a")})},
      {"alone in its window", 41, 0, false, {a_only}},
      {"stored before the window", 42, 0, true, Line(42, "A", "a")},
  };
  for (const Turn &t : turns) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(Run(t), t.want);
  }
}

}  // namespace

namespace {

// A screenful of #output, 24 lines of 80 characters, goes out as one request a line, each at most
// 127 bytes, whatever its length.
TEST_F(Status, AScreenfulOfOutputIsOneRequestALine) {
  std::vector<text_test::Call> calls;
  for (int i = 0; i < 24; ++i) calls.push_back({"!#output", {"\"" + std::string(80, char('a' + i % 26)) + "\""}});
  calls.push_back({"!#output", {"\"" + std::string(200, 'z') + "\""}});
  ds_terminal_install();
  RunTable(calls);
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 25u);
  for (const std::string &l : got) EXPECT_EQ(l.rfind("PrintPrimitive ", 0), 0u) << l;
  EXPECT_NE(got.back().find("\"" + std::string(127, 'z') + "\""), std::string::npos);
}

}  // namespace
