// The client against the scripted driver, behind which the scripted SQL peer (sql_peer.py)
// decodes each packet on its own and answers as its script says: the packet buffers sent,
// compared with the independent writer (net_golden.py); the rows, counts and diagnostics that
// come back; MissingDDs; the failures of the layer; the end of sessions and servers; the trace.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/services.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_trace.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/sql_schema.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/net/tests/net_test_util.h"

namespace {

using net_test::Thrown;
using net_test::Tree;

// Hex text of the SQL message buffers in the order they were sent. The vector outlives a test, so
// SetUp empties it; otherwise the indexes and counts the tests check would include buffers from
// the test before.
std::vector<std::string> &Sent() {
  static std::vector<std::string> sent;
  return sent;
}

// Installed as dbc_exchange_hook. It first hands the message to layer_test::Record, so the general
// recording goes on, and then keeps the bytes of SQL messages. Exchanges of another type, such as
// the table definitions sent for MissingDDs, therefore do not count in Sent().
void RecordSql(const dbc_message &m) {
  layer_test::Record(m);
  if (m.request.type == DBP_SQL_MESSAGE)
    Sent().push_back(net_test::Hex(m.request.sql_message.packets.data(), m.request.sql_message.packets.size()));
}

// Runs the client against the scripted peer. Script() must be given the answers a test needs and
// Logon() must run before Statement(), which uses the session and driver that Logon() finds. The
// tests then compare three records: Sent() for the bytes, Peer() for what the peer decoded, and
// ScriptedLog() for the order among SQL and other commands.
class NetClient : public layer_test::LayerTest {
 protected:
  // The old client instance is dropped so that statement ids start at 1 again, which the expected
  // peer logs spell out. The global service table is copied before its two entries are replaced,
  // because TearDown puts that copy back.
  void SetUp() override {
    LayerTest::SetUp();
    SQLNetAgentClient::DestroyInstance();
    dbc_exchange_hook = RecordSql;
    Sent().clear();
    saved_ = vdb_sql_services;
    // These two entries let the layer tell the client that a session or a server ends. The test
    // that logs off depends on them: its queued Break goes out and its statements are reset
    // without a direct call to the client.
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    peer_.emplace("SCRIPTED_SQL_PEER", "python3 " NTV_SOURCE_DIR "/sql/net/tests/sql_peer.py");
    // This is the path Script() writes to, so the two must stay the same.
    script_.emplace("SCRIPTED_SQL_SCRIPT", (root_ + "/tmp/script.json").c_str());
    Scripted("");
    Tabledef("*::sqlitescript\n");
    dd_test::Describe(layer_test::kItemDict);
  }
  // A failed ASSERT leaves the test body at once, so a seam set by a test may still be in place
  // here. Resetting both seam tables keeps it out of the next test. The service table is put back
  // last, after LayerTest has torn down its own part.
  void TearDown() override {
    SQLNetAgentClient::DestroyInstance();
    dbc_update_seams = DbcUpdateSeams{};
    dbc_sql_seams = DbcSqlSeams{};
    LayerTest::TearDown();
    vdb_sql_services = saved_;
  }
  // Script: tree -> the peer's JSON for it.
  void Script(const std::vector<std::pair<SQLTokenString, std::string>> &entries) {
    // The key of an entry is the hex of the statement's whole token tree, so the peer's answer is
    // found by the exact bytes that Prepare sends. The size test asks whether something follows
    // the opening brace, to place the commas. The entry text goes in as it is and must be valid
    // JSON.
    std::string json = "{";
    for (const auto &[tree, entry] : entries) json += (json.size() > 1 ? ",\"" : "\"") + net_test::Hex(tree) + "\":" + entry;
    ntv_test::WriteFile(root_ + "/tmp/script.json", json + "}");
  }
  // The session number has to be 1 because the expected peer logs contain "Attach session 1". The
  // driver node comes from the table tcitm001 in company 100, and the statements are attached to
  // that node.
  void Logon() {
    ASSERT_EQ(vdb_logon("tester"), 0);
    trans_ = vdb_start_session("main");
    ASSERT_EQ(trans_, 1);
    group_ = get_read_driver("tcitm001", 100);
    ASSERT_NE(group_, nullptr);
  }
  // A statement with one INTEGER column (or the given descriptors) into stores_, attached.
  int32_t Statement(const char *name, int32_t options = 0, ColumnDescriptorArray d = {ColumnDescriptor(SQL_INTEGER, "a", 2)}) {
    // Prepare and DescribeResult need no server; Attach names the session and the driver. At most
    // two descriptors fit, since ptrs_ has two entries. The statements of a test share stores_, so
    // a fetched value must be read before another statement is fetched.
    SQLNetAgentClient &c = SQLNetAgentClient::Instance();
    int32_t id = c.Prepare(options, Tree(name));
    c.DescribeResult(id, int32_t(d.size()), ptrs_, d);
    c.Attach(id, trans_, group_);
    return id;
  }
  // Keeps the lines the peer wrote, without their six-character prefix "peer: ", so that a test
  // can compare the conversation as one text.
  std::string Peer() {
    std::string out;
    for (const std::string &line : ntv_test::SplitLines(ScriptedLog()))
      if (line.rfind("peer: ", 0) == 0) out += line.substr(6) + "\n";
    return out;
  }

