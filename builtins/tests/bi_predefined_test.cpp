// The predefined 4GL variables: their values at process start, what a child takes from its parent,
// COMMON variables shared between the objects of a process, and the option file "lib/dtopt<lang>".
#include <fstream>

#include "base/al_path.h"
#include "builtins/bi_predefined.h"
#include "builtins/tests/core_fixture.h"

namespace {

using text_test::Call;
using text_test::Lines;

class PredefinedTest : public core_test::CoreTest {
 protected:
  void Assemble(const std::string &text, const std::string &name) {
    std::string error;
    ASSERT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error << "\n"
                                                                                      << text;
  }
};

TEST_F(PredefinedTest, ValuesAtProcessStart) {
  RunRows(
      {
          {"!times.on",
           {"[maxdouble]", "[spool.pr.copies]", "[spool.fontnumber]", "[spool.preview]"},
           "9.999999999999e+75|1|1|0"},
          {"!times.on", {"[user.locale$]"}, "ISO-8859-1"},
      },
      "symbol maxdouble DOUBLE|EXTERN\nsymbol spool.pr.copies LONG|EXTERN\nsymbol spool.fontnumber "
      "LONG|EXTERN\n"
      "symbol spool.preview LONG|EXTERN\nsymbol user.locale$ STRING|EXTERN 14\n");
}

// A child started while its parent has spool.preview 1 and spool.device "lp9" sees both, with its
// own pid; the parent's pid and parent are those of a child of the initial process.
TEST_F(PredefinedTest, AChildInheritsFromItsParent) {
  const std::string vars =
      "symbol spool.preview LONG|EXTERN\nsymbol spool.device STRING|EXTERN 14\nsymbol pid LONG|EXTERN\n"
      "symbol parent LONG|EXTERN\nsymbol zoomfield$ STRING|EXTERN 18\n";
  std::string rec = core_test::kRecord;
  Assemble(
      "object relno=72 flags=NAMES\n" + vars +
          "code\n  NOP\n  PUSH spool.preview\n  PUSH spool.device\n  PUSH pid\n  PUSH parent\n  JSR_P \"" +
          rec + "\" 4\n  JSR_0P \"exit\"\nend\n",
      "otsprd0002");
  RunText("object relno=72 flags=NAMES\n" + vars +
              "code\n  NOP\n  PUSH spool.preview\n  PUSHLONG 1\n  MOVE\n  PUSH spool.device\n  PUSHS "
              "\"lp9\"\n  MOVE\n"
              "  PUSH pid\n  PUSH parent\n  JSR_P \"" +
              rec +
              "\" 2\n"
              "  PUSHS \"otsprd0002\"\n  JSR_P \"wait.and.activate\" 1\n  JSR_0P \"exit\"\nend\n",
          "otsprd0001");
  ASSERT_EQ(Lines().size(), 2u) << AllMessages();
  std::string parent_pid = Lines()[0].substr(0, Lines()[0].find('|'));
  EXPECT_EQ(Lines()[1], "1|lp9|" + std::to_string(std::stoi(parent_pid) + 1) + "|" + parent_pid);
}

// Two objects of one process share a COMMON string; one that declares it as a long ends the process.
TEST_F(PredefinedTest, CommonVariablesAreShared) {
  std::string rec = core_test::kRecord;
  auto dll = [&](const std::string &kind, const std::string &size) {
    return "object relno=72 flags=NAMES\ndecl show fn=show argc=0\nsymbol shared " + kind + "|COMMON " +
           size +
           "\nfunction show entry=show\ncode\n  NOP\nshow:\n  SUB_TEXT link show\n  PUSH shared\n  JSR_P \"" +
           rec +
           "\" 1\n  PUSH shared\n  PUSHS \"changed\"\n  MOVE\n  RET\nlink:\n  SUB_LINK args= locals= "
           "uses=shared\nend\n";
  };
  auto main = [&](const std::string &dll_name) {
    return "object relno=72 flags=NAMES\nsymbol shared STRING|COMMON 10\ndll " + dll_name +
           "\nfunction main entry=main\nfunction show EXTERN\ncode\n  NOP\n  S_JSR_0P main\n  JSR_0P "
           "\"exit\"\n"
           "main:\n  SUB_TEXT link main\n  PUSH shared\n  PUSHS \"abc\"\n  MOVE\n  S_JSR_0P show\n  PUSH "
           "shared\n  JSR_P \"" +
           rec + "\" 1\n  RET\nlink:\n  SUB_LINK args= locals= uses=shared\nend\n";
  };
  Assemble(dll("STRING", "10"), "otscom0002");
  Lines().clear();
  RunText(main("otscom0002"), "otscom0001");
  // The record's text is blank-filled; each store ends the text with a zero byte.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"x:61626300202020202020", "x:6368616e676564002020"}))
      << AllMessages();

  Assemble(dll("LONG", ""), "otscom0004");
  Lines().clear();
  vm_test::Messages().clear();
  vm_test::AllEnded() = false;
  RunText(main("otscom0004"), "otscom0003");
  EXPECT_TRUE(vm_test::Said("Common shared different types:\n(long expected: string)\n")) << AllMessages();
  EXPECT_TRUE(Lines().empty());
}

TEST(DtoptFile, TablesOfTheOptionFile) {
  std::string path = ::testing::TempDir() + "dtopt_test";
  std::ofstream(path) << "# a comment line\n"
                         "C001 02 03 first:\\t:two:three\n"
                         "C002 04 05 a\\:b:x:y:z\n"
                         "C 03 06 07 notexts:x:y:z\n"
                         "K001 01 01 unknown:kind:is:skipped\n"
                         "l007 00 00 seventh text\n"
                         "b120 10 11 b1:^A::\n";
  ASSERT_TRUE(dtopt_load(path.c_str()));
  ASSERT_EQ(dtopt_count('C'), 3);
  const dtopt_entry *e = dtopt_get('C', 0);
  EXPECT_STREQ(e->name, "first");
  EXPECT_EQ(e->character, '\t');
  EXPECT_STREQ(e->text2, "two");
  EXPECT_STREQ(e->text3, "three");
  EXPECT_EQ(e->number, 1);
  EXPECT_EQ(e->n1, 2);
  EXPECT_EQ(e->n2, 3);
  EXPECT_STREQ(dtopt_get('C', 1)->name, "a\\:b");  // a ':' after a backslash belongs to the field
  EXPECT_EQ(dtopt_get('C', 2)->name, nullptr);     // the second character a blank: no texts
  EXPECT_EQ(dtopt_count('K'), 0);
  EXPECT_STREQ(dtopt_text(7), "seventh text");
  EXPECT_EQ(dtopt_text(8), nullptr);
  ASSERT_EQ(dtopt_count('b'), 1);
  EXPECT_EQ(dtopt_get('b', 0)->character, 1);
  EXPECT_EQ(dtopt_get('b', 0)->text2, dtopt_get('b', 0)->text3);  // interned: one copy of ""
  EXPECT_FALSE(dtopt_load((path + ".missing").c_str()));
}

// A missing option file ends the shell with its name.
TEST(DtoptFile, AMissingFileEndsTheShell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        al_set_vse_dir(::testing::TempDir().c_str());
        vm_ui.send_message = [](int32_t, int severity, const char *text) {
          std::fprintf(stderr, "%d:%s\n", severity, text);
        };
        init_predefined_vars();
        std::fprintf(stderr, "not stopped\n");
        std::exit(7);
      },
      [](int status) { return status != 7; }, "lib/dtopt2");
}

}  // namespace
