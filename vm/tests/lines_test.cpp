// A process's start as its neighbours see it: the built-ins' predefined externals get storage
// before the main object's own externals and are completed after, the profile_all selection of
// the process's object, and the line tables of the running object in the debugger's record.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_lines.h"
#include "vm/vm_profiling.h"
#include "vm/vm_resources.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Messages;

class LinesTest : public vm_test::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    vm_builtins.lib_permission = [](const char *) { return 1; };
    saved_profile_ = profile_all;
    saved_seams_.save();
  }
  void TearDown() override {
    profile_all = saved_profile_;
    saved_seams_.restore();  // the debugger's stand-ins too: the next test finds them as the first did
    VmTest::TearDown();
  }
  // An object file of the test's own directory, started as the process's first object.
  int Start(const std::string &name, const std::string &text) {
    std::string path = dir_.file(name);
    Write(path, text);
    return start_process_object(path.c_str(), nullptr, 0);
  }
  ntv_test::TempDir dir_;
  const char *saved_profile_ = nullptr;
  vm_test::SavedSeams saved_seams_;
};

const char kPlain[] = R"(
object relno=72 work=2
symbol title STRING|EXTERN 30
string src "a.4gl"
code
  LINE 1 src
  LINE 2 src
  RET
)";

TEST(ProfileSelection, ValuesOfProfileAll) {
  struct Case {
    const char *value, *object;
    bool selected;
  } cases[] = {
      {nullptr, "otsmai0001", false}, {"", "otsmai0001", false},      {"1", "otsmai0001", true},
      {"2", "x", true},               {"3", "otsmai0001", false},     {"3", "otsmai0003", true},
      {"tsmai", "otsmai0001", true},  {"abc,smai", "otsmai0001", true}, {"abc,xyz", "otsmai0001", false},
      {"abc,", "otsmai0001", false},  {",", "otsmai0001", false},     {"otsmai0001x", "otsmai0001", false},
      {"01", "otsmai0001", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(profile_selected(c.value, c.object), c.selected) << (c.value ? c.value : "(null)") << " " << c.object;
}

TEST_F(LinesTest, ASelectedObjectIsProfiled) {
  profile_flush_reset_for_test();  // a shell that has not profiled a process yet
  unsetenv("VDB_ALWAYS_FLUSH");
  profile_all = "zzz,oprof";
  ASSERT_EQ(Start("oprof1", kPlain), 0) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_TRUE(proc_->flags & PF_PROFILE);
  EXPECT_TRUE(vm_regs.vm_flags & VM_PROFILING);
  ASSERT_NE(getenv("VDB_ALWAYS_FLUSH"), nullptr);
  EXPECT_STREQ(getenv("VDB_ALWAYS_FLUSH"), "1");
  // Without names in the object, the table is there because the process is profiled.
  object_in_process *o = vm_regs.cur_object;
  ASSERT_NE(o->profile_counts, nullptr);
  EXPECT_EQ(o->line_count, 2);
}

TEST_F(LinesTest, TheFlushVariableIsSetOncePerShell) {
  profile_flush_reset_for_test();
  profile_all = "oprof";
  ASSERT_EQ(Start("oprof2", kPlain), 0);
  EXPECT_STREQ(getenv("VDB_ALWAYS_FLUSH"), "1");
  // A later profiled process of the same shell leaves the environment as the user made it.
  setenv("VDB_ALWAYS_FLUSH", "0", 1);
  vm_test::EndProcess(proc_);
  proc_ = vm_test::NewProcess(102);
  cur_proc = proc_;
  ASSERT_EQ(Start("oprof3", kPlain), 0);
  EXPECT_TRUE(proc_->flags & PF_PROFILE);
  EXPECT_STREQ(getenv("VDB_ALWAYS_FLUSH"), "0");
  unsetenv("VDB_ALWAYS_FLUSH");
}

TEST_F(LinesTest, UnselectedAndExemptProcessesAreNot) {
  profile_all = "zzz";
  ASSERT_EQ(Start("oplain", kPlain), 0);
  EXPECT_FALSE(proc_->flags & PF_PROFILE);
  EXPECT_FALSE(vm_regs.vm_flags & VM_PROFILING);
  EXPECT_EQ(vm_regs.cur_object->line_count, -1);
  // The profiler's print process: selected by "1" but exempt, and its flag is cleared.
  vm_test::EndProcess(proc_);
  proc_ = vm_test::NewProcess(101);
  cur_proc = proc_;
  proc_->flags = PF_NO_PROFILE | PF_PROFILE;
  profile_all = "1";
  ASSERT_EQ(Start("oprint", kPlain), 0);
  EXPECT_FALSE(proc_->flags & PF_PROFILE);
  EXPECT_FALSE(vm_regs.vm_flags & VM_PROFILING);
  EXPECT_EQ(vm_regs.cur_object->line_count, -1);
}

// What the hooks saw: the main object, and whether its external "title" had storage yet.
struct Seen {
  int ptr_calls = 0, value_calls = 0;
  object_in_process *object = nullptr;
  bool storage_at_ptr = true, storage_at_values = false;
};
Seen seen;

bool TitleHasStorage() {
  auto *s = static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, "title", 0));
  return s && s->contents;
}

