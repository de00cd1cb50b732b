// The display and main-window built-ins as the display server receives them: the display a new
// main window goes to (the fourth argument, the current main window under flag 0x400, else the
// current display, 0 before change.display), the current main window's mode and its end.
#include <gtest/gtest.h>

#include "ui/ds_mwindow.h"
#include "ui/tests/ds_answers.h"

namespace {

// No replies are scripted in this fixture: its tests look at the requests sent and at results that
// need no answer.
class MainWindow : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    ds_mwindow_install();
  }
};

TEST_F(MainWindow, NewMainWindowsGoToTheirDisplay) {
  // The order matters, as each create.mwindow sees the display and main window set by the calls
  // before it. The first runs before change.display, the second after it, and the last two once
  // main window 55 is current.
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
  // Seven of the twelve calls print: two current.display, one current.mwindow and four
  // create.mwindow.
  ASSERT_EQ(lines.size(), 7u) << AllMessages();
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[2], "7");
  EXPECT_EQ(lines[4], "55");
  std::vector<std::string> got = Requests();
  // Four creations, the mode change and the destruction. Choosing a display or window and
  // sync.display.server add no request to this list.
  ASSERT_EQ(got.size(), 6u);
  // The window id and process group vary from run to run, so a pattern is used; the group is
  // matched but not captured. The re delimiter is needed because the pattern itself contains a
  // parenthesis followed by a quote, which would end a plain raw string.
  const std::regex create(
      R"re(CreateObject process=P object=([0-9]+) DsNobjectType=DsCmwindow DsNiconic=0 DsNtitle="([^"]*)" DsNmode=([0-9]+) DsNflags=([0-9]+) DsNdisplay=([0-9]+) DsNprocessGroup=[0-9]+)re");
  // Columns are title, mode, flags and display. Flag 1024 is 0x400, so the third window goes to
  // main window 55 instead of display 7; the fourth has the same flag, but its explicit 9 wins.
  const char *want[4][4] = {
      {"first", "1", "2", "0"}, {"second", "0", "0", "7"}, {"on the window", "0", "1024", "55"}, {"given", "0", "1024", "9"}};
  const size_t kResult[4] = {1, 3, 5, 6};  // the lines of the four create.mwindow calls
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[size_t(i)], m, create)) << got[size_t(i)];
    EXPECT_EQ(m[1].str(), lines[kResult[i]]) << "the result is the window's id";
    // m[0] is the whole match and m[1] the id, so the four wanted columns start at m[2].
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m[k + 2].str(), want[i][k]) << got[size_t(i)];
  }
  // Only the start is compared, up to the prefix of the first attribute name; the mode values 3
  // and 4 are not checked here.
  EXPECT_EQ(got[4].substr(0, 36), "ChangeObject process=P object=55 DsN") << got[4];
  EXPECT_EQ(got[5], "DestroyObject process=P object=55");
}

// mb.kb.lang goes to the process's current display, not waited for.
TEST_F(MainWindow, KeyboardLanguageOfTheCurrentDisplay) {
  // The first call runs before any change.display and so goes to display 0. Language 0 is sent
  // like any other value.
  RunText(text_test::Program({
      {"!mb.kb.lang", {"1"}},
      {"!change.display", {"7"}},
      {"!mb.kb.lang", {"2"}},
      {"!mb.kb.lang", {"0"}},
  }));
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "ChangeServer process=P object=0 DsNtype=11 DsNdisplay=0 DsNkeyboardLang=1",
                            "ChangeServer process=P object=0 DsNtype=11 DsNdisplay=7 DsNkeyboardLang=2",
                            "ChangeServer process=P object=0 DsNtype=11 DsNdisplay=7 DsNkeyboardLang=0",
                        }));
}

}  // namespace

namespace {

using ds_pair::Answer;
using ds_pair::Attr;
using text_test::Call;

class Displays : public ds_pair::DsAnswersTest {
 protected:
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_mwindow_install();
    // ArrayFeed takes over the kFeed slot, which the programs reach as set.debug.cpu.opts. Calling
    // it with an array adds the array's contents to the output as one comma-separated line, which
    // is how these tests see what a query stored.
    builtin_install(text_test::kFeed, ds_pair::ArrayFeed);
  }
  // Compares the complete output, so a missing or extra line fails too. It is not fatal, and the
  // request checks after it still run.
  void Expect(const std::vector<std::string> &want) {
    EXPECT_EQ(text_test::Lines(), want) << AllMessages();
  }
};

// The number after each symbol is its element count. The arrays are sized to be just large enough
// or too small for the queries that fill them.
constexpr const char *kArrays =
    "symbol props LONG|ARRAY|EXTERN 9\nsymbol four LONG|ARRAY|EXTERN 4\nsymbol eight LONG|ARRAY|EXTERN 8\n"
    "symbol two LONG|ARRAY|EXTERN 2\n";

