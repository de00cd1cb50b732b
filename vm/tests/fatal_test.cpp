// vm_fatal: the message and where the process stood ("Can not continue in ..."), the process
// dump inside the log block, the guard against a nested fatal error, the '%' masking of
// multibyte characters, and what follows: the debugger's resume point or the end of the
// process, the shell going on in both cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/al_msg.h"
#include "tests/test_util.h"
#include "vm/tests/calls_env.h"
#include "vm/vm_builtins.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::Messages;

int dummy_builtin(int) { return 1; }
int other_builtin(int) { return 1; }

class FatalTest : public vm_test::CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    header_.sect[2].size = sizeof code_;
    core_.header = &header_;
    main_.name = "omain";
    main_.core = &core_;
    main_.code = code_;
    main_.functions = funcs_;
    main_.nfunctions = 2;
    dll_ = main_;
    dll_.name = "odll";
    funcs_[1].name = "calc.total";
    entry_.oip = &main_;
    proc_->proc_objects = &entry_;
    vm_regs.cur_object = &main_;
    saved_services_ = vm_process_services;
  }
  void TearDown() override {
    vm_process_services = saved_services_;
    proc_->proc_objects = nullptr;
    CallsTest::TearDown();
  }
  // A frame running function 1 of the object (its SUB_TEXT at code offset 1).
  void EnterFrame(object_in_process *o) {
    frames_[1].entry_pc = code_ + 1;
    frames_[1].frame_object = o;
    frame_set_top(&frames_[1]);
  }
  uint8_t code_[10] = {NOP, SUB_TEXT, 0, 0, 0, 2, 0, 1, RET, 0};
  object_header header_{};
  core_object core_{};
  object_in_process main_{}, dll_{};
  function_record funcs_[2]{};
  proc_object_entry entry_{};
  VmProcessServices saved_services_;
};

TEST_F(FatalTest, ReportsWhereTheProcessStoodAndEndsIt) {
  ASSERT_EQ(builtin_install(builtin_table[0].name, dummy_builtin), 0);
  ASSERT_EQ(builtin_install(builtin_table[1].name, other_builtin), 0);
  vm_regs.last_builtin = dummy_builtin;
  EnterFrame(&main_);
  vm_fatal("Arg error %s", "x");
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "4:Arg error x");
  EXPECT_EQ(Messages()[1], std::string("4:Can not continue in omain (calc.total)[last function:") + builtin_table[0].name + "]");
  EXPECT_EQ(proc_->state, PS_ENDED);
  EXPECT_EQ(proc_->fatal_count, 1);

  // Code of another object, inside a built-in call.
  Messages().clear();
  proc_->state = PS_RUNNING;
  vm_regs.cur_object = &dll_;
  vm_regs.cur_builtin = other_builtin;
  EnterFrame(&dll_);
  vm_fatal("boom");
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1], std::string("4:Can not continue in omain in DLL: odll (calc.total)[") + builtin_table[1].name + "]");

  // A frame whose entry is no SUB_TEXT names its function "unknown"; no frame, no second line.
  Messages().clear();
  vm_regs.cur_builtin = nullptr;
  vm_regs.last_builtin = nullptr;
  frames_[1].entry_pc = code_;
  vm_fatal("boom");
  EXPECT_EQ(Messages()[1], "4:Can not continue in omain in DLL: odll (unknown)[last function:]");
  Messages().clear();
  frame_set_top(nullptr);
  vm_fatal("boom");
  EXPECT_EQ(Messages().size(), 1u);
}

