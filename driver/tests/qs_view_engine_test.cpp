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
#include "driver/dbs_server.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_search_rows.h"
#include "driver/tests/qs_fixture.h"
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
          case RDS_FLT: {
            float f;
            std::memcpy(&f, p, 4);
            std::snprintf(number, sizeof number, "%.2f", double(f));
            text += number;
            break;
          }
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
  // The statements of search.ddl's tables are read by DB expressions with the mode on.
  std::string Rows(const std::string &statement) {
    std::string rows = RowsOf(Message(statement), statement);
    EXPECT_GT(expressions_, 0) << "db_expr_mode 1 reads by DB expressions: " << statement;
    return rows;
  }
  // Every statement runs with the DB expressions off and on (driver resource db_expr_mode): the
  // rows are the same.
  std::string RowsOf(const std::string &message, const std::string &statement) {
    dbs_server->res.db_expr_mode = 0;
    std::string off = RowsIn(message, statement);
    dbs_server->res.db_expr_mode = 1;
    std::string on = RowsIn(message, statement);
    dbs_server->res.db_expr_mode = 0;
    if (statement.find("order by") == std::string::npos) EXPECT_EQ(Lines(on), Lines(off)) << "db_expr_mode 1: " << statement;
    else EXPECT_EQ(on, off) << "db_expr_mode 1: " << statement;
    return off;
  }
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  int expressions_ = 0;  // the DB expressions of the query last run, in the order of their groups
  struct Seen {
    int tables, order;
    std::string text;  // the select it was last opened with
    bool sorted;       // the driver sorts the part's rows
  };
  std::vector<Seen> seen_;
  uint32_t view_flags_ = 0;
  std::string RowsIn(const std::string &message, const std::string &statement) {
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
    expressions_ = 0;
    seen_.clear();
    for (QsDbSrch *s = q->db_srches; s; s = s->next, ++expressions_)
      seen_.insert(seen_.begin(), Seen{s->n_tables, s->n_order, s->text ? s->text : "",
                                       (q->top->view->flags & QSV_SORT) != 0});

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

// The statement for the engine: its text literals padded to the code column's 4 bytes (those
// starting with `other` to `width`), as the columns hold them (SQLite compares the blanks).
std::string Padded(const std::string &statement, char other = 0, size_t width = 4) {
  std::string out;
  for (size_t i = 0; i < statement.size(); ++i) {
    out += statement[i];
    if (statement[i] != '\'') continue;
    size_t end = statement.find('\'', i + 1);
    std::string text = statement.substr(i + 1, end - i - 1);
    out += Pad(text, other && !text.empty() && text[0] == other ? width : 4) + "'";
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

// The searches a plan reads a table with: "S<index>(<part>:<bounds> ...)" per search (the bounds
// of a part as operator names, a chained bound with "+" for each part its chain covers),
// "F<op>/<cost>" per filter leaf, "|" between the branches of an OR (a search heads each); a full table scan
// is "S0()".
std::string Searches(QpNode *list);
std::string Bounds(const QsSrchBound *b) {
  std::string out;
  for (; b; b = b->next) {
    out += qp_token_name(b->op);
    for (const QsSrchBound *c = b->chain; c; c = c->chain) out += "+";
  }
  return out;
}
std::string Leaf(QpNode *n) {
  auto *e = static_cast<QpExpr *>(n->child);
  if (e->op == QP_SEARCH) {
    auto *s = static_cast<QsSrchOper *>(e->left->value.ptr);
    std::string out =
        "S" + std::to_string(s->kind == QSS_FULL_SCAN || !s->index ? 0 : s->index->number) + "(";
    for (int i = 0; i < s->n_parts; ++i) {
      const QsSrchKeyPart &k = s->parts[i];
      if (!k.eq && !k.low && !k.high) continue;
      out += std::string(out.back() == '(' ? "" : " ") + k.column->name + ":" + Bounds(k.eq) + Bounds(k.low) +
             Bounds(k.high);
    }
    return out + ")";
  }
  if (e->op == QP_DBVIEW && e->left && e->left->kind == QpsTblView)
    return Searches(static_cast<QsResultView *>(e->left->value.ptr)->plan);
  if (e->op == QP_PERM_OPER || e->op == QP_ENDQ) return "";
  return std::string("F") + qp_token_name(e->op) + "/" + std::to_string(n->rank);
}
std::string Searches(QpNode *list) {
  std::string out;
  for (QpNode *n = list; n; n = n->next) {
    std::string one = (n->flags & QPN_LEAF) ? Leaf(n) : Searches(static_cast<QpNode *>(n->child));
    if (one.empty()) continue;
    if (!out.empty()) out += (n->flags & 7) == QPN_OR || (n->flags & 7) == 4 ? " | " : " ";
    out += one;
  }
  return out;
}

std::string Sorted(const std::string &lines) {
  std::vector<std::string> v;
  size_t at = 0;
  for (size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    v.push_back(lines.substr(at, end - at));
  if (at < lines.size()) v.push_back(lines.substr(at));
  std::sort(v.begin(), v.end());
  std::string out;
  for (const std::string &l : v) out += l + "\n";
  return out;
}

TEST_P(ViewEngine, SearchesBuiltFromTheConditions) {
  ASSERT_EQ(Define("tsbld100", 100, 0, "search.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tsbld100").code, 0);
  std::string rows = "insert into tsbld100_100 (a, b, c, d) values ";
  int n = 0;
  for (const char *a : {"w", "x", "y"})
    for (int b = 0; b < 3; ++b)
      for (int c = 2; c < 5; ++c)
        rows += std::string(n++ ? ", " : "") + "('" + Pad(a, 4) + "', " + std::to_string(b) + ", " +
                std::to_string(c + 3 * b) + ", " + std::to_string(c) + ")";
  ASSERT_EQ(Cli(rows), "");
  struct Case {
    const char *what, *where, *sql, *searches;
  } cases[] = {
      {"= on column 1 with > on column 2 gives one operator", "a = 'x' and c > 4", "a = 'x   ' and c > 4",
       "S1(a:= c:>)"},
      {"> on column 2 alone costs 6: the whole table is read", "c > 4", "c > 4", "S0() F>/6"},
      {"a row comparison on its index is absorbed", "ab > {'x', 1}", "(a, b) > ('x   ', 1)", "S2(a:>+)"},
      {"on another index a chain of one bound, turned >=, that stays a filter",
       "ab > {'x', 0} and ac = {'x', 6}", "(a, b) > ('x   ', 0) and a = 'x   ' and c = 6",
       "S1(a:=>= c:=) F>/5"},
      {"a value from the searched table never bounds", "a = 'x' and c > d", "a = 'x   ' and c > d",
       "S1(a:=) F>/6"},
      {"an OR of two key conditions gives two operators, a row meeting both comes once",
       "ab = {'x', 1} or ac = {'x', 6}", "(a = 'x   ' and b = 1) or (a = 'x   ' and c = 6)",
       "S1(a:= c:=) | S2(a:= b:=)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string select = std::string("select a, b, c, d from tsbld100 where ") + c.where;
    std::string message = Message(select);
    int32_t handle = 0;
    wire_test::In in(message);
    ASSERT_EQ(qs_read_requests(session_, in.s, &handle), 0);
    QsQuery *q = qs_find_query(handle);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->top->view, nullptr) << (q->errmsg ? q->errmsg : "");
    EXPECT_EQ(Searches(q->top->view->plan), c.searches);
    qs_close_query(q, handle);
    std::string want = Sorted(Sql(std::string("select a, b, c, d from tsbld100_100 where ") + c.sql));
    EXPECT_NE(want, "") << "the case has rows";
    EXPECT_EQ(Sorted(Rows(select)), want) << select;
  }
  // A hint for an index that does not match the conditions changes nothing.
  auto plan = [&](const std::string &statement) {
    int32_t handle = 0;
    wire_test::In in(Message(statement));
    EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0);
    QsQuery *q = qs_find_query(handle);
    std::string text = q && q->top->view ? Searches(q->top->view->plan) : "(no plan)";
    if (q) qs_close_query(q, handle);
    return text;
  };
  EXPECT_EQ(plan("select a from tsbld100 where ac = {'x', 6} hint use index 2 on tsbld100"),
            plan("select a from tsbld100 where ac = {'x', 6}"));
  // A hinted index that begins with the condition's columns is read although the costs choose
  // another (index 1 comes first on equal costs); a hinted condition goes before a cheaper one,
  // which the hinted index holds only in part and so stays a filter (costed as the whole of
  // index 1: 3).
  struct Hinted {
    const char *where, *plain, *hinted;
  } hinted[] = {
      {"a = 'x' and b = 1", "S1(a:=) F=/6", "S2(a:= b:=)"},
      {"ac = {'x', 6} and a = 'x'", "S1(a:== c:=)", "S2(a:==) F=/3"},
  };
  for (const Hinted &c : hinted) {
    SCOPED_TRACE(c.where);
    std::string select = std::string("select a, b, c, d from tsbld100 where ") + c.where;
    EXPECT_EQ(plan(select), c.plain);
    EXPECT_EQ(plan(select + " hint use index 2 on tsbld100"), c.hinted);
    EXPECT_EQ(Sorted(Rows(select + " hint use index 2 on tsbld100")), Sorted(Rows(select)));
    EXPECT_NE(Sorted(Rows(select)), "");
  }
}

// ORDER BYs that the read of one index delivers (a key search or the scan of its index, the
// primary key's columns deciding between equal values of an index with duplicates) are not sorted:
// the rows stream in the engine's order; other orders are sorted, among them the longer list of an
// index with duplicates whose next column is not the primary key's.
TEST_P(ViewEngine, OrdersAnIndexDeliversAreNotSortedAndStillTheEnginesOrder) {
  // Equal names and quantities whose codes and grades run opposite ways.
  Insert({{"a", 2, 1, "n1"}, {"b", 1, 1, "n1"}, {"a", 1, 3, "n1"}, {"c", 0, 3, "n2"}, {"b", 3, 3, "n2"},
          {"a", 5, -1, "n2"}, {"c", 4, 1, "n3"}, {"b", 2, 7, "n1"}});
  struct Case {
    const char *where, *order;
    bool served;
  } cases[] = {
      {"code > 'a'", "code, grade, qty", true},
      {"code >= 'a' and code < 'c'", "code desc, grade desc, qty desc", true},
      {"code = 'b'", "code, grade", true},
      {"name > 'n1'", "name, qty, code, grade", true},
      {"name >= 'n1'", "name desc, qty desc, code desc, grade desc", true},
      {"name >= 'n1'", "name, qty, grade, code", false},
      {"name >= 'n1'", "name, qty desc, code, grade", false},
      {"name > 'n1' or (name = 'n1' and qty > 1)", "name, qty, code, grade", false},
      {"", "name, qty, code, grade", true},  // the scan of index 2
      {"", "name, qty, grade, code", false},
      {"", "code desc, grade desc, qty desc", true},
  };
  for (const Case &c : cases) {
    std::string where = *c.where ? std::string(" where ") + c.where : "";
    std::string select = "select name, qty, code, grade from tssrc100" + where + " order by " + c.order;
    SCOPED_TRACE(select);
    {
      int32_t handle = 0;
      wire_test::In in(Message(select));
      ASSERT_EQ(qs_read_requests(session_, in.s, &handle), 0);
      QsQuery *q = qs_find_query(handle);
      ASSERT_NE(q, nullptr);
      ASSERT_NE(q->top->view, nullptr) << (q->errmsg ? q->errmsg : "");
      QsResultView *table = q->top->tables->view;
      bool served = (table->flags & QSV_KIND) == QSV_JOIN && !(q->top->view->flags & QSV_SORT);
      EXPECT_EQ(served, c.served);
      qs_close_query(q, handle);
    }
    std::string want = Sql(Padded(select, 'n', 8));
    if (!want.empty() && want.back() != '\n') want += "\n";
    EXPECT_EQ(Rows(select), want);
  }
}

// The request of a statement with the shell's set of n rows (DBV_SEND_NR_ROWS before the
// company number, as the shell's writer puts it).
std::string WithRows(std::string message, int n) {
  size_t at = message.rfind(std::string("\xcf\x00\x64", 3));
  if (at == std::string::npos) return "";
  return message.insert(at, std::string("\xd0\x00\x00\x00", 4) + char(n));
}

// An OR of key ranges over one index read in its order in sets of n rows, as a walk over
// duplicates asks for them (the rest of an equal run, then the later runs, in the index's
// combined columns): each set is the engine's first n rows of that order, whichever branch
// starts first, however many branches the first rows need, and where a later branch holds rows
// before the last of a branch that gave n.
TEST_P(ViewEngine, AnOrOfRangesInSetsGivesTheFirstRowsOfItsOrder) {
  std::mt19937 rng(20261218);
  Insert(RandomRows(rng, 60));
  const char *ascending = " order by name, qty, code, grade";
  const char *descending = " order by name desc, qty desc, code desc, grade desc";
  struct Case {
    const char *where, *engine, *order;  // the driver's condition, the engine's
  } cases[] = {
      {"t._index2 > { 'n1', 0 } or ( t._index2 = { 'n1', 0 } and t._index1 > { 'b', 2, 1 } )",
       "(name, qty) > ('n1', 0) or ((name, qty) = ('n1', 0) and (code, grade, qty) > ('b', 2, 1))", ascending},
      {"t._index2 > { 'n2', -1 } or ( t._index2 = { 'n2', -1 } and t._index1 > { 'a', 0, 0 } )",
       "(name, qty) > ('n2', -1) or ((name, qty) = ('n2', -1) and (code, grade, qty) > ('a', 0, 0))", ascending},
      {"( t._index2 = { 'n2', 3 } and t._index1 > { 'ab', 1, 3 } ) or t._index2 > { 'n2', 3 }",
       "((name, qty) = ('n2', 3) and (code, grade, qty) > ('ab', 1, 3)) or (name, qty) > ('n2', 3)", ascending},
      {"t._index2 < { 'n3', 2 } or ( t._index2 = { 'n3', 2 } and t._index1 < { 'c', 5, 2 } )",
       "(name, qty) < ('n3', 2) or ((name, qty) = ('n3', 2) and (code, grade, qty) < ('c', 5, 2))", descending},
      {"t._index2 > { 'n1', 1 } or t._index2 >= { 'n1', -2 }", "(name, qty) > ('n1', 1) or (name, qty) >= ('n1', -2)",
       ascending},
      {"(name >= 'n1' and qty <= 0) or (name >= 'n1' and qty >= 1)",
       "(name >= 'n1' and qty <= 0) or (name >= 'n1' and qty >= 1)", ascending},
      {"(name = 'n2' and qty <= 0) or (name >= 'n2' and qty > 2)",
       "(name = 'n2' and qty <= 0) or (name >= 'n2' and qty > 2)", ascending},
      {"t._index2 >= { 'n2', 4 } or t._index2 = { 'n1', 3 } or t._index2 < { 'n1', 0 }",
       "(name, qty) >= ('n2', 4) or (name, qty) = ('n1', 3) or (name, qty) < ('n1', 0)", ascending},
  };
  for (const Case &c : cases)
    for (int n : {1, 2, 3, 5, 100}) {
      std::string select = std::string("select name, qty, code, grade from tssrc100 t where ") + c.where + c.order;
      SCOPED_TRACE(select + " in sets of " + std::to_string(n));
      std::string engine = std::string("select name, qty, code, grade from tssrc100 where ") + c.engine + c.order;
      std::string want = Sql(Padded(engine, 'n', 8) + " limit " + std::to_string(n));
      if (!want.empty() && want.back() != '\n') want += "\n";
      EXPECT_EQ(RowsOf(WithRows(Message(select), n), select), want);
    }
}

// The plain columns of the reply's rows as the table holds them at the edges of their kinds: bytes
// on both sides of 128, the lowest and highest short, a name of all its 8 bytes; and, on SQLite,
// whose texts may hold one, a text with a NUL in it, which comes up to the NUL and padded.
TEST_P(ViewEngine, PlainColumnsReachTheReplyAsTheTableHoldsThem) {
  Insert({{"a", 0, -32768, "n1"}, {"a", 127, 32767, "n2"}, {"b", 128, 0, "n3"}, {"b", 255, -1, "n2345678"}});
  std::string want = Sql("select code, grade, qty, name from tssrc100_100 order by code, grade, qty");
  if (!want.empty() && want.back() != '\n') want += "\n";
  EXPECT_EQ(want, "a|0|-32768|n1\na|127|32767|n2\nb|128|0|n3\nb|255|-1|n2345678\n");
  EXPECT_EQ(Rows("select code, grade, qty, name from tssrc100 order by code, grade, qty"), want);
  if (postgres_) return;
  ASSERT_EQ(Db(1), 0);  // the read's transaction ends before the engine's client writes
  ASSERT_EQ(Cli("INSERT INTO tssrc100_100 (code, grade, qty, name) VALUES ('c   ', 1, 1, 'ab' || char(0) || 'cdefg')"), "");
  EXPECT_EQ(Rows("select code, name from tssrc100 where code = 'c'"), "c|ab\n");
}

// A double reaches an output column of each number type converted by that type; a value the type
// cannot hold (NaN, beyond its range, 2^63 and more) is refused with the query's error.
TEST_P(ViewEngine, ADoubleIntoANumberColumnIsConvertedByItsTypeOrRefused) {
  ASSERT_EQ(Define("ttadv304"), 0);
  ASSERT_EQ(Table(0xc004, "ttadv304").code, 0);
  struct Case {
    int type;
    const char *amount, *rows;  // no rows: refused
  } cases[] = {
      {RDS_CHR, "12.75", "12\n"},        {RDS_CHR, "255.5", "255\n"},   {RDS_CHR, "256", nullptr},
      {RDS_CHR, "-1", nullptr},          {RDS_SHT, "-32768.9", "-32768\n"}, {RDS_SHT, "40000", nullptr},
      {RDS_LNG, "-12.75", "-12\n"},      {RDS_LNG, "3e9", nullptr},     {RDS_LNG, "1e19", nullptr},
      {RDS_LNG, "-1e300", nullptr},      {RDS_FLT, "12.75", "12.75\n"}, {RDS_FLT, "1e39", nullptr},
      {RDS_DBL, "1e19", "10000000000000000000.00\n"},
  };
  for (const Case &c : cases) {
    std::string what = std::to_string(c.type) + " " + c.amount;
    ASSERT_EQ(Cli("DELETE FROM ttadv304_100; INSERT INTO ttadv304_100 (code, amount) VALUES ('a     ', " +
                  std::string(c.amount) + ")"), "");
    std::string message = qs_test::Stream("amount_as", std::to_string(c.type));
    if (c.rows) {
      EXPECT_EQ(RowsOf(message, what), c.rows) << what;
      ASSERT_EQ(Db(1), 0);
      continue;
    }
    int32_t handle = 0;
    wire_test::In in(message);
    EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0) << what;
    QsQuery *q = qs_find_query(handle);
    ASSERT_NE(q, nullptr) << what;
    EXPECT_EQ(q->state, QPS_STATUS_ERROR) << what;
    EXPECT_NE(std::string(q->errmsg ? q->errmsg : "").find("does not fit an output column of type " +
                                                        std::to_string(c.type)), std::string::npos) << what;
    qs_close_query(q, handle);
    ASSERT_EQ(Db(1), 0);  // the read's transaction ends before the engine's client writes
  }
}


// With db_expr_mode 1 the tables of a FROM list (all at position 1) are read by one select of at
// most 32 tables: 32 tables joined on the whole key are one DB expression, 33 two (32 and 1, whose
// select binds the first group's current values of its join columns); the rows are the engine's
// for the same join written by hand.
TEST_P(ViewEngine, DbExpressionsTakeAtMost32TablesEach) {
  Insert({{"a", 1, 5, "n1"}, {"a", 2, 7, "n2"}, {"b", 1, 3, "n1"}});
  for (int n : {32, 33}) {
    SCOPED_TRACE(n);
    std::string from, where;
    for (int i = 1; i <= n; ++i) {
      std::string t = "t" + std::to_string(i);
      from += std::string(i > 1 ? ", " : "") + "tssrc100 " + t;
      if (i > 1)
        for (const char *c : {"code", "grade", "qty"})
          where += std::string(where.empty() ? "" : " and ") + "t" + std::to_string(i - 1) + "." + c + " = " + t + "." + c;
    }
    std::string tail = " order by t1.code, t1.grade, t1.qty";
    std::string select = "select t1.code, t1.grade, t1.qty, t" + std::to_string(n) + ".name from " + from + " where " + where;
    std::string want = Sql(select + tail);
    if (!want.empty() && want.back() != '\n') want += "\n";
    EXPECT_EQ(want, "a|1|5|n1\na|2|7|n2\nb|1|3|n1\n");
    EXPECT_EQ(Rows(select + tail), want);
    ASSERT_EQ(seen_.size(), n == 32 ? 1u : 2u);
    EXPECT_EQ(seen_[0].tables, 32);
    if (n == 33) {
      EXPECT_EQ(seen_[1].tables, 1);
      std::string marker = GetParam().name == std::string("postgres") ? "$3" : "?";
      EXPECT_NE(seen_[1].text.find(" WHERE "), std::string::npos) << seen_[1].text;
      EXPECT_NE(seen_[1].text.find(marker), std::string::npos) << seen_[1].text;
    }
    // The first group orders its rows (the ORDER BY is on its table).
    EXPECT_EQ(seen_[0].order, 3);
    EXPECT_FALSE(seen_[0].sorted);
  }
}

// The DBMS sorts by plain columns of the first group; an ORDER BY on the company-number column is
// always the driver's; either way the rows come in the engine's order.
TEST_P(ViewEngine, DbExpressionsLeaveTheCompanyNumberOrderToTheDriver) {
  Insert({{"a", 1, 5, "n1"}, {"c", 2, 7, "n2"}, {"b", 1, 3, "n1"}});
  std::string want = Sql("select code, grade from tssrc100_100 order by code desc");
  if (!want.empty() && want.back() != '\n') want += "\n";
  EXPECT_EQ(want, "c|2\nb|1\na|1\n");
  EXPECT_EQ(Rows("select code, grade from tssrc100 order by code desc"), want);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].order, 1);
  EXPECT_NE(seen_[0].text.find("ORDER BY"), std::string::npos) << seen_[0].text;
  EXPECT_FALSE(seen_[0].sorted);
  // _compnr then code descending, and code then _compnr.
  for (const char *which : {"first", "second"}) {
    SCOPED_TRACE(which);
    std::string rows = RowsOf(qs_test::Stream("compnr_order", which), which);
    EXPECT_EQ(rows, std::string(which) == "first" ? "100|c\n100|b\n100|a\n" : "100|a\n100|b\n100|c\n");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].order, 0);
    EXPECT_EQ(seen_[0].text.find("ORDER BY"), std::string::npos) << seen_[0].text;
    EXPECT_TRUE(seen_[0].sorted);
  }
}

