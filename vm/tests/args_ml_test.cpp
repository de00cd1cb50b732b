// The argument layer's views and multi-language branches: array_element on numeric arrays,
// string arrays and strings; get_sval, put_sval, get_lval and result_sval_tss on
// multi-language strings; and the multi-language buffers resized, shrunk, selected, copied and
// filled (with three data languages set up).
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "vm/tests/calls_env.h"
#include "vm/vm_assign.h"
#include "vm/vm_mlsym.h"

namespace {

using vm_test::Said;

class ArgsMl : public vm_test::CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    al_parse_data_langs("eng:b\nger:a\nfre:a\n");
    al_data_lang_set_index(0);
    mlsym_env_reset_for_test();
  }
  void TearDown() override {
    for (vm_symbol *s : ml_) {
      s->malloc_id = -2;  // the buffers go; the test owns the contents
      mlsym_free_languages(s);
    }
    CallsTest::TearDown();
  }
  // A multi-language string of `text_size` characters (sym_size = header + text_size) in a
  // block of 64 bytes, holding `text`.
  vm_symbol *Ml(const std::string &text, int32_t text_size, uint32_t more = 0) {
    vm_symbol *s = Str("", 64, SYM_TSS_STRING | more, "ml");
    s->sym_size = MLSYM_HEADER + text_size;
    s->malloc_id = -1;
    mlsym_init_elements(0, s);
    std::memcpy(static_cast<char *>(s->contents) + MLSYM_HEADER, text.data(), text.size());
    ml_.push_back(s);
    return s;
  }
  // The language buffer of the first element; slot k is `w` bytes (text and status).
  unsigned char *Buffer(vm_symbol *s) { return mlsym_buffer(mlsym_handle(static_cast<char *>(s->contents))); }
  std::string Slot(vm_symbol *s, int k) {
    int w = s->sym_size - 7;
    return std::string(reinterpret_cast<char *>(Buffer(s)) + long(k) * w, size_t(w - 1));
  }
  // Gives s a buffer whose slots hold "aaaa", "bbbb", "cccc" (as far as they fit) and the
  // statuses of languages 0, 1 (fallback) and 2.
  void ThreeTexts(vm_symbol *s) {
    mlsym_alloc_languages(static_cast<char *>(s->contents), s->sym_size, s->malloc_id);
    unsigned char *b = Buffer(s);
    ASSERT_NE(b, nullptr);
    int w = s->sym_size - 7;
    for (int k = 0; k < 3; ++k) {
      std::memset(b + k * w, 'a' + k, size_t(w - 1));
      b[k * w + w - 1] = uint8_t(0x40 | k | (k == 1 ? 0x80 : 0));
    }
  }
  std::vector<vm_symbol *> ml_;
};

TEST_F(ArgsMl, ArrayElementViews) {
  int32_t cells[12];
  for (int i = 0; i < 12; i++) cells[i] = 100 + i;
  sym_dim dims[2] = {{4, 3}, {1, 4}};
  vm_symbol *la = Sym(SYM_LONG | SYM_ARRAY, "la");
  la->contents = cells;
  la->after = cells + 12;
  la->ndims = 2;
  la->value.dims_end = dims + 2;
  la->sym_size = 12;
  vm_symbol v;
  int32_t at[] = {2, 4};
  ASSERT_EQ(array_element(at, la, &v), 0);
  EXPECT_EQ(v.flags, uint32_t(SYM_LONG | SYM_POINTER));
  EXPECT_EQ(*static_cast<int32_t *>(v.contents), 107);
  EXPECT_EQ(v.sym_size, 5);
  for (auto bad : {std::pair<int32_t, int32_t>{4, 1}, {0, 1}, {1, 5}}) {
    int32_t s[] = {bad.first, bad.second};
    EXPECT_EQ(array_element(s, la, &v), -1) << bad.first << "," << bad.second;
  }
  // A string array of two elements of 5: (2, 3) views 'hij' of the second.
  char text[11] = "abcdefghij";
  sym_dim sdims[2] = {{5, 2}, {1, 5}};
  vm_symbol *sa = Sym(SYM_STRING | SYM_ARRAY | SYM_FIXED, "sa");
  sa->contents = text;
  sa->after = text + 10;
  sa->ndims = 2;
  sa->value.dims_end = sdims + 2;
  sa->sym_size = 5;
  int32_t e[] = {2, 3};
  ASSERT_EQ(array_element(e, sa, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v.contents), size_t(v.sym_size)), "hij");
  EXPECT_EQ(v.flags & (SYM_EXPR | SYM_ARRAY | SYM_POINTER), uint32_t(SYM_EXPR));
  EXPECT_EQ(v.value.expr.base_data, text + 5);
  EXPECT_EQ(v.after, text + 10);
  int32_t past[] = {2, 6};
  EXPECT_EQ(array_element(past, sa, &v), -1);
  // A TSS string (here a multi-language one): the position counts characters.
  vm_symbol *ts = Ml(std::string("a\x9b" "ABCbc", 7), 7);
  int32_t third[] = {3};
  ASSERT_EQ(array_element(third, ts, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v.contents), size_t(v.sym_size)), "bc");
  int32_t none[] = {8};
  EXPECT_EQ(array_element(none, ts, &v), -1);
}