  int32_t trans_ = 0;
  const TdNode *group_ = nullptr;
  SQLValueStore stores_[2];
  // Points into stores_ of this same object; the client writes the fetched columns through these
  // pointers.
  SQLValueStore *ptrs_[2] = {&stores_[0], &stores_[1]};
  VdbSqlServices saved_{};
  // Optional because they are filled in SetUp, where the script path can be built from root_.
  std::optional<ntv_test::SavedEnv> peer_, script_;
};

// Follows five exchanges: the language level, the first fetch of one, the fetch of two, the fetch
// of three with the queued packets in front, and the fetch of three after its Break. The indexes
// into Sent() below are these exchanges counted from 0, so an extra send shifts the later ones.
TEST_F(NetClient, ASelectsPacketBuffersEqualTheGoldenOnes) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2],[3]]})"},
          {Tree("two"), R"({"columns":["integer"],"rows":[[4]]})"},
          {Tree("three"), R"({"columns":["integer","string"],"rows":[[10,"a"],[null,"bc"]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  ASSERT_EQ(Sent().size(), 1u) << "the first statement on a server sends the language level alone";
  // The golden writer is told p0's id alone, yet the packets compared below also carry p1 and p2.
  // The three ids must therefore follow on from each other, and no other parameter may be created
  // between them.
  SQLParameter p0(7), p1, p2;
  std::map<std::string, std::string> py = net_test::PythonCases(p0.GetId());
  EXPECT_EQ(Sent()[0], py["language_level"]);
  EXPECT_EQ(Sent()[0], "030B0000000703000707000301000000");
  EXPECT_EQ(c.Exec(one), 0);
  EXPECT_EQ(Sent().size(), 1u) << "a query's Exec travels with its first Fetch";
  ASSERT_EQ(c.Fetch(one), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 1);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1], py["first_fetch"]);
  int32_t two = Statement("two");
  ASSERT_EQ(c.Fetch(two), 1);
  // Break, Close and Destroy queue; they ride on the next exchange with the server.
  c.Break(one);
  c.Close(one);
  c.Destroy(two);
  EXPECT_EQ(Sent().size(), 3u);
  // The state changes at once, though the Break and the Close are still waiting in the queue: the
  // client keeps the state itself and does not wait for the driver.
  EXPECT_EQ(c.StateOf(one), SQL_NET_PREPARED);
  int32_t three = Statement("three", 16, {ColumnDescriptor(SQL_INTEGER, "a", 2), ColumnDescriptor(SQL_STRING, "b", 2)});
  // The id of the destroyed statement two is not given out again.
  EXPECT_EQ(three, 3);
  p1.Describe(SQL_STRING, 10, 1);
  p1.SetNull();
  SQLValueStore nulls;  // a NULL array parameter: its header, count and elements
  nulls.SetArray(2);
  nulls.Element(0).SetNull();
  nulls.Element(1).SetNull();
  p2.Describe(SQL_INTEGER, 0, 2);
  p2.SetValue(nulls);
  c.BindParams(three, {&p0, &p1, &p2});
  // The argument is a moment in time and the packet holds the seconds that remain, so the 1 here
  // and the "SetTimeOut 1" in the peer's log are different quantities.
  c.SetTimeOut(three, 1);  // long passed: at least 1 second is sent
  // Two is exactly the number of rows scripted for three, so one reply can hold both rows and the
  // end of the set. The checks further down that the last Fetch sends nothing depend on this.
  c.SetBufferSize(three, 2);
  EXPECT_EQ(c.Exec(three), 0);
  ASSERT_EQ(c.Fetch(three), 1);
  ASSERT_EQ(Sent().size(), 4u);
  // The buffer begins with the Break, Close and Destroy queued for the other two statements,
  // followed by everything statement three needs, from its Prepare to its Fetch.
  EXPECT_EQ(Sent()[3], py["golden_select"]);
  EXPECT_EQ(stores_[0].GetInteger(), 10);
  EXPECT_EQ(std::string(stores_[1].GetData(), stores_[1].GetLength()), "a");
  ASSERT_EQ(c.Fetch(three), 1);
  EXPECT_TRUE(stores_[0].IsNull());
  EXPECT_EQ(c.Fetch(three), 0) << "ResultSet and EndOfSet in one reply";
  EXPECT_EQ(Sent().size(), 4u) << "the end needs no exchange";
  EXPECT_EQ(c.SkipRows(three, 0), 0);
  EXPECT_EQ(Sent().size(), 4u) << "SkipRows(0) sends nothing";
  // A statement never flushed queues nothing when destroyed.
  int32_t four = Statement("four");
  c.Destroy(four);
  // After Break: Break, the new binds, Exec and Fetch, no Prepare or Attach.
  c.Break(three);
  EXPECT_EQ(c.StateOf(three), SQL_NET_ATTACHED);
  // Rebinding p0 sends that one parameter: the peer logs "BindParams 1" here against "BindParams
  // 3" before. The new execution starts the result again, so the first row, 10, comes back.
  p0.SetInteger(-8);
  c.BindParam(three, p0);
  EXPECT_EQ(c.Exec(three), 0);
  ASSERT_EQ(c.Fetch(three), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 10);
  ASSERT_EQ(Sent().size(), 5u);
  EXPECT_EQ(Sent()[4], py["after_break"]);
  std::string p = "p" + std::to_string(p0.GetId()), q = "p" + std::to_string(p1.GetId()),
              r = "p" + std::to_string(p2.GetId());
  // The peer decoded these lines from the bytes by itself, so this checks the meaning and the
  // order of the packets apart from the golden comparison. Statement four is absent because it was
  // destroyed before a flush.
  EXPECT_EQ(Peer(),
            "LanguageLevel 1\n"
            "1 Prepare options 0 table one\n1 Attach session 1\n1 Exec\n1 Fetch 5\n"
            "2 Prepare options 0 table two\n2 Attach session 1\n2 Exec\n2 Fetch 5\n"
            "1 Break\n1 Close\n2 Destroy\n"
            "3 Prepare options 16 table three\n3 Attach session 1\n"
            "3 BindParams 3: " + p + "=integer 7, " + q + "=null, " + r + "=array[null,null]\n"
            "3 SetTimeOut 1\n3 Exec\n3 Fetch 2\n"
            "3 Break\n3 BindParams 1: " + p + "=integer -8\n3 Exec\n3 Fetch 2\n");
}

