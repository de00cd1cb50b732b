// SELECTs of the shell's own DBV writer (ntvdbvwrite over driver/tests/dict/search.ddl) served by
// the driver's table views and key searches on SQLite and PostgreSQL: the rows of the reply
// against what the engine's own client (sqlite3, psql) returns for the same WHERE, ordered by the
// index and then key 1; random rows and random range shapes on the three-part index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/qs_query.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_search_rows.h"
#include "proto/tests/wire_test_util.h"
#include "rds/rds.h"

using namespace engine_test;
using namespace search_rows;

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ViewEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Define("tssrc100", 100, 0, "search.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tssrc100").code, 0);
    qp_token_names_init();
  }
  void TearDown() override {
    qs_close_session_queries(session_);
    EngineTest::TearDown();
  }

  // The request message of the shell's writer for a statement.
  std::string Message(const std::string &statement) {
    std::string command = std::string(NTV_DBVWRITE_TOOL) + " -c 100 " + NTV_SOURCE_DIR +
                          "/driver/tests/dict/search.ddl \"" + statement + "\"";
    std::string out = ntv_test::CommandOutput(command);
    std::string bytes;
    for (size_t i = 0; i + 1 < out.size() && out[i] != '\n'; i += 2)
      bytes += char(std::stoi(out.substr(i, 2), nullptr, 16));
    EXPECT_FALSE(bytes.empty()) << command << "\n" << out;
    return bytes;
  }

  // The rows of a reply store, one "a|b|c" line each (texts without their padding blanks).
  static std::string Stored(RDS *out) {
    std::string text;
    if (!out) return text;
    rds_rewind(out);
    std::vector<uint8_t> row(size_t(out->row_size) + 1);
    while (rds_next_row(out, row.data()) == 0) {
      for (int i = 0; i < out->nr_cols; ++i) {
        const rds_col &c = out->cols[i];
        const uint8_t *p = row.data() + c.offset;
        if (i) text += "|";
        if ((c.state & RDS_STATE_MASK) != RDS_VALUE) continue;
        char number[64];
        switch (c.type) {
          case RDS_CHR: text += std::to_string(p[0]); break;
          case RDS_SHT: text += std::to_string(int16_t(uint16_t(p[0] << 8 | p[1]))); break;
          case RDS_LNG:
            text += std::to_string(int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]));
            break;
          case RDS_DBL: {
            double d;
            std::memcpy(&d, p, 8);
            std::snprintf(number, sizeof number, "%.2f", d);
            text += number;
            break;
          }
          default: text += Trim(std::string(reinterpret_cast<const char *>(p), size_t(c.size))); break;
        }
      }
      text += "\n";
    }
    return text;
  }

  // The rows the driver answers for a statement.
  std::string Rows(const std::string &statement) {
    std::string message = Message(statement);
    if (message.empty()) return "(no message)";
    int32_t handle = 0;
    wire_test::In in(message);
    EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0) << statement;
    QsQuery *q = qs_find_query(handle);
    if (!q) return "(no query)";
    std::string text;
    // Reply after reply: the rows of each, then the next fetch, up to the end of the rows.
    for (int replies = 0; q->state == QPS_STATUS_EVAL && replies < 1000; ++replies) {
      text += Stored(q->rds_out);
      wire_test::Out reply;
      qs_send_reply(reply.s);
      wire_test::In fetch(std::string("\xcb\xce", 2));  // DBV_SEND_FETCH, DBV_SEND_END_MSG
      EXPECT_EQ(qs_read_requests(session_, fetch.s, &handle), 0);
    }
    EXPECT_EQ(q->state, QPS_STATUS_READY) << statement << ": " << (q->errmsg ? q->errmsg : "");
    text += Stored(q->rds_out);
    wire_test::Out reply;
    qs_send_reply(reply.s);
    qs_close_query(q, handle);
    return text;
  }

  // What the engine's client prints, its texts without their padding blanks.
  std::string Sql(std::string sql) {
    for (size_t at = sql.find("tssrc100 "); at != std::string::npos; at = sql.find("tssrc100 ", at + 4))
      sql.replace(at, 8, "tssrc100_100");
    std::string out = Cli(sql);
    std::string text, field;
    for (char c : out) {
      if (c == '|' || c == '\n') {
        text += Trim(field) + c;
        field.clear();
      } else {
        field += c;
      }
    }
    return text + Trim(field);
  }

  void Insert(const std::vector<SrcRow> &rows) { ASSERT_EQ(Cli(InsertSql(rows)), ""); }
};

