// The token string: the bytes each append writes, the checked reads, the byte-order conversion
// in both directions and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_trace.h"

namespace {

// Two uppercase digits per byte over the whole contents, wherever the read position stands.
std::string Hex(const SQLTokenString &s) {
  std::string out;
  char b[4];
  for (int32_t i = 0; i < s.Length(); ++i) std::snprintf(b, sizeof b, "%02X", s.GetBuffer()[i]), out += b;
  return out;
}

// The reverse of Hex. It lets a test build streams that the appends would not write, such as
// cut-off items or unknown type bytes. A single digit left at the end is ignored.
SQLTokenString FromHex(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return SQLTokenString(bytes.data(), int32_t(bytes.size()));
}

// The QP511 text a read throws, or "" when it does not throw.
std::string Refusal(const std::function<void()> &read) {
  // State and native code are the same for all refused reads, so they are checked here and the
  // tables list just the message. A read that does not throw yields "", which matches none of the
  // expected texts.
  try {
    read();
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP511");
    EXPECT_EQ(e.Native(), 511);
    return e.Message();
  }
  return "";
}

// An item is a type byte followed by its value, low byte first. Token 1002 is 0x03EA and becomes
// 07 EA 03; memory has a two-byte count before its bytes, so "ab" becomes 06 02 00 61 62. Value
// types, joins and date fields are written as tokens: engine type 256 becomes code 0x6C (108),
// join 3 becomes 0x7B (123) and field 5 becomes 0x87 (135).
TEST(TokenString, AppendsWriteTheTypeByteAndLittleEndianValues) {
  struct Case {
    const char *what;
    std::function<void(SQLTokenString &)> append;
    const char *hex;
  } cases[] = {
      {"bs8", [](SQLTokenString &s) { s.AppendBs8(0x0102030405060708); }, "040807060504030201"},
      {"token 1002", [](SQLTokenString &s) { s.AppendToken(SQLNWTIndexHints); }, "07EA03"},
      {"empty memory", [](SQLTokenString &s) { s.AppendMemory("", 0); }, "060000"},
      {"memory", [](SQLTokenString &s) { s.AppendMemory("ab", 2); }, "0602006162"},
      {"bs1 -1", [](SQLTokenString &s) { s.AppendBs1(-1); }, "01FF"},
      {"bool 7", [](SQLTokenString &s) { s.AppendBool(7); }, "0101"},
      {"bs2 -2", [](SQLTokenString &s) { s.AppendBs2(-2); }, "02FEFF"},
      {"bs4", [](SQLTokenString &s) { s.AppendBs4(1); }, "0301000000"},
      {"double 1.0", [](SQLTokenString &s) { s.AppendDouble(1.0); }, "05000000000000F03F"},
      {"RAW type", [](SQLTokenString &s) { s.AppendValueType(256); }, "076C00"},
      {"full join", [](SQLTokenString &s) { s.AppendJoinType(3); }, "077B00"},
      {"second", [](SQLTokenString &s) { s.AppendDateTimeField(5); }, "078700"},
  };
  for (const Case &c : cases) {
    SQLTokenString s;
    c.append(s);
    EXPECT_EQ(Hex(s), c.hex) << c.what;
  }
}

// The reads follow the order of the appends, since each one starts where the last ended and checks
// the type byte there. The negative values show that the sign survives, and 2^40 needs more than
// 32 bits.
TEST(TokenString, ReadsGiveBackWhatWasWritten) {
  SQLTokenString s;
  s.AppendBs1(-5);
  s.AppendBool(true);
  s.AppendBs2(-300);
  s.AppendBs4(-70000);
  s.AppendBs8(-(int64_t(1) << 40));
  s.AppendDouble(-2.5);
  s.AppendToken(SQLNWTEndOfSet);
  s.AppendMemory("", 0);
  s.AppendMemory("x\0y", 3);
  s.AppendValueType(256);
  s.AppendJoinType(1);
  s.AppendDateTimeField(2);
  EXPECT_EQ(s.ReadBs1(), -5);
  EXPECT_TRUE(s.ReadBool());
  EXPECT_EQ(s.ReadBs2(), -300);
  EXPECT_EQ(s.ReadBs4(), -70000);
  EXPECT_EQ(s.ReadBs8(), -(int64_t(1) << 40));
  EXPECT_EQ(s.ReadDouble(), -2.5);
  // Peeking twice gives the same code and moves nothing; the read then moves 3 bytes.
  int32_t at = s.GetReadPos();
  EXPECT_EQ(s.PeekToken(), SQLNWTEndOfSet);
  EXPECT_EQ(s.PeekToken(), SQLNWTEndOfSet);
  EXPECT_EQ(s.GetReadPos(), at);
  EXPECT_EQ(s.ReadToken(), SQLNWTEndOfSet);
  EXPECT_EQ(s.GetReadPos(), at + 3);
  const char *bytes = nullptr;
  EXPECT_EQ(s.ReadMemory(&bytes), 0);
  // The count is the return value and the pointer gives the start. The block contains a NUL, so
  // the string below is built with its length.
  EXPECT_EQ(s.ReadMemory(&bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("x\0y", 3));
  EXPECT_EQ(s.ReadValueType(), 256);
  EXPECT_EQ(s.ReadJoinType(), 1);
  EXPECT_EQ(s.ReadDateTimeField(), 2);
  // Being at the end shows that the reads together took exactly the bytes written.
  EXPECT_TRUE(s.AtEnd());
}

// Codes 109 and 124 come directly after the last valid ones used above, 108 for RAW and 123 for
// the full join. The long memory row announces 5 bytes while 2 follow.
TEST(TokenString, BadInputIsRefusedWithQP511AndTheReadPositionStays) {
  struct Case {
    const char *what, *hex;
    std::function<void(SQLTokenString &)> read;
    const char *text;
  } cases[] = {
      {"value type 109", "076D00", [](SQLTokenString &s) { s.ReadValueType(); }, "Unexpected token 109"},
      {"join type 124", "077C00", [](SQLTokenString &s) { s.ReadJoinType(); }, "Unexpected token 124"},
      {"bs4 for a token", "0301000000", [](SQLTokenString &s) { s.ReadToken(); },
       "Token string: SQLNWTtoken expected, type byte 3 found at offset 0"},
      {"bs4 cut off", "030100", [](SQLTokenString &s) { s.ReadBs4(); }, "Token string: token cut off at offset 0"},
      {"past the end", "", [](SQLTokenString &s) { s.ReadBs1(); }, "Token string: token missing at offset 0"},
      {"memory longer than the rest", "0605006162", [](SQLTokenString &s) {
         const char *p;
         s.ReadMemory(&p);
       },
       "Token string: memory block cut off at offset 0"},
      {"peek at the end", "", [](SQLTokenString &s) { s.PeekTokenType(); }, "Token string: no token at offset 0"},
  };
  for (const Case &c : cases) {
    SQLTokenString s = FromHex(c.hex);
    EXPECT_EQ(Refusal([&] { c.read(s); }), c.text) << c.what;
    // After a refusal the read position is still at the start of the item, not behind its type
    // byte.
    EXPECT_EQ(s.GetReadPos(), 0) << c.what;
  }
}

// Counts are stored in two bytes, so 65535 is the largest that fits. The source block has 65536
// bytes, which keeps both calls within its memory.
TEST(TokenString, AMemoryBlockOrACountAbove65535IsRefusedBeforeAnythingIsWritten) {
  std::string big(65536, 'x');
  struct Case {
    const char *what;
    std::function<void(SQLTokenString &, size_t)> append;
    const char *text;
    // The sum is 2 bytes for the leading bs1, 3 for type byte and count, then the block itself; a
    // bare count has no block.
    int32_t length_at_limit;
  } cases[] = {
      {"memory", [&](SQLTokenString &s, size_t n) { s.AppendMemory(big.data(), n); },
       "Token string: a value of 65536 bytes exceeds the limit of 65535", 2 + 3 + 65535},
      {"count", [](SQLTokenString &s, size_t n) { s.AppendCount(n); },
       "Token string: a list of 65536 entries exceeds the limit of 65535", 2 + 3},
  };
  for (const Case &c : cases) {
    SQLTokenString s;
    // Known contents before the refused append: if they are still 0101 afterwards, not even a type
    // byte was left behind.
    s.AppendBs1(1);
    try {
      c.append(s, 65536);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const SQLException &e) {
      // Values that are too long are reported as 22001 with native code 307, unlike the QP511 of
      // the reads.
      EXPECT_STREQ(e.SqlState(), "22001") << c.what;
      EXPECT_EQ(e.Native(), 307) << c.what;
      EXPECT_EQ(e.Message(), c.text) << c.what;
    }
    EXPECT_EQ(Hex(s), "0101") << c.what;
    // The same string is used again, so a refusal must leave it fit for further appends.
    c.append(s, 65535);
    EXPECT_EQ(s.Length(), c.length_at_limit) << c.what;
  }
  SQLTokenString s;
  s.AppendCount(65535);
  // The count has the form of a bs2, and 65535 gives the same bytes as -1 would.
  EXPECT_EQ(Hex(s), "02FFFF");
}

TEST(TokenString, PrependPutAtAndContents) {
  SQLTokenString tree, head;
  tree.AppendToken(SQLNWTRSTable);
  // The head is written with zeros as placeholders that are filled in after the parts are joined.
  // The token takes offsets 0 to 2, the bs4 3 to 7 and the bs2 8 to 10.
  head.AppendToken(SQLNWTPacketForStmt);
  head.AppendBs4(0);
  head.AppendBs2(0);
  tree.Prepend(head);
  // The offset is that of the item's type byte, which stays 03 while the four bytes behind it
  // change; the bs2 at 8 works the same way.
  tree.PutBs4At(3, 0x01020304);
  tree.PutBs2At(8, -1);
  EXPECT_EQ(Hex(tree), "070100" "0304030201" "02FFFF" "073401");
  SQLTokenString copy;
  copy.SetContents(tree.GetBuffer(), tree.Length());
  copy.SetLength(3);
  EXPECT_EQ(Hex(copy), "070100");
  // Source and target are the same object, so the append must add the original three bytes once,
  // even if the buffer has to grow on the way.
  copy.Append(copy);
  EXPECT_EQ(Hex(copy), "070100070100");
  copy.Clear();
  EXPECT_EQ(copy.Length(), 0);
  EXPECT_TRUE(copy.AtEnd());
}

// The last argument tells in which order the memory counts stand before the conversion: 1 for the
// machine's own, 0 for the swapped one. The walk depends on it: 40000 is 0x9C40, and read the
// wrong way round it would be 0x409C, 16540, which would end the skip inside the block.
TEST(TokenString, ConvertByteOrderSwapsValuesAndSkipsMemoryInBothDirections) {
  std::string block(40000, 'm');
  block[0] = 0x03;  // a type byte inside the block must not be taken for one
  for (int direction : {0, 1}) {
    SQLTokenString s;
    s.AppendBs4(1);
    s.AppendMemory(block.data(), block.size());
    s.AppendBs2(0x0102);
    s.AppendToken(SQLNWTResultSet);
    s.AppendBs8(0x0102030405060708);
    s.AppendBs1(9);
    s.AppendDouble(1.5);
    // One of the two is converted there and back while the other stays as written and serves as
    // the reference.
    SQLTokenString other = s;
    if (direction == 0) {
      // A received stream carries its memory counts in the sender's order: big-endian here.
      other.ConvertByteOrder(true, 1, 1, 1);
      EXPECT_EQ(Hex(other).substr(0, 16), "0300000001069C40");
      other.ConvertByteOrder(true, 1, 1, 0);
    } else {
      s.ConvertByteOrder(true, 1, 1, 1);
      EXPECT_EQ(Hex(s).substr(0, 10), "0300000001");
      // The block starts at offset 8: 5 bytes of bs4, then a type byte and a two-byte count.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.GetBuffer()) + 8, 40000), block);
      std::string tail = Hex(s).substr(2 * (8 + 40000));
      // The bs2 and bs8 now have their high byte first, and the token 200 reads 00 C8. The double
      // keeps its bytes although swapping is on, because both float formats given are 1.
      EXPECT_EQ(tail, "020102" "0700C8" "040102030405060708" "0109" "05000000000000F83F");
      s.ConvertByteOrder(true, 1, 1, 0);
    }
    EXPECT_EQ(Hex(other), Hex(s)) << direction;  // twice converted: as written
  }
  // Without swap nothing changes; differing float formats convert the double alone.
  SQLTokenString d;
  d.AppendDouble(1.0);
  d.AppendBs4(1);
  // Here the formats are 1 and 2, so the double is reversed to 3F F0 first, while the bs4 stays as
  // it was because swapping is off.
  d.ConvertByteOrder(false, 1, 2, 0);
  EXPECT_EQ(Hex(d), "053FF0000000000000" "0301000000");
}

// In the last row a valid bs4 comes before the broken block. Its bytes must be unchanged after the
// refusal, so a conversion may not leave the items before the bad one swapped.
TEST(TokenString, ConvertByteOrderRefusesAStreamThatDoesNotWalkAndLeavesIt) {
  struct Case {
    const char *what, *hex, *text;
  } cases[] = {
      {"type byte 8", "0101" "08", "Token string: Unexpected SQLNWTokenType 8 at offset 2"},
      {"type byte 0", "00", "Token string: Unexpected SQLNWTokenType 0 at offset 0"},
      {"bs8 cut off", "04010203", "Token string: token cut off at offset 0"},
      {"memory cut off", "0301000000" "06030061", "Token string: memory block cut off at offset 5"},
  };
  for (const Case &c : cases) {
    SQLTokenString s = FromHex(c.hex);
    EXPECT_EQ(Refusal([&] { s.ConvertByteOrder(true, 1, 2, 0); }), c.text) << c.what;
    EXPECT_EQ(Hex(s), c.hex) << c.what;
  }
}

// SkipItem steps over one item of each type; what the reads refuse it refuses, the position kept.
TEST(TokenString, SkipItemStepsOverOneItemOfAnyType) {
  // The item sizes are 2, 3, 5, 9, 9, 5 and 3 bytes, which add up to the offsets expected below;
  // the memory item counts its type byte, two count bytes and two data bytes.
  SQLTokenString s = FromHex("0109" "020102" "0301020304" "040102030405060708" "05000000000000F83F" "0602006162" "0700C8");
  std::vector<int32_t> after;
  while (!s.AtEnd()) {
    s.SkipItem();
    after.push_back(s.GetReadPos());
  }
  EXPECT_EQ(after, (std::vector<int32_t>{2, 5, 10, 19, 28, 33, 36}));
  struct Case {
    const char *what, *hex, *text;
  } cases[] = {
      {"type byte 8", "0101" "08", "Token string: Unexpected SQLNWTokenType 8 at offset 2"},
      {"type byte 0", "0101" "00", "Token string: Unexpected SQLNWTokenType 0 at offset 2"},
      {"bs4 cut off", "0101" "030102", "Token string: token cut off at offset 2"},
      {"memory cut off", "0101" "06030061", "Token string: memory block cut off at offset 2"},
      {"at the end", "0101", "Token string: no token at offset 2"},
  };
  for (const Case &c : cases) {
    SQLTokenString t = FromHex(c.hex);
    // The first skip passes the valid 0101, so the refused item begins at 2. The position must
    // stay there and not fall back to 0.
    t.SkipItem();
    EXPECT_EQ(Refusal([&] { t.SkipItem(); }), c.text) << c.what;
    EXPECT_EQ(t.GetReadPos(), 2) << c.what;
  }
}

TEST(TokenString, DumpNamesTokensAndEscapesMemoryBytes) {
  SQLTokenString s;
  s.AppendToken(SQLNWTPacketForStmt);
  s.AppendBs4(-3);
  // The three bytes are an A, a backslash and 0x01. The dump doubles the backslash and writes the
  // unprintable byte as \x01; the expected literal escapes both once more.
  s.AppendMemory("A\\\x01", 3);
  s.AppendBs8(5000000000);
  s.AppendDouble(0.5);
  s.AppendBs1(1);
  s.AppendBs2(2);
  std::vector<SQLString> lines = s.DumpLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "SQLNWTtoken SQLNWTPacketForStmt SQLNWTbs4 -3 SQLNWTmemory 3 'A\\\\\\x01' SQLNWTbs8 5000000000 "
            "SQLNWTdouble 0.500000 SQLNWTbs1 1 SQLNWTbs2 2 ");
  // An unknown code and an unknown type byte end their line; the walk goes on.
  SQLTokenString u = FromHex("076E00" "09" "0101");
  lines = u.DumpLines();
  // The unknown code 110 still occupies three bytes, and the unknown type byte 9 is passed as a
  // single byte, so the walk finds the bs1 at offset 4.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "SQLNWTtoken Unimplemented Log(SQLNWTToken) 110");
  EXPECT_EQ(lines[1], "Unimplemented Log(SQLNWTTokenType) 9");
  EXPECT_EQ(lines[2], "SQLNWTbs1 1 ");
  // A cut-off token ends the dump without reading past the end.
  EXPECT_EQ(FromHex("0101" "0301").DumpLines(), std::vector<SQLString>{"SQLNWTbs1 1 "});
  // The trace shows it only while its mask is set.
  sql_trace_set_resources(0, 0);
  // Each change of the masks is followed by a Refresh before the next Log.
  SQLTrace::Refresh();
  testing::internal::CaptureStderr();
  s.Log();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The mask is an octal literal, 128 in decimal.
  sql_trace_set_resources(0200, 0);
  SQLTrace::Refresh();
  SQLTrace::Instance().ResetIndent();
  testing::internal::CaptureStderr();
  u.Log();
  std::string out = testing::internal::GetCapturedStderr();
  // The masks go back to zero before the output is checked, so tests that run later in this
  // process start without the trace.
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  // The lines are searched for rather than compared as a whole, which leaves open what the trace
  // prints around them.
  EXPECT_NE(out.find("Unimplemented Log(SQLNWTToken) 110\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SQLNWTbs1 1 \n"), std::string::npos) << out;
}

// Samples from the low, middle and high codes. A code without a name gives a null pointer, and 110
// is the one the dump above reports as unimplemented.
TEST(TokenString, EveryCodeOfTheVocabularyHasItsName) {
  EXPECT_STREQ(SQLNWTTokenName(1), "SQLNWTPacketForStmt");
  EXPECT_STREQ(SQLNWTTokenName(331), "SQLNWTETUpdate");
  EXPECT_STREQ(SQLNWTTokenName(1018), "SQLNWTHintsNoHints");
  EXPECT_EQ(SQLNWTTokenName(31), nullptr);
  EXPECT_EQ(SQLNWTTokenName(110), nullptr);
}

// A bad code in a received stream is refused with an exception, but an engine value that has no
// token stops the process. Type 512 has a name in SQLTypeToString and still no token; 4 and 6 come
// directly after the last join type and date field.
TEST(TokenStringDeath, AppendOfAnEngineValueWithoutTokenStops) {
  EXPECT_DEATH(SQLTokenString().AppendValueType(512), "Unexpected type 512");
  EXPECT_DEATH(SQLTokenString().AppendJoinType(4), "Unexpected join type 4");
  EXPECT_DEATH(SQLTokenString().AppendDateTimeField(6), "Unexpected date time field 6");
}

}  // namespace
