// The driver's side of the SQL network protocol: golden bytes of packets and rows, the packet
// loop over real tables on SQLite and PostgreSQL through the request step (statement states,
// DiagRecs, MissingDDs and their replay, the byte order of the shell), bad requests ending as
// protocol violations without touching a statement, and the driver's text table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_res.h"
#include "base/al_trace.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_session.h"
#include "driver/sqlagent/sql_et_qdb_dml.h"
#include "driver/sqlagent/sql_net_agent_server.h"
#include "driver/sqlagent/sql_net_agent_statement.h"
#include "driver/sqlagent/sql_net_work_row_set.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sql_text_table.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "tests/captured_log.h"

using namespace engine_test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const SQLTokenString &t) { return Bytes(t.GetBuffer(), t.GetBuffer() + t.Length()); }

Bytes Hex(const std::string &text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
  return out;
}

// A request as the shell's client writes it: packets, each its bs4 length first.
class Request {
 public:
  // A statement packet's header: scope 1, the id, the type.
  SQLTokenString &Stmt(int32_t id, int32_t type) {
    packets_.emplace_back();
    packets_.back().AppendToken(SQLNWTPacketForStmt);
    packets_.back().AppendBs4(id);
    packets_.back().AppendToken(type);
    return packets_.back();
  }
  SQLTokenString &Driver(int32_t type) {
    packets_.emplace_back();
    packets_.back().AppendToken(SQLNWTPacketForDriver);
    packets_.back().AppendToken(type);
    return packets_.back();
  }
  Request &Prepare(int32_t id, const SQLTokenString &tree, int32_t options = 0) {
    SQLTokenString &p = Stmt(id, SQLNWTPacketPrepare);
    p.AppendBs4(options);
    p.Append(tree);
    return *this;
  }
  Request &Attach(int32_t id, int32_t session) {
    Stmt(id, SQLNWTPacketAttach).AppendBs4(session);
    return *this;
  }
  Request &BindIntegers(int32_t id, const std::vector<std::pair<int32_t, int32_t>> &values) {
    SQLTokenString &p = Stmt(id, SQLNWTPacketBindParams);
    p.AppendBs4(int32_t(values.size()));
    for (auto [param, v] : values) {
      p.AppendBs4(param);
      p.AppendToken(SQLNWTTypeInteger);
      p.AppendBs4(v);
    }
    return *this;
  }
  Request &Word(int32_t id, int32_t type, int32_t v) {
    Stmt(id, type).AppendBs4(v);
    return *this;
  }
  Request &Plain(int32_t id, int32_t type) {
    Stmt(id, type);
    return *this;
  }
  Request &Exec(int32_t id) { return Plain(id, SQLNWTPacketExec); }
  Request &Fetch(int32_t id, int32_t n) { return Word(id, SQLNWTPacketFetch, n); }
  Bytes Build() const {
    SQLTokenString all;
    for (const SQLTokenString &p : packets_) {
      all.AppendBs4(p.Length());
      all.Append(p);
    }
    return BytesOf(all);
  }

 private:
  std::vector<SQLTokenString> packets_;
};

// The reply's packets, one line each: "ResultSet 5 3", "EndOfSet 5", "Rows 5 2",
// "DiagRec 5 30 QP511 511 <text>", "MissingDDs tsagt100/100 ...", "LanguageLevel <id> 1".
std::string Describe(const Bytes &reply) {
  SQLTokenString in(reply.data(), int32_t(reply.size()));
  std::string out;
  while (!in.AtEnd()) {
    int32_t length = in.ReadBs4();
    int32_t next = in.GetReadPos() + length;
    int32_t type = in.ReadToken();
    const char *bytes = nullptr;
    switch (type) {
      case SQLNWTResultSet: {
        int32_t id = in.ReadBs4();
        out += "ResultSet " + std::to_string(id) + " " + std::to_string(in.ReadBs4());
        break;
      }
      case SQLNWTEndOfSet: out += "EndOfSet " + std::to_string(in.ReadBs4()); break;
      case SQLNWTNrRowsProcessed: {
        int32_t id = in.ReadBs4();
        out += "Rows " + std::to_string(id) + " " + std::to_string(in.ReadBs4());
        break;
      }
      case SQLNWTDiagRec: {
        out += "DiagRec " + std::to_string(in.ReadBs4());
        out += " " + std::to_string(in.ReadToken());
        uint16_t n = in.ReadMemory(&bytes);
        out += " " + std::string(bytes, n);
        out += " " + std::to_string(in.ReadBs4());
        n = in.ReadMemory(&bytes);
        out += " " + std::string(bytes, n);
        break;
      }
      case SQLNWTMissingDDs: {
        out += "MissingDDs";
        int16_t n = in.ReadBs2();
        for (int16_t i = 0; i < n; ++i) {
          uint16_t k = in.ReadMemory(&bytes);
          std::string name(bytes, k);
          name.erase(name.find_last_not_of('\0') + 1);
          out += " " + name + "/" + std::to_string(in.ReadBs2());
        }
        break;
      }
      case SQLNWTLanguageLevel: {
        int32_t id = in.ReadBs4();
        out += "LanguageLevel " + std::to_string(id) + " " + std::to_string(in.ReadBs4());
        break;
      }
      default: out += "packet " + std::to_string(type);
    }
    if (type != SQLNWTResultSet) EXPECT_EQ(in.GetReadPos(), next) << out;  // rows not read here
    in.SetReadPos(next);
    out += "\n";
  }
  return out;
}

// The rows of the reply's ResultSet packets of c columns, one line each, fields joined by '|'
// (a null empty, texts without their padding), as the engines' clients print them.
std::string RowsOf(const Bytes &reply, int c) {
  SQLTokenString in(reply.data(), int32_t(reply.size()));
  std::string out;
  while (!in.AtEnd()) {
    int32_t next = in.ReadBs4();
    next += in.GetReadPos();
    if (in.ReadToken() == SQLNWTResultSet) {
      in.ReadBs4();
      int32_t rows = in.ReadBs4();
      std::vector<std::string> previous(static_cast<size_t>(c), std::string());
      for (int32_t r = 0; r < rows; ++r) {
        const char *codes = nullptr;
        in.ReadMemory(&codes);
        std::string codes_copy(codes, size_t((c + 3) / 4));
        for (int i = 0; i < c; ++i) {
          int code = (uint8_t(codes_copy[size_t(i / 4)]) >> (6 - 2 * (i % 4))) & 3;
          std::string v;
          if (code == 3) v = previous[size_t(i)];
          if (code == 2) {
            int type = in.PeekTokenType();
            if (type == SQLNWTbs4) v = std::to_string(in.ReadBs4());
            if (type == SQLNWTbs8) v = std::to_string(in.ReadBs8());
            if (type == SQLNWTdouble) {
              std::ostringstream text;
              text << in.ReadDouble();
              v = text.str();
            }
            if (type == SQLNWTmemory) {
              const char *bytes = nullptr;
              uint16_t n = in.ReadMemory(&bytes);
              v.assign(bytes, n);
              v.erase(v.find_last_not_of(' ') + 1);
            }
          }
          previous[size_t(i)] = v;
          out += (i ? "|" : "") + v;
        }
        out += "\n";
      }
    }
    in.SetReadPos(next);
  }
  return out;
}

// The shell's table leaf as far as its tokens go: it writes the table token the network fetch
// writes, with the columns of the driver's own leaf.
class TableToken : public ntv_test::SQLRSTestLeaf {
 public:
  TableToken(const std::string &name, int32_t company, std::vector<ColumnDescriptor> columns)
      : SQLRSTestLeaf(std::move(columns), {}), name_(name), company_(company) {}
  void createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) override {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(name_.data(), name_.size());
    t.AppendBs2(int16_t(company_));
    t.AppendToken(SQLNWTNoIndexHints);
  }

 private:
  std::string name_;
  int32_t company_;
};

SQLTokenString TokensOf(SQLRowSource &tree) {
  SQLTokenString t;
  pSQLOuterCRef2ParamList refs;
  tree.createTokenString(t, 0, refs);
  return t;
}

SQLRSSCValueExprList One(SQLRSSCValueExprPtr e) {
  SQLRSSCValueExprList l;
  l.push_back(std::move(e));
  return l;
}

// ---- Without an engine ------------------------------------------------------------------------

