// Column values: comparison and defaults by type, kept-text columns, dictionary checks with
// their texts, the conversion of requested columns, row text and the error-text collector.
#include <cstring>
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "base/al_num.h"
#include "base/al_res.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/tests/dd_fixture.h"
#include "text/tss_locale.h"

namespace {

using dd_test::Describe;
using dd_test::DictTest;
using ntv_test::CapturedText;
using ntv_test::LogHolds;

// The tests work on raw rows, byte buffers in which a column is found by its offset and numbers
// stand with the high byte first. Functions that need only a column's type, size and place get one
// built by hand with col; the others describe a table and take its columns from the dictionary.
// Results show in return codes, in vdb_errno, in the text of the last domain check and in the
// captured log. The language list, the switch for logged checks and the tolerance resource are
// shared by the process, so a test that changes one puts it back at its end.
dd_column col(uint8_t type, uint16_t size, uint16_t offset = 0, uint8_t depth = 1, uint16_t flags = 0) {
  dd_column c{};
  c.type = type, c.size = size, c.offset = offset, c.depth = depth, c.flags = flags;
  // The type is part of the name, so a message about type 0 can be recognised by ttval100.c0.
  std::snprintf(c.name, sizeof c.name, "ttval100.c%d", type);
  return c;
}

TEST_F(DictTest, CompareByType) {
  struct Case {
    uint8_t type;
    std::vector<unsigned char> a, b;
    // The exact result -1, 0 or 1, not just its sign.
    int want;
  } cases[] = {
      {DD_SHORT, {0xFF, 0xFF}, {0x00, 0x01}, -1},  // signed
      {DD_BYTE, {0xFF}, {0x01}, 1},                // unsigned
      {DD_ENUM, {0x02}, {0x02}, 0},
      {DD_LONG, {0x80, 0, 0, 0}, {0x7F, 0, 0, 0}, -1},
      {DD_DATE, {0, 0, 1, 0}, {0, 0, 0, 0xFF}, 1},
      {DD_STRING, {'a', 'b'}, {'a', 'c'}, -1},
      {DD_RAW, {0x80, 0}, {0x7F, 0xFF}, 1},
  };
  for (const Case &c : cases) {
    // The size is taken from the first value, so both values of a case need the same length.
    dd_column x = col(c.type, uint16_t(c.a.size()));
    // The same bytes can order differently by type: 0xFFFF is -1 as a DD_SHORT and lies below 1,
    // while the byte 0xFF is 255 and lies above it.
    EXPECT_EQ(dd_compare_column(c.a.data(), c.b.data(), &x), c.want) << int(c.type);
  }
  unsigned char fa[4], fb[4];
  // Floats are stored through al_put_float, because the comparison reads the row's own format and
  // not that of the machine.
  al_put_float(fa, -2.5);
  al_put_float(fb, 1.0);
  dd_column f = col(DD_FLOAT, 4);
  EXPECT_EQ(dd_compare_column(fa, fb, &f), -1);
  dd_column bad = col(0, 2);
  // An unknown type counts as equal, so the message in the log is the only sign of it.
  EXPECT_EQ(dd_compare_column(fa, fb, &bad), 0);
  EXPECT_TRUE(LogHolds("Unknown type in compare_column ttval100.c0 : 00")) << CapturedText();

  // A key of a 2-byte and a 1-byte part; an unknown part is skipped without moving.
  dd_column s = col(DD_SHORT, 2), b = col(DD_BYTE, 1), u = col(0, 3);
  dd_column *list[] = {&s, &u, &b, nullptr};
  const unsigned char ka[] = {0, 5, 9}, kb[] = {0, 5, 9}, kc[] = {0, 5, 10};
  const unsigned char *pa = ka, *pb = kb;
  // The positions are passed by address and move past the compared parts when the keys are equal:
  // 2 + 1 = 3 bytes. Had the unknown part moved them by its size, they would stand at 6.
  EXPECT_EQ(_compare_cols(&pa, &pb, list), 0);
  EXPECT_EQ(pa, ka + 3);
  EXPECT_EQ(pb, kb + 3);
  EXPECT_TRUE(LogHolds("unknown type in compare cols 00")) << CapturedText();
  pa = ka, pb = kc;
  EXPECT_EQ(_compare_cols(&pa, &pb, list), -1);
  // When the keys differ the position stays at the start, even though the first part was equal.
  EXPECT_EQ(pa, ka);
}

TEST_F(DictTest, DefaultsAsTextAndBack) {
  unsigned char row[64];
  // The filler makes bytes visible that should have been written but were not.
  std::memset(row, 0x55, sizeof row);
  dd_column s = col(DD_STRING, 8);
  fill_default(row, &s, "abcde");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row), 8), "abcde   ");
  dd_column r = col(DD_RAW, 2, 8);
  // Hex digits are taken in pairs. The single 1 at the end has no partner and is dropped, so the
  // second byte is 0x00 and not 0x10.
  fill_default(row, &r, "0A1");
  EXPECT_EQ(row[8], 0x0A);
  EXPECT_EQ(row[9], 0x00);
  // The size of an array column covers all its elements: 6 bytes at depth 3 make 2 bytes each, and
  // the default goes into each of them.
  dd_column arr = col(DD_SHORT, 6, 10, 3, DDC_ARRAY);
  fill_default(row, &arr, "-2");
  for (int i = 0; i < 3; i++) EXPECT_EQ(row[10 + 2 * i] << 8 | row[11 + 2 * i], 0xFFFE);
  dd_column l = col(DD_LONG, 4, 16);
  // 70000 is 0x00011170, stored from offset 16 as 00 01 11 70.
  fill_default(row, &l, "70000");
  EXPECT_EQ(row[17], 0x01);
  EXPECT_EQ(row[18], 0x11);
  EXPECT_EQ(row[19], 0x70);
  dd_column d = col(DD_DOUBLE, 8, 20);
  // A leading blank and an exponent are accepted in the text of a number.
  fill_default(row, &d, " -1.25e1");
  EXPECT_DOUBLE_EQ(al_get_double(row + 20), -12.5);
  dd_column bad = col(0, 4, 28, 2, DDC_ARRAY);
  unsigned char before[64];
  // The copy is compared after the call to show that an unknown type leaves the row untouched.
  std::memcpy(before, row, sizeof row);
  fill_default(row, &bad, "1");
  EXPECT_EQ(std::memcmp(before, row, sizeof row), 0);
  EXPECT_TRUE(LogHolds("(1) unknown type in fill_default 00")) << CapturedText();
  EXPECT_TRUE(LogHolds("(2) unknown type in fill_default 00"));

  dd_table t{};
  // _defa_domain reads the table's default row, so the row filled above serves as one; the table
  // only borrows it.
  t.default_row = row;
  char text[64];
  EXPECT_STREQ(_defa_domain(&t, &s, text, sizeof text), "abcde   ");
  // An array is shown by a single element, since its default is the same in each.
  EXPECT_STREQ(_defa_domain(&t, &arr, text, sizeof text), "-2");
  EXPECT_STREQ(_defa_domain(&t, &l, text, sizeof text), "70000");
  EXPECT_STREQ(_defa_domain(&t, &d, text, sizeof text), "-12.500000");
}

