// The symbol consistency check on record buffers, table pointers, arrays and views (the rules
// that need a table or a base), and the storage of record-buffer fields checked against
// Python's struct module packing the same record.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_datalang.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_assign.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_record.h"
#include "vm/vm_seams.h"

namespace {
using vm_test::Said;

struct FakeTable {
  vm_table_view view;
};
FakeTable *open_table = nullptr;  // the table id 7 names, for table pointers
bool fake_view(const table_info *t, vm_table_view *out) {
  *out = reinterpret_cast<const FakeTable *>(t)->view;
  return true;
}
table_info *find_table(int32_t id) {
  return id == 7 && open_table ? reinterpret_cast<table_info *>(open_table) : nullptr;
}

class ValuesValid : public vm_test::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    saved_view_ = vm_builtins.table_view;
    saved_find_ = vm_builtins.table_by_id;
    vm_builtins.table_view = fake_view;
    vm_builtins.table_by_id = find_table;
  }
  void TearDown() override {
    vm_builtins.table_view = saved_view_;
    vm_builtins.table_by_id = saved_find_;
    open_table = nullptr;
    VmTest::TearDown();
  }
  // False silently, then false with the fatal message naming the rule.
  void ExpectBroken(const vm_symbol &s, const std::string &text, bool deep = false) {
    vm_test::Messages().clear();
    proc_->state = PS_RUNNING;
    EXPECT_FALSE(deep ? is_valid_symbol_deep(&s, 0) : is_valid_symbol(&s, 0)) << text;
    EXPECT_TRUE(vm_test::Messages().empty()) << text;
    EXPECT_FALSE(deep ? is_valid_symbol_deep(&s, 1) : is_valid_symbol(&s, 1)) << text;
    EXPECT_TRUE(Said(text)) << text << " / " << (vm_test::Messages().empty() ? "" : vm_test::Messages()[0]);
  }
  bool (*saved_view_)(const table_info *, vm_table_view *) = nullptr;
  table_info *(*saved_find_)(int32_t) = nullptr;
};

TEST_F(ValuesValid, RecordBuffersAndTablePointers) {
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");  // the MLV check counts the data languages
  mlsym_env_reset_for_test();
  char rec[16] = {}, other[16] = {};
  // One multi-language field of 3 languages x (2 text bytes + status); its first slot says
  // undefined (63) but holds a text: no valid MLV.
  vm_dd_column ml = {4, 9, 3, 14, "name", 0x200, 2};
  std::memcpy(rec + 4, "xy\x7F", 3);
  FakeTable t = {{"tab00001", 16, true, 1, &ml, rec, nullptr}};
  vm_symbol r = {};
  r.flags = SYM_STRING | SYM_COMBINED | SYM_DD_NAME;
  r.name = "rcd.ttab00001";
  r.contents = rec;
  r.sym_size = 16;
  ExpectBroken(r, "COMBINED symbol has no table info");
  r.value.table = reinterpret_cast<table_info *>(&t);
  r.name = "rcd.ttab00002";
  ExpectBroken(r, "COMBINED symbol with unexpected name: expected name 'rcd.ttab00001'");
  r.name = "rcd.ttab00001";
  r.contents = other;
  ExpectBroken(r, "COMBINED symbol (record buffer) does not point to its own record buffer");
  r.contents = rec;
  ExpectBroken(r, "record buffer contains incorrect MLV for field name: ");
  t.view.ncols = 0;  // no multi-language field: the record is valid
  EXPECT_TRUE(is_valid_symbol(&r, 1));
  vm_builtins.table_view = [](const table_info *, vm_table_view *) { return false; };
  ExpectBroken(r, "COMBINED symbol has no dd_table info");
  vm_builtins.table_view = fake_view;
  // A table pointer whose value names the open table checks that table's record.
  t.view.ncols = 1;
  open_table = &t;
  vm_symbol tp = {};
  tp.flags = SYM_LONG | SYM_TABLE;
  tp.name = "ttab00001";
  tp.contents = &tp.value;
  tp.value.lval = 8;  // no table
  EXPECT_TRUE(is_valid_symbol(&tp, 1));
  tp.value.lval = 7;
  ExpectBroken(tp, "record buffer contains incorrect MLV for field name: ");
  // A DD_NAME field symbol with a proper name passes.
  vm_symbol fld = {};
  fld.flags = SYM_LONG | SYM_DD_NAME;
  fld.name = "ppmmm123.column";
  fld.contents = &fld.value;
  EXPECT_TRUE(is_valid_symbol(&fld, 1));
}