// A condition the DBMS cannot evaluate (cost 7: here the layer's check refuses <>) stays out of
// the select and is applied to each of its rows; the one it can evaluate goes into it.
TEST_P(ViewEngine, DbExpressionsApplyWhatTheDbmsCannotAfterEachRow) {
  Insert({{"a", 1, 5, "n1"}, {"a", 2, 7, "n2"}, {"b", 1, 3, "n1"}, {"c", 1, 4, "n3"}});
  dbs_condition_check = [](int op, const QpOperand *, const QpOperand *) { return op == QP_NE ? 1 : 0; };
  std::string select = "select code, grade, qty from tssrc100 where name <> 'n1' and grade = 1 order by code";
  std::string want = Sql(Padded(select, 'n', 8));
  if (!want.empty() && want.back() != '\n') want += "\n";
  std::string rows = Rows(select);
  dbs_condition_check = nullptr;
  EXPECT_EQ(want, "c|1|4\n");
  EXPECT_EQ(rows, want);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].text.find("grade"), std::string::npos) << seen_[0].text;
  EXPECT_EQ(seen_[0].text.find("<>"), std::string::npos) << seen_[0].text;
}

// A DB expression whose tables and those of the subqueries it hands to the DBMS are more than
// 257 fails the plan with 215 before any expression is built: a group of 32 of the top part's 58
// tables with four EXISTS subqueries of 64, 64, 64 and 35 tables.
TEST_P(ViewEngine, ADbExpressionOfMoreThan257TablesFailsBeforeItIsBuilt) {
  std::string message = qs_test::Stream("dexpr_285");
  dbs_server->res.db_expr_mode = 1;
  int32_t handle = 0;
  wire_test::In in(message);
  EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0);
  dbs_server->res.db_expr_mode = 0;
  QsQuery *q = qs_find_query(handle);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->n_tables, 285);
  EXPECT_EQ(q->errnum, 215) << (q->errmsg ? q->errmsg : "");
  EXPECT_EQ(q->db_srches, nullptr);
  EXPECT_EQ(q->state, QPS_STATUS_FAILED);
  qs_close_query(q, handle);
  // With the mode off the same query is planned and answers its rows (none: the table is empty).
  EXPECT_EQ(RowsIn(message, "dexpr_285"), "");
}