TEST_F(ArgsMl, ArgumentsOfAMultiLanguageString) {
  ASSERT_EQ(al_data_lang_count(), 3);
  vm_symbol *s = Ml("42 x", 4);
  const char *t;
  int32_t n;
  ASSERT_EQ(get_sval(&t, s, &n, 0), 0);
  EXPECT_EQ(std::string(t, size_t(n)), "42 x");  // the text after the header
  EXPECT_EQ(get_lval(s), 42);
  char *e = static_cast<char *>(s->contents);
  uint32_t before = mlsym_version(e);
  put_sval(s, "xy", 2);
  EXPECT_EQ(std::string(e + MLSYM_HEADER, 3), std::string("xy\0", 3));
  EXPECT_GT(mlsym_version(e), before);  // the write is a change of the element
  // A multi-language result: header, text and a zero on the string stack.
  Push(Long(0));
  char *top = vm_regs.str_stack_top;
  result_sval_tss(1, "hey", -1, 0);
  vm_symbol *r = vm_regs.s_stack_top->sym;
  EXPECT_EQ(r->flags, uint32_t(SYM_STRING | SYM_TSS_STRING));
  EXPECT_EQ(r->contents, top);
  EXPECT_EQ(r->malloc_id, -3);
  EXPECT_EQ(r->sym_size, MLSYM_HEADER + 4);
  EXPECT_EQ(std::string(top + MLSYM_HEADER, 4), std::string("hey\0", 4));
  EXPECT_EQ(mlsym_handle(top), 0u);
  EXPECT_EQ(vm_regs.str_stack_top, top + MLSYM_HEADER + 4);
  // Not asked for: a plain string result.
  Push(Long(0));
  result_sval_tss(0, "hey", -1, 0);
  EXPECT_EQ(vm_regs.s_stack_top->sym->flags, uint32_t(SYM_STRING));
}

TEST_F(ArgsMl, StatusesSelectAndFallback) {
  vm_symbol *s = Ml("abcd", 4);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mlsym_language_status(s, k), 127);  // flat
  ThreeTexts(s);
  EXPECT_STREQ(mlsym_language_text(s, 0), "eng");
  EXPECT_STREQ(mlsym_language_text(s, 2), "fre");
  EXPECT_TRUE(mlsym_is_fallback(s, 1));
  EXPECT_FALSE(mlsym_is_fallback(s, 0));
  EXPECT_EQ(mlsym_is_correct(s, 1), 1);
  al_data_lang_set_index(2);
  mlsym_select_language(s);
  EXPECT_EQ(std::string(static_cast<char *>(s->contents) + MLSYM_HEADER, 4), "cccc");
  EXPECT_EQ(Buffer(s), nullptr);  // flat again
  al_data_lang_set_index(0);
}

