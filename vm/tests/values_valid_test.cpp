// The symbol consistency check on record buffers, table pointers, arrays and views (the rules
// that need a table or a base), the storage of record-buffer fields checked against Python's
// struct module packing the same record, and the table moves (fields_to_record,
// record_to_fields) checked against the single-field moves over a table of columns and symbols.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

// ---- the table moves against the single-field moves ------------------------------------------
// fields_to_record and record_to_fields take direct moves for the plain columns; each column and
// symbol pair below must come out byte for byte as put_field_from_symbol and
// get_field_into_symbol (unchecked, as the table moves call them) leave it.

// A symbol with storage of its own (a number in its value word or in `store`).
struct MoveSymbol {
  vm_symbol s{};
  alignas(8) unsigned char store[48];
  sym_dim dims[2];
};
struct SymbolKind {
  const char *id;
  uint32_t flags;
  int32_t size;      // sym_size: text bytes, or array elements
  bool in_store;     // the number in `store` (a pointer), not in the value word
  uint32_t extent;   // STRING arrays: elements of `size` bytes
};
void BuildSymbol(const SymbolKind &k, const unsigned char *bytes, MoveSymbol *m) {
  m->s = vm_symbol{};
  m->s.flags = k.flags;
  m->s.name = k.id;
  m->s.sym_size = k.size;
  std::memcpy(m->store, bytes, sizeof m->store);
  bool number = !(k.flags & (SYM_STRING | SYM_ARRAY)) && !k.in_store;
  if (number) std::memcpy(&m->s.value, bytes, 8);
  m->s.contents = number ? static_cast<void *>(&m->s.value) : m->store;
  if (k.flags & SYM_ARRAY) {
    bool text = k.flags & SYM_STRING;
    m->dims[0] = {text ? uint32_t(k.size) : 1u, text ? k.extent : uint32_t(k.size)};
    m->dims[1] = {1, uint32_t(k.size)};
    m->s.ndims = text ? 2 : 1;
    m->s.value.dims_end = m->dims + m->s.ndims;
  }
}
// What the test compares of a symbol: its flags, size, value word (for a number kept there) and
// storage.
std::string SymbolBytes(const MoveSymbol &m) {
  std::string out(reinterpret_cast<const char *>(&m.s.flags), 4);
  out.append(reinterpret_cast<const char *>(&m.s.sym_size), 4);
  if (m.s.contents == &m.s.value) out.append(reinterpret_cast<const char *>(&m.s.value), 8);
  out.append(reinterpret_cast<const char *>(m.store), sizeof m.store);
  return out;
}