// Past the query's time limit (DBV_SEND_TIMEOUT 0 before the fetch) the read of a DB expression
// fails with 313, as a key search does.
TEST_P(ViewEngine, ADbExpressionPastTheTimeLimitFails) {
  Insert({{"a", 1, 5, "n1"}, {"b", 1, 3, "n1"}});
  std::string message = Message("select code, grade from tssrc100 where grade = 1");
  size_t fetch = message.rfind("\xcb\xce");
  ASSERT_NE(fetch, std::string::npos);
  message.insert(fetch, std::string("\xd7", 1) + qs_test::Be32(0));
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    dbs_server->res.db_expr_mode = mode;
    int32_t handle = 0;
    wire_test::In in(message);
    EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0);
    dbs_server->res.db_expr_mode = 0;
    QsQuery *q = qs_find_query(handle);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->errnum, 313) << (q->errmsg ? q->errmsg : "");
    EXPECT_EQ(q->state, QPS_STATUS_ERROR);
    EXPECT_EQ(q->db_srches != nullptr, mode == 1);
    qs_close_query(q, handle);
  }
}

// A condition that would take the select past the 513 binds a text holds (600 constants in an OR)
// is applied after each of its rows; the one before it still goes into the select.
TEST_P(ViewEngine, AConditionOfMoreBindsThanATextHoldsRunsAfterTheSelect) {
  Insert({{"a", 1, 5, "n1"}, {"a", 2, 7, "n2"}, {"b", 1, 3, "n1"}, {"c", 1, -1, "n3"}});
  std::string any;
  for (int i = 1; i <= 600; ++i) any += std::string(i > 1 ? " or " : "") + "qty = " + std::to_string(i);
  std::string want = Sql("select code, qty from tssrc100_100 where grade = 1 and qty between 1 and 600 order by code");
  if (!want.empty() && want.back() != '\n') want += "\n";
  EXPECT_EQ(want, "a|5\nb|3\n");
  EXPECT_EQ(Rows("select code, qty from tssrc100 where grade = 1 and (" + any + ") order by code"), want);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].text.find("grade"), std::string::npos) << seen_[0].text;
  EXPECT_EQ(seen_[0].text.find(" OR "), std::string::npos) << seen_[0].text;
}