// A delete has no result columns, so DescribeResult is not called. Its Exec cannot wait for a
// Fetch as a query's does: it makes the exchange itself and returns the count from the reply,
// after which the statement is back in the attached state and can be executed again.
TEST_F(NetClient, ADeletesExecAnswersTheRowsProcessed) {
  Script({{Tree("tcitm001", SQLNWTETDelete), R"({"processed":3})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t id = c.Prepare(0, Tree("tcitm001", SQLNWTETDelete));
  c.Attach(id, trans_, group_);
  EXPECT_EQ(c.Exec(id), 3);
  EXPECT_EQ(c.StateOf(id), SQL_NET_ATTACHED);
  EXPECT_NE(Peer().find("1 Prepare options 0 delete tcitm001\n1 Attach session 1\n1 Exec\n"), std::string::npos)
      << Peer();
}

// Traced with blocks of 2: the Fetch brings rows 1 and 2 and delivers 1; skipping 1 drops row 2
// from the buffer; skipping 4 passes over rows 3 to 6 on the driver; the next Fetch gives 7. A
// skip of 5 then finds row 8 alone and returns 1, so the result is the number really skipped.
TEST_F(NetClient, SkipRowsGoesToTheDriverForWhatIsNotBuffered) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2],[3],[4],[5],[6],[7],[8]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  c.SetBufferSize(one, 2);
  ASSERT_EQ(c.Fetch(one), 1);  // rows 1 and 2 come, 1 is delivered
  EXPECT_EQ(c.SkipRows(one, 1), 1);
  EXPECT_EQ(Sent().size(), 2u) << "a buffered row is skipped here";
  EXPECT_EQ(c.SkipRows(one, 4), 4);
  EXPECT_EQ(Sent().back(), net_test::PythonCases()["skip_rows"]);
  EXPECT_NE(Peer().find("1 SkipRows 4 2\n"), std::string::npos) << Peer();
  ASSERT_EQ(c.Fetch(one), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 7);
  EXPECT_EQ(c.SkipRows(one, 5), 1) << "only row 8 was left";
}

// Without a buffer size the blocks grow within an execution (rds_full rows first, then twice the
// last while the last block was under 64 KiB, at most 1000): every row comes, in order, and the
// first block and a short result cost what they did. A buffer size is asked every time; Break
// starts the next execution at rds_full again; a block of 64 KiB or more stops the growth.
TEST_F(NetClient, LongResultsComeInGrowingBlocksUnlessABufferSizeIsSet) {
  std::string rows, wide;
  for (int i = 1; i <= 40; ++i) rows += (i > 1 ? ",[" : "[") + std::to_string(i) + "]";
  // Five rows of 14000 bytes make 70000, over the 65536 bytes of 64 KiB, so the first block
  // already stops the growth. A text of 13000 bytes would give 65000 for five and let the next
  // block double.
  std::string text(14000, 'w');
  for (int i = 0; i < 12; ++i) wide += (i ? ",[\"" : "[\"") + text + "\"]";
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[)" + rows + "]}"},
          {Tree("two"), R"({"columns":["integer"],"rows":[)" + rows + "]}"},
          {Tree("wide"), R"({"columns":["string"],"rows":[)" + wide + "]}"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  // Reads a statement to its end. No Exec is called first: the peer's log shows that Fetch puts
  // the Exec in front of itself when the statement has not been executed.
  auto all = [&](int32_t id) {
    std::string got;
    while (c.Fetch(id)) got += std::to_string(stores_[0].GetInteger()) + " ";
    return got;
  };
  std::string want;
  for (int i = 1; i <= 40; ++i) want += std::to_string(i) + " ";
  int32_t one = Statement("one");
  EXPECT_EQ(all(one), want);
  c.Break(one);
  ASSERT_EQ(c.Fetch(one), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 1) << "a new execution starts again";
  // Nothing is sent here; the Break travels in front of the Prepare of statement two, which is
  // where the expected log has it.
  c.Break(one);
  int32_t two = Statement("two");
  c.SetBufferSize(two, 15);
  EXPECT_EQ(all(two), want);
  int32_t three = Statement("wide", 0, {ColumnDescriptor(SQL_STRING, "a", 2)});
  int32_t n = 0;
  while (c.Fetch(three)) {
    EXPECT_EQ(std::string(stores_[0].GetData(), stores_[0].GetLength()), text);
    ++n;
  }
  EXPECT_EQ(n, 12);
  // For one, blocks of 5, 10 and 20 give 35 rows, and the request for 40 brings the last 5 with
  // the end. For two, 15, 15 and 10 rows make 40. For wide, 5, 5 and 2 rows make 12. No further
  // Fetch appears after the short block, since the end came with it.
  EXPECT_EQ(Peer(),
            "LanguageLevel 1\n"
            "1 Prepare options 0 table one\n1 Attach session 1\n1 Exec\n1 Fetch 5\n"
            "1 Fetch 10\n1 Fetch 20\n1 Fetch 40\n"
            "1 Break\n1 Exec\n1 Fetch 5\n"
            "1 Break\n2 Prepare options 0 table two\n2 Attach session 1\n2 Exec\n2 Fetch 15\n"
            "2 Fetch 15\n2 Fetch 15\n"
            "3 Prepare options 0 table wide\n3 Attach session 1\n3 Exec\n3 Fetch 5\n3 Fetch 5\n3 Fetch 5\n");
}

