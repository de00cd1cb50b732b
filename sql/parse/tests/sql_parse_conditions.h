// The search conditions of parsed statements driven through their protocol as a query node drives
// them: the company-number specifications and REFERS TO predicates moved out, the rest resolved
// through a scope of t (and u beside it, as a join puts them), the array and type checks, the
// conversion to the run-time condition (twice, each a new one), and that condition's truth over
// stored rows.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/parse/sql_parse.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/rsexpr/sql_logic_value_set.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_wrappers.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "tests/test_util.h"

namespace ntv_test {

// t (n, a, b, c, k1, k2, s, d, r, ml, arr, arr2, arr3) with the combined column k (k1, k2) beside
// u (v): the columns a row of t LEFT JOIN u holds, in that order.
inline void ConditionScope(SQLVTScope &scope) {
  scope.Push(std::make_unique<SQLVTTestLevel>(std::vector<SQLVTTestTable>{
      {"t",
       {Column("n", SQL_INTEGER), Column("a", SQL_INTEGER), Column("b", SQL_INTEGER), Column("c", SQL_INTEGER),
        Column("k1", SQL_INTEGER), Column("k2", SQL_INTEGER), Column("s", SQL_STRING), Column("d", SQL_DATE),
        Column("r", SQL_REAL), Column("ml", SQL_ML_STRING), Column("arr", SQL_INTEGER, 3),
        Column("arr2", SQL_INTEGER, 3), Column("arr3", SQL_INTEGER, 2)},
       {{"k", {4, 5}}},
       false},
      {"u", {Column("v", SQL_INTEGER)}, {}, false}}));
}

// A dump with its line ends and indentation folded to one blank, the parameters' ids as N.
inline std::string Folded(const std::string &text) {
  std::string s = std::regex_replace(text, std::regex("\\s*\n\\s*"), " ");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return std::regex_replace(s, std::regex("id=[0-9]+"), "id=N");
}

struct CheckedCondition {
  std::unique_ptr<SQLStatementContext> ctx = std::make_unique<SQLStatementContext>();
  std::unique_ptr<SQLVTObject> root;
  SQLVTSCSearchCondPtr cond;
  SQLVTSCSearchCondArray compnr, refers;
  // The numbers of a company-number list, which the company-number union takes.
  SQLVTCompnrList compnr_list;
  int32_t compnr_list_parameter = -1;
  // "<state> <text> @<line>" of the failure, else empty.
  std::string error;
  std::string Dump() const {
    if (!cond) return error.empty() ? "NULL" : error;
    SQLTraceCapture capture(1);
    cond->Dump();
    return Folded(capture.Text());
  }
  // The run-time condition's dump.
  std::string Converted() const {
    if (!cond) return error.empty() ? "NULL" : error;
    SQLRSSCSearchCondPtr rs = cond->CreateRSSearchCond();
    if (!rs) return "NULL";
    SQLTraceCapture capture(1);
    rs->Dump();
    return Folded(capture.Text());
  }
};

// The WHERE condition of "SELECT n FROM t WHERE <cond>", checked (ANSI parse mode unless `flags`
// says otherwise), resolved with `map_flags` (0x200 keeps a multi-language column unreduced).
inline CheckedCondition CheckWhere(const std::string &cond, int32_t flags = SQL_PARSE_ANSI, int32_t map_flags = 0) {
  CheckedCondition c;
  try {
    c.root = sql_parse_text(("SELECT n FROM t WHERE " + cond).c_str(), flags, *c.ctx);
    auto *project = dynamic_cast<SQLVTProject *>(c.root.get());
    // The parse moves the specifications and REFERS TO predicates into the FROM node: they are
    // taken from there (a WHERE clause of them alone leaves no filter).
    auto take = [&c](SQLVTObject *o) {
      auto *from = dynamic_cast<SQLVTMultiJoin *>(o);
      if (!from) return false;
      if (from->CompnrSpecs()) c.compnr = std::move(const_cast<SQLVTSCSearchCondArray &>(*from->CompnrSpecs()));
      if (from->RefersPredicates())
        c.refers = std::move(const_cast<SQLVTSCSearchCondArray &>(*from->RefersPredicates()));
      return true;
    };
    // A company-number list runs the query (projected on *) once per number.
    if (auto *u = project ? dynamic_cast<SQLVTMultiCompnrUnion *>(&project->Input()) : nullptr) {
      c.compnr_list = u->Compnrs();
      c.compnr_list_parameter = u->Parameter().GetId();
      project = dynamic_cast<SQLVTProject *>(&u->Child());
    }
    if (project && take(&project->Input())) return c;
    auto *filter = project ? dynamic_cast<SQLVTFilter *>(&project->Input()) : nullptr;
    if (filter) take(&filter->Child());
    EXPECT_TRUE(filter) << cond;
    if (!filter) return c;
    c.cond = filter->TakeCondition();
    // The specifications leave before the names are resolved, as a query node takes them.
    c.cond = SQLVTSCCondSend(std::move(c.cond), &SQLVTSCSearchCond::CheckCompnrSpecs, c.compnr);
    if (c.cond) c.cond = SQLVTSCCondSend(std::move(c.cond), &SQLVTSCSearchCond::CheckRefers, c.refers);
    if (c.cond) {
      SQLVTScope scope;
      ConditionScope(scope);
      SQLVTTestListener listener;
      c.cond->MapColumnNamesToIds(scope, *c.ctx, map_flags, &listener);
      c.cond->CheckArrays();
      c.cond->CheckTypes();
    }
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(x.Native(), 302) << cond;
    c.error = std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
    c.cond.reset();
  }
  return c;
}

// A row of t LEFT JOIN u: n, a, b, c, k1, k2, s, v (NULL where absent); the other columns NULL.
struct JoinedRow {
  int n;
  const char *a, *b, *c, *k1, *k2, *s, *v;
};

// The stores of a joined row in the scope's column order.
inline std::vector<SQLValueStore> Stores(const JoinedRow &r) {
  const int32_t types[] = {SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER,
                           SQL_INTEGER, SQL_STRING,  SQL_DATE,    SQL_REAL,    SQL_ML_STRING,
                           SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER};
  std::vector<SQLValueStore> v(14);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i].SetType(types[i]);
    v[i].SetNull();
  }
  v[0].SetInteger(r.n);
  const char *ints[] = {r.a, r.b, r.c, r.k1, r.k2};
  for (size_t i = 0; i < 5; ++i)
    if (ints[i]) v[i + 1].SetInteger(std::atoi(ints[i]));
  if (r.s) v[6].SetString(r.s, static_cast<int32_t>(std::strlen(r.s)));
  if (r.v) v[13].SetInteger(std::atoi(r.v));
  return v;
}

