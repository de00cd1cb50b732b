// The engine's text conversions against printf and xxd, the names and the stop on a code that no
// input reaches, and strings that keep every byte (NULs too) through copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sql/core/sql_string.h"
#include "sql/core/sql_text.h"
#include "tests/test_util.h"

namespace {

std::string Printf(const char *format, long long v) {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

TEST(SqlText, Int64ToStringEqualsPrintf) {
  for (int64_t v : {int64_t(-1), int64_t(0), INT64_MIN, INT64_MAX, int64_t(1), int64_t(-10), int64_t(1000000007),
                    int64_t(INT32_MIN) - 1})
    EXPECT_EQ(SQLInt64ToString(v), Printf("%lld", v)) << v;
  for (int v : {INT_MIN, INT_MAX, 0, -7}) EXPECT_EQ(SQLIntToString(v), Printf("%lld", v));
}

// The classic interface's handle text: the four bytes in memory order, two lowercase digits each.
TEST(SqlText, IntToHexIsTheClassicInterfaceText) {
  for (int32_t v : {0x12345678, 0, -1, 0xAB, INT32_MIN, 0x0F0E0D0C}) {
    unsigned char bytes[4];
    std::memcpy(bytes, &v, 4);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    char hex[9];
    EXPECT_STREQ(SQLIntToHex(v, hex), expected);
    EXPECT_EQ(SQLIntToHex(v, hex), hex);
  }
  char hex[9];
  EXPECT_STREQ(SQLIntToHex(0x12345678, hex), "78563412");
}

TEST(SqlText, HexToRaw) {
  struct Case {
    std::string text;
    int result;
    std::vector<unsigned char> bytes;  // written; for a refusal none
  } cases[] = {
      {"0aF", 1, {0x0A, 0xF0}},
      {"0g", 0, {}},
      {"", 1, {}},
      {"A", 1, {0xA0}},
      {"ff00", 1, {0xFF, 0x00}},
      {"09afAF", 1, {0x09, 0xAF, 0xAF}},
      {"12 4", 0, {}},
      {"0a?", 0, {}},  // odd with an invalid digit
      {"G", 0, {}},
      {std::string("1\0", 2), 0, {}},
  };
  for (const Case &c : cases) {
    unsigned char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(SQLHexToRaw(c.text.data(), c.text.size(), out), c.result) << c.text;
    for (size_t i = 0; i < sizeof out; ++i)
      EXPECT_EQ(out[i], i < c.bytes.size() ? c.bytes[i] : 0x55) << c.text << " byte " << i;
  }
}

TEST(SqlText, RawToHexEqualsXxdUpToTenThousandDigits) {
  ntv_test::TempDir dir;
  std::mt19937 random(7);
  std::string bytes(6000, 0);
  for (char &b : bytes) b = char(random());
  ntv_test::WriteFile(dir.file("raw"), bytes);
  std::string xxd = ntv_test::CommandOutput("xxd -p -u -l 5000 " + dir.file("raw") + " | tr -d '\\n'");
  ASSERT_EQ(xxd.size(), 10000u);
  const auto *raw = reinterpret_cast<const unsigned char *>(bytes.data());
  EXPECT_EQ(SQLRawToHex(raw, 6000), xxd);
  EXPECT_EQ(SQLRawToHex(raw, 5000), xxd);
  EXPECT_EQ(SQLRawToHex(raw, 3), xxd.substr(0, 6));
  EXPECT_STREQ(SQLRawToHex(raw, 0), "");
}

TEST(SqlText, Names) {
  struct Case {
    const char *(*name)(int);
    int code;
    const char *text;
  } cases[] = {
      {SQLTypeToString, 1, "INTEGER"},          {SQLTypeToString, 2, "STRING"},
      {SQLTypeToString, 4, "REAL"},             {SQLTypeToString, 8, "DATE"},
      {SQLTypeToString, 16, "TIMESTAMP"},       {SQLTypeToString, 32, "INTERVAL DAYS"},
      {SQLTypeToString, 64, "INTERVAL SECONDS"}, {SQLTypeToString, 256, "RAW"},
      {SQLTypeToString, 512, "ML STRING"},      {SQLJoinTypeToString, 0, "INNER JOIN"},
      {SQLJoinTypeToString, 1, "LEFT OUTER JOIN"}, {SQLJoinTypeToString, 2, "RIGHT OUTER JOIN"},
      {SQLJoinTypeToString, 3, "FULL OUTER JOIN"}, {SQLTrimSpecToString, 0, "LEADING"},
      {SQLTrimSpecToString, 1, "TRAILING"},     {SQLTrimSpecToString, 2, "BOTH"},
      {SQLDateTimeFieldToString, 0, "YEAR"},    {SQLDateTimeFieldToString, 1, "MONTH"},
      {SQLDateTimeFieldToString, 2, "DAY"},     {SQLDateTimeFieldToString, 3, "HOUR"},
      {SQLDateTimeFieldToString, 4, "MINUTE"},  {SQLDateTimeFieldToString, 5, "SECOND"},
      {SQLDateTimeFieldToString, 6, "<?>"},     {SQLDateTimeFieldToString, -1, "<?>"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.name(c.code), c.text) << c.code;
}

// No input reaches these codes: the engine stops.
using SqlTextDeathTest = testing::Test;

TEST_F(SqlTextDeathTest, UnknownCodesStop) {
  EXPECT_DEATH(SQLTypeToString(128), "Internal error:\nUnexpected type 128\n");
  EXPECT_DEATH(SQLTypeToString(0), "Unexpected type 0\n");
  EXPECT_DEATH(SQLJoinTypeToString(4), "Unexpected JoinType 4\n");
  EXPECT_DEATH(SQLJoinTypeToString(-1), "Unexpected JoinType -1\n");
  EXPECT_DEATH(SQLTrimSpecToString(3), "Unknown trim spec 3\n");
}

// Strings with NUL bytes keep every byte through every kind of copy.
TEST(SqlString, KeepsEveryByteThroughCopies) {
  const SQLString cases[] = {
      SQLString("a\0b", 3), SQLString("\0", 1), SQLString("\0\0x\0", 4), SQLString("ab\0", 3),
      SQLString(2000, '\0') + "tail",
  };
  for (const SQLString &s : cases) {
    SQLString copied(s);
    SQLString assigned("something longer than the source, so the buffer is kept");
    assigned = s;
    SQLString appended("x");
    appended += s;
    SQLString added = SQLString("x") + s;
    for (const SQLString *c : {&copied, &assigned}) {
      EXPECT_EQ(c->size(), s.size());
      EXPECT_EQ(std::memcmp(c->data(), s.data(), s.size()), 0);
    }
    for (const SQLString *c : {&appended, &added}) {
      EXPECT_EQ(c->size(), s.size() + 1);
      EXPECT_EQ(std::memcmp(c->data() + 1, s.data(), s.size()), 0);
    }
    EXPECT_EQ(copied, s);
  }
  // Bytes after a NUL inside the length count.
  EXPECT_NE(SQLString("ab"), SQLString("ab\0", 3));
  EXPECT_NE(SQLString("a\0b", 3), SQLString("a\0c", 3));
}

}  // namespace