// The peer holds back its answer to the Fetch and names two definitions it lacks, the same table
// in two companies. The client sends both and then asks for the held answer, all within the one
// call to Fetch, so the caller sees just the row.
TEST_F(NetClient, MissingDDsSendsTheDefinitionsAndTheHeldAnswersArrive) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[5]],"missing":[["tcitm001",100],["tcitm001",200]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  ASSERT_EQ(c.Fetch(one), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 5);
  std::string log = ScriptedLog();
  size_t fetch = log.find("peer: 1 Fetch 5\n"), dd100 = log.find("DD_INFO_TABLE tcitm001 company 100 "),
         dd200 = log.find("DD_INFO_TABLE tcitm001 company 200 "),
         pending = log.find("peer: HandlePendingPackets");
  ASSERT_NE(fetch, std::string::npos) << log;
  ASSERT_NE(dd100, std::string::npos) << log;
  ASSERT_NE(dd200, std::string::npos) << log;
  ASSERT_NE(pending, std::string::npos) << log;
  EXPECT_LT(fetch, dd100);
  EXPECT_LT(dd100, dd200);
  EXPECT_LT(dd200, pending);
  // The language level, the Fetch and the request for the pending packets. The two definitions
  // travel as messages of another type and are not counted.
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[2], "0306000000070300071C00") << "HandlePendingPackets";
  EXPECT_EQ(c.Fetch(one), 0);
}