// The statement for the engine: its text literals padded to the code column's 4 bytes, as the
// column holds them (SQLite compares the blanks).
std::string Padded(const std::string &statement) {
  std::string out;
  for (size_t i = 0; i < statement.size(); ++i) {
    out += statement[i];
    if (statement[i] != '\'') continue;
    size_t end = statement.find('\'', i + 1);
    out += Pad(statement.substr(i + 1, end - i - 1), 4) + "'";
    i = end;
  }
  return out;
}

std::vector<SrcRow> RandomRows(std::mt19937 &rng, int n) {
  const char *codes[] = {"a", "ab", "b", "c"};
  const char *names[] = {"n1", "n2", "n3"};
  std::vector<SrcRow> rows;
  while (int(rows.size()) < n) {
    SrcRow r{codes[rng() % 4], int(rng() % 6), int(rng() % 7) - 2, names[rng() % 3]};
    bool seen = false;
    for (const SrcRow &o : rows) seen |= o.code == r.code && o.grade == r.grade && o.qty == r.qty;
    if (!seen) rows.push_back(r);
  }
  return rows;
}

// One condition on a column of the key: =, <, <=, >, >= or BETWEEN on a value near the rows'.
std::string Shape(std::mt19937 &rng, const std::string &column, bool text) {
  const char *codes[] = {"'a'", "'ab'", "'b'", "'c'", "'aa'"};
  auto value = [&] { return text ? std::string(codes[rng() % 5]) : std::to_string(int(rng() % 8) - 2); };
  switch (rng() % 6) {
    case 0: return column + " = " + value();
    case 1: return column + " < " + value();
    case 2: return column + " <= " + value();
    case 3: return column + " > " + value();
    case 4: return column + " >= " + value();
    default: {
      std::string a = value(), b = value();
      return column + " between " + std::min(a, b) + " and " + std::max(a, b);
    }
  }
}

TEST_P(ViewEngine, RandomRangesOnTheThreePartIndexGiveTheEnginesRows) {
  std::mt19937 rng(20261217);
  Insert(RandomRows(rng, 40));
  const char *order = " order by code, grade, qty";
  for (int round = 0; round < 40; ++round) {
    std::string where;
    int parts = 1 + int(rng() % 3);
    const char *columns[] = {"code", "grade", "qty"};
    for (int i = 0; i < parts; ++i) {
      int c = int(rng() % 3);
      where += (i ? " and " : "") + Shape(rng, columns[c], c == 0);
    }
    std::string select = "select code, grade, qty, name from tssrc100 where " + where;
    std::string want = Sql(Padded(select) + order);
    if (!want.empty() && want.back() != '\n') want += "\n";
    EXPECT_EQ(Rows(select + order), want) << where;
  }
}

TEST_P(ViewEngine, ScansJoinsAndGroups) {
  Insert({{"a", 1, 5, "n1"}, {"a", 2, 7, "n2"}, {"b", 1, 3, "n1"}, {"c", 9, -1, "n3"}});
  struct Case {
    const char *statement, *sql;
  } cases[] = {
      {"select code, grade, qty from tssrc100 order by code, grade, qty",
       "select code, grade, qty from tssrc100_100 order by code, grade, qty"},
      {"select code, grade, qty from tssrc100 where name = 'n1' or qty > 6 order by code, grade, qty",
       "select code, grade, qty from tssrc100_100 where name = 'n1      ' or qty > 6 order by code, grade, qty"},
      {"select code, count(*), min(qty), max(qty) from tssrc100 group by code order by code",
       "select code, count(*), min(qty), max(qty) from tssrc100_100 group by code order by code"},
      {"select code, grade from tssrc100 where code = 'a' or grade = 1 order by code, grade",
       "select code, grade from tssrc100_100 where code = 'a   ' or grade = 1 order by code, grade"},
      {"select code, grade from tssrc100 where code = 'a' or code = 'c' order by code, grade",
       "select code, grade from tssrc100_100 where code = 'a   ' or code = 'c   ' order by code, grade"},
      {"select code, grade, qty from tssrc100 where qty = 3 or code = 'a' order by code, grade, qty",
       "select code, grade, qty from tssrc100_100 where qty = 3 or code = 'a   ' order by code, grade, qty"},
  };
  for (const Case &c : cases) {
    std::string want = Sql(c.sql);
    if (!want.empty() && want.back() != '\n') want += "\n";
    EXPECT_EQ(Rows(c.statement), want) << c.statement;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ViewEngine, ::testing::Values(kSqlite, kPostgres), EngineName);

}  // namespace
