// Menus and bars as the display server receives them, the menu files that build a bar menu,
// the cascade-menu query's retries and a selection coming back as a menu event.
#include <gtest/gtest.h>

#include <fstream>

#include "base/al_path.h"
#include "base/al_user.h"
#include "ui/ds_menus.h"
#include "ui/ds_mwindow.h"
#include "ui/tests/ds_answers.h"

namespace {

using ds_pair::Answer;
using ds_pair::Attr;
using M = DsMessageType;
using A = DsAttr;

// The parser is called directly, so no display server or process is needed. It numbers the
// keywords 1 for menu, 2 for popup and 3 for menuitem, and the input's upper-case MENU counts as
// menu.
TEST(MenuFile, LinesByKeyword) {
  // Ten lines go in and five come out: the early popup, the comment, the blank line and the
  // unknown keyword leave no entry, not even an empty one.
  const std::vector<DsMenuLine> lines = ds_parse_menu_file(
      "popup\tbefore, 9\n"        // before the first menu line: ignored
      "MENU  Main\n"
      "# a comment\n"
      "\n"
      "popup  File list\t, 100 , x rest\n"
      "menuitem Open\\, 101\n"  // the comma ends the label, backslash or not
      "menuitem ,5 q\n"              // an empty label ends the line
      "unknown thing, 3\n"
      "menuitem Save as, 102\n");
  // Must be fatal: the loop below indexes want by the parsed lines, and a sixth line would read
  // past the table.
  ASSERT_EQ(lines.size(), 5u);
  // A mnemonic is the first character of the third field, so "x rest" gives x; without that field
  // it is the label's first character, so Save as gives S. In "menuitem ,5 q" nothing after the
  // empty label is read, which leaves number and mnemonic 0. Blanks around a label are dropped, as
  // is the backslash after Open.
  const struct {
    int keyword;
    const char *label;
    int32_t number;
    char mnemonic;
  } want[] = {{1, "Main", 0, 'M'}, {2, "File list", 100, 'x'}, {3, "Open", 101, 'O'}, {3, "", 0, 0},
              {3, "Save as", 102, 'S'}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].keyword, want[i].keyword);
    EXPECT_EQ(lines[i].label, want[i].label);
    EXPECT_EQ(lines[i].number, want[i].number);
    EXPECT_EQ(lines[i].mnemonic, want[i].mnemonic);
  }
}

class BarMenus : public ds_pair::DsAnswersTest {
 protected:
  // The main-window built-ins are installed as well because both tests choose a current main
  // window with change.mwindow before they build menus.
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_menus_install();
    ds_mwindow_install();
  }
};

TEST_F(BarMenus, MenusButtonsAndBars) {
  // Only get.cascade.menu needs a scripted reply; the 61 given here is the menu it returns.
  Answer({{M::GetSubObject, {Attr::Int(A::DsNsubMenu, 61)}}});
  RunText(text_test::Program({{"create.menu", {"7", "0"}},  // no main window
                              {"!change.mwindow", {"20"}},
                              {"!change.menu", {"40"}},
                              {"current.menu", {}},
                              {"create.menu", {"7", "0"}},  // no bar menu: under the current menu
                              {"create.menu", {"1", "0"}},
                              {"create.menu.button", {"40", "101", "0", "\"Open\"", "3"}},
                              {"create.menu.button", {"40", "102", "0", "\"Close\"", "\"l\"", "4"}},
                              {"create.cascade.button", {"40", "103", "0", "\"More\"", "61", "5"}},
                              {"!set.menu", {"40"}},
                              {"!refresh.bar.menu", {"40"}},
                              {"get.cascade.menu", {"103", "40"}},
                              {"popup.menu", {"61", "20", "5", "6"}},
                              {"create.bar", {"20", "1"}},
                              {"create.bar.button", {"50", "201", "0", "\"Go\"", "2"}},
                              {"!destroy.menu.item", {"101", "40"}}}));
  const std::vector<std::string> &lines = text_test::Lines();
  // Sixteen calls run, and the five marked with ! print nothing, which leaves eleven results.
  ASSERT_EQ(lines.size(), 11u) << AllMessages();
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1], "40");
  // Ids given out at run time can't be written down here. lines[9], the new bar's id, is therefore
  // compared with itself and checked properly against the create request in got[11]; lines[2] and
  // lines[3] are checked the same way in got[0] and got[1].
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"101", "102", "103", "61", "61", lines[9], "201"}));
  std::vector<std::string> got = Requests();
  // The first create.menu, made without a main window, returned 0 and sent nothing; choosing the
  // current window or menu sends nothing either.
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], "CreateObject process=P object=" + lines[2] + " DsNobjectType=DsCpulldownMenu DsNparent=40");
  EXPECT_EQ(got[1], "CreateObject process=P object=" + lines[3] + " DsNobjectType=DsCpopupMenu DsNparent=20");
  // With five arguments the mnemonic comes from the label, O for Open. The six-argument form below
  // names its own, so Close gets l and its attribute moves to the last place.
  EXPECT_EQ(got[2], "CreateSubObject process=P object=101 DsNparent=40 DsNobjectType=DsCmenuButton DsNreturnValue=101 "
                    "DsNname=\"Open\" DsNattribute=3 DsNmnemonic=\"O\"");
  EXPECT_EQ(got[3], "CreateSubObject process=P object=102 DsNparent=40 DsNobjectType=DsCmenuButton DsNreturnValue=102 "
                    "DsNname=\"Close\" DsNattribute=4 DsNmnemonic=\"l\"");
  // A cascade button carries the menu it opens, 61, and has no DsNreturnValue.
  EXPECT_EQ(got[4], "CreateSubObject process=P object=103 DsNparent=40 DsNobjectType=DsCcascadeButton DsNname=\"More\" "
                    "DsNattribute=5 DsNsubMenu=61 DsNmnemonic=\"M\"");
  EXPECT_EQ(got[5], "ChangeObject process=P object=20 DsNbarMenu=40");
  EXPECT_EQ(got[6], got[5]) << "set.menu and refresh.bar.menu send the same";
  // The menu is the object and the button goes in DsNparent, although the built-in takes the
  // button first. destroy.menu.item turns its arguments round in the same way.
  EXPECT_EQ(got[7], "GetSubObject process=P object=40 DsNparent=103 DsNsubMenu=0");
  // One popup.menu call sends three requests in this order: the window, the position, then the
  // state.
  EXPECT_EQ(got[8], "ChangeObject process=P object=61 DsNwindow=20");
  EXPECT_EQ(got[9], "ChangeObject process=P object=61 DsNx=5 DsNy=6");
  EXPECT_EQ(got[10], "ChangeObject process=P object=61 DsNsetState=1");
  EXPECT_EQ(got[11], "CreateObject process=P object=" + lines[9] + " DsNobjectType=DsCspeedBar DsNparent=20 DsNattribute=1");
  EXPECT_EQ(got[12], "CreateSubObject process=P object=201 DsNparent=50 DsNobjectType=DsCspeedBarButton DsNname=\"Go\" "
                     "DsNattribute=2 DsNreturnValue=201");
  EXPECT_EQ(got[13], "DestroySubObject process=P object=40 DsNparent=101");
}

