// The typing of a parsed select item, as the projection does it until its layer lands: the item's
// resolution, its type (the mask without the date and interval types beside a number, one type
// left, else 42T26), the array check, the type check and the cast to that type. Then its dump (the
// parameters' ids written as N), or its run-time value as psql prints it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "base/al_datalang.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "sql/core/sql_exception.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "tests/test_util.h"
#include "text/codeweave_binding.h"

namespace ntv_test {

struct TypedItem {
  std::unique_ptr<SQLStatementContext> ctx = std::make_unique<SQLStatementContext>();
  std::unique_ptr<SQLVTObject> root;
  SQLVTSCValueExprPtr expression;
  // "<state> <text> @<line>" of the failure, else empty.
  std::string error;
};

inline SQLVTSelectList *FindSelectList(SQLVTObject *o) {
  if (auto *list = dynamic_cast<SQLVTSelectList *>(o)) return list;
  if (auto *project = dynamic_cast<SQLVTProject *>(o)) return project->SelectList();
  if (auto *least = dynamic_cast<SQLVTLeastParts *>(o))
    for (int32_t i = 0; i < least->Count(); ++i)
      if (SQLVTSelectList *list = FindSelectList(least->ObjectAt(i))) return list;
  return nullptr;
}

// "SELECT <items> FROM t", prepared as far as the last item's typing: resolved through `scope` with
// `map_flags` (without a scope, through an empty stand-in that only names without columns meet).
inline TypedItem TypeItem(const std::string &item, int32_t flags = 0, SQLVTScope *scope = nullptr,
                          int32_t map_flags = 0) {
  TypedItem t;
  SQLVTScope empty;
  try {
    t.root = sql_parse_text(("SELECT " + item + " FROM t").c_str(), flags, *t.ctx);
    SQLVTSelectList *list = FindSelectList(t.root.get());
    EXPECT_NE(list, nullptr) << item;
    if (!list) return t;
    SQLVTSelectItem *last = list->items.At(list->items.Count() - 1);
    // A bare name is a column item; its name is the expression.
    SQLVTSCValueExprPtr e = last->expression ? last->TakeExpression() : std::move(last->name);
    e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds,
                    scope ? *scope : empty, *t.ctx, map_flags, nullptr, 0);
    int32_t mask = e->GetTypes();
    if (mask & (SQL_INTEGER | SQL_REAL))
      mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
    if (mask == 0 || (mask & (mask - 1)) != 0)
      throw SQLExSyntaxError("42T26", "Value expression in SELECT clause has ambiguous type", e->line);
    e->CheckArrays();
    e->CheckTypes();
    t.expression = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, mask, 0);
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(x.Native(), 302) << item;
    t.error = std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
  return t;
}

inline std::string TypedDump(const std::string &item, int32_t flags = 0, SQLVTScope *scope = nullptr,
                             int32_t map_flags = 0) {
  TypedItem t = TypeItem(item, flags, scope, map_flags);
  if (!t.expression) return t.error;
  SQLTraceCapture capture(1);
  t.expression->Dump();
  std::string text = capture.Text();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::regex_replace(text, std::regex("id=[0-9]+"), "id=N");
}

// The run-time value of a typed item over the stored row of t, the user's language being
// `language` when its row source is built, as psql prints it, or "ERROR:  <state>".
inline std::string StoredValue(TypedItem &t, int32_t language) {
  if (!t.expression) return t.error;
  t.ctx->LanguageParameter()->SetInteger(language);
  SQLRSSCValueExprPtr rs = t.expression->CreateRSValueExpr();
  StoredRowOfT row;
  SQLPrepareContext prepare(0);
  SQLPrepareContext::ScopedLevel level(prepare, row.Row(), nullptr);
  return EvaluateText(*rs, prepare);
}

// The item typed through the scope of t, and its value as StoredValue gives it.
inline std::string TypedValue(const std::string &item, int32_t language = 0) {
  SQLVTScope scope;
  SQLVTTestScope(scope);
  TypedItem t = TypeItem(item, SQL_PARSE_ANSI, &scope);
  return StoredValue(t, language);
}

// What the run-time rows need: the build's conversion library (UPPER, LOWER) and a scratch
// installation holding the system's zone files that the rows name and the data languages eng and
// nld, read afresh, the session's zone UTC.
class ZoneFiles {
 public:
  ZoneFiles() {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    CodeweaveInitialize();
    codeweave.TssSetUtftModeHandler([] { return 0; });
    for (const char *zone : {"UTC", "Europe/Amsterdam"})
      WriteFile(vse_.file(std::string("lib/zoneinfo/") + zone), ReadFile(std::string("/usr/share/zoneinfo/") + zone));
    WriteFile(vse_.file("lib/data_langs"), "eng:b\nnld:a\n");
    al_set_vse_dir(vse_.path().c_str());
    al_tz_reset_for_test();
    al_data_langs_reset_for_test();
    // The session's zone, in which TIMESTAMP literals are read: UTC, as psql reads them.
    al_settz("UTC");
  }
  ~ZoneFiles() {
    al_tz_reset_for_test();
    al_data_langs_reset_for_test();
  }