TEST(AgentBytes, PacketsAndRowsHaveTheirGoldenBytes) {
  // The Fetch packet for statement 5 asking 10 rows, as the shell's writer and Python's struct
  // write it.
  Request fetch;
  fetch.Fetch(5, 10);
  Bytes golden = Hex("03 10 00 00 00 07 01 00 03 05 00 00 00 07 11 00 03 0A 00 00 00");
  EXPECT_EQ(fetch.Build(), golden);
  std::string py = ntv_test::CommandOutput(
      "python3 -c \"import struct,sys; b=struct.pack('<BHBi', 7, 1, 3, 5)+struct.pack('<BH', 7, 17)+"
      "struct.pack('<Bi', 3, 10); sys.stdout.write((struct.pack('<Bi', 3, len(b))+b).hex())\"");
  EXPECT_EQ(py, "03100000000701000305000000071100030a000000");

  // A row of null, 7, ab, 7 and null after a row with 7 in the fourth column.
  SQLValueStore v[5];
  v[0].SetNull();
  v[1].SetInteger(7);
  v[2].SetString("ab", 2);
  v[3].SetInteger(7);
  v[4].SetNull();
  SQLValueStore *row[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
  SQLNetWorkRowSet set(5);
  set.AddRow(row);
  Bytes first = BytesOf(set.Rows());
  EXPECT_EQ(first, Hex("06 02 00 6A 40 03 07 00 00 00 06 02 00 61 62 03 07 00 00 00"));
  set.AddRow(row);
  Bytes both = BytesOf(set.Rows());
  Bytes second(both.begin() + long(first.size()), both.end());
  EXPECT_EQ(second, Hex("06 02 00 7F 40"));  // 1 3 3 3, 1: every value as before
  // A row after one with another number and text but the same 7 in the fourth column.
  SQLValueStore before[5];
  before[0].SetNull();
  before[1].SetInteger(8);
  before[2].SetString("cd", 2);
  before[3].SetInteger(7);
  before[4].SetNull();
  SQLValueStore *earlier[5] = {&before[0], &before[1], &before[2], &before[3], &before[4]};
  set.Reset();
  set.AddRow(earlier);
  set.AddRow(row);
  both = BytesOf(set.Rows());
  EXPECT_EQ(Bytes(both.begin() + 20, both.end()), Hex("06 02 00 6B 40 03 07 00 00 00 06 02 00 61 62"));

  // Texts equal only under blank padding are sent again, each with its own length.
  SQLNetWorkRowSet texts(1);
  SQLValueStore t;
  SQLValueStore *one[1] = {&t};
  t.SetString("ab", 2);
  texts.AddRow(one);
  t.SetString("ab  ", 4);
  texts.AddRow(one);
  EXPECT_EQ(BytesOf(texts.Rows()), Hex("06 01 00 80 06 02 00 61 62 06 01 00 80 06 04 00 61 62 20 20"));

  // The numbers of the other types: the same value of the same type is the previous one (3), a
  // timestamp differing only in its high word or a date after an integer of the same number is
  // sent again (2).
  struct Same {
    const char *what;
    std::function<void(SQLValueStore &)> first, second;
    int code;
  } sames[] = {
      {"date", [](SQLValueStore &s) { s.SetDate(738000); }, [](SQLValueStore &s) { s.SetDate(738000); }, 3},
      {"days", [](SQLValueStore &s) { s.SetIntervalDays(-4); }, [](SQLValueStore &s) { s.SetIntervalDays(-4); }, 3},
      {"timestamp", [](SQLValueStore &s) { s.SetTimestamp(int64_t(5) << 32 | 9); },
       [](SQLValueStore &s) { s.SetTimestamp(int64_t(5) << 32 | 9); }, 3},
      {"seconds", [](SQLValueStore &s) { s.SetIntervalSeconds(86401); },
       [](SQLValueStore &s) { s.SetIntervalSeconds(86401); }, 3},
      {"timestamp high word", [](SQLValueStore &s) { s.SetTimestamp(int64_t(5) << 32 | 9); },
       [](SQLValueStore &s) { s.SetTimestamp(int64_t(6) << 32 | 9); }, 2},
      {"date after integer", [](SQLValueStore &s) { s.SetInteger(7); }, [](SQLValueStore &s) { s.SetDate(7); }, 2},
      {"real", [](SQLValueStore &s) { s.SetReal(2.5); }, [](SQLValueStore &s) { s.SetReal(2.5); }, 3},
  };
  // A row with a value of no form on the wire adds nothing and leaves the previous row as it was.
  {
    SQLNetWorkRowSet set2(2);
    SQLValueStore a, b, odd;  // odd: never set, of no type
    a.SetInteger(7);
    b.SetString("ab", 2);
    SQLValueStore *good[2] = {&a, &b}, *bad[2] = {&b, &odd};
    set2.AddRow(good);
    const Bytes after = BytesOf(set2.Rows());
    EXPECT_THROW(set2.AddRow(bad), SQLException);
    EXPECT_EQ(BytesOf(set2.Rows()), after);
    set2.AddRow(good);
    Bytes all = BytesOf(set2.Rows());
    EXPECT_EQ(Bytes(all.begin() + long(after.size()), all.end()), Hex("06 01 00 F0"));  // 3 3
  }
  for (const Same &c : sames) {
    SQLNetWorkRowSet set1(1);
    SQLValueStore s;
    SQLValueStore *cell[1] = {&s};
    c.first(s);
    set1.AddRow(cell);
    const size_t first_size = BytesOf(set1.Rows()).size();
    c.second(s);
    set1.AddRow(cell);
    Bytes all = BytesOf(set1.Rows());
    ASSERT_GT(all.size(), first_size + 3) << c.what;
    EXPECT_EQ(all[first_size + 3] >> 6, c.code) << c.what;  // the flags byte after the memory header
  }
}

// A column's value against the previous row's, over rows that change its type or leave it NULL:
// each row's code (2 sent, 3 as before, 1 NULL) as a row set of one column writes it.
TEST(AgentBytes, RowSetRepeatsOverTypesAndNulls) {
  using Set = std::function<void(SQLValueStore &)>;
  const Set seven = [](SQLValueStore &s) { s.SetInteger(7); };
  const Set seven_date = [](SQLValueStore &s) { s.SetDate(7); };
  const Set ab = [](SQLValueStore &s) { s.SetString("ab", 2); };
  const Set ab_raw = [](SQLValueStore &s) { s.SetRaw("ab", 2); };
  const Set empty = [](SQLValueStore &s) { s.SetString("", 0); };
  const Set null = [](SQLValueStore &s) { s.SetNull(); };
  const Set half = [](SQLValueStore &s) { s.SetReal(0.5); };
  const Set ml_en = [](SQLValueStore &s) { s.SetMLString("ENG", "ab", 2); };
  const Set ml_nl = [](SQLValueStore &s) { s.SetMLString("DUT", "ab", 2); };
  const Set stamp = [](SQLValueStore &s) { s.SetTimestamp(int64_t(3) << 40); };
  struct Case {
    const char *what;
    std::vector<Set> rows;
    std::vector<int> codes;
  } cases[] = {
      {"a number three times", {seven, seven, seven}, {2, 3, 3}},
      {"a text three times", {ab, ab, ab}, {2, 3, 3}},
      {"an empty text twice", {empty, empty}, {2, 3}},
      {"a text after NULL", {ab, null, ab, ab}, {2, 1, 2, 3}},
      {"a date after the same integer and back", {seven, seven_date, seven_date, seven}, {2, 2, 3, 2}},
      {"a RAW of a text's bytes", {ab, ab_raw, ab_raw, ab}, {2, 2, 3, 2}},
      {"a real between numbers", {seven, half, half, seven, seven}, {2, 2, 3, 2, 3}},
      {"ML texts by language", {ml_en, ml_en, ml_nl, ml_nl, ml_en}, {2, 3, 2, 3, 2}},
      {"a timestamp after a text and NULL", {stamp, stamp, ab, null, stamp, stamp}, {2, 3, 2, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    SQLNetWorkRowSet set(1);
    SQLValueStore s;
    SQLValueStore *cell[1] = {&s};
    std::vector<int> codes;
    for (const Set &value : c.rows) {
      const size_t before = BytesOf(set.Rows()).size();
      value(s);
      set.AddRow(cell);
      codes.push_back(BytesOf(set.Rows())[before + 3] >> 6);  // the flags byte after the memory header
    }
    EXPECT_EQ(codes, c.codes) << c.what;
    // A new packet starts without a previous row.
    set.Reset();
    c.rows.back()(s);
    set.AddRow(cell);
    EXPECT_EQ(BytesOf(set.Rows())[3] >> 6, c.codes.back() == 1 ? 1 : 2) << c.what;
  }
}

// Bad requests without a statement behind them: each ends as a protocol violation, the answers of
// the packets before it kept.
TEST(AgentBytes, BadRequestsAreProtocolViolations) {
  Request language;
  language.Driver(SQLNWTLanguageLevel).AppendBs4(3);
  Bytes good = language.Build();
  const std::string level = "LanguageLevel " + std::to_string(dbs_server ? dbs_server->server_id : 0) + " 1\n";
  struct Case {
    const char *what;
    Bytes tail;
  };
  auto packet = [](const std::string &hex) { return Hex(hex); };
  const Case cases[] = {
      {"length past the request", packet("03 20 00 00 00 07 03 00")},
      {"length cut off", packet("03 01 00")},
      {"negative length", packet("03 FF FF FF FF")},
      {"wrong type byte for the length", packet("02 05 00")},
      {"argument past its packet", packet("03 06 00 00 00 07 03 00 07 07 00")},
      {"scope not a token", packet("03 02 00 00 00 01 03")},
      {"unknown scope", packet("03 03 00 00 00 07 09 00")},
      {"session scope", packet("03 06 00 00 00 07 02 00 07 10 00")},
      {"unknown driver packet", packet("03 06 00 00 00 07 03 00 07 63 00")},
      {"unknown statement packet", packet("03 0B 00 00 00 07 01 00 03 05 00 00 00 07 63 00")},
      {"statement id cut off", packet("03 05 00 00 00 07 01 00 03 05")},
      {"bind value of an unknown token",
       packet("03 18 00 00 00 07 01 00 03 05 00 00 00 07 0D 00 03 01 00 00 00 03 01 00 00 00 07 63 00")},
      {"bind count past the packet", packet("03 0B 00 00 00 07 01 00 03 05 00 00 00 07 0D 00")},
  };
  for (const Case &c : cases) {
    Bytes request = good;
    request.insert(request.end(), c.tail.begin(), c.tail.end());
    request.insert(request.end(), good.begin(), good.end());
    Bytes reply;
    dbs_errno = 0;
    ntv_test::CapturedLog log;
    EXPECT_EQ(SQLNetAgentServerPacketsHandler(request.data(), request.size(), &reply), -1) << c.what;
    EXPECT_EQ(dbs_errno, 215) << c.what;
    dbs_errno = 0;
    EXPECT_EQ(Describe(reply), level) << c.what;
    EXPECT_NE(ntv_test::CapturedText().find("Protocol violation in SQL_MESSAGE"), std::string::npos) << c.what;
  }
  Bytes reply;
  EXPECT_EQ(SQLNetAgentServerPacketsHandler(good.data(), good.size(), &reply), 0);
  EXPECT_EQ(Describe(reply), level);
  // Nothing pending: HandlePendingPackets answers nothing.
  Request replay;
  replay.Driver(SQLNWTHandlePendingPackets);
  Bytes r = replay.Build();
  EXPECT_EQ(SQLNetAgentServerPacketsHandler(r.data(), r.size(), &reply), 0);
  EXPECT_EQ(reply, Bytes());
}

// A leaf that notes the mode of the context it is prepared with.
class ModeLeaf : public ntv_test::SQLRSTestLeaf {
 public:
  explicit ModeLeaf(std::vector<int32_t> &modes)
      : SQLRSTestLeaf({ColumnDescriptor(SQL_INTEGER, "num", 1)}, {}), modes_(modes) {}
  void DoPrepare(SQLPrepareContext &ctx) override {
    modes_.push_back(ctx.Mode());
    SQLRSTestLeaf::DoPrepare(ctx);
  }

 private:
  std::vector<int32_t> &modes_;
};

TEST(AgentBytes, ThePrepareOptionsAreThePrepareContextsMode) {
  struct Leaves : SQLTableLeafFactory {
    SQLRowSourcePtr MakeLeaf(int32_t, const char *, const SQLIndexHint *) override {
      return std::make_unique<ModeLeaf>(modes);
    }
    void RequireTable(int32_t, const char *) override {}
    std::vector<int32_t> modes;
  } leaves;
  SQLTableLeafFactory *before = sql_install_table_leaf_factory(&leaves);
  TableToken leaf("tsagt100", 100, {ColumnDescriptor(SQL_INTEGER, "num", 1)});
  Request r;
  r.Prepare(1, TokensOf(leaf), 16).Prepare(2, TokensOf(leaf), 0);
  Bytes request = r.Build(), reply;
  EXPECT_EQ(SQLNetAgentServerPacketsHandler(request.data(), request.size(), &reply), 0);
  sql_install_table_leaf_factory(before);
  EXPECT_EQ(reply, Bytes());
  EXPECT_EQ(leaves.modes, (std::vector<int32_t>{16, 0}));
  EXPECT_EQ(sql_net_agent_statement_count(), 2u);

  // Under trace bit 0x2 (or 0x100) the tree is dumped before and after its optimization; under
  // 0x80 the request and its reply.
  for (uint32_t mask : {0x2u, 0x100u, 0x80u}) {
    sql_install_table_leaf_factory(&leaves);
    Request one;
    one.Prepare(3, TokensOf(leaf), 0).Fetch(3, 1);
    Bytes bytes = one.Build();
    std::string text;
    {
      ntv_test::SQLTraceCapture capture{static_cast<int32_t>(mask)};
      SQLNetAgentServerPacketsHandler(bytes.data(), bytes.size(), &reply);
      text = capture.Text();
    }
    sql_install_table_leaf_factory(before);
    bool dumps = text.find("Execution tree before optimization:") != std::string::npos &&
                 text.find("Execution tree after optimization:") != std::string::npos;
    bool packets = text.find("Incoming packet: ") != std::string::npos && text.find("Return packet: ") != std::string::npos;
    EXPECT_EQ(dumps, mask != 0x80u) << mask << text;
    EXPECT_EQ(packets, mask == 0x80u) << mask << text;
  }
  sql_net_agent_reset();
}

// The driver's new-handler: a failed allocation logs "Out of memory!" once, sets dbs_errno 501 and
// raises bad_alloc, which a statement packet answers with a QP501 DiagRec; the request goes on.
TEST(AgentBytes, AFailedAllocationAnswersAnOutOfMemoryDiagRec) {
  std::new_handler before = std::set_new_handler(nullptr);
  sql_net_agent_new_handler_install();
  std::new_handler handler = std::get_new_handler();
  ASSERT_NE(handler, nullptr);
  {
    ntv_test::CapturedLogBlocks log;
    dbs_errno = 0;
    EXPECT_THROW(handler(), std::bad_alloc);
    EXPECT_EQ(dbs_errno, 501);
    ASSERT_EQ(log.with("Out of memory!").size(), 1u);
    EXPECT_EQ(log.with("Out of memory!")[0].keyword, "Memory");
  }
  struct Starved : SQLTableLeafFactory {
    SQLRowSourcePtr MakeLeaf(int32_t, const char *, const SQLIndexHint *) override { sql_net_agent_out_of_memory(); }
    void RequireTable(int32_t, const char *) override {}
  } starved;
  SQLTableLeafFactory *factory = sql_install_table_leaf_factory(&starved);
  TableToken leaf("tsagt100", 100, {ColumnDescriptor(SQL_INTEGER, "num", 1)});
  Request r;
  r.Prepare(4, TokensOf(leaf)).Attach(4, 1).Driver(SQLNWTLanguageLevel).AppendBs4(1);
  Bytes request = r.Build(), reply;
  {
    ntv_test::CapturedLogBlocks log;
    EXPECT_EQ(SQLNetAgentServerPacketsHandler(request.data(), request.size(), &reply), 0);
  }
  sql_install_table_leaf_factory(factory);
  EXPECT_EQ(Describe(reply), "DiagRec 4 30 QP501 501 Out of memory\nLanguageLevel " +
                                 std::to_string(dbs_server ? dbs_server->server_id : 0) + " 1\n");
  EXPECT_EQ(sql_net_agent_statement_count(), 0u);
  sql_net_agent_new_handler_restore();
  EXPECT_EQ(std::get_new_handler(), nullptr);
  std::set_new_handler(before);
  dbs_errno = 0;
}

// ---- On the engines ---------------------------------------------------------------------------

// The layers again, for the instantiation on the native road (driver resource native_fetch 1).
void sqlite_on_the_native_road(dbms_operations *server) { sqlite_layer_install(server); }
void pg_on_the_native_road(dbms_operations *server) { pg_layer_install(server); }

class AgentServer : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    native_road_ = GetParam().install == sqlite_on_the_native_road || GetParam().install == pg_on_the_native_road;
    dbs_server->res.native_fetch = native_road_ ? 1 : 0;
    sqlagent_install();
    sqlagent_install_road();
    sql_install_table_leaf_factory(nullptr);
    sql_schema_cache_clear();
    sql_net_agent_reset();
    ASSERT_EQ(Define("tsagt100", 100, 0, "sqlagent.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsagt100").code, 0);
    ASSERT_EQ(Cli("INSERT INTO tsagt100_100 (code, num, name) VALUES ('a', 1, 'one'), ('b', 2, 'two'), "
                  "('c', 3, 'three')"),
              "");
  }
  void TearDown() override {
    sql_net_agent_reset();
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }

  std::vector<ColumnDescriptor> Columns(const char *table) {
    SQLRSQDBFetch leaf(100, table);
    std::vector<ColumnDescriptor> out;
    for (int32_t i = 0; i < leaf.GetNumCols(); ++i) out.push_back(*leaf.GetColumnDescriptor(i));
    return out;
  }
  std::unique_ptr<TableToken> Leaf(const char *table = "tsagt100", int32_t company = 100,
                                   std::vector<ColumnDescriptor> columns = {}) {
    if (columns.empty()) columns = Columns(table);
    return std::make_unique<TableToken>(table, company, std::move(columns));
  }
  // tsagt100 WHERE num >= the parameter.
  SQLTokenString AtLeast(SQLParameter &p) {
    auto leaf = Leaf();
    auto num = std::make_unique<SQLRSSCColumnRef>(0, 1, *leaf->GetColumnDescriptor(1));
    SQLRSFilter tree(std::move(leaf), std::make_unique<SQLRSSCComparison>(
                                          One(std::move(num)), SQL_GREATER_THAN_OR_EQUAL,
                                          One(std::make_unique<SQLRSSCParameterRef>(&p))));
    return TokensOf(tree);
  }
  std::string Send(const Request &r) { return Send(r.Build()); }
  std::string Send(const Bytes &packets) {
    DbpRequest q;
    q.type = DBP_SQL_MESSAGE;
    q.sql_message.packets = packets;
    DbpReply reply = dbs_test::Exchange(q);
    return Describe(reply.sql_message.packets);
  }

  bool native_road_ = false;
};

TEST_P(AgentServer, OneRequestRunsAStatementToItsEnd) {
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  Request r;
  r.Prepare(5, AtLeast(p))
      .Attach(5, session_)
      .BindIntegers(5, {{p.GetId(), 1}})
      .Word(5, SQLNWTPacketSetMaxRows, 100)
      .Word(5, SQLNWTPacketSetTimeOut, 60)
      .Exec(5)
      .Fetch(5, 10);
  EXPECT_EQ(Send(r), "ResultSet 5 3\nEndOfSet 5\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM tsagt100_100 WHERE num >= 1"), "3\n");

  // Two rows asked two at a time: the rows alone, then the end alone; the EndOfSet's bytes.
  Request again;
  again.Plain(5, SQLNWTPacketBreak).BindIntegers(5, {{p.GetId(), 2}}).Exec(5).Fetch(5, 2);
  EXPECT_EQ(Send(again), "ResultSet 5 2\n");
  DbpRequest q;
  q.type = DBP_SQL_MESSAGE;
  Request last;
  last.Fetch(5, 2);
  q.sql_message.packets = last.Build();
  EXPECT_EQ(dbs_test::Exchange(q).sql_message.packets, Hex("03 08 00 00 00 07 C9 00 03 05 00 00 00"));

  // Fetch(0), packets for an id never prepared and packets in a state that does not take them
  // answer nothing.
  Request nothing;
  nothing.Fetch(5, 0).Attach(9, session_).Exec(9).Fetch(9, 10).Plain(9, SQLNWTPacketBreak).Attach(5, session_);
  EXPECT_EQ(Send(nothing), "");

  // Skipping: a second Exec after a Break; SkipRows answers the rows skipped.
  Request skip;
  skip.Plain(5, SQLNWTPacketBreak).Exec(5);
  skip.Stmt(5, SQLNWTPacketSkipRows).AppendBs4(1);
  skip.Fetch(5, 10);
  EXPECT_EQ(Send(skip), "Rows 5 1\nResultSet 5 1\nEndOfSet 5\n");

  // Close and Destroy: the statement is gone, its packets ignored.
  Request end;
  end.Plain(5, SQLNWTPacketBreak).Plain(5, SQLNWTPacketClose).Plain(5, SQLNWTPacketDestroy).Fetch(5, 1);
  EXPECT_EQ(Send(end), "");
  EXPECT_EQ(sql_net_agent_statement_count(), 0u);

  // The language level is answered alone, with the server id of the attachment.
  Request language;
  language.Driver(SQLNWTLanguageLevel).AppendBs4(1);
  EXPECT_EQ(Send(language), "LanguageLevel " + std::to_string(dbs_server->server_id) + " 1\n");
}

