// The client's side of the replies without a driver: the row extractor over a ResultSet that the
// independent writer made, the reply walk that sorts packets to their statements, bad replies
// refused with QP511 while the other statements are served, and the values a bind refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_row_extractor.h"
#include "sql/net/tests/net_test_util.h"

namespace {

using net_test::FromHex;
using net_test::Thrown;

// These tests feed ReceivePackets directly, with no session or server. The client is dropped
// before and after a test, so that ids start at 1 and no statement or pending packet is left for
// the next one.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override { SQLNetAgentClient::DestroyInstance(); }
  void TearDown() override { SQLNetAgentClient::DestroyInstance(); }
};

TEST(RowExtractor, UnpacksEveryColumnKindNullsAndKeptValues) {
  std::map<std::string, std::string> py = net_test::PythonCases();
  // The order of the types is the order of the columns in the golden ResultSet; a change here
  // needs the same change there.
  const int32_t types[] = {SQL_INTEGER,   SQL_STRING,           SQL_REAL, SQL_DATE,      SQL_TIMESTAMP, SQL_INTERVAL_DAYS,
                           SQL_INTERVAL_SECONDS, SQL_RAW, SQL_ML_STRING, SQL_INTEGER, SQL_STRING,    SQL_INTEGER};
  // Sized once before the loop takes the addresses, since growing the vector later would leave the
  // pointers in ptrs dangling.
  std::vector<SQLValueStore> stores(12);
  std::vector<SQLValueStore *> ptrs;
  ColumnDescriptorArray d;
  for (int i = 0; i < 12; ++i) {
    ptrs.push_back(&stores[size_t(i)]);
    // Column 9 gets 2 where the others get 1, which makes it an array of two integers. The
    // extractor's constructor already turns its store into SQL_ARRAY, before a row is read.
    d.emplace_back(types[i], "c", 2, i == 9 ? 2 : 1);
  }
  // The first row must turn this 77 into a null, and the second row, which has code 0 for the
  // column, must leave that null in place.
  stores[11].SetInteger(77);  // kept through the second row
  SQLNetWorkRowSetRowExtractor x(12, ptrs.data(), d);
  EXPECT_EQ(stores[9].GetType(), SQL_ARRAY);
  x.LoadResultSet(FromHex(py["result_set"]));
  EXPECT_EQ(x.RowsLeft(), 2);
  ASSERT_EQ(x.NextRow(), 1);
  EXPECT_EQ(stores[0].GetInteger(), 5);
  EXPECT_EQ(std::string(stores[1].GetData(), stores[1].GetLength()), "ab");
  EXPECT_EQ(stores[2].GetReal(), 2.5);
  EXPECT_EQ(stores[3].GetType(), SQL_DATE);
  EXPECT_EQ(stores[3].GetInteger(), 738000);
  EXPECT_EQ(stores[4].GetInt64(), 1700000000);
  EXPECT_EQ(stores[5].GetType(), SQL_INTERVAL_DAYS);
  EXPECT_EQ(stores[6].GetInt64(), -9);
  // The length is given because the value holds a zero byte, at which a plain C string would end.
  EXPECT_EQ(std::string(stores[7].GetData(), stores[7].GetLength()), std::string("\x01\x00", 2));
  EXPECT_EQ(std::string(stores[8].GetLanguage(), 3), "eng");
  EXPECT_EQ(std::string(stores[8].GetData(), stores[8].GetLength()), "text");
  EXPECT_EQ(stores[9].Element(0).GetInteger(), 1);
  EXPECT_EQ(stores[9].Element(1).GetInteger(), -2);
  EXPECT_TRUE(stores[11].IsNull());
  ASSERT_EQ(x.NextRow(), 1);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(stores[size_t(i)].IsNull()) << i;
  EXPECT_TRUE(stores[9].Element(0).IsNull());
  EXPECT_TRUE(stores[9].Element(1).IsNull());
  EXPECT_EQ(std::string(stores[10].GetData(), stores[10].GetLength()), "x") << "code 0 keeps the value";
  EXPECT_TRUE(stores[11].IsNull()) << "code 0 keeps the null";
  EXPECT_EQ(x.NextRow(), 0);
  // Skipping: fewer than the rows left skips them, as many or more drops them all.
  x.LoadResultSet(FromHex(py["result_set"]));
  EXPECT_EQ(x.SkipBufferedRows(1), 1);
  EXPECT_EQ(x.RowsLeft(), 1);
  // Asks for 5 with one row left and gets 1: the result is the number of rows dropped, not the
  // number asked for.
  EXPECT_EQ(x.SkipBufferedRows(5), 1);
  EXPECT_EQ(x.RowsLeft(), 0);
}

