// The display and main-window built-ins as the display server receives them: the display a new
// main window goes to (the fourth argument, the current main window under flag 0x400, else the
// current display, 0 before change.display), the current main window's mode and its end.
#include <gtest/gtest.h>

#include "ui/ds_mwindow.h"
#include "ui/tests/ds_pair_fixture.h"

namespace {

class MainWindow : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    ds_mwindow_install();
  }
};

TEST_F(MainWindow, NewMainWindowsGoToTheirDisplay) {
  RunText(text_test::Program({
      {"current.display", {}, "0"},
      {"create.mwindow", {"\"first\"", "1", "2"}},
      {"!change.display", {"7"}},
      {"current.display", {}, "7"},
      {"create.mwindow", {"\"second\"", "0", "0"}},
      {"!change.mwindow", {"55"}},
      {"current.mwindow", {}, "55"},
      {"create.mwindow", {"\"on the window\"", "0", "1024"}},
      {"create.mwindow", {"\"given\"", "0", "1024", "9"}},
      {"!set.mwindow.mode", {"3", "4"}},
      {"!destroy.mwindow", {"55"}},
      {"!sync.display.server", {}},
  }));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 7u) << AllMessages();
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[2], "7");
  EXPECT_EQ(lines[4], "55");
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 6u);
  const std::regex create(
      R"re(CreateObject process=P object=([0-9]+) DsNobjectType=DsCmwindow DsNiconic=0 DsNtitle="([^"]*)" DsNmode=([0-9]+) DsNflags=([0-9]+) DsNdisplay=([0-9]+) DsNprocessGroup=[0-9]+)re");
  const char *want[4][4] = {
      {"first", "1", "2", "0"}, {"second", "0", "0", "7"}, {"on the window", "0", "1024", "55"}, {"given", "0", "1024", "9"}};
  const size_t kResult[4] = {1, 3, 5, 6};  // the lines of the four create.mwindow calls
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[size_t(i)], m, create)) << got[size_t(i)];
    EXPECT_EQ(m[1].str(), lines[kResult[i]]) << "the result is the window's id";
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m[k + 2].str(), want[i][k]) << got[size_t(i)];
  }
  EXPECT_EQ(got[4].substr(0, 36), "ChangeObject process=P object=55 DsN") << got[4];
  EXPECT_EQ(got[5], "DestroyObject process=P object=55");
}

}  // namespace