TEST_F(Displays, ServerPropertiesFitTheArray) {
  RunText(text_test::Program({{"get.display.data", {"[props]"}}, {"!set.debug.cpu.opts", {"[props]"}},
                              {"get.display.data", {"[two]"}}, {"!set.debug.cpu.opts", {"[two]"}}},
                             kArrays));
  // The expected values come from calling ds_server_properties directly, since they may differ
  // between machines. What is tested is the copying: the nine-element array gets everything, the
  // two-element one just the first two, and the returned type is the same for both.
  int32_t all[9];
  const int32_t type = ds_server_properties(all, 9);
  std::string joined;
  for (int i = 0; i < 9; ++i) joined += (i ? "," : "") + std::to_string(all[i]);
  Expect({std::to_string(type), joined, std::to_string(type), std::to_string(all[0]) + "," + std::to_string(all[1])});
}

// Re-entrant built-ins send once, however often they run before the reply; a reply error is 0.
TEST_F(Displays, DisplaysAndKeyboardsWaitForTheirReplies) {
  // Answers are used in order by the calls that wait: open.display gets 42, link.display an empty
  // reply, link.keyboard an error (the true) and unlink.keyboard an empty reply. An empty reply
  // counts as success, so the results are 42, 1, 0 and 1.
  Answer({{DsMessageType::ChangeServer, {Attr::Int(DsAttr::DsNdisplay, 42)}},
          {DsMessageType::ChangeServer, {}},
          {DsMessageType::ChangeServer, {}, true},
          {DsMessageType::ChangeServer, {}}});
  RunText(text_test::Program({
      {"open.display", {"\"host:1\""}},
      {"link.display", {"42", "7"}},
      {"link.keyboard", {"30", "42"}},
      {"unlink.keyboard", {"30"}},
      {"!close.display", {"42"}},
      {"!inherit.object", {"5", "30"}},
  }));
  Expect({"42", "1", "0", "1"});
  // Exactly six requests for six calls shows that waiting does not send again. DsNtype tells the
  // operations apart, for instance 5 to open a display and 6 to close it. Opening uses object 0,
  // as there is no id yet, while closing names display 42 as the object.
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "ChangeServer process=P object=0 DsNname=\"host:1\" DsNtype=5",
                            "ChangeServer process=P object=0 DsNtype=7 DsNdisplay=42",
                            "ChangeServer process=P object=30 DsNtype=8 DsNdisplay=42",
                            "ChangeServer process=P object=30 DsNtype=9",
                            "ChangeServer process=P object=42 DsNtype=6",
                            "LinkObject process=P object=30 DsNprocess=P",  // the process ids are masked
                        }));
}

// get.mwindow.attrs copies at most what the array holds; a reply error is 0 and copies nothing.
TEST_F(Displays, MainWindowAttributesFitTheArray) {
  // Five values are offered to an array of four, so DsNrows has no room and is dropped. The second
  // answer is an error, and the eight-element array keeps its zeros.
  Answer({{DsMessageType::GetObject,
           {Attr::Int(DsAttr::DsNmode, 1), Attr::Int(DsAttr::DsNflags, 2), Attr::Int(DsAttr::DsNbackground, 3),
            Attr::Int(DsAttr::DsNprocessGroup, 4), Attr::Int(DsAttr::DsNrows, 5)}},
          {DsMessageType::GetObject, {}, true}});
  RunText(text_test::Program({{"!change.mwindow", {"20"}},
                              {"get.mwindow.attrs", {"[four]"}},
                              {"!set.debug.cpu.opts", {"[four]"}},
                              {"get.mwindow.attrs", {"[eight]"}},
                              {"!set.debug.cpu.opts", {"[eight]"}}},
                             kArrays));
  Expect({"1", "1,2,3,4", "0", "0,0,0,0,0,0,0,0"});
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 2u);
  // The attributes asked for go out with the value 0, and the reply fills them in. Just the
  // beginning of that list is compared.
  EXPECT_EQ(got[0].substr(0, 58), "GetObject process=P object=20 DsNmode=0 DsNflags=0 DsNback") << got[0];
}