// A driver process fetches the next rows of a query whose Fetch filled a block of more than one
// row once the reply has gone out (after_reply); the Fetches and SkipRows after it take them in
// any portions, and the rows, the end and the counts are what the shell gets without them.
TEST_P(AgentServer, RowsFetchedAheadAreTheRowsOfTheNextFetches) {
  ASSERT_EQ(Cli("INSERT INTO tsagt100_100 (code, num, name) VALUES ('d', 4, 'four'), ('e', 5, 'five'), "
                "('f', 6, 'six')"),
            "");
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  const int columns = int(Columns("tsagt100").size());
  // One exchange and the driver process's work after its reply: the reply's packets and rows.
  auto exchange = [&](const Request &r) {
    DbpRequest q;
    q.type = DBP_SQL_MESSAGE;
    q.sql_message.packets = r.Build();
    Bytes reply = dbs_test::Exchange(q).sql_message.packets;
    dbs_sql_road->after_reply();
    return std::make_pair(Describe(reply), RowsOf(reply, columns));
  };
  Request all;
  all.Prepare(5, AtLeast(p)).Attach(5, session_).BindIntegers(5, {{p.GetId(), 1}}).Exec(5).Fetch(5, 10);
  const auto whole = exchange(all);
  ASSERT_EQ(whole.first, "ResultSet 5 6\nEndOfSet 5\n");
  std::vector<std::string> rows;
  for (size_t at = 0, end; (end = whole.second.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(whole.second.substr(at, end + 1 - at));
  ASSERT_EQ(rows.size(), 6u);

  struct Step {
    const char *what;
    std::function<void(Request &)> packets;
    const char *answer;
    std::string rows;
  };
  auto fetch = [](int32_t n) { return [n](Request &r) { r.Fetch(5, n); }; };
  auto skip = [](int32_t n) { return [n](Request &r) { r.Stmt(5, SQLNWTPacketSkipRows).AppendBs4(n); }; };
  auto again = [](int32_t n) { return [n](Request &r) { r.Plain(5, SQLNWTPacketBreak).Exec(5).Fetch(5, n); }; };
  const std::vector<std::vector<Step>> cases = {
      // Two rows, four fetched ahead: a Fetch of one takes the first, SkipRows two more, and the
      // next Fetch the last with the end.
      {{"fill two", again(2), "ResultSet 5 2\n", rows[0] + rows[1]},
       {"one ahead", fetch(1), "ResultSet 5 1\n", rows[2]},
       {"skip ahead", skip(2), "Rows 5 2\n", ""},
       {"last", fetch(10), "ResultSet 5 1\nEndOfSet 5\n", rows[5]}},
      // A Fetch that takes every row fetched ahead fills its block: the rows after them are fetched
      // ahead in turn (here none, the end).
      {{"fill two", again(2), "ResultSet 5 2\n", rows[0] + rows[1]},
       {"all ahead", fetch(4), "ResultSet 5 4\n", rows[2] + rows[3] + rows[4] + rows[5]},
       {"end after them", fetch(10), "EndOfSet 5\n", ""}},
      // A Fetch asking more than was fetched ahead takes those and fetches the rest itself.
      {{"fill two", again(2), "ResultSet 5 2\n", rows[0] + rows[1]},
       {"more than ahead", fetch(10), "ResultSet 5 4\nEndOfSet 5\n", rows[2] + rows[3] + rows[4] + rows[5]}},
      // Three rows, the end found ahead: the last rows and the end together; SkipRows over rows
      // fetched ahead and beyond them counts only the rows there were.
      {{"fill three", again(3), "ResultSet 5 3\n", rows[0] + rows[1] + rows[2]},
       {"end ahead", fetch(5), "ResultSet 5 3\nEndOfSet 5\n", rows[3] + rows[4] + rows[5]}},
      {{"fill three", again(3), "ResultSet 5 3\n", rows[0] + rows[1] + rows[2]},
       {"skip past", skip(5), "Rows 5 3\n", ""}},
      // A new execution lets the rows fetched ahead go.
      {{"fill two", again(2), "ResultSet 5 2\n", rows[0] + rows[1]},
       {"again", again(10), "ResultSet 5 6\nEndOfSet 5\n", whole.second}},
  };
  for (const std::vector<Step> &steps : cases)
    for (const Step &step : steps) {
      Request r;
      step.packets(r);
      const auto got = exchange(r);
      EXPECT_EQ(got.first, step.answer) << step.what;
      EXPECT_EQ(got.second, step.rows) << step.what;
    }
}

// A row whose value fails (12 / (num - 4) at num 4) after rows fetched ahead: every reply, rows
// and DiagRec, is the one the driver gives without fetching ahead.
TEST_P(AgentServer, AFailureAfterRowsFetchedAheadComesWhereItWouldWithoutThem) {
  ASSERT_EQ(Cli("INSERT INTO tsagt100_100 (code, num, name) VALUES ('d', 4, 'four'), ('e', 5, 'five')"), "");
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  auto leaf = Leaf();
  const ColumnDescriptor num = *leaf->GetColumnDescriptor(1);
  auto filter = std::make_unique<SQLRSFilter>(
      std::move(leaf), std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, num)),
                                                           SQL_GREATER_THAN_OR_EQUAL,
                                                           One(std::make_unique<SQLRSSCParameterRef>(&p))));
  auto quotient = std::make_shared<SQLRSSCDivide>(
      std::make_unique<SQLRSSCIntegerConst>(12),
      std::make_unique<SQLRSSCSubtract>(std::make_unique<SQLRSSCColumnRef>(0, 1, num),
                                        std::make_unique<SQLRSSCIntegerConst>(4)));
  SQLRSProject tree(std::move(filter),
                    SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 1, num), quotient}, 0);
  const SQLTokenString tokens = TokensOf(tree);
  // Two rows, then one, then the rest; again from the start, two rows and the rest.
  auto run = [&](bool ahead) {
    std::string out;
    auto exchange = [&](const Request &r) {
      DbpRequest q;
      q.type = DBP_SQL_MESSAGE;
      q.sql_message.packets = r.Build();
      Bytes reply = dbs_test::Exchange(q).sql_message.packets;
      if (ahead) dbs_sql_road->after_reply();
      out += Describe(reply) + RowsOf(reply, 2) + "--\n";
    };
    Request first;
    first.Prepare(6, tokens).Attach(6, session_).BindIntegers(6, {{p.GetId(), 1}}).Exec(6).Fetch(6, 2);
    exchange(first);
    Request one, rest, again;
    one.Fetch(6, 1);
    exchange(one);
    rest.Fetch(6, 10);
    exchange(rest);
    again.Plain(6, SQLNWTPacketBreak).Exec(6).Fetch(6, 2);
    exchange(again);
    exchange(rest);
    Request end;
    end.Plain(6, SQLNWTPacketBreak).Plain(6, SQLNWTPacketClose).Plain(6, SQLNWTPacketDestroy);
    exchange(end);
    return out;
  };
  const std::string without = run(false);
  size_t diagrecs = 0;
  for (size_t at = without.find("DiagRec 6"); at != std::string::npos; at = without.find("DiagRec 6", at + 1))
    ++diagrecs;
  EXPECT_EQ(diagrecs, 2u) << without;
  EXPECT_EQ(run(true), without);
}

