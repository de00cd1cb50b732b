// Symbols: the flag and type texts, the dimension pairs of arrays, the trace text, and the
// lookups by name (table fields through the database hooks, the '$' retry).
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_fatal.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

TEST(Symbols, FlagTexts) {
  struct Case {
    uint32_t flags;
    const char *text;
  } cases[] = {
      {0, ""},
      {SYM_STRING | SYM_TABLE, "|STRING|TABLE|ALLOCATED"},
      {SYM_LONG | SYM_BOOLEAN, "|BOOLEAN|LONG"},
      {SYM_EXT_SYM | SYM_ARRAY | SYM_FIXED, "|ARRAY|EXT_SYM|FIXED"},
      {0x200000, ""},
      {0x1FFFFF, "|BOOLEAN|LONG|DOUBLE|STRING|POINTER|ARRAY|EXT_SYM|FIXED|DD_NAME|FUNCTION|EXTERN|BASED|COMMON|"
                 "COMBINED|TSS_STRING|TABLE|EXPR|NOT_FIXED|ALLOCATED|STRIP_SYM|DIRTY_SYM|GLOBALSCOPE"},
  };
  // The names come in a fixed order, so LONG | BOOLEAN prints as |BOOLEAN|LONG. 0x1FFFFF has 21
  // bits but prints 22 names, because SYM_TABLE also prints ALLOCATED; 0x200000 lies just above
  // them and prints nothing.
  for (const Case &c : cases) EXPECT_STREQ(sym_flags_text(c.flags), c.text) << std::hex << c.flags;
  struct Type {
    uint32_t flags;
    const char *name;
  } types[] = {
      {SYM_LONG, "long"},          {SYM_DOUBLE | SYM_ARRAY, "double"}, {SYM_STRING | SYM_FIXED, "string"},
      {SYM_STRING | SYM_TSS_STRING, "mb string"}, {SYM_LONG | SYM_BOOLEAN, "boolean"}, {SYM_POINTER, "!!!unknown!!!"},
  };
  // BOOLEAN wins over LONG and TSS_STRING over STRING, while ARRAY and FIXED leave the name alone.
  for (const Type &t : types) EXPECT_STREQ(symbol_type_name(t.flags), t.name);
}

class SymbolTest : public vm_test::VmTest {};

TEST_F(SymbolTest, DimensionPairs) {
  vm_symbol *s = new_symbol(proc_);
  EXPECT_STREQ(s->name, "");
  EXPECT_EQ(s->language, -1);
  s->flags = SYM_STRING | SYM_ARRAY | SYM_FIXED;
  const uint32_t sv[] = {30, 10};
  // For strings the first size is the length of one element, so {30, 10} means ten strings of 30
  // bytes and sym_size stays 30. The LONG array below counts elements instead: 4 * 5 = 20.
  ASSERT_TRUE(symbol_set_dims(proc_, s, sv, 2));
  EXPECT_EQ(s->sym_size, 30);
  EXPECT_EQ(sym_dims(s)[0].stride, 30u);
  EXPECT_EQ(sym_dims(s)[0].extent, 10u);
  EXPECT_EQ(sym_dims(s)[1].stride, 1u);
  EXPECT_EQ(sym_dims(s)[1].extent, 30u);
  vm_symbol *l = new_symbol(proc_);
  l->flags = SYM_LONG | SYM_ARRAY;
  const uint32_t lv[] = {4, 5};
  ASSERT_TRUE(symbol_set_dims(proc_, l, lv, 2));
  EXPECT_EQ(l->sym_size, 20);
  // Native pointers are kept whole.
  static_assert(sizeof(sym_value) >= sizeof(void *) && sizeof(vm_symbol::contents) == sizeof(void *));
  const uint32_t huge[] = {0x10000, 0x10000};
  // 0x10000 * 0x10000 is 2^32, which no longer fits in 32 bits, so the sizes are refused.
  EXPECT_FALSE(symbol_set_dims(proc_, l, huge, 2));
}

TEST_F(SymbolTest, TraceText) {
  vm_symbol *s = new_symbol(proc_);
  s->flags = SYM_LONG;
  s->contents = &s->value;
  s->value.lval = 42;
  std::string t = symbol_trace_text(s, 0);
  EXPECT_NE(t.find(" name '<no name>' flags |LONG value: 42"), std::string::npos) << t;
  // POINTER alone names no value kind, so nothing is printed although contents still leads to the
  // 42.
  s->flags = SYM_POINTER;
  EXPECT_NE(std::string(symbol_trace_text(s, 1)).find("value: <no value>"), std::string::npos);
}

vm_symbol *g_field = nullptr;
// Acts as the table opening: it enters the field in the externs, where the lookup can then find
// it. The returned pointer is really a symbol, so it serves only as a non-null answer and must not
// be read as a table.
table_info *OpenTable(const char *code, proc_header *p, int) {
  if (std::string(code) != "tdsls040") return nullptr;
  al_hash_insert(vm_regs.proc_externs, g_field);
  return reinterpret_cast<table_info *>(g_field);
}

TEST_F(SymbolTest, TableFieldsAndDollarNames) {
  setup_process_machine(proc_);
  g_field = new_symbol(proc_);
  g_field->name = "tdsls040.orno";
  g_field->flags = SYM_LONG | SYM_DD_NAME;
  // 'tccom999.x' passes this check and fails only in OpenTable, whereas 'notafield' has just 9
  // characters and is turned down here.
  vm_dbc.is_table_field_name = [](const char *name) { return std::string(name).size() > 9 && name[8] == '.'; };
  vm_dbc.find_or_create_pr_table = OpenTable;
  EXPECT_EQ(find_table_field_symbol(proc_, "tdsls040.orno"), g_field);  // opens the table
  EXPECT_EQ(find_table_field_symbol(proc_, "tdsls040.orno"), g_field);  // found directly
  EXPECT_EQ(find_table_field_symbol(proc_, "tccom999.x"), nullptr);
  EXPECT_EQ(find_table_field_symbol(proc_, "notafield"), nullptr);
  vm_symbol *d = new_symbol(proc_);
  d->name = "name$";
  al_hash_insert(vm_regs.proc_externs, d);
  EXPECT_EQ(find_symbol_dollar(vm_regs.proc_externs, "name"), d);
  EXPECT_EQ(find_symbol_dollar(vm_regs.proc_externs, "name$"), d);
  EXPECT_EQ(find_symbol_dollar(vm_regs.proc_externs, "other"), nullptr);
  // The hooks are global, so they go back to their defaults for the tests that follow.
  vm_dbc = vm_dbc_defaults();
}

}  // namespace