TEST_F(DictTest, KeptTextColumns) {
  // These are full names of table and column; the match is exact, as the near misses below show.
  for (const char *name : {"ttadv304.layo", "ttadv335.layo", "ttadv364.layo", "ttscm304.layo", "ttscm335.layo",
                           "ttscm364.layo", "ttaad503.rcrd", "ttadv980.rcrd", "ttadv990.rcrd", "ttdsk400.rcrd",
                           "ttadv992.qbfc", "tttxt010.text"})
    EXPECT_TRUE(dd_kept_text_column(name)) << name;
  // One letter less or more, at either end, is already another name, and a table name alone does
  // not match.
  for (const char *name : {"ttadv304.lay", "tadv304.layo", "ttadv304.layou", "", "ttadv304"})
    EXPECT_FALSE(dd_kept_text_column(name)) << name;
}

// Nearly each column carries a single rule, so the returned code shows which check refused the
// value.
const char *kChecked = R"(domain xyup s clen=6 conv=u
domain xylow s clen=6 conv=l
domain xyleg s clen=4 lech="ABC"
domain xyill s clen=4 ilch="#"
domain xyqty i rang="$$ >= 0 and $$ <= 10"
domain xyamt d digv=4
domain xykind e langs=1
  enum 1 one "One"
domain xyraw r clen=2
domain xyml s clen=4 conv=u
domain xymb m clen=8 plen=3
table xychk100
  column mb domain=xymb
  column up domain=xyup
  column low domain=xylow
  column leg domain=xyleg
  column ill domain=xyill
  column qty domain=xyqty
  column amt domain=xyamt
  column kind domain=xykind fill
  column raw domain=xyraw fill
  column ml domain=xyml mula)";

