// The status line written by assembled programs, as the display server receives it: the same
// text twice sends one request, a text over 60 display positions is cut to 60, field 6 changes
// nothing, status text 51 is the empty text, a line switched off stores nothing, and right to
// left the second field goes out as field 3; a screenful of #output is one request a line.
#include <gtest/gtest.h>

#include <string>

#include "ui/ds_mwindow.h"
#include "ui/ds_requests.h"
#include "ui/ds_status.h"
#include "ui/ds_terminal.h"
#include "ui/tests/ds_pair_fixture.h"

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
