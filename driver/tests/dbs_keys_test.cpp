// Key utilities: comparison by the types of the parts (a table of cases), filled keys, the float
// tolerance, lengths of split, array and compressed columns, keys out of rows and back, and the
// rows-differ check that passes over the internal columns, and the key texts of messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_keys.h"
#include "driver/tests/dbs_dd_fixture.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;
using Bytes = std::vector<uint8_t>;

// Gives the values in the byte order of the host. The tests use it for floats and doubles, while
// dates, times and integers are written big-endian.
template <class T>
Bytes Native(std::initializer_list<T> values) {
  Bytes out;
  for (T v : values) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
  }
  return out;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Each case becomes an index of one column and is compared in both directions, so a comparison
// that ignores the order of its operands fails. The results are checked as exactly -1, 0 or 1, not
// merely by sign.
TEST(DbsKeys, PartsCompareByTheirTypes) {
  struct Case {
    const char *what;
    uint8_t type;
    uint16_t flags;
    int elem;
    Bytes a, b;
    int expected;
  } cases[] = {
      {"byte unsigned", DBS_T_BYTE, 0, 0, {0x01}, {0xFF}, -1},
      {"short signed", DBS_T_SHORT, 0, 0, {0xFF, 0xFF}, {0x00, 0x01}, -1},
      {"short big-endian", DBS_T_SHORT, 0, 0, {0x01, 0x00}, {0x00, 0xFF}, 1},
      {"long signed", DBS_T_LONG, 0, 0, {0x80, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}, -1},
      {"date", DBS_T_DATE, 0, 0, {0, 0, 0, 2}, {0, 0, 0, 1}, 1},
      {"time", DBS_T_TIME, 0, 0, {0, 1, 0, 0}, {0, 1, 0, 0}, 0},
      {"float", DBS_T_FLOAT, 0, 0, Native<float>({1.5f}), Native<float>({-2.0f}), 1},
      {"double", DBS_T_DOUBLE, 0, 0, Native<double>({-1.0}), Native<double>({0.5}), -1},
      {"text blank before letter", DBS_T_STRING, 0, 0, Text("ab "), Text("abc"), -1},
      {"text bytewise", DBS_T_STRING, 0, 0, Text("\xe4 "), Text("z "), 1},
      {"multibyte text bytewise", DBS_T_MBSTRING, 0, 0, Text("\xc3\xa4"), Text("b "), 1},
      {"binary", DBS_T_BINARY, 0, 0, {0, 1}, {0, 2}, -1},
      {"compressed shorts by element", DBS_T_BINARY, DBS_COL_ARRAY | DBS_COL_COMPR, 2, {0, 1, 0xFF, 0xFF}, {0, 1, 0, 2}, -1},
  };
  for (const Case &c : cases) {
    dbs_column col{};
    col.type = c.type;
    col.flags = c.flags;
    col.size = int16_t(c.a.size());
    col.elem = int16_t(c.elem);
    // The element type matters to the compressed case: its first shorts are equal, then 0xFFFF is
    // -1 and sorts below 2, whereas a bytewise comparison would put it above.
    col.el_type = DBS_T_SHORT;
    dbs_column *parts[] = {&col};
    dbs_index x{};
    x.parts = parts;
    x.n_parts = 1;
    EXPECT_EQ(dbs_compare_keys(&x, c.a.data(), c.b.data()), c.expected) << c.what;
    EXPECT_EQ(dbs_compare_keys(&x, c.b.data(), c.a.data()), -c.expected) << c.what;
    // For the same operands _compare_cols answers with the opposite sign of dbs_compare_keys, so
    // the two cannot be exchanged without negating the result.
    EXPECT_EQ(_compare_cols(c.a.data(), c.b.data(), parts, 1), -c.expected) << c.what;
  }
}

TEST(DbsKeys, FilledKeysAndFloatTolerance) {
  dbs_column text{}, number{}, real{};
  text.type = DBS_T_STRING, text.size = 3;
  number.type = DBS_T_LONG, number.size = 4;
  real.type = DBS_T_DOUBLE, real.size = 8;
  dbs_column *parts[] = {&text, &number, &real};
  Bytes key = Text("   ");
  key.insert(key.end(), 4, 0);
  // Negative zero has its sign bit set, so a check for zero bytes alone would take this key as
  // filled. Blanks, a zero long and -0.0 must all count as empty.
  Bytes zero = Native<double>({-0.0});
  key.insert(key.end(), zero.begin(), zero.end());
  EXPECT_EQ(dbs_key_is_filled(key.data(), parts, 3), 0);
  // The long occupies bytes 3 to 6 of the packed key, so this makes it 256, and one part with a
  // value is enough for the key to be filled.
  key[5] = 1;
  EXPECT_EQ(dbs_key_is_filled(key.data(), parts, 3), 1);

  struct Case {
    double a, b;
    int differ;
  } cases[] = {{1.0, 1.0 + std::ldexp(1.0, -52), 0}, {1.0, 1.0001, 1}, {0.0, -0.0, 0}, {-3.5, -3.5, 0}, {1e-300, 2e-300, 1}};
  // The first pair differs by the last bit of a double and counts as equal. The pair 1e-300 and
  // 2e-300 must differ, which a fixed absolute tolerance of ordinary size would miss.
  for (const Case &c : cases) {
    Bytes a = Native<double>({c.a}), b = Native<double>({c.b});
    EXPECT_EQ(dbs_floats_differ(&real, a.data(), b.data()), c.differ) << c.a << " " << c.b;
  }
  dbs_column single{};
  single.type = DBS_T_FLOAT, single.size = 4;
  Bytes f1 = Native<float>({1.0f}), f2 = Native<float>({1.0f}), f3 = Native<float>({1.001f});
  EXPECT_EQ(dbs_floats_differ(&single, f1.data(), f2.data()), 0);
  EXPECT_EQ(dbs_floats_differ(&single, f1.data(), f3.data()), 1);
}