TEST_F(DictTest, ValueChecksAndTheirTexts) {
  al_parse_data_langs("eng:b\nger:a\n");
  Describe(kChecked);
  dd_table *t = get_dd_table("xychk100");
  ASSERT_NE(t, nullptr) << CapturedText();
  // The cases start from a copy of the default row, so the table's own defaults stay as loaded.
  std::vector<unsigned char> row(t->default_row, t->default_row + t->int_len);
  // Writes at the column's offset without a length check: n must not exceed the column's size.
  auto put = [&](const char *name, const void *bytes, size_t n) {
    std::memcpy(row.data() + find_dd_column(t, name)->offset, bytes, n);
  };
  // FILL refuses a value of zeros, which is what the defaults of kind and raw hold, so both need a
  // value before the row passes.
  put("kind", "\x01", 1);
  put("raw", "\x00\x01", 2);
  // Both language slots of ml: a text and the status byte (language index, bit 6).
  put("ml", "ABCD\x40XYZW\x41", 10);
  // The base row has to pass as a whole, otherwise a refusal below could not be put down to the
  // one value changed.
  EXPECT_EQ(dd_first_bad_column(t, row.data()), nullptr) << domain_msg_text();
  struct Case {
    const char *column;
    // A std::string with an explicit length can hold zero bytes, as in the two bytes 00 0B of qty,
    // which are 11 and exceed its limit of 10.
    std::string value;
    int code;
    const char *message;
  } cases[] = {
      {"up", "abc   ", DDE_CONV_U, "xychk100.up not according to CONV:u (value 'abc   ')"},
      {"up", "AB\xAA   ", DDE_NONE, ""},
      {"low", "aBc   ", DDE_CONV_L, "xychk100.low not according to CONV:l (value 'aBc   ')"},
      {"leg", "AXC ", DDE_LECH, "xychk100.leg not according to LECH (value 'AXC ')"},
      {"leg", "A C ", DDE_NONE, ""},
      {"ill", "a#b ", DDE_ILCH, "xychk100.ill not according to ILCH (value 'a#b ')"},
      {"qty", std::string("\x00\x0B", 2), DDE_RANG, "xychk100.qty not according to RANG (value 11)"},
      {"qty", std::string("\xFF\xFF", 2), DDE_RANG, "(value -1)"},
      {"kind", std::string("\x00", 1), DDE_FILL, "xychk100.kind not according to FILL (value 0)"},
      {"raw", std::string("\x00\x00", 2), DDE_FILL, "xychk100.raw not according to FILL (value '0000')"},
      {"mb", "abcd    ", DDE_PLEN, "xychk100.mb not according to PLEN (value 'abcd    ')"},
      {"mb", "abc     ", DDE_NONE, ""},
      {"ml", "ABCD\x40xyzw\x41", DDE_CONV_U, "xychk100.ml not according to CONV:u (value 'xyzw') language: ger"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case keeps a bad value from reaching the next one.
    std::vector<unsigned char> r = row;
    std::memcpy(r.data() + find_dd_column(t, c.column)->offset, c.value.data(), c.value.size());
    EXPECT_EQ(dd_check_value(find_dd_column(t, c.column), r.data()), c.code) << c.column << " " << c.value;
    // The text belongs to the most recent check, so it is read before another one runs.
    EXPECT_NE(std::string(domain_msg_text()).find(c.message), std::string::npos) << domain_msg_text();
  }
  for (double v : {12345.6, -12345.6, 9999.5}) {
    std::vector<unsigned char> r = row;
    al_put_double(r.data() + find_dd_column(t, "amt")->offset, v);
    // Four digits are allowed before the decimal point. 12345.6 has five and fails with either
    // sign; 9999.5 has four and passes, so it is not rounded up to 10000 first.
    int want = v == 9999.5 ? DDE_NONE : DDE_DIGV;
    EXPECT_EQ(dd_check_value(find_dd_column(t, "amt"), r.data()), want) << v;
    if (want) {
      EXPECT_NE(std::string(domain_msg_text()).find("not according to DIGV (value "), std::string::npos);
    }
  }
  // A damaged language buffer is an MLV error.
  std::vector<unsigned char> r = row;
  // Offset 4 is the status byte behind the four text bytes of the first slot; 0x05 lacks bit 6 and
  // replaces the valid 0x40.
  r[find_dd_column(t, "ml")->offset + 4] = 0x05;
  EXPECT_EQ(dd_check_value(find_dd_column(t, "ml"), r.data()), DDE_MULA);
  EXPECT_NE(std::string(domain_msg_text()).find(" xychk100.ml is not a correct MLV: "), std::string::npos);
  // The logged check runs only while checks are on.
  std::vector<unsigned char> bad = row;
  bad[find_dd_column(t, "kind")->offset] = 0;
  // The value breaks FILL, yet the result is 0 because the switch is still off.
  EXPECT_EQ(dd_check_column(find_dd_column(t, "kind"), bad.data()), 0);
  dd_set_checks(true);
  EXPECT_EQ(dd_check_row(t->ncolumns, t->columns, bad.data()), DDE_FILL);
  EXPECT_TRUE(LogHolds("xychk100.kind not according to FILL (value 0)")) << CapturedText();
  // The switch is global and would otherwise stay on for later tests.
  dd_set_checks(false);
  // This search for a bad column ignores the switch and returns the full column name.
  EXPECT_STREQ(dd_first_bad_column(t, bad.data()), "xychk100.kind");
  EXPECT_STREQ(dd_domain_error_text(DDE_MULA), "MULA");
  EXPECT_STREQ(dd_domain_error_text(DDE_NONE), "No domain errors");
  al_parse_data_langs("");
}

TEST_F(DictTest, RequestedColumns) {
  unsigned char row[16] = {};
  int32_t big = 70000, small = -3, both[2] = {7, 300};
  int16_t s16 = 0;
  uint8_t b8 = 0;
  // As used below, a slot holds the variable's address and total size, the offset in the row, the
  // variable's type code, the column's type, the number of elements, the column's total size and
  // the digits to round to.
  dd_req_column slots[] = {
      {&small, 4, 0, 3, DD_SHORT, 1, 2, 0},
      {both, 8, 2, 3, DD_BYTE, 2, 2, 0},
  };
  // 300 does not fit a byte: nothing is written.
  EXPECT_EQ(vars_to_row(2, row, slots), -1);
  EXPECT_EQ(vdb_errno, 205);
  for (unsigned char c : row) EXPECT_EQ(c, 0);
  both[1] = 200;
  ASSERT_EQ(vars_to_row(2, row, slots), 0);
  // -3 is 0xFFFD in two bytes.
  EXPECT_EQ(row[0], 0xFF);
  EXPECT_EQ(row[1], 0xFD);
  EXPECT_EQ(row[2], 7);
  EXPECT_EQ(row[3], 200);
  dd_req_column wide = {&big, 4, 0, 3, DD_SHORT, 1, 2, 0};
  vdb_errno = 0;
  EXPECT_EQ(vars_to_row(1, row, &wide), -1);  // 70000 is not kept as 4464
  EXPECT_EQ(vdb_errno, 205);
  // The row still holds the value stored before the refused call.
  EXPECT_EQ(row[1], 0xFD);
  // Back: a one-byte column widens unsigned, a two-byte one signed.
  int32_t back[2] = {};
  // Offset 3 holds the second byte element, 200, and offset 0 the stored -3.
  dd_req_column to_vars[] = {{&back[0], 4, 3, 3, DD_BYTE, 1, 1, 0}, {&back[1], 4, 0, 3, DD_SHORT, 1, 2, 0}};
  ASSERT_EQ(row_to_vars(2, row, to_vars), 0);
  EXPECT_EQ(back[0], 200);
  EXPECT_EQ(back[1], -3);
  // The same two columns go into variables of their own width, so nothing is widened here.
  dd_req_column narrow[] = {{&b8, 1, 3, 1, DD_BYTE, 1, 1, 0}, {&s16, 2, 0, 2, DD_SHORT, 1, 2, 0}};
  ASSERT_EQ(row_to_vars(2, row, narrow), 0);
  EXPECT_EQ(b8, 200);
  EXPECT_EQ(s16, -3);
  // A float column from a double variable, rounded to the column's digits; texts over the size.
  double dv = 1.23456;
  char text[6] = "abc";
  // The last field asks for two digits, so 1.23456 is stored as 1.23. The text has 3 bytes for a
  // column of 5 and is filled up with blanks.
  dd_req_column mixed[] = {{&dv, 8, 4, 5, DD_FLOAT, 1, 4, 2}, {text, 3, 8, 6, DD_STRING, 1, 5, 0}};
  ASSERT_EQ(vars_to_row(2, row, mixed), 0);
  EXPECT_FLOAT_EQ(float(al_get_float(row + 4)), 1.23f);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row + 8), 5), "abc  ");
  dd_table t{};
  t.real_len = 10;
  vdb_set_row_compnr(&t, row, 812);
  // The number stands 4 bytes behind real_len, at 10 + 4 = 14, because _dlock lies in between.
  EXPECT_EQ(row[14] << 8 | row[15], 812);
  EXPECT_EQ(vdb_row_compnr(&t, row), 812);
}

