// The call instructions, routine entry and return, and the built-in protocol as assembled
// programs run by the shell's loop: the 24 call forms, frames, binding by value and by
// reference, the argument errors, a built-in that waits, and a built-in that calls 4GL code.
#include <gtest/gtest.h>

#include "vm/tests/values_run_env.h"

namespace {

using vm_test::Said;
using Texts = std::vector<std::string>;

class CallsRun : public vm_test::ProgramTest {};

TEST_F(CallsRun, TheTwentyFourCallForms) {
  Assemble("calls_dll", "otsdll0001");
  Texts r = RunProgram("calls_forms", "otscal0001");
  ASSERT_FALSE(r.empty()) << AllMessages();
  const std::string depth = r[0];
  Texts want = {depth,
                "L:5", "L:7", "L:9", "S5:hello",                     // B_ forms
                "L:9", "L:8", "L:10", "S6:fhello",                   // F_ forms
                "S3:any", "S3:any", "L:7", "L:7", "S3:any", "S3:any",  // I_ forms
                "L:42", "L:7", "L:15", "L:11", "S5:hello",          // S_ forms, one of another object
                depth,
                "sin(3)=6", "sin(0)=0", "sin(2)=9", "sin(0)=0", "sin(1)=6", "sin(0)=0", "sin(2)=15", "sin(0)=0",
                "L:6", "L:0", "L:6", "L:0", depth};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

}  // namespace