TEST_P(AgentServer, FailuresAnswerDiagRecsAndTheRequestGoesOn) {
  // A code the driver does not handle: QP511, no statement.
  SQLTokenString unknown;
  unknown.AppendToken(307);
  SQLParameter p, q;
  p.Describe(SQL_INTEGER, 4, 1);
  Request r;
  r.Prepare(6, unknown).Attach(6, session_).Prepare(7, AtLeast(p)).Attach(7, session_);
  // The second value is a text for an INTEGER parameter; the first id is the tree's.
  SQLTokenString &bind = r.Stmt(7, SQLNWTPacketBindParams);
  bind.AppendBs4(2);
  bind.AppendBs4(p.GetId());
  bind.AppendToken(SQLNWTTypeInteger);
  bind.AppendBs4(1);
  bind.AppendBs4(p.GetId());
  bind.AppendToken(SQLNWTTypeString);
  bind.AppendMemory("x", 1);
  r.Exec(7).Fetch(7, 10);
  std::string reply = Send(r);
  EXPECT_EQ(reply.substr(0, reply.find('\n') + 1),
            "DiagRec 6 30 QP511 511 Database driver cannot handle SQL statement (unknown network token 307)\n");
  std::string second = reply.substr(reply.find('\n') + 1);
  EXPECT_EQ(second.substr(0, 22), "DiagRec 7 34 QP010 312") << second;
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 2) << reply;  // Exec and Fetch ignored

  // A BindParams that binds every value returns the statement to attached.
  Request fixed;
  fixed.Exec(7).BindIntegers(7, {{p.GetId(), 3}}).Exec(7).Fetch(7, 10);
  EXPECT_EQ(Send(fixed), "ResultSet 7 1\nEndOfSet 7\n");
  // An id the tree has no parameter of is a bad value: a DiagRec, state executed.
  Request stray;
  stray.Plain(7, SQLNWTPacketBreak).BindIntegers(7, {{q.GetId(), 3}});
  EXPECT_EQ(Send(stray).substr(0, 22), "DiagRec 7 34 QP511 511");

  // A Prepare under a live id replaces the statement.
  Request replace;
  replace.Prepare(7, AtLeast(p)).Attach(7, session_).BindIntegers(7, {{p.GetId(), 2}}).Exec(7).Fetch(7, 10);
  EXPECT_EQ(Send(replace), "ResultSet 7 2\nEndOfSet 7\n");
  EXPECT_EQ(sql_net_agent_statement_count(), 1u);

  // A protocol violation leaves the statement as it was.
  Request bad;
  bad.Plain(7, SQLNWTPacketBreak);
  Bytes bytes = bad.Build();
  Bytes cut = Hex("03 0B 00 00 00 07 01 00 03 07 00 00 00 07 0C 00");  // Attach without its session
  bytes.insert(bytes.end(), cut.begin(), cut.end());
  DbpRequest raw;
  raw.type = DBP_SQL_MESSAGE;
  raw.sql_message.packets = bytes;
  {
    ntv_test::CapturedLog log;
    EXPECT_EQ(Describe(dbs_test::Exchange(raw).sql_message.packets), "");
    EXPECT_NE(ntv_test::CapturedText().find("SQLNWTPacketAttach"), std::string::npos);
  }
  dbs_errno = 0;
  Request after;
  after.Attach(7, session_).Exec(7).Fetch(7, 10);
  EXPECT_EQ(Send(after), "ResultSet 7 2\nEndOfSet 7\n");

  // An Exec before any value was bound: a DiagRec, the statement still attached.
  q.Describe(SQL_INTEGER, 4, 1);
  Request unbound;
  unbound.Prepare(9, AtLeast(q)).Attach(9, session_).Exec(9).Fetch(9, 1);
  EXPECT_EQ(Send(unbound), "DiagRec 9 33 07002 215 Parameter " + std::to_string(q.GetId()) + " has no value\n");
  Request destroy;
  destroy.Plain(9, SQLNWTPacketDestroy);
  EXPECT_EQ(Send(destroy), "");

  // A session's close frees its statements.
  int32_t other = Session("other");
  Request mine;
  mine.Prepare(8, AtLeast(p)).Attach(8, other);
  EXPECT_EQ(Send(mine), "");
  EXPECT_EQ(sql_net_agent_statement_count(), 2u);
  ASSERT_EQ(dbs_det_session(other, 2), 0);
  EXPECT_EQ(sql_net_agent_statement_count(), 1u);
}