// The n of the rows for which the checked condition, converted, is TRUE, blank-separated, or the
// error's state.
inline std::string TrueRowsOf(SQLVTSCSearchCond &cond, const std::vector<JoinedRow> &rows) {
  std::string out;
  try {
    for (const JoinedRow &r : rows) {
      SQLRSSCSearchCondPtr rs = cond.CreateRSSearchCond();
      std::vector<SQLValueStore> stores = Stores(r);
      std::vector<SQLValueStore *> row;
      for (SQLValueStore &s : stores) row.push_back(&s);
      SQLPrepareContext prepare(0);
      SQLPrepareContext::ScopedLevel level(prepare, row, nullptr);
      rs->Prepare(prepare);
      if (rs->Evaluate() == SQL_TRUE) out += (out.empty() ? "" : " ") + std::to_string(r.n);
    }
  } catch (const SQLException &x) {
    return std::string("ERROR:  ") + x.SqlState();
  }
  return out;
}

inline std::string TrueRows(const std::string &cond, const std::vector<JoinedRow> &rows,
                            int32_t flags = SQL_PARSE_ANSI) {
  CheckedCondition c = CheckWhere(cond, flags);
  if (!c.cond) return c.error;
  return TrueRowsOf(*c.cond, rows);
}

}  // namespace ntv_test