TEST_F(DictTest, ColumnHooksOfSingleTableStatements) {
  Describe(R"(domain xys i
domain xyt s clen=4
domain xyd d
table xyhok100
  column ss domain=xys depth=2
  column tt domain=xyt
  column dd domain=xyd)");
  dd_table *t = get_dd_table("xyhok100");
  ASSERT_NE(t, nullptr) << CapturedText();
  // The third argument selects what is returned: 1 gives the column record, 2 a text, so callers
  // have to cast the result accordingly.
  EXPECT_EQ(dd_hook_column(t, "tt", 1), find_dd_column(t, "tt"));
  EXPECT_STREQ(static_cast<const char *>(dd_hook_column(t, "tt", 2)), "");
  unsigned char row[32] = {};
  // In the row ss takes bytes 0 to 3 as two elements, tt bytes 4 to 7, and dd starts at 8.
  const dd_column *ss = find_dd_column(t, "ss"), *tt = find_dd_column(t, "tt"), *dd = find_dd_column(t, "dd");
  const unsigned char minus2[] = {0xFF, 0xFF, 0xFF, 0xFE}, big[] = {0x00, 0x01, 0x11, 0x70}, byte[] = {0xFB};
  // A single number is narrowed from four bytes to two after a range check, then stored in each
  // element.
  EXPECT_EQ(dd_hook_store(row, ss, minus2, DD_LONG, 4), 0);
  EXPECT_EQ(row[0] << 8 | row[1], 0xFFFE);  // every element
  EXPECT_EQ(row[2] << 8 | row[3], 0xFFFE);
  // The byte 0xFB is -5 and is extended with its sign, unlike the DD_BYTE column in
  // RequestedColumns, which widens to 200.
  EXPECT_EQ(dd_hook_store(row, ss, byte, DD_BYTE, 1), 0);  // a signed byte
  EXPECT_EQ(row[3], 0xFB);
  vdb_errno = 0;
  EXPECT_EQ(dd_hook_store(row, ss, big, DD_LONG, 4), -1);  // 70000 does not fit two bytes
  EXPECT_EQ(vdb_errno, 205);
  // The refused number changed nothing.
  EXPECT_EQ(row[3], 0xFB);
  EXPECT_EQ(dd_hook_store(row, tt, "abcdefgh", DD_STRING, 8), 0);  // at most the column's size
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row + 4), 4), "abcd");
  // Byte 8 belongs to dd; it is still zero, so the longer text did not run into the next column.
  EXPECT_EQ(row[8], 0);
  unsigned char d8[8];
  al_put_double(d8, 2.5);
  EXPECT_EQ(dd_hook_store(row, dd, d8, DD_DOUBLE, 8), 0);
  EXPECT_EQ(al_get_double(row + 8), 2.5);
  // A pair of types that cannot be converted returns 1, which is distinct from the -1 of a number
  // that does not fit.
  EXPECT_EQ(dd_hook_store(row, tt, d8, DD_DOUBLE, 8), 1);
  EXPECT_EQ(dd_hook_store(row, dd, minus2, DD_LONG, 4), 1);
  EXPECT_EQ(dd_hook_store(row, dd, minus2, 0, 4), 1);
  // An array column's own bytes: each element gets its own value.
  const unsigned char pair[] = {0x00, 0x07, 0xFF, 0xFE};
  // With the column's own type and its full size, the bytes are taken as one value per element and
  // not as one value to repeat.
  EXPECT_EQ(dd_hook_store(row, ss, pair, DD_SHORT, 4), 0);
  EXPECT_EQ(row[0] << 8 | row[1], 7);
  EXPECT_EQ(row[2] << 8 | row[3], 0xFFFE);
}