TEST_P(AgentServer, MissingDefinitionsWaitForTheShell) {
  std::vector<ColumnDescriptor> columns = Columns("tsagt100");
  auto run = [&](Request &r, int32_t id, const char *table) {
    r.Prepare(id, TokensOf(*Leaf(table, 100, columns))).Attach(id, session_).Exec(id).Fetch(id, 100);
  };
  // tsagt200, tsagt300 and tsagt200 again: the two tables once each, nothing run.
  Request r;
  run(r, 3, "tsagt200");
  run(r, 4, "tsagt300");
  run(r, 5, "tsagt200");
  EXPECT_EQ(Send(r), "MissingDDs tsagt200/100 tsagt300/100\n");
  EXPECT_EQ(sql_net_agent_statement_count(), 0u);

  // One definition sent: the replay runs the first statement and stops at the second again;
  // the packets after HandlePendingPackets wait behind it.
  ASSERT_EQ(Define("tsagt200", 100, 0, "sqlagent.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tsagt200").code, 0);
  Request replay;
  replay.Driver(SQLNWTHandlePendingPackets);
  run(replay, 6, "tsagt100");
  EXPECT_EQ(Send(replay), "EndOfSet 3\nMissingDDs tsagt300/100\n");

  ASSERT_EQ(Define("tsagt300", 100, 0, "sqlagent.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tsagt300", 0, 100, Session("maker")).code, 0);
  Request last;
  last.Driver(SQLNWTHandlePendingPackets);
  EXPECT_EQ(Send(last), "EndOfSet 4\nEndOfSet 5\nResultSet 6 3\nEndOfSet 6\n");
  EXPECT_EQ(Send(last), "");  // nothing pending any more

  // A 513 while every table has its definition answers a DiagRec and the request goes on.
  class Refusing : public SQLTableLeafFactory {
   public:
    SQLRowSourcePtr MakeLeaf(int32_t, const char *, const SQLIndexHint *) override { throw SQLExVDBError(513); }
    void RequireTable(int32_t, const char *) override { throw SQLExVDBError(513); }
  } refusing;
  sql_install_table_leaf_factory(&refusing);
  Request refused;
  run(refused, 7, "tsagt100");
  refused.Driver(SQLNWTLanguageLevel).AppendBs4(1);
  std::string reply = Send(refused);
  sql_install_table_leaf_factory(nullptr);
  EXPECT_EQ(reply.substr(0, 17), "DiagRec 7 30 QP99") << reply;
  EXPECT_NE(reply.find("\nLanguageLevel"), std::string::npos) << reply;
}

TEST_P(AgentServer, TheRepliesGoBackInTheShellsByteOrder) {
  dbs_server->client_type = 1;
  Request r;
  r.Prepare(1, TokensOf(*Leaf())).Attach(1, session_).Exec(1).Fetch(1, 2);
  SQLTokenString shell(r.Build().data(), int32_t(r.Build().size()));
  shell.ConvertByteOrder(true, 2, 2, 1);
  Bytes wire = BytesOf(shell);
  EXPECT_EQ(Bytes(wire.begin() + 5, wire.begin() + 13), Hex("07 00 01 03 00 00 00 01"));
  DbpRequest q;
  q.type = DBP_SQL_MESSAGE;
  q.sql_message.packets = wire;
  Bytes reply = dbs_test::Exchange(q).sql_message.packets;
  dbs_server->client_type = 2;
  ASSERT_GE(reply.size(), 21u);
  // ResultSet for statement 1 with 2 rows, every number big-endian.
  EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 18), Hex("07 00 C8 03 00 00 00 01 03 00 00 00 02"));
  SQLTokenString back(reply.data(), int32_t(reply.size()));
  back.ConvertByteOrder(true, 2, 2, 0);
  EXPECT_EQ(Describe(BytesOf(back)), "ResultSet 1 2\n");
}

TEST_P(AgentServer, TheTextTableJoinsTheLinesOfAText) {
  ASSERT_EQ(Define("tttxt010", 100, 0, "sqlagent.ddl"), 0);
  ASSERT_EQ(Define("tttxt010", 200, 0, "sqlagent.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tttxt010").code, 0);
  ASSERT_EQ(Table(0xc004, "tttxt010", 0, 200).code, 0);
  ASSERT_EQ(Cli("INSERT INTO tttxt010_100 (ctxt, clan, seqe, text) VALUES (1, '2', 2, 'cd  '), (1, '2', 1, 'ab  '), "
                "(1, '2', 3, 'e   '), (1, '3', 1, 'x   ')"),
            "");
  ASSERT_EQ(Cli("INSERT INTO tttxt010_200 (ctxt, clan, seqe, text) VALUES (1, '2', 1, 'two ')"), "");
  SQLTextTable &table = SQLTextTable::Instance();
  SQLValueStore v;
  try {
    sql_text_read(100, 1, '2', session_, v);
  } catch (const SQLException &e) {
    FAIL() << e.SqlState() << " " << e.Native() << " " << e.Message();
  }
  ASSERT_FALSE(v.IsNull());
  EXPECT_EQ(std::string(v.GetData(), v.GetLength()), "ab  cd  e");
  sql_text_read(100, 2, '2', session_, v);
  EXPECT_TRUE(v.IsNull());
  sql_text_read(100, 1, '3', session_, v);
  EXPECT_EQ(std::string(v.GetData(), v.GetLength()), "x");

  // Companies alternating rebuild, sessions alternating re-attach.
  int32_t builds = table.Builds(), attaches = table.Attaches();
  int32_t other = Session("other");
  for (int i = 0; i < 2; ++i) {
    sql_text_read(200, 1, '2', session_, v);
    EXPECT_EQ(std::string(v.GetData(), v.GetLength()), "two");
    sql_text_read(100, 1, '2', session_, v);
  }
  EXPECT_EQ(table.Builds(), builds + 4);
  attaches = table.Attaches();
  for (int i = 0; i < 2; ++i) {
    sql_text_read(100, 1, '2', other, v);
    EXPECT_EQ(table.Session(), other);
    sql_text_read(100, 1, '2', session_, v);
  }
  EXPECT_EQ(table.Attaches(), attaches + 4);
  EXPECT_EQ(table.Builds(), builds + 4);

  // The end of the session's transaction detaches it.
  dbs_session *s = dbs_find_session(session_);
  ASSERT_EQ(dbs_ensure_transaction(s), 0);
  ASSERT_EQ(dbs_transaction_event(DBS_TRANS_COMMIT, s), 0);
  EXPECT_EQ(table.Session(), 0);
}

// The leaf over a company's text table: its columns (ctxt, clan, seqe, text) read every line as the
// engine's client reads it.
TEST_P(AgentServer, TheTextTableLeafReadsTheCompanysLines) {
  ASSERT_EQ(Define("tttxt010", 100, 0, "sqlagent.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tttxt010").code, 0);
  ASSERT_EQ(Cli("INSERT INTO tttxt010_100 (ctxt, clan, seqe, text) VALUES (1, '2', 2, 'cd  '), (1, '2', 1, 'ab  '), "
                "(7, '3', 1, 'x   ')"),
            "");
  std::unique_ptr<SQLRSQDBFetch> leaf = SQLRSQDBFetch::CreateForTextTable(100);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 4; ++i) names.push_back(leaf->Schema().GetDDColumn(i)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"ctxt", "clan", "seqe", "text"}));
  SQLPrepareContext ctx(0);
  leaf->Prepare(ctx);
  leaf->Attach(session_);
  leaf->Exec();
  std::vector<std::string> rows;
  while (leaf->Fetch()) {
    std::string row;
    for (int32_t i = 0; i < 4; ++i) {
      const SQLValueStore &v = *leaf->GetValueStoreAddr(i);
      std::string value = v.GetType() == SQL_STRING ? std::string(v.GetData(), v.GetLength()) : std::to_string(v.GetInteger());
      value.erase(value.find_last_not_of(' ') + 1);
      row += (i ? "|" : "") + value;
    }
    rows.push_back(row + "\n");
  }
  leaf->Close();
  std::sort(rows.begin(), rows.end());
  std::string all;
  for (const std::string &r : rows) all += r;
  EXPECT_EQ(all, Cli("SELECT ctxt, clan, seqe, rtrim(text) FROM tttxt010_100 ORDER BY ctxt, clan, seqe"));
  EXPECT_EQ(all, "1|2|1|ab\n1|2|2|cd\n7|3|1|x\n");
}

// A grouping over a union of two fetches: the rows sqlite3 and psql give for the same query.
TEST_P(AgentServer, GroupingAndUnionRunOverTheFetchLeaves) {
  auto columns = std::make_unique<SQLRSGroupColList>();
  columns->push_back(SQLRSGroupCol{2, -1});
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  specs->push_back(SQLRSGroupSpec(2, -1));
  specs->push_back(SQLRSGroupSpec());
  ColumnDescriptor num = Columns("tsagt100")[1];
  specs->push_back(SQLRSGroupSpec(SQLRSGroupSpec::SUM, std::make_shared<SQLRSSCColumnRef>(0, 1, num)));
  specs->push_back(SQLRSGroupSpec(SQLRSGroupSpec::MAX, std::make_shared<SQLRSSCColumnRef>(0, 1, num)));
  auto filter = std::make_unique<SQLRSFilter>(
      Leaf(), std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, num)), SQL_GREATER_THAN,
                                                  One(std::make_unique<SQLRSSCIntegerConst>(1))));
  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back(SQLSortSpec{0, -1, 0});
  SQLRSSort tree(std::make_unique<SQLRSGroup>(std::make_unique<SQLRSUnion>(Leaf(), std::move(filter), 1),
                                              std::move(columns), std::move(specs)),
                 std::move(keys), 1);
  Request r;
  r.Prepare(2, TokensOf(tree)).Attach(2, session_).Exec(2).Fetch(2, 10);
  DbpRequest q;
  q.type = DBP_SQL_MESSAGE;
  q.sql_message.packets = r.Build();
  Bytes reply = dbs_test::Exchange(q).sql_message.packets;
  EXPECT_EQ(Describe(reply), "ResultSet 2 3\nEndOfSet 2\n");
  std::string expected = Cli(
      "SELECT rtrim(name), count(*), sum(num), max(num) FROM (SELECT name, num FROM tsagt100_100 UNION ALL SELECT name, num "
      "FROM tsagt100_100 WHERE num > 1) AS u GROUP BY name ORDER BY name");
  EXPECT_EQ(RowsOf(reply, 4), expected);
  EXPECT_EQ(expected, "one|1|1|1\nthree|2|6|3\ntwo|2|4|2\n");

  // A union without ALL drops the duplicates.
  SQLRSUnion distinct(Leaf(), Leaf(), 0);
  Request u;
  u.Prepare(3, TokensOf(distinct)).Attach(3, session_).Exec(3).Fetch(3, 10);
  EXPECT_EQ(Send(u), "ResultSet 3 3\nEndOfSet 3\n");
}