TEST_F(ValuesValid, ArraysAndTheirEnds) {
  char text[10] = {};
  sym_dim sdims[2] = {{5, 2}, {1, 5}};
  vm_symbol sa = {};
  sa.flags = SYM_STRING | SYM_ARRAY | SYM_FIXED;
  sa.name = "sa";
  sa.contents = text;
  sa.ndims = 2;
  sa.value.dims_end = sdims + 2;
  sa.sym_size = 4;
  sa.after = text + 10;
  ExpectBroken(sa, "STRING ARRAY symbol should have its length (4) as its first dimension (5)");
  sa.sym_size = 5;
  EXPECT_TRUE(is_valid_symbol(&sa, 1));
  sa.after = text + 9;
  ExpectBroken(sa, "ARRAY symbol 'after' (");
  int32_t cells[6];
  sym_dim ldims[1] = {{1, 6}};
  vm_symbol la = {};
  la.flags = SYM_LONG | SYM_ARRAY;
  la.name = "la";
  la.contents = cells;
  la.ndims = 1;
  la.value.dims_end = ldims + 1;
  la.sym_size = 5;
  la.after = cells + 6;
  ExpectBroken(la, "numeric ARRAY symbol should have a length (5, each 4 bytes) that matches the size in bytes (24)");
  la.sym_size = 6;
  EXPECT_TRUE(is_valid_symbol(&la, 1));
  // A BASED symbol without storage is valid at that point.
  vm_symbol b = {};
  b.flags = SYM_STRING | SYM_BASED;
  b.name = "b";
  EXPECT_TRUE(is_valid_symbol(&b, 1));
}

TEST_F(ValuesValid, SingleByteViews) {
  char text[8] = "abcdef";
  vm_symbol v = {};
  v.flags = SYM_STRING | SYM_EXPR;
  v.name = "v";
  v.contents = text + 2;
  v.after = text + 6;
  v.sym_size = 4;
  v.ndims = 1;
  v.value.expr.base_data = text;
  v.value.expr.basic_version = 3;
  EXPECT_TRUE(is_valid_symbol(&v, 1));  // the view's own rules only
  ExpectBroken(v, "single-byte EXPR symbol with wrong basic_version 3", true);
  v.value.expr.basic_version = 0;
  EXPECT_TRUE(is_valid_symbol_deep(&v, 1));
}

TEST_F(ValuesValid, MultiLanguageRules) {
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
  al_data_lang_set_index(0);
  mlsym_env_reset_for_test();
  ASSERT_TRUE(mlsym_env_active());
  char text[16] = {};
  vm_symbol s = {};
  s.flags = SYM_STRING | SYM_TSS_STRING;
  s.name = "m";
  s.contents = text;
  s.sym_size = 12;
  s.ndims = 1;
  s.malloc_id = -5;
  ExpectBroken(s, "TSS_STRING symbol does not have a valid malloc_id, but has -5");
  s.malloc_id = -1;
  s.sym_size = 4;
  ExpectBroken(s, "buffer length (4) < mlv header(8)");
  // A view whose rebuilt base is no valid multi-language string.
  vm_symbol v = {};
  v.flags = SYM_STRING | SYM_TSS_STRING | SYM_EXPR;
  v.name = "v";
  v.contents = text + 1;
  v.after = text + 4;
  v.sym_size = 3;
  v.ndims = 1;
  v.malloc_id = -1;
  v.value.expr.base_data = text;
  ExpectBroken(v, "EXPR symbol is based on invalid symbol", true);
}