// Covers three places where a call can fail: sending a missing definition, flushing the updates
// before the exchange, and the exchange itself. In each the error number reaches the caller as the
// native code of a QP999 exception.
TEST_F(NetClient, AFailingDefinitionSendOrFlushFailsTheCallWithItsError) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[5]],"missing":[["nosuch01",0]]})"},
          {Tree("two"), R"({"columns":["integer"],"rows":[[6]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  ntv_test::CaptureLog();
  EXPECT_EQ(Thrown([&] { c.Fetch(one); }), "QP999 513 ");
  EXPECT_TRUE(ntv_test::LogHolds("Tname 'nosuch01' not found")) << ntv_test::CapturedText();
  // The flush of the transaction's buffered rows fails: nothing goes out, the statement stays as
  // it was, and the next call after the flush works sends it whole.
  int32_t two = Statement("two");
  // Counted after the statement was attached, so an unchanged count below shows that the failed
  // flush stopped the Fetch before a byte went out.
  size_t sent = Sent().size();
  dbc_update_seams.flush_updates = [](vdb_session *) {
    vdb_errno = 520;
    return -1;
  };
  EXPECT_EQ(Thrown([&] { c.Fetch(two); }), "QP999 520 ");
  EXPECT_EQ(Sent().size(), sent);
  EXPECT_EQ(c.StateOf(two), SQL_NET_NOT_CREATED);
  dbc_update_seams.flush_updates = nullptr;
  ASSERT_EQ(c.Fetch(two), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 6);
  // The exchange itself fails: its error, and the queued packets are gone with it.
  c.Break(two);
  dbc_sql_seams.sql_message = [](vdb_server *, const uint8_t *, size_t, DbcSqlReply, void *) {
    vdb_errno = 522;
    return -1;
  };
  // Exec of a query still returns 0 with the broken exchange, because it merely queues; the error
  // appears in the Fetch that tries to send.
  EXPECT_EQ(c.Exec(two), 0);
  EXPECT_EQ(Thrown([&] { c.Fetch(two); }), "QP999 522 ");
  dbc_sql_seams.sql_message = nullptr;
  // The driver never heard the Break: its result goes on from where it was (at its end).
  EXPECT_EQ(c.Fetch(two), 0);
  EXPECT_EQ(Peer().find("2 Break"), std::string::npos) << Peer();
}