// The packets claim two rows and spoil the first. LoadResultSet accepts them, and the fault
// appears when NextRow unpacks the row; the remaining count then goes to 0, so the extractor does
// not try to read on from a position it can no longer rely on. A negative count is refused
// earlier, by LoadResultSet.
TEST(RowExtractor, ABadRowFailsWithQP511AndDropsTheRest) {
  SQLValueStore a;
  SQLValueStore *s[] = {&a};
  ColumnDescriptorArray d{ColumnDescriptor(SQL_INTEGER, "a", 2)};
  struct Case {
    const char *what;
    std::function<void(SQLTokenString &)> rows;
    const char *text;
  } cases[] = {
      {"a row missing", [](SQLTokenString &) {}, "Token string: token missing"},
      {"no flag byte", [](SQLTokenString &p) { p.AppendMemory("", 0); }, "Row with too few column flags"},
      {"a REAL for an INTEGER", [](SQLTokenString &p) { p.AppendMemory("\x80", 1), p.AppendDouble(1); },
       "Token string: SQLNWTbs4 expected, type byte 5 found"},
  };
  for (const Case &c : cases) {
    SQLTokenString p;
    p.AppendToken(SQLNWTResultSet);
    p.AppendBs4(1);
    p.AppendBs4(2);
    c.rows(p);
    SQLNetWorkRowSetRowExtractor x(1, s, d);
    x.LoadResultSet(p);
    std::string thrown = Thrown([&] { x.NextRow(); });
    EXPECT_EQ(thrown.rfind(std::string("QP511 511 ") + c.text, 0), 0u) << c.what << ": " << thrown;
    EXPECT_EQ(x.RowsLeft(), 0) << c.what;
  }
  SQLNetWorkRowSetRowExtractor x(1, s, d);
  SQLTokenString negative;
  negative.AppendToken(SQLNWTResultSet);
  negative.AppendBs4(1);
  negative.AppendBs4(-1);
  EXPECT_EQ(Thrown([&] { x.LoadResultSet(negative); }), "QP511 511 ResultSet packet with a negative row count");
}

// A reply buffer: each packet framed by its bs4 length.
SQLTokenString Frame(std::initializer_list<SQLTokenString> packets) {
  // The length in front of a packet does not include the 5 bytes of the length itself.
  SQLTokenString b;
  for (const SQLTokenString &p : packets) {
    b.AppendBs4(p.Length());
    b.Append(p);
  }
  return b;
}

// Builds the start shared by packets that belong to a statement: the type token, then the
// statement id. LanguageLevel and MissingDDs carry no id, so the tests write those by hand.
SQLTokenString Packet(int32_t type, int32_t id, std::initializer_list<int32_t> words = {}) {
  SQLTokenString p;
  p.AppendToken(type);
  p.AppendBs4(id);
  for (int32_t w : words) p.AppendBs4(w);
  return p;
}