// A correlated subquery the driver evaluates (the layer's check refuses EXISTS to the DBMS) is a
// DB expression of its own, which binds the outer row's column at each execution.
TEST_P(ViewEngine, ACorrelatedSubqueryBindsTheOuterRowsColumn) {
  ASSERT_EQ(Define("tsref100", 100, 0, "search.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tsref100").code, 0);
  Insert({{"a", 1, 5, "n1"}, {"a", 2, 7, "n2"}, {"b", 1, 3, "n1"}, {"c", 1, -1, "n3"}});
  ASSERT_EQ(Cli("insert into tsref100_100 (ordnr, code, grade, qty) values (1, '" + Pad("a", 4) + "', 1, 3), (2, '" +
                Pad("c", 4) + "', 1, 1), (3, '" + Pad("c", 4) + "', 1, 4), (4, '" + Pad("b", 4) + "', 1, 2)"),
            "");
  dbs_condition_check = [](int op, const QpOperand *, const QpOperand *) { return op == QP_EXISTS ? 1 : 0; };
  std::string rows = Rows("select a.code, a.grade from tssrc100 a where exists (select b.ordnr from tsref100 b where "
                          "b.code = a.code and b.qty > 2) order by a.code, a.grade");
  dbs_condition_check = nullptr;
  std::string want = Sql("select a.code, a.grade from tssrc100_100 a where exists (select b.ordnr from tsref100_100 b "
                         "where b.code = a.code and b.qty > 2) order by a.code, a.grade");
  if (!want.empty() && want.back() != '\n') want += "\n";
  EXPECT_EQ(want, "a|1\na|2\nc|1\n");
  EXPECT_EQ(rows, want);
  ASSERT_EQ(seen_.size(), 2u);
  const Seen &sub = seen_[0].text.find("tsref100") != std::string::npos ? seen_[0] : seen_[1];
  EXPECT_EQ(sub.text.find("tssrc100"), std::string::npos) << sub.text;
  EXPECT_NE(sub.text.find(GetParam().name == std::string("postgres") ? "$1" : "?"), std::string::npos) << sub.text;
  // A scalar subquery stays with the driver, also where it finds two rows.
  std::string scalar = "select a.code, a.grade from tssrc100 a where a.qty > (select b.qty from tsref100 b where "
                       "b.code = a.code) order by a.code, a.grade";
  std::string rows_off = RowsIn(Message(scalar), scalar);
  EXPECT_EQ(Rows(scalar), rows_off);
  for (const Seen &x : seen_)
    EXPECT_FALSE(x.text.find("tssrc100") != std::string::npos && x.text.find("tsref100") != std::string::npos)
        << "the subquery is no part of the outer select: " << x.text;
}

