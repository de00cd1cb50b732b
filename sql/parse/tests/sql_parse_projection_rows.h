// Whole queries run in the shell over the FROM clause's physical tables: the projection with its
// company-number column, WHERE, GROUP BY with HAVING, each aggregate over NULLs, the default HAVING,
// a derived table and a correlated subquery; each with the same query written for the oracle's
// dialect (the company number 100 written out, the default HAVING added).
#pragma once
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/parse/tests/sql_parse_from_rows.h"

namespace ntv_test {

class ProjectionRows : public FromRows {
 protected:
  // The statement resolved as the outermost SELECT (ANSI parse mode with `ansi`), checked and run
  // for company 100; its rows sorted. `mode`: further parse-mode bits.
  std::vector<std::string> RunQuery(const std::string &statement, bool ansi, int32_t mode = 0) {
    SQLStatementContext ctx;
    std::unique_ptr<SQLVTObject> root = sql_parse_text(statement.c_str(), (ansi ? SQL_PARSE_ANSI : 0) | mode, ctx);
    SQLVTNodePtr node(static_cast<SQLVTNode *>(root.release()));
    std::vector<std::string> rows = ntv_test::ResolveAndRead(std::move(node), ctx, trans_, 0x1 | (ansi ? 0x10 : 0));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// The oracles' decimals as the rows print a REAL: "20.0" and "10.5000" become "20" and "10.5".
inline std::vector<std::string> PlainDecimals(std::vector<std::string> lines) {
  static const std::regex decimal("(^|\\|)(-?[0-9]+)\\.([0-9]*[1-9])?0*(?=\\||$)");
  for (std::string &l : lines) {
    std::string out;
    std::smatch m;
    std::string rest = l;
    while (std::regex_search(rest, m, decimal)) {
      out += m.prefix().str() + m[1].str() + m[2].str() + (m[3].matched ? "." + m[3].str() : "");
      rest = m.suffix().str();
    }
    l = out + rest;
  }
  return lines;
}

// The rows of RunQuery, or "ERROR <state> <native> <text>" of its exception.
inline std::vector<std::string> RowsOrError(const std::function<std::vector<std::string>()> &run) {
  try {
    return run();
  } catch (const SQLException &x) {
    return {"ERROR " + std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message()};
  }
}

struct ProjectionRowsCase {
  bool ansi;
  const char *statement;
  const char *oracle;
};
// Nine derived tables nested, each «(SELECT * FROM ...) dN», around `inner`.
inline std::string NineDerived(const std::string &inner) {
  std::string q = inner;
  for (int i = 1; i <= 9; ++i) q = "SELECT * FROM (" + q + ") d" + std::to_string(i);
  return q;
}

inline std::vector<ProjectionRowsCase> ProjectionRowsCases() {
  static const std::string nine = NineDerived("SELECT * FROM tcttt001");
  static const std::string nine_oracle = NineDerived("SELECT a, b, 100 FROM tcttt001_100");
  return {
      {false, nine.c_str(), nine_oracle.c_str()},
      {false, "SELECT * FROM tcttt001", "SELECT a, b, 100 FROM tcttt001_100"},
      {true, "SELECT t.*, u.sno FROM tcttt001 t, tcuuu001 u WHERE t.a = u.a",
       "SELECT t.a, t.b, 100, u.sno FROM tcttt001_100 t, tcuuu001_100 u WHERE t.a = u.a"},
      {false, "SELECT b, a FROM tcttt001 WHERE b > 10 OR a IS NULL ORDER BY a DESC, b",
       "SELECT b, a FROM tcttt001_100 WHERE b > 10 OR a IS NULL"},
      {false, "SELECT a, COUNT(*), SUM(b) FROM tcttt001 GROUP BY a HAVING COUNT(*) > 1 OR a IS NULL",
       "SELECT a, COUNT(*), SUM(b) FROM tcttt001_100 GROUP BY a HAVING COUNT(*) > 1 OR a IS NULL"},
      {false, "SELECT DISTINCT a FROM tcttt001", "SELECT DISTINCT a FROM tcttt001_100"},
      {false, "SELECT a, COUNT(*) FROM tcttt001 GROUP BY a ORDER BY 2 DESC, a",
       "SELECT a, COUNT(*) FROM tcttt001_100 GROUP BY a ORDER BY 2 DESC, a"},
      {false, "SELECT a FROM tcttt001 UNION SELECT a FROM tcuuu001", "SELECT a FROM tcttt001_100 UNION SELECT a FROM tcuuu001_100"},
      {false, "SELECT a, b FROM tcttt001 WHERE a IN (SELECT MAX(a) FROM tcuuu001 GROUP BY cno)",
       "SELECT a, b FROM tcttt001_100 WHERE a IN (SELECT MAX(a) FROM tcuuu001_100 GROUP BY cno)"},
      {false, "SELECT cno, MIN(sno), MAX(sno), COUNT(sno) FROM tcuuu001 GROUP BY cno",
       "SELECT cno, MIN(sno), MAX(sno), COUNT(sno) FROM tcuuu001_100 GROUP BY cno"},
      // Each aggregate over NULLs.
      {false, "SELECT COUNT(*), COUNT(a), MIN(a), MAX(a), SUM(a), SUM(b) FROM tcttt001",
       "SELECT COUNT(*), COUNT(a), MIN(a), MAX(a), SUM(a), SUM(b) FROM tcttt001_100"},
      {false, "SELECT MIN(a), MAX(b), SUM(b) FROM tcttt001 WHERE a IS NULL",
       "SELECT MIN(a), MAX(b), SUM(b) FROM tcttt001_100 WHERE a IS NULL HAVING COUNT(*) > 0"},
      {false, "SELECT MIN(cno), MAX(sno), SUM(cno), COUNT(cno) FROM tcuuu001 WHERE cno IS NULL",
       "SELECT MIN(cno), MAX(sno), SUM(cno), COUNT(cno) FROM tcuuu001_100 WHERE cno IS NULL HAVING COUNT(*) > 0"},
      // No row in the default mode (its added HAVING), one in ANSI parse mode.
      {false, "SELECT MAX(a) FROM tcttt001 WHERE 1 = 0",
       "SELECT MAX(a) FROM tcttt001_100 WHERE 1 = 0 HAVING COUNT(*) > 0"},
      {true, "SELECT MAX(a) FROM tcttt001 WHERE 1 = 0", "SELECT MAX(a) FROM tcttt001_100 WHERE 1 = 0"},
      // In ANSI parse mode the null-supplying side is read as «(SELECT * FROM u) u».
      {true, "SELECT t.a, u.sno, u.company_nr FROM tcttt001 t LEFT OUTER JOIN tcuuu001 u ON t.a = u.a",
       "SELECT t.a, u.sno, CASE WHEN u.a IS NULL THEN NULL ELSE 100 END FROM tcttt001_100 t LEFT JOIN tcuuu001_100 u "
       "ON t.a = u.a"},
      {false, "SELECT d.a, d.b FROM (SELECT a, b FROM tcttt001 WHERE b > 10) d WHERE d.a < 4",
       "SELECT d.a, d.b FROM (SELECT a, b FROM tcttt001_100 WHERE b > 10) d WHERE d.a < 4"},
      {false, "SELECT t.a, (SELECT MAX(u.cno) FROM tcuuu001 u WHERE u.a = t.a) FROM tcttt001 t",
       "SELECT t.a, (SELECT MAX(u.cno) FROM tcuuu001_100 u WHERE u.a = t.a) FROM tcttt001_100 t"},
      // Set functions over the NULLs a left join supplies; AVG is REAL (10.5 for a = 1).
      {false, "SELECT t.a, COUNT(*), COUNT(u.cno), SUM(u.cno) FROM tcttt001 t LEFT JOIN tcuuu001 u ON t.a = u.a GROUP BY t.a",
       "SELECT t.a, COUNT(*), COUNT(u.cno), SUM(u.cno) FROM tcttt001_100 t LEFT JOIN tcuuu001_100 u ON t.a = u.a "
       "GROUP BY t.a"},
      {false, "SELECT a, AVG(b), SUM(b), MIN(b) FROM tcttt001 GROUP BY a",
       "SELECT a, AVG(b), SUM(b), MIN(b) FROM tcttt001_100 GROUP BY a"},
      {false, "SELECT MIN(sno), MAX(sno), AVG(a) FROM tcuuu001 WHERE a IS NOT NULL",
       "SELECT MIN(sno), MAX(sno), AVG(a) FROM tcuuu001_100 WHERE a IS NOT NULL HAVING COUNT(*) > 0"},
      // Simple and searched CASE, NULL without ELSE, COALESCE (a word of ANSI parse mode) over the
      // NULLs of a left join.
      {true,
       "SELECT t.a, t.b, CASE t.a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END, CASE WHEN u.cno > 100 THEN u.sno ELSE "
       "'low' END, COALESCE(u.cno, 0) FROM tcttt001 t LEFT JOIN tcuuu001 u ON t.a = u.a",
       "SELECT t.a, t.b, CASE t.a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END, CASE WHEN u.cno > 100 THEN u.sno ELSE "
       "'low' END, COALESCE(u.cno, 0) FROM tcttt001_100 t LEFT JOIN tcuuu001_100 u ON t.a = u.a"},
      // A correlated scalar subquery without a set function: NULL where it finds no row.
      {false, "SELECT t.a, t.b, (SELECT u.sno FROM tcuuu001 u WHERE u.a = t.a AND u.cno = 100) FROM tcttt001 t",
       "SELECT t.a, t.b, (SELECT u.sno FROM tcuuu001_100 u WHERE u.a = t.a AND u.cno = 100) FROM tcttt001_100 t"},
      // enum_description as the CASE written from the domain: the current language (2), a language
      // written, a value the domain does not list and NULL; no definition in the current language
      // or in language 2: always NULL.
      {false, "SELECT a, enum_description(st), enum_description(st, '1') FROM tcvvv001",
       "SELECT a, CASE st WHEN 1 THEN 'Offen' WHEN 2 THEN 'Zu' WHEN 5 THEN 'Fort' END, "
       "CASE st WHEN 1 THEN 'Open' WHEN 2 THEN 'Shut' WHEN 5 THEN 'Gone away' END FROM tcvvv001_100"},
      {false, "SELECT a, enum_description(one), enum_description(one, '1') FROM tcvvv001",
       "SELECT a, NULL, CASE one WHEN 1 THEN 'One' END FROM tcvvv001_100"},
      {false, "SELECT v.a FROM tcvvv001 v WHERE enum_description(v.st, '1') = 'Shut' OR enum_description(v.st) = 'Fort'",
       "SELECT v.a FROM tcvvv001_100 v WHERE v.st IN (2, 5)"},
      {false, "SELECT enum_description(st, '1'), COUNT(*) FROM tcvvv001 GROUP BY st",
       "SELECT CASE st WHEN 1 THEN 'Open' WHEN 2 THEN 'Shut' WHEN 5 THEN 'Gone away' END, COUNT(*) FROM "
       "tcvvv001_100 GROUP BY st"},
  };
}

}  // namespace ntv_test
