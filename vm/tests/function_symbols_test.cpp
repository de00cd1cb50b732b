// A function's symbols on its first call: arguments and locals made from their records and
// entered in the object's symbol hash, globals with GLOBALSCOPE, externals shared through the
// process's hash, slots that already hold symbols reused, and undefined table fields.
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Said;

class FunctionSymbolsTest : public vm_test::VmTest {};

const char kProgram[] = R"(
object relno=72 flags=NAMES
symbol arg1 LONG
symbol loc STRING|FIXED 8
symbol glob DOUBLE
symbol shared.e LONG|EXTERN
symbol tdsls040.orno LONG|DD_NAME
function first entry=f1
function second entry=f2
function third entry=f3
code
  NOP
f1:
  SUB_TEXT l1 first
  RET
l1:
  SUB_LINK args=&arg1 locals=loc uses=glob,shared.e
f2:
  SUB_TEXT l2 second
  RET
l2:
  SUB_LINK args= locals= uses=glob
f3:
  SUB_TEXT l3 third
  RET
l3:
  SUB_LINK args= locals= uses=tdsls040.orno
)";

TEST_F(FunctionSymbolsTest, FirstCallMakesTheSymbols) {
  ntv_test::TempDir dir;
  Write(dir.file("oprog"), kProgram);
  ASSERT_EQ(start_process_object(dir.file("oprog").c_str(), nullptr, 0), 0) << vm_test::Messages()[0];
  object_in_process *o = vm_regs.cur_object;
  vm_symbol *e = o->symbols[3];  // the main object's external is made at load
  ASSERT_FALSE(slot_is_encoded(o, e));
  ASSERT_EQ(make_function_symbols(o, 0), 0) << vm_test::Messages()[0];
  vm_symbol *arg = o->symbols[0], *loc = o->symbols[1], *glob = o->symbols[2];
  EXPECT_STREQ(arg->name, "arg1");
  EXPECT_EQ(al_hash_lookup(o->symbol_hash, "arg1", 0), arg);
  EXPECT_EQ(al_hash_lookup(o->symbol_hash, "loc", 0), loc);
  EXPECT_EQ(loc->sym_size, 8);
  ASSERT_NE(loc->contents, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(loc->contents), 8), std::string(8, '\0'));  // FIXED too: empty
  EXPECT_EQ(glob->flags, SYM_DOUBLE | SYM_GLOBALSCOPE);
  EXPECT_EQ(o->symbols[3], e);
  // A second function that uses the same global reuses it.
  ASSERT_EQ(make_function_symbols(o, 1), 0);
  EXPECT_EQ(o->symbols[2], glob);
  // A table field that no table provides.
  EXPECT_EQ(make_function_symbols(o, 2), -1);
  EXPECT_TRUE(Said("4:Undefined symbol dd_name 'tdsls040.orno'\n"));
}

// Without names in the object only EXTERN records carry a name: a table field declared
// EXTERN is found by it, and the unnamed local after it is read as its own record.
const char kUnnamed[] = R"(
object relno=72
symbol tdsls040.orno LONG|DD_NAME|EXTERN
symbol loc LONG
function first entry=f1
code
  NOP
f1:
  SUB_TEXT l1 first
  RET
l1:
  SUB_LINK args= locals=loc uses=tdsls040.orno
)";

vm_symbol *g_field = nullptr;

TEST_F(FunctionSymbolsTest, TableFieldsOfAnObjectWithoutNames) {
  ntv_test::TempDir dir;
  Write(dir.file("oprog"), kUnnamed);
  ASSERT_EQ(start_process_object(dir.file("oprog").c_str(), nullptr, 0), 0) << vm_test::Messages()[0];
  object_in_process *o = vm_regs.cur_object;
  g_field = new_symbol(proc_);
  g_field->name = "tdsls040.orno";
  g_field->flags = SYM_LONG | SYM_DD_NAME;
  al_hash_insert(vm_regs.proc_externs, g_field);
  ASSERT_EQ(make_function_symbols(o, 0), 0) << vm_test::Messages()[0];
  EXPECT_EQ(o->symbols[0], g_field);
  EXPECT_STREQ(o->symbols[1]->name, "");
  EXPECT_EQ(o->symbols[1]->flags, SYM_LONG);
  EXPECT_EQ(o->symbol_hash, nullptr);
}

}  // namespace