// A commit after each reply: the key searches go on where they stood; a DB expression's cursor
// goes on on SQLite, while PostgreSQL's ends with the transaction, so that a select with rows
// beyond its first FETCH fails with 215, a clear error after the rows already answered.
TEST_P(ViewEngine, ACommitBetweenRepliesEndsOnlyAPostgresDbExpression) {
  std::vector<SrcRow> many;
  for (const char *c : {"a", "b", "c", "d"})
    for (int g = 0; g < 10; ++g)
      for (int k = 0; k < 30; ++k) many.push_back({c, g, k, "n1"});
  Insert(many);
  std::string message = Message("select code, grade, qty from tssrc100 order by code, grade, qty");
  std::string all = Sql("select code, grade, qty from tssrc100_100 order by code, grade, qty");
  if (!all.empty() && all.back() != '\n') all += "\n";
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 1200);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    dbs_server->res.db_expr_mode = mode;
    int32_t handle = 0;
    wire_test::In in(message);
    EXPECT_EQ(qs_read_requests(session_, in.s, &handle), 0);
    QsQuery *q = qs_find_query(handle);
    ASSERT_NE(q, nullptr);
    std::string text;
    for (int replies = 0; replies < 1000; ++replies) {
      text += Stored(q->rds_out);
      wire_test::Out reply;
      qs_send_reply(reply.s);
      if (q->state != QPS_STATUS_EVAL) break;
      ASSERT_EQ(Db(1), 0);
      wire_test::In fetch(std::string("\xcb\xce", 2));
      EXPECT_EQ(qs_read_requests(session_, fetch.s, &handle), 0);
    }
    dbs_server->res.db_expr_mode = 0;
    if (mode == 1 && GetParam().name == std::string("postgres")) {
      EXPECT_EQ(q->state, QPS_STATUS_ERROR);
      EXPECT_EQ(q->errnum, 215);
      EXPECT_TRUE(text.size() < all.size() && all.compare(0, text.size(), text) == 0) << "the rows answered are the first";
    } else {
      EXPECT_EQ(q->state, QPS_STATUS_READY) << (q->errmsg ? q->errmsg : "");
      EXPECT_TRUE(text == all) << "every row in order";
    }
    qs_close_query(q, handle);
  }
}