// One reply mixes packets for three statements. ReceivePackets sorts them and returns 0 even
// though b's are bad, because a fault that belongs to a statement is kept for that statement and
// thrown by its own Fetch. Statement a is served in full beside it.
TEST_F(Replies, PacketsGoToTheirStatementsAndABadOneFailsOnlyItsOwn) {
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  SQLValueStore va, vb;
  SQLValueStore *sa[] = {&va}, *sb[] = {&vb};
  ColumnDescriptorArray d{ColumnDescriptor(SQL_INTEGER, "a", 2)};
  int32_t a = c.Prepare(0, net_test::Tree("a")), b = c.Prepare(0, net_test::Tree("b")),
          e = c.Prepare(0, net_test::Tree("e", SQLNWTETDelete));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  c.DescribeResult(a, 1, sa, d);
  c.DescribeResult(b, 1, sb, d);
  SQLTokenString rows_a = Packet(SQLNWTResultSet, a, {1});
  rows_a.AppendMemory("\x80", 1);
  rows_a.AppendBs4(41);
  SQLTokenString rows_b = Packet(SQLNWTResultSet, b, {1});  // its row is missing
  SQLTokenString level;
  level.AppendToken(SQLNWTLanguageLevel);
  level.AppendBs4(1);
  SQLTokenString reply = Frame({level, rows_a, rows_b, Packet(SQLNWTEndOfSet, a), Packet(SQLNWTNrRowsProcessed, e, {3}),
                                Packet(202, b)});
  EXPECT_EQ(c.ReceivePackets(reply.GetBuffer(), size_t(reply.Length())), 0);
  EXPECT_EQ(c.TakeReplyFault(), "");
  EXPECT_EQ(c.Fetch(a), 1);
  EXPECT_EQ(va.GetInteger(), 41);
  EXPECT_EQ(c.Fetch(a), 0) << "EndOfSet came with the rows";
  EXPECT_EQ(c.StateOf(a), SQL_NET_EXECUTED);
  EXPECT_EQ(Thrown([&] { c.Fetch(b); }).rfind("QP511 511 Token string: token missing", 0), 0u);
  // The two bad packets of b are reported one per call, in the order they came, and after that
  // nothing is pending for it.
  EXPECT_EQ(Thrown([&] { c.Fetch(b); }), "QP511 511 Unexpected token 202");
  EXPECT_FALSE(c.HasPending(b));
  EXPECT_EQ(Thrown([&] { c.Exec(e); }), "QP999 215 ") << "not attached: refused before any exchange";
}

// When a packet cannot be tied to a known statement, its fault is kept for the exchange as a whole
// and read with TakeReplyFault. Type 202 shows the difference: with a statement id, as in the test
// above, the statement gets the error; without one, the exchange does.
TEST_F(Replies, RepliesThatNoStatementCanBeChargedWithAreTheExchangesFault) {
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t a = c.Prepare(0, net_test::Tree("a"));
  SQLTokenString cut = Frame({Packet(SQLNWTEndOfSet, a)});
  // The packet is a token of 3 bytes and a bs4 of 5, so its length says 8. With the last byte
  // gone, 7 are left, and the client must notice before it reads past the end.
  cut.SetLength(cut.Length() - 1);
  SQLTokenString wrong_byte = Frame({Packet(SQLNWTEndOfSet, a)});
  // Bytes 0 to 4 are the length, so byte 5 is the type byte of the packet's first token.
  const_cast<uint8_t *>(wrong_byte.GetBuffer())[5] = 3;
  struct Case {
    const char *what;
    SQLTokenString reply;
    const char *fault;
  } cases[] = {
      {"cut", cut, "Reply packet of 8 bytes cut off at offset 0"},
      {"no length", FromHex("0701"), "Token string: SQLNWTbs4 expected, type byte 7 found at offset 0"},
      {"type byte", wrong_byte, "Token string: SQLNWTtoken expected, type byte 3 found at offset 0"},
      {"unknown type, no id", Frame({FromHex("07CA00")}), "Unknown packet type 202"},
      {"unknown statement", Frame({Packet(SQLNWTEndOfSet, 99)}), "Reply packet for statement 99, which is not known"},
      {"negative length", FromHex("03FFFFFFFF"), "Reply packet of -1 bytes cut off at offset 0"},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(c.ReceivePackets(k.reply.GetBuffer(), size_t(k.reply.Length())), 0) << k.what;
    EXPECT_EQ(c.TakeReplyFault(), k.fault) << k.what;
    EXPECT_FALSE(c.HasPending(a)) << k.what;
  }
  // A MissingDDs with no exchange in progress has no session to send the tables on.
  SQLTokenString missing;
  missing.AppendToken(SQLNWTMissingDDs);
  missing.AppendBs2(1);
  missing.AppendMemory("tcitm001", 8);
  missing.AppendBs2(100);
  SQLTokenString reply = Frame({missing});
  EXPECT_EQ(c.ReceivePackets(reply.GetBuffer(), size_t(reply.Length())), -1);
}