// A translated "mr" catalogue changes the text of a fatal error raised by its key; a translation
// whose conversions differ from the default's is refused and the default stays.
TEST_F(FatalTest, TranslatedCatalogueChangesTheFatalText) {
  ntv_test::ScratchVse vse;
  ntv_test::WriteFile(vse.file("lib/textinf/mrtext0x"),
                      "# test language\n"
                      "MR_UNDEFLBL \"(%s) functie onbekend\"\n"
                      "MR_ARRY_ERR \"grens %s fout bij %d\"\n");
  setenv("AL_TEXT_LANG", "x", 1);
  ASSERT_EQ(hashtext(0, "mr", vm_message_table), 0);
  unsetenv("AL_TEXT_LANG");
  EXPECT_EQ(vm_messages_check(), 1);  // MR_ARRY_ERR reads %d then %s
  EnterFrame(&main_);
  vm_fatal(MR_UNDEFLBL, "abs");
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages()[0], "4:[MR_UNDEFLBL] (abs) functie onbekend");
  Messages().clear();
  proc_->state = PS_RUNNING;
  vm_fatal(MR_ARRY_ERR, 7, "rows");
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages()[0], "4:Array bound error size 7 not in rows");
  al_text_defaults(vm_message_table);
  EXPECT_STREQ(vm_msg(MR_UNDEFLBL), "(%s) undefined function");
}

TEST_F(FatalTest, DumpRunsInsideTheLogBlockAndANestedFatalIsDropped) {
  static int32_t state_seen;
  static int dumps;
  state_seen = -1;
  dumps = 0;
  vm_process_services.dump_current = [] {
    state_seen = vm_logging_state;
    ++dumps;
  };
  vm_ui.send_message = [](int32_t, int severity, const char *text) {
    Messages().push_back(std::to_string(severity) + ":" + text);
    vm_fatal("nested %d", 2);  // raised while the first one is reported
  };
  vm_logging_state = 7;
  vm_fatal("first %d", 1);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "4:first 1");
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(state_seen, 2);
  EXPECT_EQ(vm_logging_state, 7);
  vm_logging_state = 0;
  // The guard is cleared afterwards.
  proc_->state = PS_RUNNING;
  vm_fatal("again");
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(FatalTest, MultibyteCharactersDoNotActAsDirectives) {
  // The format's bytes 0x9B '%' '%' '%' are one character and text, not directives.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wformat-insufficient-args"
  vm_fatal("\x9B%%%x=%d", 5);
#pragma GCC diagnostic pop
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "4:\x9B%%%x=5");
}

TEST_F(FatalTest, StatesAndTheResumePoint) {
  static int ended;
  ended = 0;
  vm_fatal_set_end_for_test([](proc_header *p) {
    ++ended;
    p->state = PS_TERMINATING;
  });
  proc_->state = PS_INIT;
  vm_fatal("at start");
  EXPECT_TRUE(vm_regs.vm_flags & VM_ABANDON_AT_START);
  EXPECT_EQ(ended, 0);
  proc_->state = PS_TERMINATING;
  vm_fatal("while ending");
  EXPECT_EQ(ended, 0);
  proc_->state = PS_RUNNING;
  vm_fatal("running");
  EXPECT_EQ(ended, 1);

  // With a resume point the process goes on there, in the resume point's object.
  static vm_resume_point rp;
  static int steps_cleared;
  steps_cleared = 0;
  rp = {code_ + 8, &stack_[3], &frames_[2], &dll_};
  vm_debugger.resume_point = [](proc_header *, vm_resume_point *out) {
    *out = rp;
    return true;
  };
  vm_debugger.clear_step = [](proc_header *) { ++steps_cleared; };
  dll_.symbols = reinterpret_cast<vm_symbol **>(&rp);  // any distinct table
  proc_->state = PS_RUNNING;
  proc_->ticks = 500;
  vm_regs.slice_count = 40;
  vm_regs.vm_flags = VM_RE_ENTRY;
  vm_fatal("recover");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(steps_cleared, 1);
  EXPECT_EQ(proc_->state, PS_RUNNING);
  EXPECT_EQ(vm_regs.pc, code_ + 8);
  EXPECT_EQ(vm_regs.s_stack_top, &stack_[3]);
  EXPECT_EQ(frame_top(), &frames_[2]);
  EXPECT_EQ(vm_regs.cur_object, &dll_);
  EXPECT_EQ(vm_regs.obj_symbols, dll_.symbols);
  EXPECT_EQ(proc_->code_base, dll_.code);
  EXPECT_EQ(vm_regs.vm_flags, uint32_t(VM_NO_OBJECT_SWITCH | VM_REGS_RELOADED));
  EXPECT_EQ(vm_regs.slice_count, 0);
  EXPECT_EQ(proc_->ticks, 460);
}

}  // namespace
