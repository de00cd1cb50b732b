// The engine's text conversions against printf and xxd, the names and the stop on a code that no
// input reaches, and strings that keep every byte (NULs too) through copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "sql/core/sql_string.h"
#include "sql/core/sql_text.h"
#include "tests/test_util.h"

namespace {

// The longest value, INT64_MIN, takes 20 characters, so 32 bytes hold any result. The argument is
// a long long, which is what the callers' "%lld" needs.
std::string Printf(const char *format, long long v) {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The handle text as the classic interface prints it: the bytes in memory order, printf "%02x".
std::string ClassicHex(int32_t v) {
  // Copying the bytes instead of shifting keeps the machine's memory order: 0xAB becomes
  // "ab000000" on a little-endian machine.
  unsigned char bytes[4];
  std::memcpy(bytes, &v, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// Eight digits and the terminator fill the nine bytes. The returned std::string owns its text, so
// nothing refers to the local buffer afterwards.
std::string IntToHex(int32_t v) {
  char hex[9];
  return SQLIntToHex(v, hex);
}

// The result and the four output bytes (filled with 0x55 before) as "result:digits".
std::string HexToRaw(const std::string &text) {
  // The 0x55 filling shows which bytes were written. "0aF" gives 0AF05555: two bytes written, the
  // odd last digit taken as the high half of its byte. "0g" leaves all four at 55, so a refusal
  // must write nothing, even when valid digits come first.
  unsigned char out[4];
  std::memset(out, 0x55, sizeof out);
  int result = SQLHexToRaw(text.data(), text.size(), out);
  char shown[16];
  std::snprintf(shown, sizeof shown, "%d:%02X%02X%02X%02X", result, out[0], out[1], out[2], out[3]);
  return shown;
}

// `n` bytes of a fixed random run, and xxd's uppercase digits of at most the first 5000.
const std::string &RandomBytes() {
  // Built once on first use, so the engine's conversion and xxd work on the same 6000 bytes.
  static const std::string bytes = [] {
    std::mt19937 random(7);
    std::string b(6000, 0);
    for (char &c : b) c = char(random());
    return b;
  }();
  return bytes;
}

// Writes the first n bytes to a temporary file and has xxd print them. `-l 5000` sets the cap the
// engine is expected to keep, and tr removes the line breaks xxd puts into long output.
std::string Xxd(size_t n) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("raw"), RandomBytes().substr(0, n));
  return ntv_test::CommandOutput("xxd -p -u -l 5000 " + dir.file("raw") + " | tr -d '\\n'");
}

// Hands over the full n without a cap, so a cut at 5000 bytes has to come from SQLRawToHex itself.
std::string RawToHex(size_t n) { return SQLRawToHex(reinterpret_cast<const unsigned char *>(RandomBytes().data()), n); }

TEST(SqlText, Conversions) {
  // 5000 bytes make 10000 digits. The size is asserted first, so a missing or failing xxd stops
  // the test here instead of showing up as a wrong conversion.
  const std::string xxd = Xxd(6000);
  ASSERT_EQ(xxd.size(), 10000u);
  // Every `got` is computed while the table is being filled, before the first comparison. The row
  // for 0x12345678 has its digits written out, so the byte order does not rest on ClassicHex
  // alone. 6000 and 5000 bytes share one expected text because of the cap.
  struct Case {
    std::string call, got, want;
  } cases[] = {
      {"SQLInt64ToString(-1)", SQLInt64ToString(-1), Printf("%lld", -1)},
      {"SQLInt64ToString(0)", SQLInt64ToString(0), Printf("%lld", 0)},
      {"SQLInt64ToString(INT64_MIN)", SQLInt64ToString(INT64_MIN), Printf("%lld", INT64_MIN)},
      {"SQLInt64ToString(INT64_MAX)", SQLInt64ToString(INT64_MAX), Printf("%lld", INT64_MAX)},
      {"SQLInt64ToString(-2^31-1)", SQLInt64ToString(int64_t(INT32_MIN) - 1), Printf("%lld", int64_t(INT32_MIN) - 1)},
      {"SQLIntToString(INT_MIN)", SQLIntToString(INT_MIN), Printf("%lld", INT_MIN)},
      {"SQLIntToHex(0x12345678)", IntToHex(0x12345678), "78563412"},
      {"SQLIntToHex(0)", IntToHex(0), ClassicHex(0)},
      {"SQLIntToHex(-1)", IntToHex(-1), ClassicHex(-1)},
      {"SQLIntToHex(0xAB)", IntToHex(0xAB), ClassicHex(0xAB)},
      {"SQLIntToHex(INT32_MIN)", IntToHex(INT32_MIN), ClassicHex(INT32_MIN)},
      {"SQLHexToRaw(0aF)", HexToRaw("0aF"), "1:0AF05555"},
      {"SQLHexToRaw(0g)", HexToRaw("0g"), "0:55555555"},
      {"SQLHexToRaw()", HexToRaw(""), "1:55555555"},
      {"SQLHexToRaw(A)", HexToRaw("A"), "1:A0555555"},
      {"SQLHexToRaw(09afAF)", HexToRaw("09afAF"), "1:09AFAF55"},
      {"SQLHexToRaw(12 4)", HexToRaw("12 4"), "0:55555555"},
      {"SQLHexToRaw(0a?)", HexToRaw("0a?"), "0:55555555"},  // odd, with an invalid digit
      {"SQLHexToRaw(G)", HexToRaw("G"), "0:55555555"},
      {"SQLHexToRaw(1 NUL)", HexToRaw(std::string("1\0", 2)), "0:55555555"},
      {"SQLRawToHex(6000)", RawToHex(6000), xxd},
      {"SQLRawToHex(5000)", RawToHex(5000), xxd},
      {"SQLRawToHex(3)", RawToHex(3), Xxd(3)},
      {"SQLRawToHex(0)", RawToHex(0), ""},
      {"SQLTypeToString(1)", SQLTypeToString(1), "INTEGER"},
      {"SQLTypeToString(2)", SQLTypeToString(2), "STRING"},
      {"SQLTypeToString(4)", SQLTypeToString(4), "REAL"},
      {"SQLTypeToString(8)", SQLTypeToString(8), "DATE"},
      {"SQLTypeToString(16)", SQLTypeToString(16), "TIMESTAMP"},
      {"SQLTypeToString(32)", SQLTypeToString(32), "INTERVAL DAYS"},
      {"SQLTypeToString(64)", SQLTypeToString(64), "INTERVAL SECONDS"},
      {"SQLTypeToString(256)", SQLTypeToString(256), "RAW"},
      {"SQLTypeToString(512)", SQLTypeToString(512), "ML STRING"},
      {"SQLJoinTypeToString(0)", SQLJoinTypeToString(0), "INNER JOIN"},
      {"SQLJoinTypeToString(1)", SQLJoinTypeToString(1), "LEFT OUTER JOIN"},
      {"SQLJoinTypeToString(2)", SQLJoinTypeToString(2), "RIGHT OUTER JOIN"},
      {"SQLJoinTypeToString(3)", SQLJoinTypeToString(3), "FULL OUTER JOIN"},
      {"SQLTrimSpecToString(0)", SQLTrimSpecToString(0), "LEADING"},
      {"SQLTrimSpecToString(1)", SQLTrimSpecToString(1), "TRAILING"},
      {"SQLTrimSpecToString(2)", SQLTrimSpecToString(2), "BOTH"},
      {"SQLDateTimeFieldToString(0)", SQLDateTimeFieldToString(0), "YEAR"},
      {"SQLDateTimeFieldToString(1)", SQLDateTimeFieldToString(1), "MONTH"},
      {"SQLDateTimeFieldToString(2)", SQLDateTimeFieldToString(2), "DAY"},
      {"SQLDateTimeFieldToString(3)", SQLDateTimeFieldToString(3), "HOUR"},
      {"SQLDateTimeFieldToString(4)", SQLDateTimeFieldToString(4), "MINUTE"},
      {"SQLDateTimeFieldToString(5)", SQLDateTimeFieldToString(5), "SECOND"},
      {"SQLDateTimeFieldToString(6)", SQLDateTimeFieldToString(6), "<?>"},
      {"SQLDateTimeFieldToString(-1)", SQLDateTimeFieldToString(-1), "<?>"},
  };
  // Expectations rather than assertions, so one wrong row does not hide the rows after it; the
  // call text names the row.
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.call;
}

// No input reaches these codes: the engine stops.
using SqlTextDeathTest = testing::Test;

// Each statement runs in a child process, so the test survives the stop and can try the next code.
// The pattern is searched for within the child's stderr, which is why the later ones may leave out
// the "Internal error:" line. The codes include 128, which falls in a gap between the named types
// 64 and 256, and values just outside the named ranges, such as -1 and 4 for joins.
TEST_F(SqlTextDeathTest, UnknownCodesStop) {
  EXPECT_DEATH(SQLTypeToString(128), "Internal error:\nUnexpected type 128\n");
  EXPECT_DEATH(SQLTypeToString(0), "Unexpected type 0\n");
  EXPECT_DEATH(SQLJoinTypeToString(4), "Unexpected JoinType 4\n");
  EXPECT_DEATH(SQLJoinTypeToString(-1), "Unexpected JoinType -1\n");
  EXPECT_DEATH(SQLTrimSpecToString(3), "Unknown trim spec 3\n");
}

// Strings with NUL bytes keep every byte through every kind of copy.
TEST(SqlString, KeepsEveryByteThroughCopies) {
  // The lengths are given explicitly because a plain C string would end at its first NUL. The
  // cases put NULs in the middle, alone, in front and at the end; the last one has 2000 of them
  // before its text.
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
    // memcmp with the full size looks past NULs, where a string comparison would stop.
    for (const SQLString *c : {&copied, &assigned}) {
      EXPECT_EQ(c->size(), s.size());
      EXPECT_EQ(std::memcmp(c->data(), s.data(), s.size()), 0);
    }
    // Both results carry the "x" in front, so they are one byte longer and the source is compared
    // from offset 1.
    for (const SQLString *c : {&appended, &added}) {
      EXPECT_EQ(c->size(), s.size() + 1);
      EXPECT_EQ(std::memcmp(c->data() + 1, s.data(), s.size()), 0);
    }
    EXPECT_EQ(copied, s);
  }
  // Bytes after a NUL inside the length count.
  EXPECT_NE(SQLString("ab"), SQLString("ab\0", 3));
  // The two differ in the byte after the NUL, so a comparison that stopped at the NUL would call
  // them equal.
  EXPECT_NE(SQLString("a\0b", 3), SQLString("a\0c", 3));
}

}  // namespace