TEST_F(DictTest, RowTextAndErrorTexts) {
  // The list must be set before the lookup, as it decides how many slots mm gets.
  al_parse_data_langs("eng:b\nger:a\n");
  Describe(R"(domain xyb b
domain xys i
domain xyl l
domain xyd d
domain xyt s clen=3
domain xydt t
domain xyr r clen=2
domain xym s clen=2
table xytxt100
  column bb domain=xyb default=200
  column ss domain=xys default=-2
  column ll domain=xyl default=70000 depth=2
  column dd domain=xyd default=1.5
  column tt domain=xyt default=ab
  column dt domain=xydt default=730120
  column rr domain=xyr default=0aff
  column mm domain=xym mula default=x
  combined cc bb ss)");
  dd_table *t = get_dd_table("xytxt100");
  ASSERT_NE(t, nullptr) << CapturedText();
  std::vector<dd_column *> cols;
  for (const char *n : {"bb", "ss", "ll", "dd", "tt", "dt", "rr", "mm", "cc"}) cols.push_back(find_dd_column(t, n));
  // row_text takes no count, so a null closes the list.
  cols.push_back(nullptr);
  // This is the table's own default row, not a copy, so the change below stays in the loaded
  // table.
  unsigned char *row = t->default_row;
  row[find_dd_column(t, "mm")->offset + 2] = 0x40;  // slot 0 holds its own language; slot 1 falls back
  // Arrays print each element, and the combined column prints the values of its parts again. Dates
  // are day numbers: 730120, counted from 1 January of year 1 as day 1, is 1 January 2000.
  EXPECT_EQ(row_text(cols.data(), row),
            "200 -2 70000 70000 1.500000 'ab ' 01012000 0AFF 'x '(eng) 'x '(   ) 200 -2 ");
  al_parse_data_langs("");

  error_text_clear();
  error_text_add(0, "first %d", 1);
  // Flag 1 also writes the piece to the log, while flag 0 only collects it.
  error_text_add(1, "; second %s", std::string(3000, 'x').c_str());
  EXPECT_EQ(std::string(error_text_get()).substr(0, 16), "first 1; second ");
  // The two openings have 7 and 9 characters, so with the 3000 letters nothing was cut off.
  EXPECT_EQ(std::strlen(error_text_get()), 16u + 3000u);
  EXPECT_TRUE(LogHolds("; second xxx")) << "logged with flag 1";
  EXPECT_FALSE(LogHolds("first 1"));
  error_text_clear();
  EXPECT_STREQ(error_text_get(), "");
}