// The answers must be the same in both array modes: hist has 5 shorts, so an element is 2 bytes
// long and the whole column 10.
TEST(DbsKeys, LengthsOfSplitArrayAndCompressedColumns) {
  for (int mode : {1, 2}) {
    TestServer server(mode, 40);
    dbs_dd *dd = server.Build(Info("ttadv304"));
    ASSERT_NE(dd, nullptr);
    const dbs_column *desc = dbs_dict_find_column(dd, "desc"), *hist = dbs_dict_find_column(dd, "hist");
    EXPECT_EQ(dbs_column_length(desc), 100);
    EXPECT_EQ(dbs_column_full_length(desc), 100);
    EXPECT_EQ(dbs_column_total_length(desc), 100);
    EXPECT_EQ(dbs_column_length(hist), 2) << mode;
    EXPECT_EQ(dbs_column_total_length(hist), 10) << mode;
    EXPECT_EQ(dbs_column_element_count(hist), 5) << mode;
    EXPECT_EQ(dbs_column_element_type(hist), DBS_T_SHORT) << mode;
    // Elements are numbered from 1, so element 3 starts at (3 - 1) * 2 = 4. Numbers 0 and 6 lie
    // outside the five elements and are refused.
    int offset = 0, length = 0;
    ASSERT_EQ(dbs_array_element_position(hist, 3, &offset, &length), 0);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(dbs_array_element_position(hist, 6, &offset, &length), -1);
    EXPECT_EQ(dbs_array_element_position(hist, 0, &offset, &length), -1);
    int max_length = 0, max_parts = 0;
    // The two maxima are taken independently: the longest key is 100 + 2 bytes in two parts, while
    // the four parts belong to another index.
    dbs_index_maxima(dd, &max_length, &max_parts);
    EXPECT_EQ(max_length, 102);  // (desc, qty)
    EXPECT_EQ(max_parts, 4);
  }
}

TEST(DbsKeys, KeysOutOfRowsAndBack) {
  TestServer server(2, 40);
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  Bytes row(size_t(dd->row_len));
  // The step of 7 gives 256 different byte values before the pattern repeats, so bytes taken from
  // a wrong nearby offset show up.
  for (size_t i = 0; i < row.size(); i++) row[i] = uint8_t(i * 7 + 1);
  const dbs_index *x = dbs_find_index_by_number(dd, 2);
  dbs_column *columns[] = {dbs_dict_find_column(dd, "desc"), dbs_dict_find_column(dd, "qty")};
  // Both buffers are longer than the key and start as zeros; comparing them whole also shows when
  // only one function writes past byte 102.
  Bytes by_index(200), by_columns(200);
  ASSERT_EQ(dbs_extract_index_key(by_index.data(), row.data(), x), 102);
  ASSERT_EQ(dbs_extract_key(by_columns.data(), row.data(), columns, 2), 102);
  EXPECT_EQ(by_index, by_columns);
  Bytes back(row.size()), copied(row.size());
  // Scattering puts the packed parts back at their row offsets, while dbs_copy_key_parts goes from
  // row to row directly. Both must leave the bytes outside the key at zero.
  ASSERT_EQ(dbs_scatter_key(back.data(), by_columns.data(), columns, 2), 102);
  dbs_copy_key_parts(x, row.data(), copied.data());
  EXPECT_EQ(back, copied);
  // The key columns lie side by side in bytes 6 to 107 of the row. Comparing with the source row
  // is needed because the two copies could agree and still both be wrong.
  EXPECT_TRUE(std::equal(row.begin() + 6, row.begin() + 108, back.begin() + 6));
  EXPECT_EQ(dbs_compare_keys(x, by_index.data(), by_columns.data()), 0);
  // A whole array column and its elements.
  Bytes hist(row.size());
  dbs_copy_column(dbs_dict_find_column(dd, "hist"), row.data(), hist.data());
  EXPECT_TRUE(std::equal(row.begin() + 116, row.begin() + 126, hist.begin() + 116));
  // Byte 126 of the source is 115, not zero, so copying one byte more than the column's ten would
  // be noticed here.
  EXPECT_EQ(hist[126], 0);
}

