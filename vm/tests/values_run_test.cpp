// The value instructions as assembled programs run by the shell's loop: data movement and
// subscripting, arithmetic and concatenation, compare and branch, assignment between symbols
// and the errors that end a process (MR_INDEXOUT, MR_ARRY_ERR, the float exception).
#include <gtest/gtest.h>

#include "vm/tests/values_run_env.h"

namespace {

using vm_test::Said;
using Texts = std::vector<std::string>;

class ValuesRun : public vm_test::ProgramTest {};

TEST_F(ValuesRun, ConstantsMovesAndViews) {
  Texts r = RunProgram("values_move", "otsval0001");
  Texts want = {
      // the pushes
      "L:0", "L:0", "L:-1", "L:-5", "L:65535", "L:-2", "D:1.25", "S2:hi",
      // MOVE: a double out of range, truncation toward zero, a LONG into a DOUBLE
      "L:-2147483648", "L:3", "D:-7", "L:-3", "D:-3",
      // POFF and POES on 'abcdef'
      "Sx4:cdef", "Sx5:bcdef", "Sx0:", "Sx1:f",
      // la(2, 4) of a 3 x 4 LONG array is element 7: 5 elements from it to the end
      "L*5:777", "L*12:0",
      // a string array: from the second character, and the whole element
      "Sxf4:xyz ", "Spf5:wxyz ",
      // whole multibyte characters: the third starts at byte 5
      "Stx4:bcd\\0", "Stx5:\x9b" "ABCb",
      // a view written to writes into its base (and makes the view FIXED: blanks)
      "S6:bcdZ  "};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(ValuesRun, IndexAndBoundErrorsEndTheProcess) {
  struct Case {
    const char *program;
    const char *message;
  } cases[] = {
      {"values_indexout", "s index 7 out of dims [0] 6"},
      {"values_arryerr", "Array bound error size -1 not in s"},
      {"values_subscript", "la index 4 out of dims [1] 3"},
      {"values_pofflong", "POFF on n"},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    Again();
    Texts r = RunProgram(c.program, "otsvix000" + std::to_string(++k));
    EXPECT_TRUE(r.empty()) << r.front();  // the instruction after the error never ran
    EXPECT_TRUE(Said(c.message)) << AllMessages();
  }
}

// A fatal error ends its own process; the shell's loop goes on with the others.
TEST_F(ValuesRun, AFatalErrorEndsOnlyItsProcess) {
  Start("values_indexout", "otsval0009");
  Start("values_arith", "otsval0010");
  Run();
  EXPECT_TRUE(Said("s index 7 out of dims [0] 6")) << AllMessages();
  EXPECT_EQ(vm_test::Recorded().size(), 24u);  // everything the other one records
}

TEST_F(ValuesRun, Arithmetic) {
  Texts r = RunProgram("values_arith", "otsval0002");
  Texts want = {
      "L:-2147483648", "L:-3", "L:-1", "D:1.5", "D:-1.5", "L:-2147483648", "L:0", "L:-1794967296",
      "L:2", "L:2", "L:30", "D:3.448275862", "L:-5", "D:3.9", "L:2", "L:3", "L:-2147483648", "D:1.5", "L:-1",
      "L:8", "L:-9", "D:8.9",
      "L:-2147483648", "L:2147483639"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(ValuesRun, DivisionByZeroIsTheFloatException) {
  Texts r = RunProgram("values_divzero", "otsval0003");
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(Said("float exception in 'otsval0003'")) << AllMessages();
  Again();
  r = RunProgram("values_fdivzero", "otsval0004");
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(Said("float exception in 'otsval0004'")) << AllMessages();
  Again();
  r = RunProgram("values_wrongkind", "otsval0005");
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(Said("operand of the wrong kind")) << AllMessages();
}

TEST_F(ValuesRun, Concatenation) {
  Texts r = RunProgram("values_cat", "otsval0006");
  ASSERT_GE(r.size(), 2u) << AllMessages();
  Texts want = {r[0], "", "S4:abcd", "S4:abcx", "S3:12a", "S4:pabc", "S4:abc0",
                "Sd6:ababc\\0", "Sd6:abcdef", "Sf5:abc  ", "Sf2:xy"};
  // 'abcd' and its zero byte stand where 'ab' stood: 5 bytes, not 11.
  int start = std::stoi(r[0].substr(4));
  want[1] = "str=" + std::to_string(start + 5) + " sp=" + std::to_string(std::stoi(r[0].substr(r[0].find('=', 5) + 1)) + 1);
  EXPECT_EQ(r, want) << AllMessages();
}

TEST_F(ValuesRun, CompareAndBranch) {
  Texts r = RunProgram("values_compare", "otsval0007");
  Texts want = {"L:1", "L:0", "L:1", "L:0", "L:1", "L:1", "L:1", "L:0", "L:1", "L:0",
                "L:1", "L:1", "L:1", "L:0", "L:0", "L:1", "L:0", "L:1", "L:1", "L:0"};
  ASSERT_EQ(r.size(), want.size() + 3) << AllMessages();
  EXPECT_EQ(Texts(r.begin(), r.begin() + long(want.size())), want);
  // EQ21: 4 and 5 leave the selector 3 on the stack; 3 pops both and branches.
  EXPECT_EQ(r[want.size()], r[want.size() + 1]);
  EXPECT_EQ(r.back(), "L:33");
}

TEST_F(ValuesRun, AssignmentUnderTheStringRules) {
  Texts r = RunProgram("values_assign", "otsval0008");
  Texts want = {// 'ab  ' through STRIP_SYM into FIXED, plain and NOT_FIXED strings, then without it
                "Sf6:ab    ", "Sd6:ab\\0\\0\\0\\0", "S6:abxxxx", "Sd6:ab  \\0\\0",
                // the strip mode switched off again; set.symbol.strip.mode on a LONG
                "Sd6:ab  \\0\\0", "L:-1",
                // a LONG array of 10 into one of 5: five elements
                "L*5:1", "L*1:5"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

// A failed general assignment is reported by the assignment; neither build raises the
// null-pointer error after it.
TEST_F(ValuesRun, IncompatibleAssignmentsEndTheProcessInBothBuilds) {
  int k = 0;
  for (const char *program : {"values_dimerr", "values_kinderr"}) {
    for (bool traced : {false, true}) {
      SCOPED_TRACE(std::string(program) + (traced ? " traced" : " plain"));
      Again();
      Start(program, "otsvin000" + std::to_string(++k));
      Run(traced);
      EXPECT_TRUE(vm_test::Recorded().empty());
      EXPECT_TRUE(Said("mv_symbols error : INCOMPATIBLE TYPES:")) << AllMessages();
      EXPECT_FALSE(Said("NULL pointer")) << AllMessages();
    }
  }
}

}  // namespace