// The resource as the user environment declares it.
char g_tolerance[4];
// The value is kept in g_tolerance, so it is limited to that array's size; the entry without a
// name closes the list.
AlResource kTolerance[] = {
    {"high_ascii_tolerance", g_tolerance, AL_RES_CHARARR, sizeof g_tolerance, "", nullptr, "", nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Without the high-ASCII tolerance a plain text column refuses characters above 127, unless its
// domain lists one among its legal characters; a multibyte text column takes them.
TEST_F(DictTest, HighCharactersWithoutTolerance) {
  // The character \xE9 is one byte above 127, and it is listed among the legal characters of
  // xyaccent but not of xyplain.
  Describe("domain xyplain s clen=4\n"
           "domain xyaccent s clen=4 lech=\"AB\xE9 \"\n"
           "domain xywide m clen=4\n"
           "table xyhig100\n  column plain domain=xyplain\n  column accent domain=xyaccent\n"
           "  column wide domain=xywide\n");
  dd_table *t = get_dd_table("xyhig100");
  ASSERT_NE(t, nullptr) << CapturedText();
  // The resource may already be known to the process, so it is added only when the search finds
  // none.
  if (!al_find_resource("high_ascii_tolerance", 0)) ASSERT_GE(al_add_resources(kTolerance), 0);
  struct Case {
    const char *column, *value;
    // The expected codes with the tolerance set to 1 and to 0.
    int tolerant, strict;
  } cases[] = {
      {"plain", "AB\xE9 ", DDE_NONE, DDE_NOHI}, {"plain", "ABC ", DDE_NONE, DDE_NONE},
      {"accent", "A\xE9  ", DDE_NONE, DDE_NONE}, {"wide", "\xE9\xE9  ", DDE_NONE, DDE_NONE},
  };
  for (const char *tolerance : {"1", "0"}) {
    ASSERT_EQ(al_set_resource("high_ascii_tolerance", tolerance, 0), 0);
    // The reset follows each change of the resource so that the checks go by the new value and not
    // by one read earlier.
    TSSlocale_reset_for_test();
    for (const Case &c : cases) {
      std::vector<unsigned char> r(t->default_row, t->default_row + t->int_len);
      // Each value has exactly the four bytes of its column.
      std::memcpy(r.data() + find_dd_column(t, c.column)->offset, c.value, 4);
      EXPECT_EQ(dd_check_value(find_dd_column(t, c.column), r.data()), *tolerance == '1' ? c.tolerant : c.strict)
          << c.column << " " << tolerance;
    }
  }
  // The last case of the loop passed, so no text is left from the value of plain refused before
  // it.
  EXPECT_STREQ(domain_msg_text(), "");
  std::vector<unsigned char> r(t->default_row, t->default_row + t->int_len);
  std::memcpy(r.data() + find_dd_column(t, "plain")->offset, "AB\xE9 ", 4);
  // The loop ended with the tolerance at 0, so the strict rule is still in force.
  EXPECT_EQ(dd_check_value(find_dd_column(t, "plain"), r.data()), DDE_NOHI);
  EXPECT_STREQ(domain_msg_text(), "xyhig100.plain not according to NOHI (value 'AB\xE9 ')");
  // The resource and the locale state go back, so that later tests do not run under the strict
  // rule.
  al_set_resource("high_ascii_tolerance", "", 0);
  TSSlocale_reset_for_test();
}

}  // namespace