// The first three cases are accepted: the reported state is taken over, and an empty text is
// replaced by the client's own message for the native code. In the last two the state or the
// SQLSTATE is malformed, so the packet is refused with QP511 and the statement keeps the state it
// had after Prepare.
TEST_F(Replies, DiagRecBecomesTheDriversExceptionAndState) {
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  SQLValueStore v;
  SQLValueStore *s[] = {&v};
  ColumnDescriptorArray d{ColumnDescriptor(SQL_INTEGER, "a", 2)};
  struct Case {
    const char *sqlstate;
    int32_t state_token, native;
    const char *text, *thrown;
    int32_t state;
  } cases[] = {
      {"42S02", SQLNWTStmtPrepared, 304, "no table", "42S02 304 no table", SQL_NET_PREPARED},
      {"22012", SQLNWTStmtExecuted, 306, "", "22012 306 SQL: Division by zero", SQL_NET_EXECUTED},
      {"42000", SQLNWTStmtNotCreated, 302, "", "42000 302 SQL syntax not correct", SQL_NET_NOT_CREATED},
      {"42000", 31, 302, "", "QP511 511 Unexpected stmtState 31", SQL_NET_NOT_CREATED},
      {"4200", SQLNWTStmtAttached, 302, "", "QP511 511 DiagRec packet with an SQLSTATE not of 5 characters",
       SQL_NET_NOT_CREATED},
  };
  for (const Case &k : cases) {
    // A new statement for each case, so that the state left by one does not decide the next.
    int32_t id = c.Prepare(0, net_test::Tree("a"));
    c.DescribeResult(id, 1, s, d);
    SQLTokenString diag = Packet(SQLNWTDiagRec, id);
    diag.AppendToken(k.state_token);
    diag.AppendMemory(k.sqlstate, std::strlen(k.sqlstate));
    diag.AppendBs4(k.native);
    diag.AppendMemory(k.text, std::strlen(k.text));
    SQLTokenString reply = Frame({diag});
    ASSERT_EQ(c.ReceivePackets(reply.GetBuffer(), size_t(reply.Length())), 0);
    EXPECT_EQ(Thrown([&] { c.Fetch(id); }), k.thrown);
    EXPECT_EQ(c.StateOf(id), k.state) << k.thrown;
  }
}

// The limit is 65535 bytes, so the texts here are one byte too long. Putting good in front of a
// refused parameter shows that its being valid does not save the call. Thrown gives an empty
// string when nothing is thrown, which is how the last check proves acceptance.
TEST_F(Replies, BindsRefuseOverlongTextsAndMLStringsAndKeepThePendingOnes) {
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t id = c.Prepare(0, net_test::Tree("a"));
  std::string big(65536, 'x');
  SQLParameter good(1), text, raw, ml;
  text.Describe(SQL_STRING, 65536, 1);
  text.SetString(int32_t(big.size()), big.data());
  raw.Describe(SQL_RAW, 65536, 1);
  raw.SetRaw(int32_t(big.size()), big.data());
  ml.Describe(SQL_ML_STRING, 10, 1);
  SQLValueStore v;
  v.SetMLString("eng", "abc", 3);
  ml.SetValue(v);
  EXPECT_EQ(Thrown([&] { c.BindParam(id, text); }), "22001 307 ");
  EXPECT_EQ(Thrown([&] { c.BindParam(id, raw); }), "22001 307 ");
  EXPECT_EQ(Thrown([&] { c.BindParam(id, ml); }), "QP999 215 Unexpected type 512");
  EXPECT_EQ(Thrown([&] { c.BindParams(id, {&good, &ml}); }), "QP999 215 Unexpected type 512");
  // 65535 bytes still go.
  text.SetString(65535, big.data());
  EXPECT_EQ(Thrown([&] { c.BindParams(id, {&good, &text}); }), "");
}

// A column type that the row layout has no form for is an error in the program, not in a reply, so
// the constructor ends the process instead of throwing. EXPECT_DEATH runs the statement in a child
// process and matches the message on its stderr.
TEST(RowExtractorDeath, AColumnTypeOutsideTheRowLayoutStops) {
  SQLValueStore a;
  SQLValueStore *s[] = {&a};
  ColumnDescriptorArray d{ColumnDescriptor(SQL_ARRAY, "a", 2)};
  EXPECT_DEATH(SQLNetWorkRowSetRowExtractor(1, s, d), "Unexpected type 128");
}

}  // namespace