TEST_F(BarMenus, MenuFilesBuildTheBarMenu) {
  // The user's language is appended straight to the file name, with no separator.
  const std::string path = std::string(al_vse_dir()) + "/lib/mainmenu" + al_user_language();
  {
    // The inner block closes the stream, so the text is on disk before load.menu opens the file.
    std::ofstream f(path);
    // Early comes before the menu line and is ignored. Orphan follows it but has no popup yet,
    // which tests an item outside a pulldown.
    f << "menuitem Early, 1\nmenu Main\nmenuitem Orphan, 2\npopup File, 10, f\nmenuitem Open, 11\n";
  }
  testing::internal::CaptureStderr();
  RunText(text_test::Program({{"!change.mwindow", {"20"}},
                              {"load.menu", {"\"mainmenu\""}},
                              {"load.menu", {"\"nosuchmenu\""}}}));
  const std::string said = testing::internal::GetCapturedStderr();
  // Removed before the first ASSERT, since a failed one returns at once and would leave the file
  // in the installation's lib directory.
  std::remove(path.c_str());
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 2u) << AllMessages();
  EXPECT_EQ(lines[1], "0");
  EXPECT_NE(said.find("Open on " + std::string(al_vse_dir()) + "/lib/nosuchmenu" + al_user_language() + " failed"),
            std::string::npos)
      << said;
  // The bar's id is known only from the result of load.menu; the pulldown made next takes the
  // following number.
  const int bar = std::stoi(lines[0]);
  const std::string pulldown = std::to_string(bar + 1);
  std::vector<std::string> got = Requests();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "CreateObject process=P object=" + lines[0] + " DsNobjectType=DsCbarMenu DsNparent=20");
  // Outside a popup the item goes out with parent 0, not with the bar's id.
  EXPECT_EQ(got[1], "CreateSubObject process=P object=2 DsNparent=0 DsNobjectType=DsCmenuButton DsNreturnValue=2 "
                    "DsNname=\"Orphan\" DsNattribute=0 DsNmnemonic=\"O\"");
  // The pulldown is created before its cascade button because the button's DsNsubMenu has to name
  // it. Button ids 10 and 11 are the numbers from the file, while menu ids are allocated.
  EXPECT_EQ(got[2], "CreateObject process=P object=" + pulldown + " DsNobjectType=DsCpulldownMenu DsNparent=" + lines[0]);
  EXPECT_EQ(got[3], "CreateSubObject process=P object=10 DsNparent=" + lines[0] +
                        " DsNobjectType=DsCcascadeButton DsNname=\"File\" DsNattribute=0 DsNsubMenu=" + pulldown +
                        " DsNmnemonic=\"f\"");
  EXPECT_EQ(got[4], "CreateSubObject process=P object=11 DsNparent=" + pulldown +
                        " DsNobjectType=DsCmenuButton DsNreturnValue=11 DsNname=\"Open\" DsNattribute=0 DsNmnemonic=\"O\"");
}

}  // namespace