TEST(DbsKeys, RowsDifferPassesOverInternalColumns) {
  TestServer server(2, 40);
  dbs_dd *dd = server.Build(Info("ttmlf100"));
  ASSERT_NE(dd, nullptr);
  Bytes a(size_t(dd->row_len_mula), ' '), b = a;
  // Flips the lowest bit of one byte, counted from the start of the column, in a fresh copy of the
  // row, so that each check sees a single difference.
  auto changed = [&](const char *column, int at) {
    Bytes c = a;
    c[size_t(dbs_dict_find_column(dd, column)->offset + at)] ^= 1;
    return dbs_rows_differ(dd->n_base, a.data(), c.data(), dd->sorted);
  };
  EXPECT_EQ(dbs_rows_differ(dd->n_base, a.data(), b.data(), dd->sorted), 0);
  EXPECT_EQ(changed("_uuid", 0), 0);
  EXPECT_EQ(changed("_descr", 2), 0);
  EXPECT_EQ(changed("descr", 0), 1);
  // Each language takes 31 bytes, so offset 67 passes over two of them and falls on byte 5 of the
  // next.
  EXPECT_EQ(changed("descr", 31 * 2 + 5), 1);  // the third language
  EXPECT_EQ(changed("note", 100), 1);          // the last part's end
  EXPECT_EQ(changed("qty", 1), 1);
}

}  // namespace

namespace {

// Writes the low n bytes of the value, highest first, negative numbers in two's complement: -300
// in 2 bytes is FE D4. Higher bytes that do not fit are dropped silently.
Bytes Big(int64_t v, int n) {
  Bytes out(static_cast<size_t>(n), 0);
  for (int i = n - 1; i >= 0; i--, v >>= 8) out[size_t(i)] = uint8_t(v);
  return out;
}

// Dates and times as Python's datetime gives them (day 1 is 1 January of the year 1).
TEST(DbsKeys, KeyTextsPartByPart) {
  // Printed with six decimals, 1e300 has 301 digits, a point and 6 more digits, 308 characters in
  // all. The extra byte granted to snprintf is the string's own terminator.
  std::string huge(308, ' ');
  std::snprintf(huge.data(), huge.size() + 1, "%f", 1e300);
  struct Case {
    uint8_t type;
    Bytes value;
    std::string text;
  } cases[] = {
      {DBS_T_BYTE, {200}, "200"},
      {DBS_T_SHORT, Big(-300, 2), "-300"},
      {DBS_T_LONG, Big(-70000, 4), "-70000"},
      {DBS_T_FLOAT, Native<float>({2.5f}), "2.500000"},
      {DBS_T_DOUBLE, Native<double>({-1.25}), "-1.250000"},
      {DBS_T_DOUBLE, Native<double>({1e300}), huge},  // longer than five times a short row
      {DBS_T_STRING, Text("AB \t "), "AB \t "},
      {DBS_T_MBSTRING, Text("\xc3\xa4x"), "\xc3\xa4x"},
      {DBS_T_BINARY, {0x00, 0xAB, 0x10}, "0x00ab10"},
      {DBS_T_DATE, Big(738000, 4), "738000 : '29/7/2021'"},
      {DBS_T_DATE, Big(3652059, 4), "3652059 : '31/12/9999'"},
      {DBS_T_DATE, Big(3652060, 4), "3652060 :  > MAX_DATE (3652059)"},
      {DBS_T_DATE, Big(0, 4), "0 : < MIN_DATE (1)"},
      {DBS_T_TIME, Big(1000000000, 4), "1000000000 : [01:46:40 9/9/2001]"},
      {DBS_T_TIME, Big(-5, 4), "-5 : UTC conversion Error"},
  };
  // Every value is read as a key of one column. Dates and times that cannot be converted still
  // show their number, followed by the reason, and text keeps its trailing blanks.
  for (const Case &c : cases) {
    dbs_column col{};
    col.type = c.type;
    col.size = int16_t(c.value.size());
    dbs_column *columns[] = {&col};
    EXPECT_EQ(dbs_key_text(c.value.data(), columns, 1), c.text) << int(c.type);
  }
  // The parts of a key one after the other, and an index's parts in a row, joined by tabs.
  dbs_column a{}, b{};
  a.type = DBS_T_STRING, a.size = 3;
  // Offset 3 is also where the second part falls in a packed key, so the same five bytes serve
  // below both as a key and as a row.
  b.type = DBS_T_SHORT, b.size = 2, b.offset = 3;
  dbs_column *columns[] = {&a, &b};
  Bytes key = Text("xyz");
  Bytes n = Big(42, 2);
  key.insert(key.end(), n.begin(), n.end());
  EXPECT_EQ(dbs_key_text(key.data(), columns, 2), "xyz\t42");
  dbs_index x{};
  x.parts = columns;
  x.n_parts = 2;
  EXPECT_EQ(dbs_index_key_text(key.data(), &x), "xyz\t42");
  EXPECT_EQ(dbs_key_text(key.data(), columns, 0), "");
}

}  // namespace
