// The built-in argument and result layer: the conversions of get_lval / get_dval / get_sval
// (modes 0 to 2) and _get_sval, the output arguments, the results and where their texts live,
// the array checks, and the layer's fatal errors.
#include <climits>
#include <gtest/gtest.h>

#include "vm/tests/calls_env.h"

namespace {

using vm_test::Said;

class ArgsTest : public vm_test::CallsTest {};

TEST_F(ArgsTest, GetLvalAndGetDvalConvert) {
  struct Case {
    vm_symbol *s;
    int32_t l;
    double d;
  } cases[] = {
      {Double(2.9), 2, 2.9},
      {Double(-2.9), -2, -2.9},
      {Double(3e10), INT_MIN, 3e10},
      {Double(-3e10), INT_MIN, -3e10},
      {Long(-7), -7, -7.0},
      {Str("  12abc", 10), 12, 0.0},  // al_atof takes the whole text or nothing
      {Str("3e10", 4), 3, 3e10},
      {Str("-42   ", 6), -42, -42.0},
      {Str(" 12 ", 4), 12, 12.0},
      {Str("99999999999", 11), INT_MAX, 99999999999.0},
      {Str("x", 3), 0, 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(get_lval(c.s), c.l) << Text(c.s);
    EXPECT_NEAR(get_dval(c.s), c.d, 1e-3) << Text(c.s);
  }
  // A LONG view of an array element reads through its contents.
  int32_t element = 31;
  vm_symbol *view = Sym(SYM_LONG | SYM_POINTER, "");
  view->contents = &element;
  EXPECT_EQ(get_lval(view), 31);
  EXPECT_TRUE(vm_test::Messages().empty());
}

TEST_F(ArgsTest, GetSvalModes) {
  char *base = vm_regs.str_stack_top;
  const char *t;
  int32_t n;
  // Numbers: mode 0 leaves the top, modes 1 and 2 keep the text.
  ASSERT_EQ(get_sval(&t, Long(-125), &n, 0), 0);
  EXPECT_EQ(std::string(t, size_t(n)), "-125");
  EXPECT_EQ(t, base);
  EXPECT_EQ(vm_regs.str_stack_top, base);
  ASSERT_EQ(get_sval(&t, Double(1.5), &n, 1), 0);
  EXPECT_STREQ(t, "1.5");
  EXPECT_EQ(vm_regs.str_stack_top, base + 4);
  // A STRING in mode 0: its own bytes, not terminated.
  vm_symbol *s = Str("abcdef", 6);
  ASSERT_EQ(get_sval(&t, s, &n, 0), 0);
  EXPECT_EQ(t, s->contents);
  EXPECT_EQ(n, 6);
  // Modes 1 and 2 of a text outside the string stack: a terminated copy up to its zero byte.
  vm_symbol *z = Str("ab", 5);
  char *top = vm_regs.str_stack_top;
  ASSERT_EQ(get_sval(&t, z, &n, 1), 0);
  EXPECT_EQ(t, top);
  EXPECT_STREQ(t, "ab");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(vm_regs.str_stack_top, top + 3);
  // A terminated text in the string stack stays where it is.
  vm_symbol *in = Sym(SYM_STRING, "");
  in->contents = const_cast<char *>(t);
  in->sym_size = 2;
  const char *again;
  ASSERT_EQ(get_sval(&again, in, &n, 1), 0);
  EXPECT_EQ(again, t);
  EXPECT_EQ(vm_regs.str_stack_top, top + 3);
  // Mode 2 also takes a string constant of the object as it is; mode 1 copies it.
  static const uint8_t consts[] = {0, 3, 'x', 'y', 'z', 0, 0};
  vm_regs.obj_strings = consts;
  vm_regs.obj_strings_end = consts + sizeof consts;
  vm_symbol *c = Sym(SYM_STRING, "");
  c->contents = const_cast<uint8_t *>(consts + 2);
  c->sym_size = 3;
  ASSERT_EQ(get_sval(&t, c, &n, 2), 0);
  EXPECT_EQ(t, reinterpret_cast<const char *>(consts + 2));
  ASSERT_EQ(get_sval(&t, c, &n, 1), 0);
  EXPECT_NE(t, reinterpret_cast<const char *>(consts + 2));
  EXPECT_STREQ(t, "xyz");
}

TEST_F(ArgsTest, GetSvalIntoABufferAndTheCutWarning) {
  char buf[40];
  vm_symbol *s = Str("abc   ", 6, 0, "customer.name");
  EXPECT_EQ(_get_sval(s, buf, 4, 0x1), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(vm_test::Messages().empty());
  EXPECT_EQ(_get_sval(s, buf, 4, 0x2), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(vm_test::Messages().empty());
  EXPECT_EQ(_get_sval(s, buf, 4, 0), 1);
  EXPECT_STREQ(buf, "abc");
  ASSERT_EQ(vm_test::Messages().size(), 1u);
  EXPECT_EQ(vm_test::Messages()[0], "3:Possible cut of in _get_sval(customer.name)\n");
  // Inner blanks stay when a non-blank follows; numbers as get_sval formats them.
  EXPECT_EQ(_get_sval(Str("a  b  ", 6), buf, 16, 0x1), 0);
  EXPECT_STREQ(buf, "a  b");
  EXPECT_EQ(_get_sval(Double(2.25), buf, 16, 0), 0);
  EXPECT_STREQ(buf, "2.25");
  EXPECT_EQ(_get_sval(Double(2.25), buf, 32, 0x4), 0);
  EXPECT_STREQ(buf, "2.250000000000000e+00");
  EXPECT_EQ(_get_sval(Long(123456), buf, 4, 0x2), 1);
  EXPECT_STREQ(buf, "123");
}

TEST_F(ArgsTest, PutFunctionsStoreByTheTargetsType) {
  vm_symbol *fixed = Str("xxxx", 4, SYM_FIXED);
  put_lval(fixed, 5);
  EXPECT_EQ(Text(fixed), "5   ");
  vm_symbol *plain = Str("xxxx", 4);
  put_dval(plain, 1.25);  // "1.25" of al_fcvt_text fills it
  EXPECT_EQ(Text(plain), "1.25");
  put_dval(plain, 100.125);  // cut to the capacity
  EXPECT_EQ(Text(plain), "100.");
  vm_symbol *shortp = Str("xxxx", 4);
  put_sval(shortp, "ab", -1);
  EXPECT_EQ(std::string(static_cast<char *>(shortp->contents), 3), std::string("ab\0", 3));
  EXPECT_TRUE(shortp->flags & SYM_DIRTY_SYM);
  vm_symbol *notfixed = Str("xxxx", 4, SYM_NOT_FIXED);
  put_sval(notfixed, "ab", 2);
  EXPECT_EQ(Text(notfixed), "abxx");
  vm_symbol *strip = Str("xxxxxx", 6, SYM_FIXED | SYM_STRIP_SYM);
  put_sval(strip, "ab  ", 4);
  EXPECT_EQ(Text(strip), "ab    ");
  vm_symbol *l = Long(0);
  put_sval(l, "3.5", -1);
  EXPECT_EQ(l->value.lval, 3);
  put_dval(l, 1e12);
  EXPECT_EQ(l->value.lval, INT_MIN);
  put_dval(l, -3.99);
  EXPECT_EQ(l->value.lval, -3);
  vm_symbol *d = Double(0);
  put_sval(d, "2.5e3xyz", 5);
  EXPECT_DOUBLE_EQ(d->value.dval, 2500.0);
  put_lval(d, 7);
  EXPECT_DOUBLE_EQ(d->value.dval, 7.0);
  put_sval(d, nullptr, -1);
  EXPECT_DOUBLE_EQ(d->value.dval, 0.0);
}

TEST_F(ArgsTest, ResultsLandInTheFirstArgumentsEntry) {
  vm_symbol *arg = Long(1);
  sym_stack_entry *e = Push(arg);
  result_lval(77);
  EXPECT_EQ(vm_regs.result_prev_sym, arg);
  EXPECT_EQ(e->sym, &e->temp);
  EXPECT_EQ(e->temp.flags, SYM_LONG);
  EXPECT_EQ(e->temp.contents, &e->temp.value);
  EXPECT_EQ(get_lval(e->sym), 77);

  // A text outside the string stack is copied and kept; its end lies in the copy.
  char outside[] = "hello world";
  char *top = vm_regs.str_stack_top;
  result_sval(outside, 5);
  EXPECT_EQ(e->temp.contents, top);
  EXPECT_EQ(Text(&e->temp), "hello");
  EXPECT_EQ(e->temp.after, top + 5);
  EXPECT_EQ(e->temp.malloc_id, -3);
  EXPECT_EQ(vm_regs.str_stack_top, top + 6);
  // A text already kept on the string stack is taken as it is; the top does not move.
  char *kept = static_cast<char *>(e->temp.contents);
  result_sval(kept, -1);
  EXPECT_EQ(e->temp.contents, kept);
  EXPECT_EQ(e->temp.sym_size, 5);
  EXPECT_EQ(vm_regs.str_stack_top, top + 6);
  // A mode-0 text above the top (not kept) is kept now, so the next text cannot overwrite it.
  const char *t;
  int32_t n;
  ASSERT_EQ(get_sval(&t, Long(4711), &n, 0), 0);
  char *free_top = vm_regs.str_stack_top;
  result_sval(t, n);
  EXPECT_EQ(e->temp.contents, t);
  EXPECT_EQ(vm_regs.str_stack_top, free_top + 5);
  ASSERT_EQ(get_sval(&t, Long(1), &n, 1), 0);
  EXPECT_EQ(Text(&e->temp), "4711");
  // Without the copy flag a text outside stays where it is.
  result_sval_tss(0, outside, -1, 0);
  EXPECT_EQ(e->temp.contents, outside);
  EXPECT_EQ(e->temp.sym_size, 11);
  EXPECT_EQ(e->temp.malloc_id, proc_->mem_group);
  result_sval_tss(0, outside, -2, 1);
  EXPECT_NE(e->temp.contents, outside);
  EXPECT_EQ(e->temp.sym_size, 12);
  EXPECT_EQ(e->temp.ndims, 1);
}

TEST_F(ArgsTest, ArrayChecks) {
  int32_t data[6] = {};
  vm_symbol *a = Sym(SYM_LONG | SYM_ARRAY, "grid");
  sym_dim dims[2] = {{3, 2}, {1, 3}};  // outermost first
  a->contents = data;
  a->ndims = 2;
  a->value.dims_end = dims + 2;
  void *c = nullptr;
  int32_t sizes[4] = {};
  EXPECT_EQ(check_array_dims(a, 2, &c, SYM_LONG, sizes), 0);
  EXPECT_EQ(c, data);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 3);
  EXPECT_TRUE(vm_test::Messages().empty());
  EXPECT_EQ(check_array_dims(a, 1, &c, SYM_LONG, sizes), -1);
  EXPECT_TRUE(Said("4:Type mismatch"));
  vm_test::Messages().clear();
  EXPECT_EQ(check_array_dims(a, 2, &c, SYM_DOUBLE, sizes), -1);
  EXPECT_TRUE(Said("4:Type mismatch"));
  vm_test::Messages().clear();
  EXPECT_EQ(check_array_dims(Long(1), 1, &c, SYM_LONG, sizes), -1);
  EXPECT_TRUE(Said("4:Not an array"));
  EXPECT_EQ(get_array_dims(sizes, 0, a), 2);
  EXPECT_EQ(get_array_dims(sizes, 0, Str("abc", 9)), 1);
  EXPECT_EQ(sizes[0], 9);
  EXPECT_EQ(get_array_dims(sizes, 0, Long(1)), 0);
}

TEST_F(ArgsTest, IllegalTypeAndZeroPointer) {
  vm_symbol *bad = Sym(SYM_BOOLEAN, "flag");
  EXPECT_EQ(get_lval(bad), 0);
  EXPECT_TRUE(Said("4:Illegal type (200000 |BOOLEAN) name 'flag' in get_lval")) << vm_test::Messages()[0];
  const char *t;
  int32_t n;
  vm_test::Messages().clear();
  EXPECT_EQ(get_sval(&t, Sym(0, ""), &n, 1), -1);
  EXPECT_TRUE(Said("4:Illegal type (0 ) name '<noname>' in get_sval"));
  vm_symbol *empty = Sym(SYM_STRING, "title");
  vm_test::Messages().clear();
  EXPECT_EQ(get_lval(empty), 0);
  EXPECT_TRUE(Said("4:Zero pointer: name 'title' in get_lval"));
  EXPECT_TRUE(vm_regs.vm_flags & VM_NULL_POINTER);
  EXPECT_EQ(vm_regs.slice_count, 0);
}

}  // namespace