// An array kept in element columns is read by a DB expression as its columns, and a condition on
// one of its elements goes into the select.
TEST_P(ViewEngine, ADbExpressionReadsTheElementColumnsOfAnArray) {
  ASSERT_EQ(Define("ttadv304"), 0);
  ASSERT_EQ(Table(0xc004, "ttadv304").code, 0);
  ASSERT_EQ(Cli("INSERT INTO ttadv304_100 (code, hist_1, hist_2, hist_3, hist_4, hist_5) VALUES ('a     ', 7, 2, 3, 4, "
                "5), ('b     ', 8, 2, 1, 4, 5), ('c     ', 9, 2, 9, 4, 5)"),
            "");
  std::string statement = "select code, hist from ttadv304 where hist(3) > 2 order by code";
  std::vector<std::string> messages = qs_test::ShellMessages(statement, "-c 100");
  ASSERT_FALSE(messages.empty());
  std::string want = Sql("select code, hist_1 from ttadv304_100 where hist_3 > 2 order by code");
  if (!want.empty() && want.back() != '\n') want += "\n";
  EXPECT_EQ(want, "a|7\nc|9\n");
  EXPECT_EQ(RowsOf(messages[0], statement), want);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].text.find("hist_3"), std::string::npos) << seen_[0].text;
  EXPECT_NE(seen_[0].text.find(" WHERE "), std::string::npos) << seen_[0].text;
}

INSTANTIATE_TEST_SUITE_P(Engines, ViewEngine, kEngines, EngineName);

}  // namespace