// The diagnostic has an empty text, so the client supplies its own message for 304. The state
// reported with it replaces the client's: the statement falls back to prepared, and the next Fetch
// must attach and execute again but need not prepare. The peer gives the diagnostic once, so that
// second Fetch succeeds.
TEST_F(NetClient, ADiagRecIsTheDriversErrorAndItsStateCounts) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[5]],"diag":["42S02",304,"",32]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  EXPECT_EQ(Thrown([&] { c.Fetch(one); }), "42S02 304 General SQL error");
  EXPECT_EQ(c.StateOf(one), SQL_NET_PREPARED);
  ASSERT_EQ(c.Fetch(one), 1) << "prepared: the next flush sends Attach, not Prepare";
  EXPECT_EQ(Peer(), "LanguageLevel 1\n1 Prepare options 0 table one\n1 Attach session 1\n1 Exec\n1 Fetch 5\n"
                    "1 Attach session 1\n1 Exec\n1 Fetch 5\n");
}

TEST_F(NetClient, BadRepliesFailTheCallWithQP511AndTheShellGoesOn) {
  struct Case {
    const char *bad, *thrown;
  } cases[] = {
      {"cut", "QP511 511 Reply packet of 32 bytes cut off at offset 0"},
      {"type-byte", "QP511 511 Token string: SQLNWTtoken expected, type byte 3 found at offset 0"},
      {"unknown-type", "QP511 511 Unexpected token 202"},
      {"bad-state", "QP511 511 Unexpected stmtState 31"},
  };
  // The name of a case serves as the table name in its tree and as the kind of damage the peer is
  // told to do, which ties each statement to its own bad reply.
  std::vector<std::pair<SQLTokenString, std::string>> script;
  for (const Case &k : cases)
    script.emplace_back(Tree(k.bad), std::string(R"({"columns":["integer"],"rows":[[1]],"bad":")") + k.bad + "\"}");
  script.emplace_back(Tree("short-row"), R"({"columns":["integer"],"rows":[[1]],"bad":"short-row"})");
  script.emplace_back(Tree("good"), R"({"columns":["integer"],"rows":[[9]]})");
  Script(script);
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  for (const Case &k : cases) {
    int32_t id = Statement(k.bad);
    EXPECT_EQ(Thrown([&] { c.Fetch(id); }), k.thrown) << k.bad;
  }
  // Kept out of the table of cases because its first Fetch succeeds. Rows are unpacked one at a
  // time, so the good row is delivered before the missing one is noticed. The error text goes on
  // after the part compared, hence the test on its beginning.
  int32_t shorter = Statement("short-row");
  EXPECT_EQ(c.Fetch(shorter), 1);
  EXPECT_EQ(Thrown([&] { c.Fetch(shorter); }).rfind("QP511 511 Token string: token missing", 0), 0u);
  int32_t good = Statement("good");
  ASSERT_EQ(c.Fetch(good), 1);
  EXPECT_EQ(stores_[0].GetInteger(), 9);
}

