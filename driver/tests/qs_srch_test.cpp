// Key searches on SQLite and PostgreSQL: search operators with bounds on the key columns of an
// index read through the framework's cursor; the rows against a model of the table filtered by
// the same bounds and sorted by the index and then key 1, and the row commands each search gives
// the layer (counted at the layer's row-action slot).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/al_user.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_role.h"
#include "driver/qs_srch.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_search_rows.h"
#include "tests/captured_log.h"

using namespace engine_test;
using namespace search_rows;

namespace {

// The commands the layer's row-action slot was given, and a row the test layer turns wrong.
std::vector<int> g_commands;
// The slot's own function, saved by SetUp, to which Counted forwards. It is null until the hook is
// in place, and TearDown takes a non-null value as the sign that there is a slot to restore.
int (*g_row_action)(dbs_cursor *, uint32_t, const dbs_row_argument *) = nullptr;
int g_wrong_grade = -1;  // >= 0: every row read comes back with this grade
// The low byte of the command is the operation, and only 1 to 20 are recorded. The operation is
// noted before the call goes on, so a read that finds no row or fails is counted too. The grade is
// overwritten only after a successful call, when the cursor's row has been filled.
int Counted(dbs_cursor *c, uint32_t command, const dbs_row_argument *argument) {
  int op = int(command & 0xFF);
  if (op >= 1 && op <= 20) g_commands.push_back(op);
  int rc = g_row_action(c, command, argument);
  if (rc == 0 && g_wrong_grade >= 0 && op >= 1 && op <= 20) {
    const dbs_column *grade = dbs_dict_find_column(c->table->dd, "grade");
    c->row[grade->offset] = uint8_t(g_wrong_grade);
  }
  return rc;
}

// One bound of a search: key part, operator, value (a number, a text or NULL), and the values of
// its chain over the following parts.
struct Bound {
  // Zero-based position in the index, so on key 1 part 0 is code, 1 is grade and 2 is qty.
  int part;
  int op;
  std::string text;
  int number;
  bool null = false;
  // Values for the parts after this one, compared together with it as a row value: part 1, QP_GT,
  // number 3 and chain {-20} mean (grade, qty) > (3, -20).
  std::vector<int> chain = {};
};
// The empty text is what makes Value build a number operand.
Bound N(int part, int op, int v) { return {part, op, "", v}; }
// The text must not be empty, since Value would then take the bound for the number 0.
Bound T(int part, int op, const std::string &v) { return {part, op, v, 0}; }

// Holds one query over one table, set up by hand instead of from a statement. Search builds
// operators straight from a list of bounds, Rows drains them through the cursor, and rows_ is the
// model the results are compared with.
class SearchEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // for before the session is used.
    if (HasFatalFailure()) return;
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info("tssrc100", 100, "search.ddl");
    r.dd_info.session = session_;
    ASSERT_EQ(dbs_test::Exchange(r).code.code, 0);
    ASSERT_EQ(Table(0xc004, "tssrc100").code, 0);
    dd_ = Dd("tssrc100");
    ASSERT_NE(dd_, nullptr);
    int32_t handle = 0;
    q_ = qs_get_query(&handle, session_);
    ASSERT_NE(q_, nullptr);
    handle_ = handle;
    t_ = qp_new<QsTable>(q_->pool);
    std::snprintf(t_->name, sizeof t_->name, "tssrc100");
    t_->dd = dd_;
    q_->tables = static_cast<QsTable **>(qp_alloc(q_->pool, int32_t(sizeof(QsTable *))));
    q_->tables[0] = t_;
    q_->n_tables = 1;
    // The slot must be saved before it is replaced, or Counted would forward to itself without
    // end. Hooking comes last, so creating the table is not counted, and a failed assertion
    // further up leaves g_row_action null and the slot untouched.
    g_row_action = dbs_server->slots.row_action;
    dbs_server->slots.row_action = Counted;
    g_commands.clear();
    g_wrong_grade = -1;
  }
  // Also runs after a SetUp that stopped halfway, hence the checks for null. The roles and the
  // user type are reset here as well as in the test that changes them, because a failed assertion
  // there leaves the test before its own reset.
  void TearDown() override {
    if (q_) qs_close_query(q_, handle_);
    if (g_row_action && dbs_server) dbs_server->slots.row_action = g_row_action;
    g_row_action = nullptr;
    dbs_roles_reset();
    al_user_env().usertype = 0;
    EngineTest::TearDown();
  }

  void Insert(const std::vector<SrcRow> &rows) {
    ASSERT_EQ(Cli(InsertSql(rows)), "");
    rows_ = rows;
    // The columns have a fixed width, so the model keeps the texts blank-padded as Decode returns
    // them: "B" becomes "B   ". Filters on these rows must compare with the padded form.
    for (SrcRow &r : rows_) r.code = Pad(r.code, 4), r.name = Pad(r.name, 8);
  }

  // Key 0 passes no index, which makes the operator a full table scan. All bounds in the list must
  // hold together, and one part may have several, such as >= 3 and < 7 on grade.
  QsSrchOper *Search(int key, const std::vector<Bound> &bounds) {
    const dbs_index *index = key ? dbs_find_index_by_number(dd_, key) : nullptr;
    QsSrchOper *s = qs_new_srch_oper(q_, t_, index);
    for (const Bound &b : bounds) {
      QsSrchBound *bound = qs_srch_add_bound(q_, s, b.part, nullptr, Value(b.text, b.number, b.null), b.op);
      EXPECT_NE(bound, nullptr);
      // Each value is hung under the previous one and then becomes the new tail, so the chain
      // keeps the order of the list. Every link carries the operator of the bound that heads it.
      for (int v : b.chain) bound = bound->chain = Chained(v, b.op);
    }
    return s;
  }
  // Null wins over the other two arguments, then a non-empty text, and otherwise the number is
  // used.
  QpOperand *Value(const std::string &text, int number, bool null) {
    auto *o = qp_new<QpOperand>(q_->pool);
    if (null) {
      o->kind = QpNullValue;
    } else if (!text.empty()) {
      // The operand keeps only a pointer to the characters. A deque does not move its elements on
      // push_back, whereas a growing vector would move short strings and leave earlier operands
      // pointing at freed memory.
      texts_.push_back(text);
      o->kind = QpString;
      o->value.text = texts_.back().c_str();
    } else {
      o->kind = QpLong;
      o->value.number = number;
    }
    return o;
  }
  QsSrchBound *Chained(int v, int op) {
    auto *b = qp_new<QsSrchBound>(q_->pool);
    b->value = Value("", v, false);
    b->op = op;
    return b;
  }

  // Every row of the search, or the error the read ended with (0 at the end).
  int Rows(QsSrchOper *s, std::vector<SrcRow> *out, int limit = 1000) {
    QpOperand o{QpsSrchOper, {}};
    o.value.ptr = s;
    // The limit turns a search that never ends into a test failure instead of a hang. It is well
    // above the 50 rows of the largest table used here.
    for (int n = 0; n < limit; ++n) {
      int r = qs_srch_next_row(q_, &o);
      if (r == 1) return 0;
      // A negative result without an error number becomes -1, so that it cannot be mistaken for
      // the 0 of a normal end.
      if (r < 0) return q_->errnum ? q_->errnum : -1;
      out->push_back(Decode(t_->row_buf));
    }
    ADD_FAILURE() << "the search did not end";
    return -1;
  }
  // The inverse of Decode: builds the row buffer that qs_srch_row_precedes takes. The short is
  // stored high byte first, so a qty of -10 (0xFFF6) becomes the bytes FF F6.
  std::vector<uint8_t> Image(const SrcRow &r) const {
    std::vector<uint8_t> row(size_t(dd_->row_len) + 1, 0);
    auto at = [&](const char *c) { return row.data() + dbs_dict_find_column(dd_, c)->offset; };
    std::memcpy(at("code"), Pad(r.code, 4).data(), 4);
    at("grade")[0] = uint8_t(r.grade);
    at("qty")[0] = uint8_t(uint16_t(r.qty) >> 8);
    at("qty")[1] = uint8_t(r.qty);
    std::memcpy(at("name"), Pad(r.name, 8).data(), 8);
    return row;
  }
  // Copies the values out, so the row stays valid when the next read overwrites the buffer. The
  // cast to int16_t brings the sign back: FF F6 is 65526 unsigned and -10 as a short.
  SrcRow Decode(const uint8_t *row) const {
    auto at = [&](const char *c) { return row + dbs_dict_find_column(dd_, c)->offset; };
    return {std::string(reinterpret_cast<const char *>(at("code")), 4), at("grade")[0],
            int16_t(uint16_t(at("qty")[0] << 8 | at("qty")[1])), std::string(reinterpret_cast<const char *>(at("name")), 8)};
  }

  dbs_dd *dd_ = nullptr;
  QsQuery *q_ = nullptr;
  int32_t handle_ = 0;
  QsTable *t_ = nullptr;
  std::vector<SrcRow> rows_;
  std::deque<std::string> texts_;
};