TEST_P(AgentServer, TheNativeRoadAnswersTheSamePackets) {
  // The same requests with the driver resource native_fetch 0 (the QDB leaf) and 1 (the native
  // leaf of the layer's own statement): byte for byte the same replies.
  auto replies = [&](const std::function<Request()> &make) {
    std::vector<Bytes> out;
    for (int32_t native : {0, 1}) {
      dbs_server->res.native_fetch = native;
      DbpRequest q;
      q.type = DBP_SQL_MESSAGE;
      q.sql_message.packets = make().Build();
      out.push_back(dbs_test::Exchange(q).sql_message.packets);
    }
    dbs_server->res.native_fetch = native_road_ ? 1 : 0;
    return out;
  };
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  auto select = [&] {
    Request r;
    r.Prepare(8, AtLeast(p)).Attach(8, session_).BindIntegers(8, {{p.GetId(), 2}}).Exec(8).Fetch(8, 10);
    r.Stmt(8, SQLNWTPacketSkipRows).AppendBs4(1);
    r.Plain(8, SQLNWTPacketBreak).BindIntegers(8, {{p.GetId(), 1}}).Exec(8);
    r.Stmt(8, SQLNWTPacketSkipRows).AppendBs4(1);
    r.Fetch(8, 10).Plain(8, SQLNWTPacketClose).Plain(8, SQLNWTPacketDestroy);
    return r;
  };
  std::vector<Bytes> a = replies(select);
  EXPECT_EQ(Describe(a[0]), "ResultSet 8 2\nEndOfSet 8\nRows 8 0\nRows 8 1\nResultSet 8 2\nEndOfSet 8\n");
  auto first_difference = [](const Bytes &x, const Bytes &y) {
    size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    std::ostringstream at;
    at << "at byte " << i << ":";
    for (size_t k = i; k < i + 8 && k < y.size(); ++k) at << ' ' << int(uint8_t(y[k]));
    return at.str();
  };
  EXPECT_EQ(a[0], a[1]) << Describe(a[1]) << first_difference(a[0], a[1]);
  SQLRSUnion both(Leaf(), Leaf(), 0);
  SQLTokenString tokens = TokensOf(both);
  std::vector<Bytes> u = replies([&] {
    Request r;
    r.Prepare(9, tokens).Attach(9, session_).Exec(9).Fetch(9, 10).Plain(9, SQLNWTPacketClose).Plain(9,
                                                                                                 SQLNWTPacketDestroy);
    return r;
  });
  EXPECT_EQ(Describe(u[0]), "ResultSet 9 3\nEndOfSet 9\n");
  EXPECT_EQ(u[0], u[1]) << first_difference(u[0], u[1]);
}

// The token string of a searched UPDATE (SET pairs) or DELETE (no pairs) of tsagt100.
SQLTokenString Change(int32_t code, const std::vector<std::pair<int32_t, SQLRSSCValueExpr *>> &set,
                      SQLRSSCSearchCond *condition) {
  SQLTokenString t;
  pSQLOuterCRef2ParamList refs;
  t.AppendToken(code);
  t.AppendMemory("tsagt100", 8);
  t.AppendBs2(100);
  if (code == SQLNWTETUpdate) {
    t.AppendCount(set.size());
    for (auto [column, value] : set) {
      t.AppendBs4(column);
      value->createTokenString(t, 0, refs);
    }
  }
  if (condition) condition->createTokenString(t, 0, refs);
  else t.AppendToken(SQLNWTNull);
  return t;
}

TEST_P(AgentServer, UpdatesAndDeletesChangeWhatTheEnginesClientChanges) {
  ASSERT_EQ(Cli("CREATE TABLE copy_100 AS SELECT * FROM tsagt100_100"), "");
  ColumnDescriptor num = Columns("tsagt100")[1];
  SQLParameter at_least, name;
  at_least.Describe(SQL_INTEGER, 4, 1);
  name.Describe(SQL_STRING, 3, 1);
  auto num_at_least = [&] {
    return std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, num)),
                                               SQL_GREATER_THAN_OR_EQUAL,
                                               One(std::make_unique<SQLRSSCParameterRef>(&at_least)));
  };
  auto rows = [&](const char *table) { return Cli(std::string("SELECT rtrim(code), num, rtrim(name) FROM ") + table + " ORDER BY code"); };

  // UPDATE ... SET name = 'x' WHERE num >= ?, twice with other values and no second Attach.
  SQLRSSCStringConst x("x", 1);
  auto where = num_at_least();
  Request r;
  r.Prepare(1, Change(SQLNWTETUpdate, {{2, &x}}, where.get())).Attach(1, session_).BindIntegers(1, {{at_least.GetId(), 2}});
  r.Exec(1);
  EXPECT_EQ(Send(r), "Rows 1 2\n");
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("UPDATE copy_100 SET name = 'x' WHERE num >= 2"), "");
  EXPECT_EQ(rows("tsagt100_100"), rows("copy_100"));
  Request again;
  again.BindIntegers(1, {{at_least.GetId(), 100}}).Exec(1).BindIntegers(1, {{at_least.GetId(), 1}}).Exec(1);
  EXPECT_EQ(Send(again), "Rows 1 0\nRows 1 3\n");

  // SET name = ? with a value longer than the first: the cursor is opened again in the Exec.
  SQLRSSCParameterRef value(&name);
  Request set;
  set.Prepare(2, Change(SQLNWTETUpdate, {{2, &value}}, nullptr)).Attach(2, session_);
  SQLTokenString &bind = set.Stmt(2, SQLNWTPacketBindParams);
  bind.AppendBs4(1);
  bind.AppendBs4(name.GetId());
  bind.AppendToken(SQLNWTTypeString);
  bind.AppendMemory("abc", 3);
  set.Exec(2);
  SQLTokenString &longer = set.Stmt(2, SQLNWTPacketBindParams);
  longer.AppendBs4(1);
  longer.AppendBs4(name.GetId());
  longer.AppendToken(SQLNWTTypeString);
  longer.AppendMemory("abcdefghij", 10);
  set.Exec(2);
  EXPECT_EQ(Send(set), "Rows 2 3\nRows 2 3\n");
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("SELECT DISTINCT rtrim(name) FROM tsagt100_100"), "abcdefghij\n");

  // A read-only transaction refuses before the DBMS sees the statement; no session: 505.
  int32_t reader = Session("reader");
  ASSERT_EQ(Db(DBS_D_READ_ONLY, reader), 0);
  Request refused;
  refused.Prepare(3, Change(SQLNWTETDelete, {}, nullptr)).Attach(3, reader).Exec(3);
  refused.Prepare(4, Change(SQLNWTETDelete, {}, nullptr)).Attach(4, 9999).Exec(4);
  std::string reply = Send(refused);
  EXPECT_EQ(reply.substr(0, 17), "DiagRec 3 33 QP99") << reply;
  EXPECT_NE(reply.find(" 204 "), std::string::npos) << reply;
  EXPECT_NE(reply.find("DiagRec 4 33 QP999 505"), std::string::npos) << reply;
  EXPECT_EQ(Cli("SELECT count(*) FROM tsagt100_100"), "3\n");

  // DELETE WHERE nothing matches: 0 rows; DELETE without a condition empties the table.
  at_least.Describe(SQL_INTEGER, 4, 1);
  auto none = num_at_least();
  Request del;
  del.Prepare(5, Change(SQLNWTETDelete, {}, none.get())).Attach(5, session_).BindIntegers(5, {{at_least.GetId(), 111}});
  del.Exec(5);
  del.Prepare(6, Change(SQLNWTETDelete, {}, nullptr)).Attach(6, session_).Exec(6);
  EXPECT_EQ(Send(del), "Rows 5 0\nRows 6 3\n");
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("DELETE FROM copy_100"), "");
  EXPECT_EQ(rows("tsagt100_100"), rows("copy_100"));
  EXPECT_EQ(rows("tsagt100_100"), "");
}

// With native_fetch 1 a searched DELETE whose condition holds a subquery still runs as one
// framework cursor: the subquery's leaf stays a QDB fetch, whose query-processor form the
// condition needs (a native leaf has none: QP060).
TEST_P(AgentServer, ADeleteWithASubqueryRunsOnTheNativeRoadToo) {
  ASSERT_EQ(Cli("CREATE TABLE copy_100 AS SELECT * FROM tsagt100_100"), "");
  std::vector<ColumnDescriptor> d = Columns("tsagt100");
  auto inner = std::make_unique<SQLRSFilter>(
      Leaf(), std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, d[1])), SQL_GREATER_THAN,
                                                  One(std::make_unique<SQLRSSCIntegerConst>(1))));
  auto list = std::make_unique<SQLRSProject>(
      std::move(inner), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, d[0])}, 0);
  SQLRSSCInSubquery in(std::make_unique<SQLRSSCColumnRef>(0, 0, d[0]), std::move(list));
  dbs_server->res.native_fetch = 1;
  Request r;
  r.Prepare(1, Change(SQLNWTETDelete, {}, &in)).Attach(1, session_).Exec(1);
  EXPECT_EQ(Send(r), "Rows 1 2\n");
  dbs_server->res.native_fetch = native_road_ ? 1 : 0;
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("DELETE FROM copy_100 WHERE code IN (SELECT code FROM copy_100 WHERE num > 1)"), "");
  auto rows = [&](const char *table) { return Cli(std::string("SELECT rtrim(code), num FROM ") + table + " ORDER BY code"); };
  EXPECT_EQ(rows("tsagt100_100"), rows("copy_100"));
  EXPECT_EQ(rows("tsagt100_100"), "a|1\n");
}