 private:
  ScratchVse vse_;
};

// Two answers alike: equal texts, or numbers of equal value.
inline bool SameAnswer(const std::string &a, const std::string &b) {
  if (a == b) return true;
  char *end_a = nullptr, *end_b = nullptr;
  double x = std::strtod(a.c_str(), &end_a), y = std::strtod(b.c_str(), &end_b);
  return !a.empty() && !b.empty() && *end_a == 0 && *end_b == 0 && x == y;
}

// The rows of the engines' answers: the item, the value our run time gives, the equivalent query
// for sqlite3 and for psql (null where the engine answers otherwise by design).
struct EngineRow {
  const char *item;
  const char *value;
  const char *sqlite;
  const char *psql;
  // The user's language when the row source is built.
  int32_t language = 0;
};
inline const std::vector<EngineRow> &EngineRows() {
  static const std::vector<EngineRow> rows = {
      // INTEGER / INTEGER is REAL; both engines divide integers to 3, so they are asked 7 / 2.0.
      {"7 / 2", "3.5", "7 / 2.0", "7 / 2.0"},
      {"-7 \\ 2", "-1", "-7 % 2", "-7 % 2"},
      {"7 \\ -2", "1", "7 % -2", "7 % -2"},
      {"1 + 2.5", "3.5", "1 + 2.5", "1 + 2.5"},
      {"DATE '2024-03-01' - DATE '2024-02-01'", "29", "julianday('2024-03-01') - julianday('2024-02-01')",
       "DATE '2024-03-01' - DATE '2024-02-01'"},
      // A date is its day number, day 1 being 0001-01-01.
      {"DATE '2024-02-28' + INTERVAL '1' DAY", "738945",
       "julianday('2024-02-28', '+1 day') - julianday('0001-01-01') + 1",
       "(DATE '2024-02-28' + 1) - DATE '0001-01-01' + 1"},
      {"'ab' & 'cd'", "abcd", "'ab' || 'cd'", "'ab' || 'cd'"},
      {"CAST('42' AS INTEGER)", "42", "CAST('42' AS INTEGER)", "CAST('42' AS INTEGER)"},
      {"CAST(12345 AS CHAR(8))", "12345   ", "'12345   '", "CAST(12345 AS CHAR(8))"},
      // Division by zero raises where SQLite gives NULL; INTEGER leaves 32 bits where SQLite has 64.
      {"1 / 0", "ERROR:  22012", nullptr, "1 / 0"},
      {"2147483647 + 1", "ERROR:  22003", nullptr, "2147483647 + 1"},
      {"-2147483647 - 2", "ERROR:  22003", nullptr, "-2147483647 - 2"},
      {"UPPER('aBc d')", "ABC D", "upper('aBc d')", "upper('aBc d')"},
      {"LOWER('aBc D')", "abc d", "lower('aBc D')", "lower('aBc D')"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd", "substr('abcdef', 2, 3)", "substring('abcdef' from 2 for 3)"},
      {"'abcdef'(2; 3)", "bcd", "substr('abcdef', 2, 3)", "substring('abcdef' from 2 for 3)"},
      {"'abcdef'(3)", "cdef", "substr('abcdef', 3)", "substring('abcdef' from 3)"},
      {"TRIM(LEADING '0' FROM '0012')", "12", "ltrim('0012', '0')", "trim(leading '0' from '0012')"},
      {"TRIM(TRAILING FROM ' ab  ')", " ab", "rtrim(' ab  ')", "trim(trailing from ' ab  ')"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "a", "trim('xxaxx', 'x')", "trim(both 'x' from 'xxaxx')"},
      // A negative start counts from before the string (sqlite3's substr counts it from the end, so
      // its equivalent is written with the start clamped to 1); a negative length raises 22011.
      {"SUBSTRING('abcdef' FROM -1 FOR 4)", "ab", "substr('abcdef', 1, 2)", "substring('abcdef' from -1 for 4)"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "ERROR:  22011", nullptr, "substring('abcdef' from 2 for -1)"},
      {"'abcdef'(2; -1)", "ERROR:  22011", nullptr, "substring('abcdef' from 2 for -1)"},
      // EXTRACT of a date is that of the calendar date of its day number.
      {"EXTRACT(YEAR FROM DATE '2024-03-05')", "2024", "strftime('%Y', '2024-03-05')",
       "extract(year from DATE '2024-03-05')"},
      {"EXTRACT(MONTH FROM DATE '2024-03-05')", "3", "strftime('%m', '2024-03-05')",
       "extract(month from DATE '2024-03-05')"},
      {"EXTRACT(DAY FROM DATE '2000-02-29')", "29", "strftime('%d', '2000-02-29')",
       "extract(day from DATE '2000-02-29')"},
      {"EXTRACT(YEAR FROM DATE '0001-01-01')", "1", "strftime('%Y', '0001-01-01')",
       "extract(year from DATE '0001-01-01')"},
      {"EXTRACT(HOUR FROM DATE '2024-03-05')", "0", "0", "extract(hour from DATE '2024-03-05'::timestamp)"},
      // Across the summer-time change of 2024-03-31 01:00 UTC, as psql's AT TIME ZONE gives the wall
      // clock (seconds since 1970 of that clock); sqlite3 knows no zones.
      {"CONVERT_TZ(TIMESTAMP '2024-03-31 00:30:00', 'UTC', 'Europe/Amsterdam')", "1711848600", nullptr,
       "extract(epoch from (TIMESTAMP '2024-03-31 00:30:00' AT TIME ZONE 'UTC') AT TIME ZONE 'Europe/Amsterdam')::bigint"},
      {"CONVERT_TZ(TIMESTAMP '2024-03-31 01:30:00', 'UTC', 'Europe/Amsterdam')", "1711855800", nullptr,
       "extract(epoch from (TIMESTAMP '2024-03-31 01:30:00' AT TIME ZONE 'UTC') AT TIME ZONE 'Europe/Amsterdam')::bigint"},
      {"CONVERT_TZ(TIMESTAMP '2024-10-27 03:30:00', 'Europe/Amsterdam', 'UTC')", "1729996200", nullptr,
       "extract(epoch from (TIMESTAMP '2024-10-27 03:30:00' AT TIME ZONE 'Europe/Amsterdam') AT TIME ZONE 'UTC')::bigint"},
      // Over the stored row of t: an array column's element (sqlite3 holds the array as JSON), the
      // substring of an element, a stored string's substrings and trim.
      {"amounts(2)", "20", "json_extract('[10,20,30,40]', '\\$[1]')", "(ARRAY[10,20,30,40])[2]"},
      {"amounts[a]", "30", "json_extract('[10,20,30,40]', '\\$[' || (3 - 1) || ']')", "(ARRAY[10,20,30,40])[3]"},
      {"amounts(2) + a", "23", "json_extract('[10,20,30,40]', '\\$[1]') + 3", "(ARRAY[10,20,30,40])[2] + 3"},
      {"names(2, 2)", "ef", "substr(json_extract('[\\\"abc\\\",\\\"def\\\",\\\"ghi\\\"]', '\\$[1]'), 2)",
       "substring((ARRAY['abc','def','ghi'])[2] from 2)"},
      {"s(2; 3)", "bcd", "substr('abcdef', 2, 3)", "substring('abcdef' from 2 for 3)"},
      {"s(a)", "cdef", "substr('abcdef', 3)", "substring('abcdef' from 3)"},
      {"SUBSTRING(s FROM -1 FOR 4)", "ab", "substr('abcdef', 1, 2)", "substring('abcdef' from -1 for 4)"},
      {"SUBSTRING(s FROM a FOR -1)", "ERROR:  22011", nullptr, "substring('abcdef' from 3 for -1)"},
      {"UPPER(s)", "ABCDEF", "upper('abcdef')", "upper('abcdef')"},
      // A stored date is its day number, a stored timestamp its second.
      {"d - DATE '2024-03-01'", "4", "julianday('2024-03-05') - julianday('2024-03-01')",
       "DATE '2024-03-05' - DATE '2024-03-01'"},
      {"EXTRACT(YEAR FROM d)", "2024", "strftime('%Y', '2024-03-05')", "extract(year from DATE '2024-03-05')"},
      {"EXTRACT(MONTH FROM d)", "3", "strftime('%m', '2024-03-05')", "extract(month from DATE '2024-03-05')"},
      {"EXTRACT(DAY FROM d)", "5", "strftime('%d', '2024-03-05')", "extract(day from DATE '2024-03-05')"},
      {"EXTRACT(HOUR FROM ts)", "0", "strftime('%H', '2024-03-31 00:30:00')",
       "extract(hour from TIMESTAMP '2024-03-31 00:30:00')"},
      {"CONVERT_TZ(ts, 'UTC', 'Europe/Amsterdam')", "1711848600", nullptr,
       "extract(epoch from (TIMESTAMP '2024-03-31 00:30:00' AT TIME ZONE 'UTC') AT TIME ZONE 'Europe/Amsterdam')::bigint"},
      {"TRIM(LEADING 'a' FROM s)", "bcdef", "ltrim('abcdef', 'a')", "trim(leading 'a' from 'abcdef')"},
      // An ML column reads the user's language at the build of the row source; ml_one_lang with a
      // code reads that language whatever the user's.
      {"ml", "hello", "(SELECT column2 FROM (VALUES ('eng','hello'),('nld','hallo')) WHERE column1 = 'eng')",
       "(SELECT column2 FROM (VALUES ('eng','hello'),('nld','hallo')) v WHERE column1 = 'eng')", 0},
      {"ml", "hallo", "(SELECT column2 FROM (VALUES ('eng','hello'),('nld','hallo')) WHERE column1 = 'nld')",
       "(SELECT column2 FROM (VALUES ('eng','hello'),('nld','hallo')) v WHERE column1 = 'nld')", 1},
      {"UPPER(ml)", "HALLO", "upper('hallo')", "upper('hallo')", 1},
      {"ml_one_lang(ml, 'NLD')", "hallo", "'hallo'", "'hallo'", 0},
  };
  return rows;
}

}  // namespace ntv_test
