// Whole queries run in the shell over the FROM clause's physical tables: the projection with its
// company-number column, WHERE, GROUP BY with HAVING, each aggregate over NULLs, the default HAVING,
// a derived table and a correlated subquery; each with the same query written for the oracle's
// dialect (the company number 100 written out, the default HAVING added).
#pragma once
#include <string>
#include <vector>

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
    SQLVTScope scope;
    node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0x1 | (ansi ? 0x10 : 0),
                         nullptr, nullptr);
    node->CheckSemantics();
    ctx.UseCompnrParameter()->SetInteger(100);
    SQLRowSourcePtr rs = node->CreateRS();
    SQLPrepareContext prepare(0);
    rs->Prepare(prepare);
    rs->Attach(trans_);
    rs->Exec();
    std::vector<std::string> rows;
    while (rs->Fetch() != 0) rows.push_back(rs_test::RowText(*rs));
    rs->Break();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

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
  };
}

}  // namespace ntv_test