// dialog formats from its third argument on and reports at its severity.
TEST_F(Displays, DialogsFormatTheirValues) {
  // The dialog's text arrives on stderr, so it is captured around the run and no request is
  // checked.
  testing::internal::CaptureStderr();
  RunText(text_test::Program({{"!dialog", {"2", "\"%d files in %s\"", "3", "\"lib\""}}}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("3 files in lib"), std::string::npos) << said;
}

TEST_F(Displays, MainWindowQueriesStoreWhatTheyMay) {
  // The answers must follow the order of the queries. get.mwindow.size takes two, the mode and
  // then the flags and sizes. The last four are two equal pairs, a window's class followed by its
  // parent and position, for get.window.attrs.
  Answer({
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNmode, 3), Attr::Int(DsAttr::DsNflags, 6)}},
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNmode, 1)}},  // the size query's mode
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNflags, 0x180), Attr::Int(DsAttr::DsNcolumns, 80)}},
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNobjectType, int32_t(DsClass::DsCgwindow))}},
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNparent, 11), Attr::Int(DsAttr::DsNx, 4)}},
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNobjectType, int32_t(DsClass::DsCgwindow))}},
      {DsMessageType::GetObject, {Attr::Int(DsAttr::DsNparent, 11), Attr::Int(DsAttr::DsNx, 4)}},
  });
  // @w is set to -1 but never passed to get.mwindow.size; that it still prints -1 shows the 80
  // columns in the reply went nowhere. The 384 put in @size.flags is 0x180, the same flags the
  // answer carries.
  RunText(text_test::Program({{"!change.mwindow", {"20"}},
                              {"!set.mwindow.title", {"\"the title\""}},
                              {"get.mwindow.mode", {"@mode", "@flags"}},
                              {"=", {"@size.flags", "384"}},
                              {"=", {"@w", "-1"}},
                              {"get.mwindow.size", {"@size.flags"}},
                              {"?", {"@w"}},
                              {"get.window.attrs", {"21", "[four]"}},
                              {"!set.debug.cpu.opts", {"[four]"}},
                              {"get.window.attrs", {"21", "[eight]"}},
                              {"!set.debug.cpu.opts", {"[eight]"}}},
                             kArrays));
  // A line such as 1|3|6 is the result followed by the variables stored. get.window.attrs does not
  // cut its values to fit: with four elements it returns 0 and leaves the array alone, with eight
  // it returns 1 and stores parent 11 and x 4 first.
  Expect({"1|3|6", "1|384", "-1", "0", "0,0,0,0", "1", "11,4,0,0,0,0,0,0"});
  std::vector<std::string> got = Requests();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "ChangeObject process=P object=20 DsNtitle=\"the title\"");
}

}  // namespace

namespace {

// The window members of vm_ui: a grabbed main window is the process's; a child shares its
// parent's windows; a process's window follows its state; the dump reads the main window.
class WindowSeams : public ds_pair::DsAnswersTest {
 protected:
  // The tests go through the vm_ui pointers, so they have to be set to the display server's
  // functions here.
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_mwindow_install();
    vm_ui.grab_mwindow = ds_grab_main_window;
    vm_ui.share_windows = ds_share_windows;
    vm_ui.refresh_windows = ds_refresh_process_windows;
    vm_ui.screen_text = ds_screen_text;
  }
};

TEST_F(WindowSeams, GrabbedWindowsAreTheProcesssOwn) {
  RunText(text_test::Program({{"!grab.mwindow", {"25", "0"}}, {"current.mwindow", {}}}));
  EXPECT_EQ(text_test::Lines(), std::vector<std::string>{"25"}) << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  // The comparison stops before the group number, which differs from run to run.
  EXPECT_EQ(got[0].substr(0, 49), "ChangeObject process=P object=25 DsNprocessGroup=") << got[0];
}

TEST_F(WindowSeams, ChildrenShareAndStatesRefresh) {
  // Bare records are enough because neither function needs a running process. make_unique
  // value-initializes them, and the check for input_window 0 depends on that.
  auto parent = std::make_unique<proc_header>();
  auto child = std::make_unique<proc_header>();
  parent->window = 31;
  parent->input_window = 32;
  parent->mwindow = 30;
  parent->display = 4;
  // The false case has to come first: once true has copied 32 into the child, the missing input
  // window could no longer be seen.
  vm_ui.share_windows(child.get(), parent.get(), false);
  EXPECT_EQ(child->window, 31);
  EXPECT_EQ(child->input_window, 0) << "not further";
  EXPECT_EQ(child->mwindow, 30);
  EXPECT_EQ(child->display, 4);
  vm_ui.share_windows(child.get(), parent.get(), true);
  EXPECT_EQ(child->input_window, 32);
  vm_ui.refresh_windows(child.get());
  // Without a window of its own the process is refreshed through its main window, so the second
  // request names 30 instead of 31.
  child->window = 0;
  vm_ui.refresh_windows(child.get());
  EXPECT_EQ(Requests(), (std::vector<std::string>{"ChangeObject process=P object=31 DsNsetState=11",
                                                  "ChangeObject process=P object=30 DsNsetState=11"}));
}

TEST_F(WindowSeams, TheDumpReadsTheMainWindow) {
  // Has to run before RunText, while there is no current process.
  EXPECT_EQ(vm_ui.screen_text(), nullptr) << "no process, no main window";
  // The text can only be read while a process with a main window is running, so the call is made
  // from inside a built-in. This replaces the kFeed slot, and the program reaches it as
  // set.debug.cpu.opts.
  builtin_install(text_test::kFeed, [](int) {
    const char *text = vm_ui.screen_text();
    text_test::Lines().push_back(text ? text : "(none)");
    return BI_DONE;
  });
  // The rows come back exactly as sent: the first has 9 characters against 10 columns and is not
  // padded.
  Answer({{DsMessageType::GetObject,
           {Attr::Bytes(DsAttr::DsNdata, "first row\nsecond row"), Attr::Int(DsAttr::DsNrows, 2),
            Attr::Int(DsAttr::DsNcolumns, 10)}}});
  RunText(text_test::Program({{"!change.mwindow", {"20"}}, {"!set.debug.cpu.opts", {}}}));
  EXPECT_EQ(text_test::Lines(), std::vector<std::string>{"first row\nsecond row"}) << AllMessages();
}

}  // namespace