// A searched DELETE whose subquery joins the table to itself: the condition is one
// query-processor tree (the subquery's tables by their aliases), and the rows go as psql's and
// sqlite3's DELETE takes them.
TEST_P(AgentServer, ADeleteWithAJoinSubqueryIsOneStatement) {
  ASSERT_EQ(Cli("CREATE TABLE copy_100 AS SELECT * FROM tsagt100_100"), "");
  std::vector<ColumnDescriptor> d = Columns("tsagt100");
  const int32_t width = int32_t(d.size());
  auto column = [&](int32_t at, int32_t c) { return std::make_unique<SQLRSSCColumnRef>(0, at, d[size_t(c)]); };
  auto join = std::make_unique<SQLRSJoin>(
      SQLRSJoin::INNER, Leaf(), Leaf(),
      std::make_unique<SQLRSSCComparison>(One(column(0, 0)), SQL_EQUAL, One(column(width, 0))));
  auto inner = std::make_unique<SQLRSFilter>(
      std::move(join), std::make_unique<SQLRSSCComparison>(One(column(width + 1, 1)), SQL_GREATER_THAN,
                                                           One(std::make_unique<SQLRSSCIntegerConst>(1))));
  auto list = std::make_unique<SQLRSProject>(
      std::move(inner), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, d[0])}, 0);
  SQLRSSCInSubquery in(std::make_unique<SQLRSSCColumnRef>(0, 0, d[0]), std::move(list));
  Request r;
  r.Prepare(1, Change(SQLNWTETDelete, {}, &in)).Attach(1, session_).Exec(1);
  EXPECT_EQ(Send(r), "Rows 1 2\n");
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("DELETE FROM copy_100 WHERE code IN (SELECT s.code FROM copy_100 s JOIN copy_100 r ON s.code = r.code "
                "WHERE r.num > 1)"),
            "");
  auto rows = [&](const char *table) { return Cli(std::string("SELECT rtrim(code), num FROM ") + table + " ORDER BY code"); };
  EXPECT_EQ(rows("tsagt100_100"), rows("copy_100"));
  EXPECT_EQ(rows("tsagt100_100"), "a|1\n");
}

TEST_P(AgentServer, AShortTextConstantBindsTheColumnsLength) {
  SQLRSSCStringConst x("x", 1);
  SQLTokenString t = Change(SQLNWTETUpdate, {{2, &x}}, nullptr);
  SQLParameterTable parameters;
  std::unique_ptr<SQLExecTree> tree = SQLCreateExecTree(t, parameters);
  auto &update = dynamic_cast<SQLETQDBUpdate &>(*tree);
  ASSERT_EQ(update.SetOperands().size(), 1u);
  const QPSBindVar *b = qps_bind_of(update.SetOperands()[0]);
  EXPECT_EQ(b->capacity, 11);
  EXPECT_EQ(std::string(b->data), "x");
  ASSERT_EQ(update.Record().input.size(), 1u);
  EXPECT_EQ(update.Record().input[0].length, 10);
  EXPECT_EQ(update.Record().where, nullptr);
}

// A projection over the fetch leaf stays above it: the leaf delivers its own columns, the
// projection the one asked for.
TEST_P(AgentServer, AProjectionOverTheLeafGivesItsColumns) {
  auto leaf = Leaf();
  ColumnDescriptor d = *leaf->GetColumnDescriptor(1);
  auto filter = std::make_unique<SQLRSFilter>(
      std::move(leaf), std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, d)),
                                                           SQL_GREATER_THAN,
                                                           One(std::make_unique<SQLRSSCIntegerConst>(1))));
  SQLRSProject tree(std::move(filter), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 1, d)}, 0);
  SQLTokenString t = TokensOf(tree);
  SQLNetAgentStatement s(0, t);
  s.Optimize();
  s.Prepare();
  ASSERT_EQ(s.Tree().GetNumCols(), 1);
  s.Tree().Attach(session_);
  s.Tree().Exec();
  std::vector<int32_t> rows;
  while (s.Tree().Fetch()) rows.push_back(s.Tree().GetValueStoreAddr(0)->GetInteger());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Cli("SELECT num FROM tsagt100_100 WHERE num > 1 ORDER BY num"), "2\n3\n");
  s.Tree().Close();
}

// ORDER BY a column the select list drops, as the shell's network fetch writes it (the projection
// over the sort): the rows in the order sqlite3 and psql give, the dropped column not sent.
TEST_P(AgentServer, ASortOnAColumnTheListDropsGivesItsOrder) {
  ASSERT_EQ(Cli("INSERT INTO tsagt100_100 (code, num, name) VALUES ('d', 0, 'zero')"), "");
  std::vector<ColumnDescriptor> d = Columns("tsagt100");
  struct Case {
    std::vector<int32_t> shown;  // the list's columns
    std::vector<std::pair<int32_t, int32_t>> keys;  // column, descending
    const char *sql;
  } cases[] = {
      {{2}, {{1, 1}}, "SELECT rtrim(name) FROM tsagt100_100 ORDER BY num DESC"},
      {{0, 2}, {{1, 0}}, "SELECT rtrim(code), rtrim(name) FROM tsagt100_100 ORDER BY num"},
      {{2}, {{2, 0}, {1, 1}}, "SELECT rtrim(name) FROM tsagt100_100 ORDER BY name, num DESC"},
  };
  int32_t id = 20;
  for (const Case &c : cases) {
    auto keys = std::make_unique<SQLSortSpecList>();
    for (auto [column, descending] : c.keys) keys->push_back(SQLSortSpec{column, -1, descending});
    SQLRSSCValueExprRefPtrList list;
    for (int32_t column : c.shown) list.push_back(std::make_shared<SQLRSSCColumnRef>(0, column, d[size_t(column)]));
    SQLRSProject tree(std::make_unique<SQLRSSort>(Leaf(), std::move(keys), 1), std::move(list), 0);
    Request r;
    r.Prepare(++id, TokensOf(tree)).Attach(id, session_).Exec(id).Fetch(id, 10);
    DbpRequest q;
    q.type = DBP_SQL_MESSAGE;
    q.sql_message.packets = r.Build();
    Bytes reply = dbs_test::Exchange(q).sql_message.packets;
    EXPECT_EQ(Describe(reply), "ResultSet " + std::to_string(id) + " 4\nEndOfSet " + std::to_string(id) + "\n")
        << c.sql;
    EXPECT_EQ(RowsOf(reply, int(c.shown.size())), Cli(c.sql)) << c.sql;
  }
  // Under DISTINCT the dropped column has no order to give: QP511.
  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back(SQLSortSpec{1, -1, 0});
  SQLRSProject distinct(std::make_unique<SQLRSSort>(Leaf(), std::move(keys), 1),
                        SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 2, d[2])}, 1);
  Request r;
  r.Prepare(30, TokensOf(distinct));
  EXPECT_EQ(Send(r).substr(0, 22), "DiagRec 30 30 QP511 51");
}

// A time limit that has passed fails an execution with 313 before the DBMS is asked (nothing
// changed, nothing read); without it, or with one ahead, the same trees run.
TEST_P(AgentServer, APassedTimeLimitStopsTheExecution) {
  SQLParameterTable parameters;
  SQLTokenString change = Change(SQLNWTETDelete, {}, nullptr);
  std::unique_ptr<SQLExecTree> del = SQLCreateExecTree(change, parameters);
  SQLPrepareContext ctx(0);
  del->Prepare(ctx);
  del->Attach(session_);
  auto native = [](const SQLException &e) { return e.Native(); };
  del->SetTimeOut(1);
  try {
    del->Exec();
    ADD_FAILURE() << "no time limit";
  } catch (const SQLException &e) {
    EXPECT_EQ(native(e), 313);
  }
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM tsagt100_100"), "3\n");
  del->SetTimeOut(0);
  EXPECT_EQ(del->Exec(), 3);
  del->Close();
  ASSERT_EQ(Db(DBS_D_ABORT), 0);
  SQLTokenString t = TokensOf(*Leaf());
  SQLNetAgentStatement s(0, t);
  s.Optimize();
  s.Prepare();
  s.Tree().Attach(session_);
  s.Tree().SetTimeOut(1);
  try {
    s.Tree().Exec();
    ADD_FAILURE() << "no time limit";
  } catch (const SQLException &e) {
    EXPECT_EQ(native(e), 313);
  }
  s.Tree().SetTimeOut(int64_t(time(nullptr)) + 3600);
  s.Tree().Exec();
  int rows = 0;
  while (s.Tree().Fetch()) ++rows;
  EXPECT_EQ(rows, 3);
  s.Tree().Close();
}

// The summary records (category sql, record 108) of the DBMS-call trace: statement number, exec
// count and fetch count, big-endian behind a 12-byte head.
std::vector<std::array<int32_t, 3>> TracedSummaries(const std::string &file) {
  std::string data = ntv_test::ReadFile(file);
  auto u16 = [&](size_t at) { return size_t(uint8_t(data[at])) << 8 | uint8_t(data[at + 1]); };
  auto i32 = [&](size_t at) { return int32_t(uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2))); };
  std::vector<std::array<int32_t, 3>> out;
  for (size_t at = 0; at + 12 <= data.size();) {
    size_t category = u16(at + 8), length = u16(at + 10), record = at + 12;
    at = record + length;
    if (category == 4 && length >= 64 && at <= data.size() && u16(record) == 108)
      out.push_back({i32(record + 4), i32(record + 12), i32(record + 28)});
  }
  return out;
}

// The DBMS-call trace of category sql (its summaries) into a file of its own while it lives.
class CallTrace {
 public:
  CallTrace() {
    vlat_reset_for_test();
    vlat_init(1);
    vlat_set_logfile(file_.c_str());
    al_set_resource("vlat", "sql 0x40", 1);
    vlat_apply_config();
  }
  // Ends the trace: the summaries written.
  std::vector<std::array<int32_t, 3>> Summaries() {
    al_set_resource("vlat", "sql 0", 1);
    vlat_apply_config();
    vlat_close();
    return TracedSummaries(file_);
  }

 private:
  ntv_test::TempDir dir_;
  std::string file_ = dir_.path() + "/trace";
};

