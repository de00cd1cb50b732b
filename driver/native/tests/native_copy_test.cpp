// The native statement's text printer, and the row copy: how a fetched row's DBMS columns are put
// together again (compressed arrays, values stored in parts under both store modes, multi-language
// columns), over dictionary records written here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/native/sql_rs_nat_copy.h"
#include "driver/native/sql_rs_nat_print.h"
#include "sql/core/sql_trace.h"

namespace {

// The buffer starts at 100 and must also hold the terminating zero, so 99 bytes fit and 100 do
// not. It then grows to the old capacity plus the piece plus 100: after 60 bytes a piece of 40
// gives 100 + 40 + 100 = 240, and a first piece of 150 gives 350.
TEST(NativePrinter, GrowsByThePieceAndAHundred) {
  struct Case {
    std::vector<size_t> pieces;
    uint32_t length, capacity;
  } cases[] = {
      {{60, 40}, 100, 240},  // the second piece reaches the capacity exactly
      {{150}, 150, 350},
      {{99}, 99, 100},
      {{0}, 0, 100},
  };
  for (const Case &c : cases) {
    StringPrinter p;
    std::string all;
    for (size_t n : c.pieces) {
      // The letter depends on the length so far, 'a' for the first piece and 'i' after 60 bytes,
      // so a piece written at the wrong place shows in the comparison.
      std::string piece(n, char('a' + all.size() % 26));
      p.Print(piece);
      all += piece;
    }
    EXPECT_EQ(p.Length(), c.length);
    EXPECT_EQ(p.Capacity(), c.capacity);
    EXPECT_STREQ(p.CString(), all.c_str());
  }
}

// The printer into the SQL trace: nothing while the trace's flags are 0; otherwise the piece that
// begins a line is indented by the trace's depth (3 blanks a level), the pieces after it not,
// and the printer never ends the line.
TEST(NativePrinter, TheTracePrinterIndentsTheLinesFirstPieceOnly) {
  // The trace is one object for the whole process, so each case sets its flags and indent anew and
  // the end of the test puts the flags back to 0.
  SQLTrace &trace = SQLTrace::Instance();
  struct Case {
    int32_t mask;
    int depth;
    const char *written;
  } cases[] = {
      {0, 2, ""},
      {0x100, 2, "      SELECT t0.\"a\" FROM \"t\" t0\n"},
      {0x4, 0, "SELECT t0.\"a\" FROM \"t\" t0\n"},
  };
  for (const Case &c : cases) {
    sql_trace_set_resources(c.mask, 0);
    SQLTrace::Refresh();
    // This runs before the capture starts, so a line end it may write does not count as the
    // printer's output.
    trace.EndLine();  // the trace at the start of a line
    trace.ResetIndent();
    for (int i = 0; i < c.depth; ++i) trace.Indent();
    testing::internal::CaptureStderr();
    LoggerPrinter p;
    p.Print("SELECT t0.\"a\"");
    p.Print(" FROM \"t\" t0");
    // With flags the printer has left its line open; without them it wrote nothing and the trace
    // is still at the start of a line.
    EXPECT_EQ(trace.AtLineStart(), c.mask == 0) << c.mask;
    // The newline in the expected text comes from this call.
    if (c.mask) trace.EndLine();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.mask;
    trace.ResetIndent();
  }
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
}

using Item = SQLRSNatRowCopy::Item;

dbs_column Record(uint8_t type, int16_t size, uint16_t flags, uint8_t el_type = 0) {
  // The braces set every field to zero, so what is not assigned below stays 0.
  dbs_column c{};
  c.type = type;
  c.size = size;
  c.DbSz = size;
  c.flags = flags;
  c.el_type = el_type;
  c.dept = 1;
  return c;
}

// The length is that of one element and the depth the number of elements, so a record for the
// whole array needs length times depth bytes.
ColumnDescriptor Described(int32_t type, int32_t length, int32_t depth, int32_t multibyte = 0) {
  return ColumnDescriptor(type, "", length, multibyte, ColumnDescriptor::FIXED, 2, depth);
}

// The pointer is to the first record of a column. Parts after the first are read from the records
// that follow it in memory, so a chain must lie in one array.
Item Expanded(const dbs_column *first, const ColumnDescriptor &d) { return Item{SQLRSNatRowCopy::EXPANDED, first, d}; }

// These tests need no engine: they write the records by hand, fill the intermediate stores as a
// fetch would, call Copy and read the result stores.
class NativeCopy : public ::testing::Test {
 protected:
  void TearDown() override {
    // The store mode and the environment variable belong to the process, so a value left behind
    // would change the tests that follow.
    SQLRSNatRowCopy::SetStoreMode(0);
    unsetenv("DBMS_USES_VARCHAR");
  }
  static void Raw(SQLValueStore &s, const std::string &bytes) { s.SetRaw(bytes.data(), uint32_t(bytes.size())); }
  static std::string Text(const SQLValueStore &s) { return s.IsNull() ? "NULL" : std::string(s.GetData(), s.GetLength()); }
};

TEST_F(NativeCopy, CompressedArraysDecodeByTheirElementCode) {
  struct Case {
    uint8_t code;
    int32_t type, length, depth;
    // Strings with zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero. The bytes are read high byte first: 00 01 is 1, ff fe is -2 and 00 0b 42
    // 10 is 737808.
    std::string bytes;
    std::vector<int64_t> values;  // -999: NULL
  } cases[] = {
      {2, SQL_INTEGER, 2, 3, std::string("\x00\x01\xff\xfe\x80\x00", 6), {1, -2, -32768}},
      {1, SQL_INTEGER, 1, 1, "\xff", {255}},  // unsigned, as the other road reads it
      {3, SQL_INTEGER, 4, 1, std::string("\x00\x00\x01\x00", 4), {256}},
      {12, SQL_TIMESTAMP, 4, 1, "\xff\xff\xff\xff", {-1}},
      {7, SQL_DATE, 4, 1, std::string("\x00\x0b\x42\x10", 4), {737808}},
      // A part shorter than its record: what it does not hold is NULL, nothing read past it.
      {3, SQL_INTEGER, 4, 2, std::string("\x00\x00\x00\x05\x00", 5), {5, -999}},
  };
  for (const Case &c : cases) {
    dbs_column r = Record(8, int16_t(c.length * c.depth), DBS_COL_COMPR | DBS_COL_ARRAY, c.code);
    std::vector<SQLValueStore> out(1);
    SQLRSNatRowCopy copy({Expanded(&r, Described(c.type, c.length, c.depth))}, out.data());
    ASSERT_EQ(copy.Columns().size(), 1u);
    EXPECT_EQ(copy.Columns()[0].type, SQL_RAW);
    Raw(copy.Intermediate(0), c.bytes);
    copy.Copy();
    ASSERT_EQ(out[0].GetType(), SQL_ARRAY);
    for (size_t j = 0; j < c.values.size(); ++j) {
      const SQLValueStore &e = out[0].Element(uint32_t(j));
      // The marker -999 must not occur as a real value in the cases.
      if (c.values[j] == -999) {
        EXPECT_TRUE(e.IsNull()) << int(c.code) << " element " << j;
        continue;
      }
      int64_t got = c.type == SQL_TIMESTAMP ? e.GetInt64() : e.GetInteger();
      EXPECT_EQ(got, c.values[j]) << int(c.code) << " element " << j;
    }
  }
}

TEST_F(NativeCopy, ANullFirstPartNullsTheArrayAndTheNextItemReadsPastTheChain) {
  // The first record holds 4 bytes and the second 2, together the 6 bytes of three two-byte
  // elements.
  dbs_column a[2] = {Record(8, 4, DBS_COL_COMPR | DBS_COL_ARRAY | DBS_COL_CONT, 2),
                     Record(8, 2, DBS_COL_COMPR | DBS_COL_ARRAY, 2)};
  dbs_column b = Record(8, 2, DBS_COL_COMPR | DBS_COL_ARRAY, 2);
  std::vector<SQLValueStore> out(2);
  SQLRSNatRowCopy copy({Expanded(a, Described(SQL_INTEGER, 2, 3)), Expanded(&b, Described(SQL_INTEGER, 2, 1))},
                       out.data());
  ASSERT_EQ(copy.Stores().size(), 3u);
  copy.Intermediate(0).SetType(SQL_RAW);
  copy.Intermediate(0).SetNull();
  // The second part has a value, which shows that the null first part alone decides for the whole
  // array.
  Raw(copy.Intermediate(1), std::string("\x00\x09", 2));
  Raw(copy.Intermediate(2), std::string("\x00\x07", 2));
  copy.Copy();
  for (uint32_t j = 0; j < 3; ++j) EXPECT_TRUE(out[0].Element(j).IsNull());
  // The second item must start at store 2, past both parts of the first. Counting items instead of
  // records would read store 1 and give 9.
  EXPECT_EQ(out[1].Element(0).GetInteger(), 7);
}

TEST_F(NativeCopy, ElementCodeTenStops) {
  dbs_column r = Record(8, 4, DBS_COL_COMPR | DBS_COL_ARRAY, 10);
  std::vector<SQLValueStore> out(1);
  SQLRSNatRowCopy copy({Expanded(&r, Described(SQL_INTEGER, 4, 1))}, out.data());
  Raw(copy.Intermediate(0), "abcd");
  // The statement runs in a child process, so its end does not stop the other tests. The record is
  // accepted at construction; the code is rejected only by Copy.
  EXPECT_DEATH(copy.Copy(), "Unexpected type 10 in SQLRSNatFetch::CopyDbmsDataToValueStores");
}

TEST_F(NativeCopy, PartsComeTogetherByTheStoreMode) {
  // In the first case 0x9B begins a unit of four bytes that is not cut at the record's 5, so the
  // first part gives 6 bytes and the second only 4, 10 in all, and K is dropped. Under mode 2 the
  // 15 bytes of text are padded with 5 blanks to 20.
  struct Case {
    const char *name;
    int32_t mode;
    bool varchar;
    std::vector<int16_t> sizes;
    std::vector<std::string> parts;  // "NULL": a null part
    std::string expected;
  } cases[] = {
      {"plain text walks 0x9B as four", 1, false, {5, 5}, {"AB\x9b" "CDEF", "GHIJK"}, "AB\x9b" "CDEGHIJ"},
      {"a part shorter than its record", 1, false, {5, 5}, {"AB", "GHIJK"}, "ABGHIJK"},
      {"varchar parts as they are", 1, true, {2, 2, 2}, {"ab", "", "cd"}, "abcd"},
      {"UTF-T padded to the total", 2, false, {10, 10}, {"0123456789", "abcde"}, "0123456789abcde     "},
      {"a null first part", 2, false, {10, 10}, {"NULL", "abcde"}, "NULL"},
  };
  for (const Case &c : cases) {
    SQLRSNatRowCopy::SetStoreMode(c.mode);
    if (c.varchar)
      setenv("DBMS_USES_VARCHAR", "1", 1);
    else
      unsetenv("DBMS_USES_VARCHAR");
    std::vector<dbs_column> records;
    // Every record but the last carries DBS_COL_CONT, which says that another part follows. The
    // vector is complete before its address is taken, because growing it could move the records.
    for (size_t i = 0; i < c.sizes.size(); ++i)
      records.push_back(Record(6, c.sizes[i], uint16_t(DBS_COL_SPLIT | (i + 1 < c.sizes.size() ? DBS_COL_CONT : 0))));
    std::vector<SQLValueStore> out(1);
    SQLRSNatRowCopy copy({Expanded(records.data(), Described(SQL_STRING, 20, 1))}, out.data());
    ASSERT_EQ(copy.Columns().size(), c.sizes.size()) << c.name;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      SQLValueStore &s = copy.Intermediate(i);
      if (c.parts[i] == "NULL") {
        s.SetType(SQL_STRING);
        s.SetNull();
      } else {
        s.SetString(c.parts[i].data(), uint32_t(c.parts[i].size()));
      }
    }
    copy.Copy();
    EXPECT_EQ(Text(out[0]), c.expected) << c.name;
  }
}