namespace ntv_test {

// The stored rows: t (n, a, b, c, k1, k2, s) LEFT JOIN u (n, v) ON u.n = t.n. Row 5's s ends in
// blanks; u has no row for 3 and 5, a NULL v for 4.
inline const std::vector<JoinedRow> &JoinedRows() {
  static const std::vector<JoinedRow> rows = {
      {1, "1", "5", "1", "1", "5", "abc", "1"},       {2, "1", "9", "2", "1", "9", "ABC", "5"},
      {3, "2", "3", "3", "2", "3", "a_cd", nullptr},  {4, "2", "5", "4", "2", "5", "100%x", nullptr},
      {5, "3", nullptr, "5", "3", nullptr, "abc  ", nullptr}, {6, nullptr, "7", "6", nullptr, "7", nullptr, "2"},
  };
  return rows;
}

// The same rows for sqlite3, and the query of the written equivalent.
inline std::string SqliteScript(const std::string &cond) {
  return "PRAGMA case_sensitive_like = ON;"
         "CREATE TABLE t (n, a, b, c, k1, k2, s); CREATE TABLE u (n, v);"
         "INSERT INTO t VALUES (1, 1, 5, 1, 1, 5, 'abc'), (2, 1, 9, 2, 1, 9, 'ABC'), (3, 2, 3, 3, 2, 3, 'a_cd'),"
         " (4, 2, 5, 4, 2, 5, '100%x'), (5, 3, NULL, 5, 3, NULL, 'abc  '), (6, NULL, 7, 6, NULL, 7, NULL);"
         "INSERT INTO u VALUES (1, 1), (2, 5), (4, NULL), (6, 2);"
         "SELECT group_concat(n, ' ') FROM (SELECT t.n FROM t LEFT JOIN u ON u.n = t.n WHERE " +
         cond + " ORDER BY t.n);";
}

// The same rows for psql.
inline std::string PsqlQuery(const std::string &cond) {
  return "WITH t (n, a, b, c, k1, k2, s) AS (VALUES (1, 1, 5, 1, 1, 5, 'abc'::text), (2, 1, 9, 2, 1, 9, 'ABC'),"
         " (3, 2, 3, 3, 2, 3, 'a_cd'), (4, 2, 5, 4, 2, 5, '100%x'), (5, 3, NULL, 5, 3, NULL, 'abc  '),"
         " (6, NULL, 7, 6, NULL, 7, NULL)), u (n, v) AS (VALUES (1, 1), (2, 5), (4, NULL), (6, 2))"
         " SELECT coalesce(string_agg(t.n::text, ' ' ORDER BY t.n), '') FROM t LEFT JOIN u ON u.n = t.n WHERE " +
         cond;
}

// The conditions, the rows for which each is TRUE, and the written equivalent for sqlite3 (null
// where its engine answers otherwise by design) and for psql (null: as for sqlite3).
struct ConditionRow {
  const char *cond;
  int32_t flags;
  const char *rows;
  const char *sqlite;
  const char *psql = nullptr;
};
inline const std::vector<ConditionRow> &ConditionRows() {
  static const std::vector<ConditionRow> rows = {
      {"{a, b} < {2, 5}", SQL_PARSE_ANSI, "1 2 3", "(a, b) < (2, 5)"},
      {"{a, b} >= {2, 5}", SQL_PARSE_ANSI, "4 5", "(a, b) >= (2, 5)"},
      {"{a, b} BETWEEN {1, 6} AND {2, 4}", SQL_PARSE_ANSI, "2 3", "(a, b) >= (1, 6) AND (a, b) <= (2, 4)"},
      {"{a, b} BETWEEN {1, 5} AND {1, 9}", SQL_PARSE_ANSI, "1 2", "a = 1 AND b BETWEEN 5 AND 9"},
      // INRANGE: an AND of BETWEENs, one per position.
      {"{a, b} INRANGE {1, 4} AND {2, 9}", SQL_PARSE_ANSI, "1 2 4", "a BETWEEN 1 AND 2 AND b BETWEEN 4 AND 9"},
      {"{a, b} INRANGE {2, 4} AND {3}", SQL_PARSE_ANSI, "4", "a BETWEEN 2 AND 3 AND b >= 4"},
      // A combined column against a row and against its leading part.
      {"k = {1, 5}", SQL_PARSE_ANSI, "1", "(k1, k2) = (1, 5)"},
      {"k = 1", SQL_PARSE_ANSI, "1 2", "k1 = 1"},
      {"a = 1.5", SQL_PARSE_ANSI, "", "a = 1.5"},
      // Equality of strings is blank-padded.
      {"s = 'abc'", SQL_PARSE_ANSI, "1 5", "rtrim(s) = 'abc'"},
      // NULL logic over the outer join's missing rows.
      {"NOT (u.v = 1)", SQL_PARSE_ANSI, "2 6", "NOT (u.v = 1)"},
      {"u.v = 1 OR t.c > 3", SQL_PARSE_ANSI, "1 4 5 6", "u.v = 1 OR t.c > 3"},
      {"u.v BETWEEN 1 AND 3", SQL_PARSE_ANSI, "1 6", "u.v BETWEEN 1 AND 3"},
      {"u.v IN (1, 2)", SQL_PARSE_ANSI, "1 6", "u.v IN (1, 2)"},
      {"u.v NOT IN (1, 2)", SQL_PARSE_ANSI, "2", "u.v NOT IN (1, 2)"},
      {"u.v IS NULL", SQL_PARSE_ANSI, "3 4 5", "u.v IS NULL"},
      {"u.v IS NOT NULL AND NOT (b IN (5, 7))", SQL_PARSE_ANSI, "2", "u.v IS NOT NULL AND NOT (b IN (5, 7))"},
      // LIKE compares character codes: case matters; an escaped %.
      {"s LIKE 'ab%'", SQL_PARSE_ANSI, "1 5", "s LIKE 'ab%'"},
      {"s LIKE 'a_c%'", SQL_PARSE_ANSI, "1 3 5", "s LIKE 'a_c%'"},
      {"s LIKE '100!%%' ESCAPE '!'", SQL_PARSE_ANSI, "4", "s LIKE '100!%%' ESCAPE '!'"},
      {"s NOT LIKE 'ab%'", SQL_PARSE_ANSI, "2 3 4", "s NOT LIKE 'ab%'"},
      // In the default mode LIKE takes a regular expression over the whole string; ALIKE a pattern.
      {"s LIKE 'ab.*'", 0, "1 5", "s GLOB 'ab*'", "s ~ '^ab.*$'"},
      {"s ALIKE 'ab%'", 0, "1 5", "s LIKE 'ab%'"},
      // An escape before a character that is not special is refused at run time (PostgreSQL takes
      // the character as written), and so is an escape that ends the pattern.
      {"s LIKE 'a!bc' ESCAPE '!'", SQL_PARSE_ANSI, "ERROR:  22025", nullptr},
      {"s LIKE 'abc!' ESCAPE '!'", SQL_PARSE_ANSI, "ERROR:  22025", nullptr, "s LIKE 'abc!' ESCAPE '!'"},
  };
  return rows;
}

}  // namespace ntv_test