// BindParams takes the whole list or nothing. The 70000-byte text is too long and is refused,
// although good stands before it in the same list. The bind of good made earlier stays pending, so
// the peer sees one parameter.
TEST_F(NetClient, RefusedBindsLeaveThePendingOnesAsTheyWere) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  SQLParameter good(1), big;
  std::string text(70000, 'x');
  big.Describe(SQL_STRING, 70000, 1);
  big.SetString(int32_t(text.size()), text.data());
  c.BindParam(one, good);
  EXPECT_EQ(Thrown([&] { c.BindParams(one, {&good, &big}); }), "22001 307 ");
  ASSERT_EQ(c.Fetch(one), 1);
  EXPECT_NE(Peer().find("1 BindParams 1: p" + std::to_string(good.GetId()) + "=integer 1\n"), std::string::npos) << Peer();
}

TEST_F(NetClient, TheEndOfAServerDestroysItsStatementsThere) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  // There is no script entry for two and none is needed: it is never fetched, so its Prepare does
  // not leave the client. That is why no Destroy for it may reach the driver at logoff.
  int32_t one = Statement("one"), two = Statement("two");
  ASSERT_EQ(c.Fetch(one), 1);
  c.Break(one);  // queued: goes out when the session ends
  ASSERT_EQ(vdb_logoff(), 0);
  EXPECT_EQ(c.StateOf(one), SQL_NET_NOT_CREATED);
  EXPECT_EQ(c.StateOf(two), SQL_NET_NOT_CREATED);
  EXPECT_EQ(c.PacketBufferCount(), 0u);
  std::string peer = Peer();
  EXPECT_NE(peer.find("1 Break\n1 Destroy\n"), std::string::npos) << peer;
  EXPECT_EQ(peer.find("2 Destroy"), std::string::npos) << "two was never created on the driver: " << peer;
  EXPECT_EQ(Thrown([&] { c.Fetch(one); }), "QP999 215 ") << "no server: Attach comes first";
}

// EndSession does not throw when its exchange fails: it prints a line and returns -1. The failed
// exchange also uses up the queue, so a second call has nothing to send and returns 0.
TEST_F(NetClient, AnEndSessionWhoseExchangeFailsSaysSoAndGivesMinusOne) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  ASSERT_EQ(c.Fetch(one), 1);
  c.Break(one);
  vdb_session *session = nullptr;
  vdb_server *server = nullptr;
  // EndSession takes the session itself, not its number, so the session behind trans_ is looked up
  // first.
  ASSERT_EQ(vdb_find_view(trans_, &session, &server, group_), 0);
  dbc_sql_seams.sql_message = [](vdb_server *, const uint8_t *, size_t, DbcSqlReply, void *) {
    vdb_errno = 522;
    return -1;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.EndSession(session), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SQLNetAgentClient::EndSession catch SQLException tbi\n");
  dbc_sql_seams.sql_message = nullptr;
  EXPECT_EQ(c.EndSession(session), 0) << "nothing is left to send";
}

TEST_F(NetClient, TracePacketsShowsWhatGoesAndComes) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  sql_trace_set_resources(0200, 0);  // vesk_sql_trace as changed at run time
  SQLTrace::Refresh();
  // The expected text contains the indentation of the trace, so it is set back to its start;
  // otherwise nesting left from earlier output could change it.
  SQLTrace::Instance().ResetIndent();
  testing::internal::CaptureStderr();
  int32_t one = Statement("one");
  c.Fetch(one);
  c.Break(one);
  vdb_session *session = nullptr;
  vdb_server *server = nullptr;
  vdb_find_view(trans_, &session, &server, group_);
  c.EndSession(session);
  std::string err = testing::internal::GetCapturedStderr();
  // Tracing is switched off before the checks, so the setting does not carry over into later
  // tests.
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  // The 11 is the length of the packet that follows it: two tokens of 3 bytes and one bs4 of 5
  // bytes.
  EXPECT_NE(err.find("Client sending packet buffer to server 1: SQLPacketBuffer(\n"
                     "   packets: SQLNWTbs4 11 SQLNWTtoken SQLNWTPacketForDriver SQLNWTtoken SQLNWTLanguageLevel "
                     "SQLNWTbs4 1 \n)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Client receives no packets.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Client receiving packets: SQLNWTbs4 "), std::string::npos) << err;
  EXPECT_NE(err.find("SQLNWTtoken SQLNWTPacketBreak"), std::string::npos) << err;
}

