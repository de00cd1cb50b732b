// MOVE of a text into a string: the handler stores plain texts itself and leaves the rest to
// the general assignment. Each case runs MOVE on one destination and assign_symbol on its twin,
// and the two must end byte for byte and flag for flag the same.
#include <gtest/gtest.h>

#include <string>

#include "vm/ops_move.h"
#include "vm/tests/calls_env.h"
#include "vm/vm_assign.h"

namespace {

class OpsMoveTextTest : public vm_test::CallsTest {};

TEST_F(OpsMoveTextTest, StoresAsTheGeneralAssignment) {
  struct Case {
    const char *what;
    std::string dest;  // the destination's bytes before
    int32_t dsize;
    uint32_t dmore;
    std::string source;
    int32_t ssize;
    uint32_t smore;
  };
  const Case cases[] = {
      {"shorter into a plain string", "xxxxxx", 6, 0, "ab", 2, 0},
      {"shorter into FIXED", "xxxxxx", 6, SYM_FIXED, "ab", 2, 0},
      {"shorter into NOT_FIXED", "xxxxxx", 6, SYM_NOT_FIXED, "ab", 2, 0},
      {"longer: cut at the size", "xxx", 3, 0, "abcdef", 6, 0},
      {"the same size", "xxx", 3, 0, "abc", 3, 0},
      {"a zero inside the source", "xxxxxx", 6, 0, std::string("ab\0cd", 5), 5, 0},
      {"an empty source into FIXED", "xxxx", 4, SYM_FIXED, "", 0, 0},
      {"into a dirty string", "xx", 6, SYM_DIRTY_SYM, "abcdef", 6, 0},
      {"a FIXED source", "xxxxxx", 6, 0, "ab  ", 4, SYM_FIXED},
      {"a STRIP_SYM source", "xxxxxx", 6, 0, "ab  ", 4, SYM_STRIP_SYM},
      {"into a TSS string", "xxxxxx", 6, SYM_TSS_STRING, "ab", 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vm_symbol *moved = Str(c.dest, c.dsize, c.dmore, "d");
    vm_symbol *assigned = Str(c.dest, c.dsize, c.dmore, "d");
    vm_symbol *source = Str(c.source, c.ssize, c.smore, "s");
    vm_regs.s_stack_top = vm_regs.s_stack_base;
    Push(moved);
    Push(source);
    vm_work w{};
    w.sp = vm_regs.s_stack_top;
    ASSERT_EQ(vm_op<MOVE>::run<false>(w), OP_NEXT);
    EXPECT_EQ(w.sp, vm_regs.s_stack_base);
    ASSERT_EQ(assign_symbol(source, assigned), 0);
    EXPECT_EQ(std::string(static_cast<char *>(moved->contents), size_t(c.dsize) + 1),
              std::string(static_cast<char *>(assigned->contents), size_t(c.dsize) + 1));
    EXPECT_EQ(moved->flags, assigned->flags);
    EXPECT_EQ(Text(source), std::string(c.source).append(size_t(c.ssize) - c.source.size(), '\0'));  // untouched
    EXPECT_TRUE(vm_test::Messages().empty()) << vm_test::Messages()[0];
  }
}

}  // namespace
