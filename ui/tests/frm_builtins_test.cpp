// The form and option built-ins called by an assembled program on the shell's loop: read.form and
// read.fast.form of a process without forms, key.to.option, option.to.key, rdi.option.info,
// get.status.text, and menu.control's commands that no menu needs.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "builtins/bi_predefined.h"
#include "tools/objasm.h"
#include "ui/frm_builtins.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_builtins.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"

namespace {

std::vector<int32_t> &Seen() {
  static std::vector<int32_t> v;
  return v;
}
std::string &SeenText() {
  static std::string t;
  return t;
}

class FormBuiltins : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    frm_install();
    // "sqrt" takes the results: the numbers, then the text of its last argument.
    builtin_install("sqrt", [](int argc) {
      Seen().clear();
      for (int i = 1; i < argc; i++) Seen().push_back(get_lval(vm_regs.s_stack_top[i - 1].sym));
      char buf[64] = {};
      _get_sval(vm_regs.s_stack_top[argc - 1].sym, buf, sizeof buf, 0);
      SeenText() = buf;
      return 1;
    });
    std::string text = "c005 01 02 Next:A:second:third\nc006 00 00 Back:\\n::\nl003 00 00 third status\n";
    dtopt_parse(text.data(), text.size());
  }
  void TearDown() override {
    dtopt_parse("", 0);
    RunTest::TearDown();
  }
};

const char kProgram[] = R"(object relno=72 flags=NAMES
symbol number.forms LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol k1 LONG|EXTERN
symbol k2 LONG|EXTERN
symbol k3 LONG|EXTERN
symbol o1 LONG|EXTERN
symbol n LONG|EXTERN
symbol code LONG|EXTERN
symbol m1 LONG|EXTERN
symbol s STRING|EXTERN 40
code
  NOP
  PUSH r1
  JSR "read.form" 0
  MOVE
  PUSH r2
  JSR "read.fast.form" 0
  MOVE
  PUSH k1
  PUSHBYTE 0
  PUSHBYTE 97
  JSR "key.to.option" 2
  MOVE
  PUSH k2
  PUSHBYTE 0
  PUSHINT 512
  JSR "key.to.option" 2
  MOVE
  PUSH k3
  PUSHBYTE 0
  PUSHINT 600
  JSR "key.to.option" 2
  MOVE
  PUSH o1
  PUSHBYTE 0
  PUSHBYTE 6
  JSR "option.to.key" 2
  MOVE
  PUSH n
  PUSHBYTE 0
  PUSHBYTE 0
  PUSH s
  JSR "rdi.option.info" 3
  MOVE
  PUSH m1
  PUSHBYTE 9
  JSR "menu.control" 1
  MOVE
  PUSH s
  PUSHBYTE 3
  JSR "get.status.text" 1
  MOVE
  PUSH r1
  PUSH r2
  PUSH number.forms
  PUSH k1
  PUSH k2
  PUSH k3
  PUSH o1
  PUSH n
  PUSH m1
  PUSH s
  JSR_P "sqrt" 10
  JSR_0P "exit"
end
)";

TEST_F(FormBuiltins, WithoutFormsAndOverTheOptionFile) {
  std::string error;
  ASSERT_TRUE(objasm_write_file(kProgram, vm_test::RunInst().ObjectFile("otsfrm0101"), &error)) << error;
  ASSERT_NE(create_process("otsfrm0101", 1, nullptr, nullptr), nullptr);
  Run();
  // read.form and read.fast.form: no forms, -1 and number.forms 0; "a" finds the key "A"; 512 the
  // key 10; 600 none; the key of code 6; the entry count; no current menu; status text 3.
  EXPECT_EQ(Seen(), (std::vector<int32_t>{-1, -1, 0, 5, 6, -1, 10, 2, -1}));
  EXPECT_EQ(SeenText(), "third status");
}

// The form files of a real installation: a logical F_FORM name goes through the file definitions
// of the package (the form's directory and file in the user's language, 2), the alternatives in
// order; a name that no file has is not read.
TEST(FormFiles, FoundThroughTheFileDefinitions) {
  vm_test::ObjectInstallation &inst = vm_test::RunInst();
  std::string dir = inst.root.file("forms");
  std::filesystem::create_directories(dir + "/fsmp102");
  ntv_test::WriteFile(inst.root.file(std::string("lib/fd") + al_release_text() + ".fq"), "f:" + dir + "\n");
  ntv_test::WriteFile(dir + "/fsmp102/fp1002", std::string("form\0bytes", 10));
  std::string bytes;
  EXPECT_TRUE(frm_read_logical("{package=fq}F_FORM:fsmp100", &bytes));
  EXPECT_EQ(bytes, std::string("form\0bytes", 10));
  bytes.clear();
  EXPECT_TRUE(frm_read_logical("{nofdlog}{package=fq}F_FORM:fsmp109;{package=fq}F_FORM:fsmp100", &bytes));
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_FALSE(frm_read_logical("{package=fq}F_FORM:fsmp109", &bytes));
}

}  // namespace