// The Break sits in the client's queue when a table command uses the same session. It must reach
// the driver first, so that the command does not overtake what the program asked for earlier. Both
// lines are in one log, so their positions give the order.
TEST_F(NetClient, WhatIsQueuedGoesOutBeforeATableCommandOnTheSession) {
  Script({{Tree("one"), R"({"columns":["integer"],"rows":[[1],[2]]})"}});
  Logon();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  int32_t one = Statement("one");
  ASSERT_EQ(c.Fetch(one), 1);
  c.Break(one);
  layer_test::ItemRow row;
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(row.requests, &h, "tcitm001", 100, 2, trans_), 0) << vdb_errno;
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  std::string log = ScriptedLog();
  size_t brk = log.find("peer: 1 Break\n"), command = log.find("EXE_TBL_CNTR tcitm001");
  ASSERT_NE(brk, std::string::npos) << log;
  ASSERT_NE(command, std::string::npos) << log;
  EXPECT_LT(brk, command) << log;
}

// A filter, a sort and a projection are pushed into one leaf, and the tree it builds is compared
// with the golden one before it is used as a script key. The script is therefore written after the
// last push. The peer does not evaluate the filter or the sort; rows 3 and 2 are simply what the
// script returns.
TEST_F(NetClient, AFetchLeafShipsItsWholeTreeAndReadsTheRowsIntoItsStores) {
  SQLSchema::ForgetAllForTest();
  auto leaf = std::make_unique<SQLRSNetFetch>("tcitm001", 100, nullptr);
  ColumnDescriptor num(SQL_INTEGER, "num", 4, 0, ColumnDescriptor::FIXED, 1, 1);
  SQLRSSCValueExprList l, r;
  l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 1, num));
  r.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
  SQLRSSCSearchCondPtr rest;
  SQLRowSourcePtr root = std::move(leaf);
  root = root->PushFilter(std::move(root), std::make_unique<SQLRSSCComparison>(std::move(l), SQL_GREATER_THAN,
                                                                              std::move(r)), rest);
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 1}});
  int32_t nulls = 0;
  ASSERT_TRUE(root->PushSort(keys, nulls));
  SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCColumnRef>(0, 1, num)};
  int32_t distinct = 0;
  root = root->PushProject(std::move(root), list, distinct);
  std::map<std::string, std::string> py = net_test::PythonCases();
  // The cast is not checked at run time. It holds because the leaf takes in each push and stays
  // the root; a push that put another row source on top would make it invalid.
  auto &fetch = static_cast<SQLRSNetFetch &>(*root);
  ASSERT_EQ(net_test::Hex(fetch.Tokens()), py["leaf_tree"]);
  Script({{fetch.Tokens(), R"({"columns":["integer"],"rows":[[3],[2]]})"}});
  Logon();
  SQLPrepareContext ctx(0);
  // The same order as with the client itself: prepare, attach to the session, execute, fetch. The
  // leaf owns its value stores, and GetValueStoreAddr gives the one that the current row was read
  // into.
  root->Prepare(ctx);
  root->Attach(trans_);
  root->Exec();
  std::vector<int32_t> rows;
  while (root->Fetch()) rows.push_back(root->GetValueStoreAddr(0)->GetInteger());
  EXPECT_EQ(rows, (std::vector<int32_t>{3, 2}));
  ASSERT_GE(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1], py["leaf_first_fetch"]);
  root->Close();
}

}  // namespace