// --- record-buffer storage against Python's struct ------------------------------------------
std::string PythonBytes(const std::string &expression) {
  std::string cmd = "python3 -c \"import struct,sys; sys.stdout.write(( " + expression + " ).hex())\" 2>/dev/null";
  std::FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string hex;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) hex += buf;
  pclose(p);
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST_F(ValuesValid, RecordStorageMatchesPythonStruct) {
  // The columns: types 1, 2, 3, 4, 5, 6 (6 bytes), an array of three type-2 elements, type 11.
  vm_dd_column cols[] = {
      {0, 1, 1, 1, "c1", 0, 0},  {1, 2, 1, 2, "c2", 0, 0},  {3, 4, 1, 3, "c3", 0, 0},
      {7, 4, 1, 4, "c4", 0, 0},  {11, 8, 1, 5, "c5", 0, 0}, {19, 6, 1, 6, "c6", 0, 6},
      {25, 6, 3, 2, "c7", 1, 0}, {31, 1, 1, 11, "c8", 0, 0},
  };
  const std::string want = PythonBytes(
      "struct.pack('<B', 300 & 0xFF) + struct.pack('>h', -2) + struct.pack('>i', -100000) + "
      "struct.pack('<f', 1.5) + struct.pack('<d', -2.25) + b'ab    ' + struct.pack('>3h', 1, -1, 300) + "
      "struct.pack('<B', 255)");
  if (want.empty()) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(want.size(), 32u);
  char rec[32];
  std::memset(rec, 0x55, sizeof rec);
  auto number = [](uint32_t flags, vm_symbol *s) {
    *s = vm_symbol{};
    s->flags = flags;
    s->contents = &s->value;
    s->name = "n";
  };
  vm_symbol l, d, str;
  number(SYM_LONG, &l);
  l.value.lval = 300;
  put_field_from_symbol(rec, &cols[0], &l, 0);
  l.value.lval = -2;
  put_field_from_symbol(rec, &cols[1], &l, 0);
  l.value.lval = -100000;
  put_field_from_symbol(rec, &cols[2], &l, 0);
  number(SYM_DOUBLE, &d);
  d.value.dval = 1.5;
  put_field_from_symbol(rec, &cols[3], &d, 0);
  d.value.dval = -2.25;
  put_field_from_symbol(rec, &cols[4], &d, 0);
  char text[4] = {'a', 'b', 0, 'x'};
  str = vm_symbol{};
  str.flags = SYM_STRING;
  str.name = "s";
  str.contents = text;
  str.sym_size = 4;
  str.ndims = 1;
  put_field_from_symbol(rec, &cols[5], &str, 0);
  int32_t elems[3] = {1, -1, 300};
  sym_dim dims[1] = {{1, 3}};
  vm_symbol arr = {};
  arr.flags = SYM_LONG | SYM_ARRAY;
  arr.name = "a";
  arr.contents = elems;
  arr.after = elems + 3;
  arr.ndims = 1;
  arr.value.dims_end = dims + 1;
  arr.sym_size = 3;
  put_field_from_symbol(rec, &cols[6], &arr, 0);
  l.value.lval = -1;
  put_field_from_symbol(rec, &cols[7], &l, 0);
  EXPECT_EQ(std::string(rec, 32), want);
  // And back from Python's bytes.
  std::memcpy(rec, want.data(), 32);
  number(SYM_LONG, &l);
  get_field_into_symbol(rec, &cols[0], &l, 0);
  EXPECT_EQ(l.value.lval, 44);
  get_field_into_symbol(rec, &cols[1], &l, 0);
  EXPECT_EQ(l.value.lval, -2);
  get_field_into_symbol(rec, &cols[2], &l, 0);
  EXPECT_EQ(l.value.lval, -100000);
  get_field_into_symbol(rec, &cols[7], &l, 0);
  EXPECT_EQ(l.value.lval, 255);
  number(SYM_DOUBLE, &d);
  get_field_into_symbol(rec, &cols[3], &d, 0);
  EXPECT_EQ(d.value.dval, 1.5);
  get_field_into_symbol(rec, &cols[4], &d, 0);
  EXPECT_EQ(d.value.dval, -2.25);
  int32_t back[3] = {};
  arr.contents = back;
  arr.after = back + 3;
  get_field_into_symbol(rec, &cols[6], &arr, 0);
  EXPECT_EQ(std::vector<int32_t>(back, back + 3), (std::vector<int32_t>{1, -1, 300}));
}

}  // namespace