TEST_F(LinesTest, PredefinedExternalsOfTheMainObjectOnly) {
  seen = Seen{};
  vm_builtins.init_extern_ptr = [](object_in_process *o) {
    seen.ptr_calls++;
    seen.object = o;
    seen.storage_at_ptr = TitleHasStorage();
  };
  vm_builtins.init_extern_values = [] {
    seen.value_calls++;
    seen.storage_at_values = TitleHasStorage();
  };
  ASSERT_EQ(Start("oextrn", kPlain), 0);
  EXPECT_EQ(seen.ptr_calls, 1);
  EXPECT_EQ(seen.value_calls, 1);
  EXPECT_EQ(seen.object, vm_regs.cur_object);
  EXPECT_FALSE(seen.storage_at_ptr);  // before the object's own externals get theirs
  EXPECT_TRUE(seen.storage_at_values);
  // A DLL object of the same process calls neither.
  Write(dir_.file("odll01"), "object relno=72\nsymbol other LONG|EXTERN\ncode\n  RET\n");
  ASSERT_NE(get_object_in_process(0, dir_.file("odll01").c_str()), nullptr) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(seen.ptr_calls, 1);
  EXPECT_EQ(seen.value_calls, 1);
}

// A debugger record of the test's own: its line part at the front.
struct FakeDbgRecord {
  vm_dbg_lines lines;
};

TEST_F(LinesTest, LineTablesOfTheRunningObject) {
  // No process, or a process without a debugging record: no table.
  cur_proc = nullptr;
  EXPECT_EQ(current_line_table(), nullptr);
  cur_proc = proc_;
  EXPECT_EQ(current_line_table(), nullptr);
  static const int plain0 = 0, plain1 = 1, debug0 = 2, debug1 = 3;
  FakeDbgRecord record{{{&plain0, &plain1}, {nullptr, nullptr}}};
  proc_->dbg_state = &record;
  // The record is there but the debugger has not said where its tables are.
  EXPECT_EQ(current_line_table(), nullptr);
  vm_debugger.line_tables = [](void *state) -> const vm_dbg_lines * { return &static_cast<FakeDbgRecord *>(state)->lines; };
  EXPECT_EQ(current_line_table(), &plain0);
  EXPECT_EQ(current_line_table_2(), &plain1);
  // A loaded debug version's table comes first, each table on its own.
  record.lines.debug[0] = &debug0;
  EXPECT_EQ(current_line_table(), &debug0);
  EXPECT_EQ(current_line_table_2(), &plain1);
  record.lines.debug[1] = &debug1;
  EXPECT_EQ(current_line_table_2(), &debug1);
  proc_->dbg_state = nullptr;
}

}  // namespace