TEST_F(ValuesValid, TableMovesMatchFieldMoves) {
  struct Column {
    uint8_t type;
    uint32_t size, count, flags;
  };
  // Every number and text type, and arrays of each kind.
  const Column columns[] = {
      {1, 1, 1, 0}, {11, 1, 1, 0}, {2, 2, 1, 0}, {3, 4, 1, 0},  {7, 4, 1, 0},  {8, 4, 1, 0},  {9, 4, 1, 0},
      {10, 4, 1, 0}, {12, 4, 1, 0}, {4, 4, 1, 0}, {5, 8, 1, 0}, {6, 8, 1, 0},  {15, 8, 1, 0}, {14, 8, 1, 0},
      {6, 8, 0, 0}, {2, 6, 3, 1},  {3, 12, 3, 1}, {4, 8, 2, 1}, {5, 16, 2, 1}, {6, 8, 2, 1},
  };
  const SymbolKind numbers[] = {
      {"long", SYM_LONG, 0, false, 0},
      {"double", SYM_DOUBLE, 0, false, 0},
      {"long_dd", SYM_LONG | SYM_DD_NAME | SYM_EXTERN, 0, false, 0},
      {"long_pointer", SYM_LONG | SYM_POINTER, 0, true, 0},
      {"double_pointer", SYM_DOUBLE | SYM_POINTER, 0, true, 0},
  };
  const SymbolKind texts[] = {
      {"short", SYM_STRING | SYM_FIXED, 3, false, 0},   {"exact", SYM_STRING | SYM_FIXED | SYM_DD_NAME, 8, false, 0},
      {"long", SYM_STRING | SYM_FIXED, 12, false, 0},   {"not_fixed", SYM_STRING, 8, false, 0},
      {"tss", SYM_STRING | SYM_FIXED | SYM_TSS_STRING, 8, false, 0},
      {"strip", SYM_STRING | SYM_FIXED | SYM_STRIP_SYM, 8, false, 0},
  };
  const SymbolKind arrays[] = {
      {"longs", SYM_LONG | SYM_ARRAY, 3, true, 0},
      {"doubles", SYM_DOUBLE | SYM_ARRAY, 2, true, 0},
      {"texts", SYM_STRING | SYM_FIXED | SYM_ARRAY, 4, true, 2},
  };
  // The symbols' values: numbers (as LONG or DOUBLE) and texts.
  const int32_t longs[] = {0,      1,     -1,         127,       128,       255,       256,
                           -129,   32767, -32768,     65535,     0x12345678, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max()};
  const double doubles[] = {0.0, -0.0, 1.5, -2.25, 0.1, 1e39, -1e-50, 2147483648.0, -1e10,
                            std::numeric_limits<double>::infinity()};
  const char text_values[][17] = {"abcdefghijklmnop", "ab", "ab\0cdefghijklm", "        "};
  // The record's bytes for the reads: at the field (offset 3) and around it.
  const unsigned char patterns[][4] = {{0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0x01, 0x7F, 0xFE},
                                       {0x12, 0x34, 0x56, 0x78}, {'a', 'b', 0, 'c'},        {'x', 'y', 'z', ' '}};

  al_parse_data_langs(nullptr);  // no data languages: a TSS string is a plain text
  mlsym_env_reset_for_test();
  std::vector<std::vector<unsigned char>> number_values, text_bytes;
  for (int32_t l : longs) {
    std::vector<unsigned char> b(48, 0xA5);
    std::memcpy(b.data(), &l, 4);
    std::memcpy(b.data() + 4, &l, 4);
    number_values.push_back(b);
  }
  for (double d : doubles) {
    std::vector<unsigned char> b(48, 0x5A);
    std::memcpy(b.data(), &d, 8);
    std::memcpy(b.data() + 8, &d, 8);
    number_values.push_back(b);
  }
  for (const char *t : text_values) {
    std::vector<unsigned char> b(48, 0);
    for (int i = 0; i < 48; i++) b[size_t(i)] = static_cast<unsigned char>(t[i % 16]);
    text_bytes.push_back(b);
  }

  int cases = 0;
  for (const Column &col : columns) {
    vm_dd_column c = {3, col.size, col.count, col.type, "fld", col.flags, 0};
    bool text = col.type == 6 || col.type == 14 || col.type == 15;
    std::vector<SymbolKind> kinds;
    if (col.flags & 0x1) {
      for (const SymbolKind &k : arrays)
        if (bool(k.flags & SYM_STRING) == text && (text || bool(k.flags & SYM_LONG) == (col.type != 4 && col.type != 5)))
          kinds.push_back(k);
    } else {
      for (const SymbolKind &k : text ? std::vector<SymbolKind>(std::begin(texts), std::end(texts))
                                      : std::vector<SymbolKind>(std::begin(numbers), std::end(numbers)))
        kinds.push_back(k);
    }
    const std::vector<std::vector<unsigned char>> &values = text ? text_bytes : number_values;
    for (const SymbolKind &k : kinds) {
      for (const std::vector<unsigned char> &value : values) {
        std::string id = "type " + std::to_string(col.type) + " size " + std::to_string(col.size) + " count " +
                         std::to_string(col.count) + " symbol " + k.id + " case " + std::to_string(cases++);
        // Into the record.
        MoveSymbol a, b;
        BuildSymbol(k, value.data(), &a);
        BuildSymbol(k, value.data(), &b);
        char table_rec[40], field_rec[40];
        std::memset(table_rec, 0x55, sizeof table_rec);
        std::memset(field_rec, 0x55, sizeof field_rec);
        vm_symbol *fields[1] = {&a.s};
        FakeTable t = {{"tab00001", 40, false, 1, &c, table_rec, fields}};
        vm_test::Messages().clear();
        EXPECT_EQ(fields_to_record(reinterpret_cast<table_info *>(&t)), 0) << id;
        std::vector<std::string> table_said = vm_test::Messages();
        vm_test::Messages().clear();
        put_field_from_symbol(field_rec, &c, &b.s, 1);
        EXPECT_EQ(std::string(table_rec, sizeof table_rec), std::string(field_rec, sizeof field_rec)) << id;
        EXPECT_EQ(table_said, vm_test::Messages()) << id;
        EXPECT_EQ(SymbolBytes(a), SymbolBytes(b)) << id;
      }
      // Out of the record.
      for (const auto &p : patterns) {
        std::string id = "read type " + std::to_string(col.type) + " size " + std::to_string(col.size) + " count " +
                         std::to_string(col.count) + " symbol " + k.id + " case " + std::to_string(cases++);
        char rec[40];
        for (int i = 0; i < 40; i++) rec[i] = static_cast<char>(p[i % 4] ^ (i / 4));
        MoveSymbol a, b;
        BuildSymbol(k, values[0].data(), &a);
        BuildSymbol(k, values[0].data(), &b);
        vm_symbol *fields[1] = {&a.s};
        FakeTable t = {{"tab00001", 40, false, 1, &c, rec, fields}};
        vm_test::Messages().clear();
        int table_rc = record_to_fields(reinterpret_cast<table_info *>(&t));
        std::vector<std::string> table_said = vm_test::Messages();
        vm_test::Messages().clear();
        int field_rc = get_field_into_symbol(rec, &c, &b.s, 1) < 0 ? -1 : 0;
        EXPECT_EQ(table_rc, field_rc) << id;
        EXPECT_EQ(SymbolBytes(a), SymbolBytes(b)) << id;
        EXPECT_EQ(table_said, vm_test::Messages()) << id;
      }
    }
  }
  // A field symbol without storage: the table read stops at it with the field read's zero
  // pointer.
  vm_dd_column c = {0, 4, 1, 3, "fld", 0, 0};
  char rec[8] = {1, 2, 3, 4};
  vm_symbol none = {};
  none.flags = SYM_LONG;
  none.name = "nowhere";
  vm_symbol *fields[1] = {&none};
  FakeTable t = {{"tab00001", 8, false, 1, &c, rec, fields}};
  vm_regs.vm_flags &= ~VM_NULL_POINTER;
  EXPECT_EQ(record_to_fields(reinterpret_cast<table_info *>(&t)), -1);
  EXPECT_TRUE(vm_regs.vm_flags & VM_NULL_POINTER);
  vm_regs.vm_flags &= ~VM_NULL_POINTER;
  EXPECT_EQ(get_field_into_symbol(rec, &c, &none, 1), -1);
  EXPECT_TRUE(vm_regs.vm_flags & VM_NULL_POINTER);
  vm_regs.vm_flags &= ~VM_NULL_POINTER;
  EXPECT_GT(cases, 1000);
  mlsym_env_reset_for_test();
}

}  // namespace