// While the DBMS-call trace runs, the calls a statement's packets make are booked under the
// shell's statement id: its cursor's summary carries 4711 and the two executions; the id is
// published for the packet only.
TEST_P(AgentServer, TheTracedCallsOfAStatementCarryItsId) {
  if (native_road_) GTEST_SKIP() << "the native leaf runs the layer's own statement";
  CallTrace trace;
  ASSERT_TRUE(dbs_dbcall_tracing());
  Request r;
  r.Prepare(4711, TokensOf(*Leaf())).Attach(4711, session_).Exec(4711).Fetch(4711, 10);
  r.Plain(4711, SQLNWTPacketBreak).Exec(4711).Fetch(4711, 1).Plain(4711, SQLNWTPacketBreak);
  r.Plain(4711, SQLNWTPacketClose).Exec(4712);
  EXPECT_EQ(Send(r), "ResultSet 4711 3\nEndOfSet 4711\nResultSet 4711 1\n");
  EXPECT_EQ(dbs_sql_statement_id, 0);
  std::vector<std::array<int32_t, 3>> mine;
  for (const auto &s : trace.Summaries())
    if (s[0] == 4711) mine.push_back(s);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0][1], 2);  // two executions
  EXPECT_GE(mine[0][2], 1);  // and its fetches
}

// A read-only transaction refuses an UPDATE or DELETE with 204 before the DBMS is called: the
// DBMS-call trace books no call under its statements, while the same UPDATE in a writable
// session is booked with its execution.
TEST_P(AgentServer, AReadOnlySessionsChangeCallsNoDbms) {
  CallTrace trace;
  ASSERT_TRUE(dbs_dbcall_tracing());
  int32_t reader = Session("reader");
  ASSERT_EQ(Db(DBS_D_READ_ONLY, reader), 0);
  SQLRSSCStringConst x("x", 1);
  Request r;
  r.Prepare(31, Change(SQLNWTETUpdate, {{2, &x}}, nullptr)).Attach(31, reader).Exec(31);
  r.Prepare(32, Change(SQLNWTETDelete, {}, nullptr)).Attach(32, reader).Exec(32);
  r.Prepare(33, Change(SQLNWTETUpdate, {{2, &x}}, nullptr)).Attach(33, session_).Exec(33);
  for (int32_t id : {31, 32, 33}) r.Plain(id, SQLNWTPacketClose).Plain(id, SQLNWTPacketDestroy);
  std::string reply = Send(r);
  const std::vector<std::array<int32_t, 3>> summaries = trace.Summaries();
  EXPECT_EQ(reply.substr(0, reply.find(" 204 ")), "DiagRec 31 33 QP999") << reply;
  EXPECT_NE(reply.find("\nDiagRec 32 33 QP999 204 "), std::string::npos) << reply;
  EXPECT_NE(reply.find("\nRows 33 3\n"), std::string::npos) << reply;
  std::vector<int32_t> booked;
  for (const auto &s : summaries)
    if (s[0] >= 31 && s[0] <= 33) booked.push_back(s[0]);
  EXPECT_EQ(booked, std::vector<int32_t>{33});
  ASSERT_EQ(Db(DBS_D_ABORT), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM tsagt100_100 WHERE name = 'x'"), "0\n");
}

// A packet or token past its bytes ends the request as a protocol violation, and the session's
// transaction stays as it was: an UPDATE run before it (in the same request or an earlier one)
// is committed afterwards, and sqlite3 and psql show the rows a copy shows after the same UPDATE.
TEST_P(AgentServer, AProtocolViolationLeavesTheTransactionAsItWas) {
  ASSERT_EQ(Cli("CREATE TABLE copy_100 AS SELECT * FROM tsagt100_100"), "");
  ColumnDescriptor num = Columns("tsagt100")[1];
  struct Case {
    const char *what;
    const char *tail;  // the bad packet
    bool alone;        // in a request of its own after the UPDATE's
    int32_t at_least;
    const char *name;
  } cases[] = {
      {"a packet past the request", "03 20 00 00 00 07 03 00", false, 3, "p"},
      {"an argument past its packet", "03 06 00 00 00 07 03 00 07 07 00", false, 2, "q"},
      {"a cut Prepare of its own", "03 0D 00 00 00 07 01 00 03 09 00 00 00 07 0B 00 03 00", true, 1, "r"},
  };
  int32_t id = 40;
  for (const Case &c : cases) {
    SQLRSSCStringConst value(c.name, 1);
    SQLRSSCComparison where(One(std::make_unique<SQLRSSCColumnRef>(0, 1, num)), SQL_GREATER_THAN_OR_EQUAL,
                            One(std::make_unique<SQLRSSCIntegerConst>(c.at_least)));
    ++id;
    Request r;
    r.Prepare(id, Change(SQLNWTETUpdate, {{2, &value}}, &where)).Attach(id, session_).Exec(id);
    Bytes request = r.Build(), tail = Hex(c.tail);
    const std::string changed = "Rows " + std::to_string(id) + " " + std::to_string(4 - c.at_least) + "\n";
    ntv_test::CapturedLog log;
    if (c.alone) {
      EXPECT_EQ(Send(request), changed) << c.what;
      EXPECT_EQ(Send(tail), "") << c.what;
    } else {
      request.insert(request.end(), tail.begin(), tail.end());
      EXPECT_EQ(Send(request), changed) << c.what;
    }
    EXPECT_NE(ntv_test::CapturedText().find("Protocol violation in SQL_MESSAGE"), std::string::npos) << c.what;
    ASSERT_EQ(Db(DBS_D_COMMIT), 0) << c.what;
    EXPECT_EQ(Cli("UPDATE copy_100 SET name = '" + std::string(c.name) + "' WHERE num >= " + std::to_string(c.at_least)),
              "");
    auto rows = [&](const char *table) {
      return Cli(std::string("SELECT rtrim(code), num, rtrim(name) FROM ") + table + " ORDER BY code");
    };
    EXPECT_EQ(rows("tsagt100_100"), rows("copy_100")) << c.what;
    EXPECT_NE(rows("tsagt100_100").find("|" + std::string(c.name) + "\n"), std::string::npos) << c.what;
  }
}

// Subqueries nested in EXISTS: ten fetch leaves deep give the rows sqlite3 and psql give; one
// more fails the Prepare with a DiagRec and the request goes on.
TEST_P(AgentServer, SubqueriesNestTenLeavesDeep) {
  std::vector<ColumnDescriptor> d = Columns("tsagt100");
  ColumnDescriptor num = d[1];
  auto nested = [&](int leaves) {
    SQLRowSourcePtr tree = std::make_unique<SQLRSFilter>(
        Leaf(), std::make_unique<SQLRSSCComparison>(One(std::make_unique<SQLRSSCColumnRef>(0, 1, num)),
                                                    SQL_GREATER_THAN, One(std::make_unique<SQLRSSCIntegerConst>(2))));
    std::string sql = "SELECT code, num, name FROM tsagt100_100 WHERE num > 2";
    for (int i = 1; i < leaves; ++i) {
      tree = std::make_unique<SQLRSFilter>(Leaf(), std::make_unique<SQLRSSCExists>(std::move(tree)));
      sql = "SELECT code, num, name FROM tsagt100_100 WHERE EXISTS (" + sql + ")";
    }
    SQLRSProject shown(std::move(tree),
                       SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, d[0]),
                                                  std::make_shared<SQLRSSCColumnRef>(0, 1, d[1]),
                                                  std::make_shared<SQLRSSCColumnRef>(0, 2, d[2])},
                       0);
    return std::make_pair(TokensOf(shown), "SELECT rtrim(code), num, rtrim(name) FROM (" + sql + ") AS n ORDER BY num");
  };
  auto [ten, sql] = nested(10);
  Request r;
  r.Prepare(1, ten).Attach(1, session_).Exec(1).Fetch(1, 10);
  DbpRequest q;
  q.type = DBP_SQL_MESSAGE;
  q.sql_message.packets = r.Build();
  Bytes reply = dbs_test::Exchange(q).sql_message.packets;
  ASSERT_EQ(Describe(reply), "ResultSet 1 3\nEndOfSet 1\n");
  std::string rows = RowsOf(reply, 3), expected = Cli(sql);
  EXPECT_EQ(expected, "a|1|one\nb|2|two\nc|3|three\n");
  std::vector<std::string> got, want;
  for (auto [text, out] : {std::pair{&rows, &got}, std::pair{&expected, &want}}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) out->push_back(line);
    std::sort(out->begin(), out->end());
  }
  EXPECT_EQ(got, want);
  Request deeper;
  deeper.Prepare(2, nested(11).first).Attach(2, session_).Exec(2).Fetch(2, 10).Driver(SQLNWTLanguageLevel).AppendBs4(1);
  std::string answer = Send(deeper);
  EXPECT_EQ(answer, "DiagRec 2 30 QP000 215 Query nested too deeply: a visitor keeps at most 10 row sources\n"
                    "LanguageLevel " + std::to_string(dbs_server->server_id) + " 1\n");
  EXPECT_EQ(sql_net_agent_statement_count(), 1u);  // the first statement alone
}

// The engine's row buffers keep as many rows in memory as the driver's resource vesk_sql_cacherows
// says from the next SQL_MESSAGE on (below 2: 71).
TEST_P(AgentServer, TheRowBuffersCacheFollowsTheDriversResource) {
  const ColumnDescriptor column(SQL_INTEGER, "a", 2);
  const ColumnDescriptor *columns[] = {&column};
  Request language;
  language.Driver(SQLNWTLanguageLevel).AppendBs4(1);
  for (auto [resource, capacity] : {std::pair{3, 3}, std::pair{-1, 71}, std::pair{40, 40}}) {
    dbs_server->res.vesk_sql_cacherows = resource;
    Send(language);
    EXPECT_EQ(SQLVSBuffer(1, columns).CacheCapacity(), capacity) << resource;
  }
  dbs_server->res.vesk_sql_cacherows = -1;
  Send(language);
}

INSTANTIATE_TEST_SUITE_P(Engines, AgentServer, kEngines, EngineName);
// Every request again with the native leaves: the same answers.
INSTANTIATE_TEST_SUITE_P(NativeRoad, AgentServer,
                         ::testing::Values(Engine{"sqlite", sqlite_on_the_native_road},
                                           Engine{"postgres", pg_on_the_native_road}),
                         EngineName);

}  // namespace