// A table of ten grades under three codes, with grades above 127 and one row per (code, grade).
std::vector<SrcRow> Grades() {
  // The quantity follows from the grade as grade * 10 - 50, so grade 3 has -20, grade 4 has -10
  // and grade 200 has 1950. The expected rows and commands of the tests on these 30 rows depend on
  // these values.
  std::vector<SrcRow> rows;
  for (const char *code : {"A", "B", "C"})
    for (int grade : {1, 2, 3, 4, 5, 6, 7, 8, 9, 200})
      rows.push_back({code, grade, grade * 10 - 50, std::string(1, char('a' + grade % 3))});
  return rows;
}

// Takes a plain function pointer, so only lambdas without captures can be passed. The result is in
// the order of key 1; a caller that expects a backward read reverses it.
std::vector<SrcRow> Expect(const std::vector<SrcRow> &rows, bool (*keep)(const SrcRow &)) {
  std::vector<SrcRow> out;
  for (const SrcRow &r : rows)
    if (keep(r)) out.push_back(r);
  std::sort(out.begin(), out.end(), [](const SrcRow &a, const SrcRow &b) { return RowOrder(a, 1) < RowOrder(b, 1); });
  return out;
}

// The rows and the row commands of searches on key 1 (code, grade, qty).
TEST_P(SearchEngine, BoundsGiveTheirRowsWithTheReadsOfTheirShape) {
  Insert(Grades());
  struct Case {
    const char *what;
    std::vector<Bound> bounds;
    bool (*keep)(const SrcRow &);
    std::vector<int> commands;
    // When false, only the first command is compared, and the rows are still checked in full.
    bool check = true;  // the commands are those
  };
  // The command lists can be traced on the rows of Grades. For codes A to B with grades 8 to 9,
  // db_ge finds A/8 and two db_next read A/9 and A/200. Grade 200 is too high, so db_gt leaves
  // code A and lands on B/1, db_ge jumps to B/8, and two db_next read B/9 and B/200, which ends
  // the search.
  const std::vector<Case> cases = {
      {"a whole unique key reads once with db_eq", {T(0, QP_EQ, "B"), N(1, QP_EQ, 4), N(2, QP_EQ, -10)},
       [](const SrcRow &r) { return r.code == "B   " && r.grade == 4; }, {QS_DB_EQ}},
      {"a key that is not there", {T(0, QP_EQ, "B"), N(1, QP_EQ, 4), N(2, QP_EQ, 0)}, [](const SrcRow &) { return false; },
       {QS_DB_EQ}},
      {"= B with [3, 7): the row with 7 ends the scan", {T(0, QP_EQ, "B"), N(1, QP_GE, 3), N(1, QP_LT, 7)},
       [](const SrcRow &r) { return r.code == "B   " && r.grade >= 3 && r.grade < 7; },
       {QS_DB_GE, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT}},
      {"two ranges: below the second jumps with db_ge, above it moves on with db_gt",
       {T(0, QP_GE, "A"), T(0, QP_LE, "B"), N(1, QP_GE, 8), N(1, QP_LE, 9)},
       [](const SrcRow &r) { return r.code <= "B   " && r.grade >= 8 && r.grade <= 9; },
       {QS_DB_GE, QS_DB_NEXT, QS_DB_NEXT, QS_DB_GT, QS_DB_GE, QS_DB_NEXT, QS_DB_NEXT}},
      {">5 with >9 keeps 9 (a byte above 127 is in the open end)", {T(0, QP_EQ, "C"), N(1, QP_GT, 5), N(1, QP_GT, 9)},
       [](const SrcRow &r) { return r.code == "C   " && r.grade > 9; }, {QS_DB_GT, QS_DB_NEXT}},
      {"=3 with >5 reads nothing", {T(0, QP_EQ, "A"), N(1, QP_EQ, 3), N(1, QP_GT, 5)}, [](const SrcRow &) { return false; },
       {}},
      {">=5 with <=5 gives the rows of 5", {N(1, QP_GE, 5), N(1, QP_LE, 5)}, [](const SrcRow &r) { return r.grade == 5; },
       {QS_DB_GE, QS_DB_GE, QS_DB_NEXT, QS_DB_GT, QS_DB_GE, QS_DB_NEXT, QS_DB_GT, QS_DB_GE, QS_DB_NEXT, QS_DB_GT}},
      {"a NULL key value reads nothing", {T(0, QP_EQ, "A"), {1, QP_EQ, "", 0, true}}, [](const SrcRow &) { return false; },
       {}},
      {"only an upper bound on the first column reads backwards", {T(0, QP_LT, "B")},
       [](const SrcRow &r) { return r.code < "B   "; }, {QS_DB_LT}, false},
      {"a row value (grade, qty) > (3, -20) under = A", {T(0, QP_EQ, "A"), {1, QP_GT, "", 3, false, {-20}}},
       [](const SrcRow &r) { return r.code == "A   " && std::make_pair(r.grade, r.qty) > std::make_pair(3, -20); },
       {QS_DB_GT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT}},
      {"a row value (grade, qty) >= (3, -20) under = A", {T(0, QP_EQ, "A"), {1, QP_GE, "", 3, false, {-20}}},
       [](const SrcRow &r) { return r.code == "A   " && std::make_pair(r.grade, r.qty) >= std::make_pair(3, -20); },
       {QS_DB_GE, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT, QS_DB_NEXT}},
      {"a row value (code, grade) > (A, 3) beside grade >= 6 skips no row of grade 6",
       {{0, QP_GT, "A", 0, false, {3}}, N(1, QP_GE, 6)},
       [](const SrcRow &r) { return (r.code > "A   " || (r.code == "A   " && r.grade > 3)) && r.grade >= 6; },
       {QS_DB_GE}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_commands.clear();
    std::vector<SrcRow> got;
    EXPECT_EQ(Rows(Search(1, c.bounds), &got), 0);
    std::vector<SrcRow> want = Expect(rows_, c.keep);
    // The one case with a lone QP_LT bound is read from its upper end down, so its expected rows
    // are turned round.
    if (c.bounds.size() == 1 && c.bounds[0].op == QP_LT) std::reverse(want.begin(), want.end());
    EXPECT_EQ(got, want);
    if (c.check) EXPECT_EQ(g_commands, c.commands);
    else if (!g_commands.empty()) EXPECT_EQ(g_commands.front(), c.commands.front());
    else ADD_FAILURE() << "no read";
  }
}

// Random bounds on every key part of the three indexes give the rows of a model filtered by the
// same bounds, in the order of the index and then key 1 (backwards when the first part has only
// an upper bound).
TEST_P(SearchEngine, RandomBoundsGiveTheModelsRows) {
  // The seed is the first letter of the engine's name, so each engine gets its own sequence and a
  // failing round comes back on every run.
  std::mt19937 random(GetParam().name[0]);
  std::vector<SrcRow> rows;
  const char *codes[] = {"A", "B", "Bz", "C", "a"};
  // Only rows with a new key 1 are added. There are 5 * 6 * 7 = 210 possible keys, so 50 distinct
  // ones can be found. The grades are multiples of 51 up to 255 and so lie on both sides of 127,
  // and "B" beside "Bz" tests the comparison with padding blanks.
  while (rows.size() < 50) {
    SrcRow r{Pad(codes[random() % 5], 4), int(random() % 6) * 51, int(random() % 7) * 10 - 30,
             Pad(std::string(1, "abc"[random() % 3]), 8)};
    bool taken = false;
    for (const SrcRow &o : rows) taken |= RowOrder(o, 1) == RowOrder(r, 1);
    if (!taken) rows.push_back(r);
  }
  Insert(rows);
  const int ops[] = {QP_EQ, QP_GT, QP_GE, QP_LT, QP_LE, QP_XGE, QP_XLT};
  int preceding = 0;
  for (int round = 0; round < 90; ++round) {
    int key = 1 + round % 3;
    const dbs_index *index = dbs_find_index_by_number(dd_, key);
    std::vector<Bound> bounds;
    std::string shape;
    for (int part = 0; part < index->n_parts; ++part) {
      // Zero to two bounds per part: parts without a bound leave gaps in the key, and two bounds
      // may contradict each other, in which case the model has no rows and the search must find
      // none either.
      int n = int(random() % 3);
      for (int i = 0; i < n; ++i) {
        int op = ops[random() % 7];
        const char *column = index->parts[part]->name;
        std::string c = column;
        if (c == "code") bounds.push_back(T(part, op, codes[random() % 5]));
        else if (c == "name") bounds.push_back(T(part, op, std::string(1, "abc"[random() % 3])));
        else if (c == "grade") bounds.push_back(N(part, op, int(random() % 6) * 51));
        else bounds.push_back(N(part, op, int(random() % 7) * 10 - 30));
        shape += c + "#" + std::to_string(op) + "=" + (bounds.back().text.empty() ? std::to_string(bounds.back().number) : bounds.back().text) + " ";
      }
    }
    SCOPED_TRACE("key " + std::to_string(key) + ": " + shape);
    // The model's own filter, independent of the index: sign is the row's value compared with the
    // bound's, and one failing bound drops the row. Without bounds every row is kept. QP_XGE and
    // QP_XLT select the same rows here as QP_GE and QP_LT.
    auto holds = [&](const SrcRow &r) {
      for (const Bound &b : bounds) {
        std::string c = index->parts[b.part]->name;
        int sign;
        if (c == "code" || c == "name") {
          std::string v = Pad(b.text, c == "code" ? 4 : 8), have = c == "code" ? r.code : r.name;
          sign = have < v ? -1 : have > v ? 1 : 0;
        } else {
          int have = c == "grade" ? r.grade : r.qty;
          sign = have < b.number ? -1 : have > b.number ? 1 : 0;
        }
        switch (b.op) {
          case QP_EQ: if (sign != 0) return false; break;
          case QP_GT: if (sign <= 0) return false; break;
          case QP_GE: case QP_XGE: if (sign < 0) return false; break;
          case QP_LT: case QP_XLT: if (sign >= 0) return false; break;
          case QP_LE: if (sign > 0) return false; break;
        }
      }
      return true;
    };
    std::vector<SrcRow> want;
    for (const SrcRow &r : rows_)
      if (holds(r)) want.push_back(r);
    std::sort(want.begin(), want.end(), [&](const SrcRow &a, const SrcRow &b) { return RowOrder(a, key) < RowOrder(b, key); });
    // Only bounds on the first part decide the direction. For example, code < "C" alone reads
    // backwards, while adding code >= "A" or having no bound on code at all reads forwards.
    bool eq0 = false, low0 = false, high0 = false;
    for (const Bound &b : bounds)
      if (b.part == 0) {
        eq0 |= b.op == QP_EQ;
        low0 |= b.op == QP_GT || b.op == QP_GE || b.op == QP_XGE;
        high0 |= b.op == QP_LT || b.op == QP_LE || b.op == QP_XLT;
      }
    bool backwards = !eq0 && !low0 && high0;
    if (backwards) std::reverse(want.begin(), want.end());
    // A row the search says comes before all its rows (in its reading direction) does.
    QsSrchOper *search = Search(key, bounds);
    for (const SrcRow &p : rows_) {
      std::vector<uint8_t> image = Image(p);
      // The check goes one way: a row reported as preceding must lie before every wanted row, but
      // a row that is not reported proves nothing and is passed over.
      if (!qs_srch_row_precedes(q_, search, image.data())) continue;
      ++preceding;
      for (const SrcRow &r : want)
        EXPECT_TRUE(backwards ? RowOrder(r, key) < RowOrder(p, key) : RowOrder(p, key) < RowOrder(r, key))
            << p.code << "/" << p.grade << "/" << p.qty << "/" << p.name << " said to come before "
            << r.code << "/" << r.grade << "/" << r.qty << "/" << r.name;
    }
    std::vector<SrcRow> got;
    ASSERT_EQ(Rows(search, &got), 0);
    EXPECT_EQ(got, want);
  }
  // Guards against an empty check: if qs_srch_row_precedes always answered no, the loop above
  // would pass without comparing anything.
  EXPECT_GT(preceding, 100) << "rows found before searches";
}

// A full table scan reads db_first and then db_next over every row, in the order of key 1.
TEST_P(SearchEngine, AFullTableScanReadsEveryRowOnce) {
  Insert(Grades());
  std::vector<SrcRow> got;
  ASSERT_EQ(Rows(Search(0, {}), &got), 0);
  EXPECT_EQ(got, Expect(rows_, [](const SrcRow &) { return true; }));
  ASSERT_FALSE(g_commands.empty());
  EXPECT_EQ(g_commands.front(), QS_DB_FIRST);
  // db_first gives the first row, so 29 of the 30 db_next calls give the others and the last one
  // meets the end.
  EXPECT_EQ(std::count(g_commands.begin(), g_commands.end(), QS_DB_NEXT), int(rows_.size()));
  EXPECT_EQ(t_->cursor, 0) << "the cursor is detached at the end";
}

// A row the roles refuse is skipped; a row before the range the read asked for fails with 305;
// the query's time limit fails with 313; a bound of the wrong kind fails with 215.
TEST_P(SearchEngine, RefusedWrongAndLateRows) {
  Insert(Grades());
  al_user_env().usertype = 'U';
  ASSERT_EQ(dbs_read_permissions(DbpPermissions{{{"clerk", {{{"tssrc100:*", 16, ""}}, {{"tssrc100:*c", 1, "grade = 4"}}}}}}), 0);
  std::vector<SrcRow> got;
  // The bounds cover grades 3 to 5, but the role's condition on grade 4 takes that row out, and
  // the read goes on to 5 instead of stopping.
  ASSERT_EQ(Rows(Search(1, {T(0, QP_EQ, "A"), N(1, QP_GE, 3), N(1, QP_LE, 5)}), &got), 0);
  EXPECT_EQ(got, Expect(rows_, [](const SrcRow &r) { return r.code == "A   " && (r.grade == 3 || r.grade == 5); }));
  dbs_roles_reset();
  al_user_env().usertype = 0;

  got.clear();
  // The search asks for grades from 3 up, and the test layer now hands back every row with grade
  // 1, which lies below that range.
  g_wrong_grade = 1;
  {
    ntv_test::CapturedLog log;
    EXPECT_EQ(Rows(Search(1, {T(0, QP_EQ, "A"), N(1, QP_GE, 3)}), &got), DBS_E_WRONG_ROW);
    EXPECT_TRUE(log.holds("Wrong row returned for table tssrc100100")) << ntv_test::CapturedText();
    EXPECT_STREQ(q_->errmsg, "Wrong row returned for table tssrc100100");
  }
  // The query keeps its error and its open cursors after a failed read. Both are cleared, and the
  // wrong grade switched off, so that the next search on the same query starts afresh.
  g_wrong_grade = -1;
  qs_clear_error();
  qs_close_query_cursors(q_);

  got.clear();
  // One second in the past, so the limit has already been passed at the first read and no row is
  // returned.
  q_->deadline = int64_t(std::time(nullptr)) - 1;
  EXPECT_EQ(Rows(Search(1, {T(0, QP_EQ, "A")}), &got), DBS_E_TIME_LIMIT);
  EXPECT_TRUE(got.empty());
  // Must be put back before the last search, which would otherwise run into the time limit and not
  // reach the check of its operand's type.
  q_->deadline = 0;
  qs_clear_error();
  qs_close_query_cursors(q_);

  got.clear();
  {
    ntv_test::CapturedLog log;
    // N makes a number operand, while part 0 of key 1 is the text column code.
    EXPECT_EQ(Rows(Search(1, {N(0, QP_EQ, 7)}), &got), DBS_E_ILLEGAL_STATE);
    EXPECT_TRUE(log.holds("Wrong QPoperand type 34 assigned to STRING (column code)")) << ntv_test::CapturedText();
  }
}

// A key value from a column of an earlier table that has no row is NULL: the search reads
// nothing; a reference check gives its no-row result instead (row state 3 or 4), without a read.
TEST_P(SearchEngine, AKeyFromAnEarlierTableWithoutRow) {
  Insert(Grades());
  // Never read and not entered in the query's table list, so its columns have no row to take a
  // value from.
  auto *earlier = qp_new<QsTable>(q_->pool);
  std::snprintf(earlier->name, sizeof earlier->name, "tssrc100");
  earlier->dd = dd_;
  QpOperand *code = qs_new_operand(q_->pool, QpsColumn, qs_column_ref(q_, earlier, "code", 0));
  std::vector<SrcRow> got;
  // Built without bounds, because Search can only make constants; the column operand is added by
  // hand on the next line.
  QsSrchOper *s = Search(1, {});
  ASSERT_NE(qs_srch_add_bound(q_, s, 0, nullptr, code, QP_EQ), nullptr);
  EXPECT_EQ(Rows(s, &got), 0);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(g_commands.empty());

  struct Ref {
    uint8_t kind;
    int op;
    uint8_t row_state;
  };
  for (const Ref &r : {Ref{QSS_REF_SETUNREF, QP_REF_SETUNREF, QS_ROW_UNREF}, Ref{QSS_REF_CLEAR, QP_REF_CLEAR, QS_ROW_CLEARED}}) {
    SCOPED_TRACE(int(r.kind));
    QsSrchOper *check = Search(1, {});
    check->kind = r.kind;
    check->flags |= QSS_REF;
    ASSERT_NE(qs_srch_add_bound(q_, check, 0, nullptr, code, r.op), nullptr);
    QpOperand o{QpsSrchOper, {}};
    o.value.ptr = check;
    // The first call reports a row although nothing was read, and only row_state tells which kind
    // of check gave it. The second call must end the search, so the result comes exactly once.
    EXPECT_EQ(qs_srch_next_row(q_, &o), 0) << "the no-row result";
    EXPECT_EQ(t_->row_state, r.row_state);
    EXPECT_EQ(qs_srch_next_row(q_, &o), 1) << "and then the end";
    // The list is not cleared anywhere in this test, so this also covers the plain search at its
    // start.
    EXPECT_TRUE(g_commands.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SearchEngine, kEngines, EngineName);

}  // namespace