TEST_F(NativeCopy, LanguagesWithoutARowAreNull) {
  dbs_column m = Record(6, 4, DBS_COL_MULTILANG);
  // This array after the text shows that the copy steps over all the stores of both languages,
  // even those of a language without a row.
  dbs_column after = Record(8, 2, DBS_COL_COMPR | DBS_COL_ARRAY, 2);
  std::vector<SQLValueStore> out(2);
  Item ml{SQLRSNatRowCopy::MULTI_LANGUAGE, &m, Described(SQL_ML_STRING, 4, 2)};
  SQLRSNatRowCopy copy({ml, Expanded(&after, Described(SQL_INTEGER, 2, 1))}, out.data());
  // Per language: the code column and the text's part; then the array's part.
  ASSERT_EQ(copy.Columns().size(), 5u);
  EXPECT_EQ(copy.Columns()[0].length, 3);
  copy.Intermediate(0).SetString("eng", 3);
  copy.Intermediate(1).SetString("abcd", 4);
  // A null code column is what marks the second language as having no row; its text in store 3 is
  // not filled at all.
  copy.Intermediate(2).SetType(SQL_STRING);
  copy.Intermediate(2).SetNull();
  Raw(copy.Intermediate(4), std::string("\x00\x03", 2));
  copy.Copy();
  ASSERT_EQ(out[0].GetType(), SQL_ARRAY);
  EXPECT_EQ(std::string(out[0].Element(0).GetLanguage(), 3), "eng");
  EXPECT_EQ(Text(out[0].Element(0)), "abcd");
  EXPECT_TRUE(out[0].Element(1).IsNull());
  EXPECT_EQ(out[1].Element(0).GetInteger(), 3);
}

TEST_F(NativeCopy, FixedMultibyteTextIsPaddedInUtfT) {
  for (int32_t mode : {1, 2}) {
    SQLRSNatRowCopy::SetStoreMode(mode);
    std::vector<SQLValueStore> out(2);
    Item plain{SQLRSNatRowCopy::PLAIN, nullptr, Described(SQL_STRING, 10, 1, 1)};
    SQLRSNatRowCopy copy({plain, plain}, out.data());
    // A plain item has no intermediate store: the fetch writes straight into the result, and Copy
    // pads it in place.
    EXPECT_EQ(copy.Stores()[0], &out[0]);
    out[0].SetString("abc", 3);
    out[1].SetType(SQL_STRING);
    // A null must stay null and not become ten blanks.
    out[1].SetNull();
    copy.Copy();
    // Mode 2 adds 7 blanks to the 3 bytes to reach the declared 10; mode 1 leaves the text as it
    // came.
    EXPECT_EQ(Text(out[0]), mode == 2 ? "abc       " : "abc");
    EXPECT_TRUE(out[1].IsNull());
  }
}

}  // namespace