TEST_F(ArgsMl, BuffersGrowAndShrinkWithTheirStatuses) {
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "FIXED" : "plain");
    vm_symbol *s = Ml("", 4, fixed ? uint32_t(SYM_FIXED) : 0u);
    ThreeTexts(s);
    s->sym_size = MLSYM_HEADER + 6;
    mlsym_resize_languages(s, s->sym_size);
    mlsym_resize_elements(MLSYM_HEADER + 4, s);
    const std::string tail = fixed ? "  " : std::string(2, '\0');
    EXPECT_EQ(Slot(s, 0), "aaaa" + tail);
    EXPECT_EQ(Slot(s, 1), "bbbb" + tail);
    EXPECT_EQ(Slot(s, 2), "cccc" + tail);
    EXPECT_STREQ(mlsym_language_text(s, 1), "ger");
    EXPECT_TRUE(mlsym_is_fallback(s, 1));
    EXPECT_STREQ(mlsym_language_text(s, 2), "fre");
    s->sym_size = MLSYM_HEADER + 2;
    mlsym_shrink_languages(s, MLSYM_HEADER + 6);
    EXPECT_EQ(Slot(s, 0), "aa");
    EXPECT_EQ(Slot(s, 2), "cc");
    EXPECT_STREQ(mlsym_language_text(s, 2), "fre");
    EXPECT_TRUE(mlsym_is_fallback(s, 1));
  }
  // From size 0: fresh headers, a FIXED text of blanks, the translations invalidated.
  vm_symbol *f = Ml("zzzz", 4, SYM_FIXED);
  mlsym_resize_elements(0, f);
  char *e = static_cast<char *>(f->contents);
  EXPECT_EQ(std::string(e + MLSYM_HEADER, 4), "    ");
  EXPECT_EQ(mlsym_handle(e), 0u);
  EXPECT_EQ(mlsym_version(e), 2u);
  // Not multi-language: the new bytes after the old end.
  vm_symbol *p = Str("abcd", 8, SYM_FIXED, "p", 'x');
  p->sym_size = 4;
  p->sym_size = 7;
  mlsym_resize_elements(4, p);
  EXPECT_EQ(Text(p), "abcd   ");
}

TEST_F(ArgsMl, CopyBetweenMultiLanguageStrings) {
  vm_symbol *a = Ml("", 4), *b = Ml("wxyz", 4);
  ThreeTexts(a);
  mlsym_copy(b, a, b->sym_size);
  ASSERT_NE(Buffer(b), nullptr);
  EXPECT_EQ(Slot(b, 1), "bbbb");
  EXPECT_TRUE(mlsym_is_fallback(b, 1));
  // Every slot undefined: the copy collapses to flat.
  unsigned char *ab = Buffer(a);
  for (int k = 0; k < 3; ++k) ab[k * 5 + 4] = 0x40 | 63;
  mlsym_copy(b, a, b->sym_size);
  EXPECT_EQ(Buffer(b), nullptr);
  EXPECT_EQ(Buffer(a), nullptr);
}

TEST_F(ArgsMl, FillFromAnMlvBufferWithoutACurrentLanguage) {
  // Fields of 3 bytes and a status each; a plain string takes the current language's field,
  // and without a current language (index -1) the first one, not the bytes before the buffer.
  const unsigned char buf[] = {'a', 'b', 'c', 0x40, 'd', 'e', 'f', 0x41, 'g', 'h', 'i', 0x42};
  vm_symbol *p = Str("", 6, 0, "p");
  al_data_lang_set_index(1);
  EXPECT_EQ(mlsym_fill_from_mlvbuf(buf, 3, p), 0);
  EXPECT_EQ(Text(p).substr(0, 3), "def");
  al_data_lang_set_index(-1);
  EXPECT_EQ(mlsym_fill_from_mlvbuf(buf, 3, p), 0);
  EXPECT_EQ(Text(p).substr(0, 3), "abc");
  al_data_lang_set_index(0);
  // A multi-language symbol takes every language into its slots.
  vm_symbol *s = Ml("", 3);
  EXPECT_EQ(mlsym_fill_from_mlvbuf(buf, 3, s), 0);
  ASSERT_NE(Buffer(s), nullptr);
  EXPECT_EQ(Slot(s, 2), "ghi");
  EXPECT_STREQ(mlsym_language_text(s, 1), "ger");
}

}  // namespace
