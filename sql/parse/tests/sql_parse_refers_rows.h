// Queries with REFERS TO run in the shell over the physical tables, parsed with the clear-and-unref
// wrapper: the rows that survive a reference join are those of the LEFT JOIN (the INNER JOIN for
// Skip) written over the physical tables, and the columns of a missing referenced row show what
// the equivalent CASE expressions give: blanks or 0 for Clear, the no-reference character ("*",
// the setting being empty) for SetUnref, either by the referencing key for ClearUnref, whose key
// column the result carries last when it is not selected. Also the WHERE clause's company numbers.
#pragma once
#include <vector>

#include "base/al_user.h"
#include "sql/parse/tests/sql_parse_projection_rows.h"

namespace ntv_test {

class RefersRows : public ProjectionRows {
 protected:
  void SetUp() override {
    ProjectionRows::SetUp();
    saved_noref_ = al_user_env().noref_ch;
    al_user_env().noref_ch = '\0';
  }
  void TearDown() override {
    al_user_env().noref_ch = saved_noref_;
    ProjectionRows::TearDown();
  }
  std::vector<std::string> Run(const char *statement, bool wrap, bool ansi = false) {
    return RunQuery(statement, ansi, wrap ? SQL_PARSE_CLEAR_UNREF : 0);
  }
  char saved_noref_ = 0;
};

struct RefersRowsCase {
  bool wrap;
  const char *statement;
  const char *oracle;
  // Parse mode 'ansi'.
  bool ansi = false;
};

inline std::vector<RefersRowsCase> RefersRowsCases() {
  return {
      // Clear: a left join whose missing columns are blank and 0 (a NULL of a found row too).
      {true, "SELECT x.id, y.nm, y.zg FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF CLEAR",
       "SELECT x.id, COALESCE(y.nm, ''), COALESCE(y.zg, 0) FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y "
       "ON x.oy = y.oy"},
      // Without the wrapper the missing columns stay NULL.
      {false, "SELECT x.id, y.nm, y.zg FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF CLEAR",
       "SELECT x.id, y.nm, y.zg FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y ON x.oy = y.oy"},
      // Skip: the inner join.
      {true, "SELECT x.id, y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SKIP AND x.id < 6",
       "SELECT x.id, y.nm FROM tcrfx001_100 x JOIN tcrfy001_100 y ON x.oy = y.oy WHERE x.id < 6"},
      // SetUnref: the no-reference character.
      {true, "SELECT x.id, y.nm, y.zn FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SETUNREF",
       "SELECT x.id, COALESCE(y.nm, '********'), COALESCE(y.zn, 0) FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y "
       "ON x.oy = y.oy"},
      // ClearUnref by the dictionary (Auto): blanks for an empty key (NULL, 0), else the character;
      // the key x.oy comes last.
      {true, "SELECT x.id, y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y",
       "SELECT x.id, CASE WHEN y.nm IS NOT NULL THEN y.nm WHEN x.oy IS NULL OR x.oy = 0 THEN '' ELSE '********' "
       "END, x.oy FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y ON x.oy = y.oy"},
      // A path through the hidden orders table to the articles' combined key.
      {true, "SELECT x.id, z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH tcrfy001.zk UNREF CLEAR",
       "SELECT x.id, COALESCE(z.ds, '') FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y ON x.oy = y.oy "
       "LEFT JOIN tcrfz001_100 z ON y.zg = z.g AND y.zn = z.n"},
      // The combined column x.cz (Clear by the dictionary), and as Skip.
      {true, "SELECT x.id, z.ds, z.n FROM tcrfz001 z, tcrfx001 x WHERE x.cz REFERS TO z",
       "SELECT x.id, COALESCE(z.ds, ''), COALESCE(z.n, 0) FROM tcrfx001_100 x LEFT JOIN tcrfz001_100 z "
       "ON x.cg = z.g AND x.cn = z.n"},
      {true, "SELECT x.id, z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.cz REFERS TO z UNREF SKIP",
       "SELECT x.id, z.ds FROM tcrfx001_100 x JOIN tcrfz001_100 z ON x.cg = z.g AND x.cn = z.n"},
      // Two references from one table, and one reference under a Skip predicate's filter.
      {true, "SELECT x.id, y.nm, z.ds FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF "
             "SETUNREF AND x.cz REFERS TO z UNREF CLEAR",
       "SELECT x.id, COALESCE(y.nm, '********'), COALESCE(z.ds, '') FROM tcrfx001_100 x LEFT JOIN tcrfy001_100 y "
       "ON x.oy = y.oy LEFT JOIN tcrfz001_100 z ON x.cg = z.g AND x.cn = z.n"},
      {true, "SELECT x.id, y.nm, z.ds FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF "
             "SKIP AND x.cz REFERS TO z UNREF CLEAR",
       "SELECT x.id, y.nm, COALESCE(z.ds, '') FROM tcrfx001_100 x JOIN tcrfy001_100 y ON x.oy = y.oy "
       "LEFT JOIN tcrfz001_100 z ON x.cg = z.g AND x.cn = z.n"},
      // REFERS TO in a correlated subquery.
      {true, "SELECT x.id FROM tcrfx001 x WHERE EXISTS (SELECT * FROM tcrfy001 y, tcrfz001 z WHERE y.zk REFERS TO z "
             "UNREF SKIP AND y.oy = x.oy)",
       "SELECT x.id FROM tcrfx001_100 x WHERE EXISTS (SELECT * FROM tcrfy001_100 y JOIN tcrfz001_100 z ON y.zg = z.g "
       "AND y.zn = z.n WHERE y.oy = x.oy)"},
      {true, "SELECT x.id, (SELECT MAX(z.ds) FROM tcrfy001 y, tcrfz001 z WHERE y.zk REFERS TO z AND y.oy = x.oy) "
             "FROM tcrfx001 x",
       "SELECT x.id, (SELECT MAX(z.ds) FROM tcrfy001_100 y LEFT JOIN tcrfz001_100 z ON y.zg = z.g AND y.zn = z.n "
       "WHERE y.oy = x.oy) FROM tcrfx001_100 x"},
      // The WHERE clause's company numbers: a list (parse mode 'ansi'), a constant, a join.
      {false, "SELECT a, b FROM tcttt001 WHERE company_nr IN (101, 100) AND b > 10",
       "SELECT a, b FROM (SELECT * FROM tcttt001_101 UNION ALL SELECT * FROM tcttt001_100) t WHERE b > 10", true},
      {false, "SELECT a, b FROM tcttt001 WHERE _compnr = 101", "SELECT a, b FROM tcttt001_101"},
      {false, "SELECT t.a, u.sno FROM tcttt001 t, tcuuu001 u WHERE t._compnr = u._compnr AND t.a = u.a",
       "SELECT t.a, u.sno FROM tcttt001_100 t, tcuuu001_100 u WHERE t.a = u.a"},
      // A constant reference: one row, cleared when nothing is referred to.
      {true, "SELECT y.nm, y.zg FROM tcrfy001 y WHERE 20 FROM tcrfx001.oy REFERS TO y UNREF CLEAR",
       "SELECT COALESCE(y.nm, ''), COALESCE(y.zg, 0) FROM (SELECT 1 AS one) c LEFT JOIN tcrfy001_100 y "
       "ON y.oy = 20"},
      {true, "SELECT y.nm, y.zg FROM tcrfy001 y WHERE 77 FROM tcrfx001.oy REFERS TO y UNREF CLEAR",
       "SELECT COALESCE(y.nm, ''), COALESCE(y.zg, 0) FROM (SELECT 1 AS one) c LEFT JOIN tcrfy001_100 y "
       "ON y.oy = 77"},
      // ClearUnref by the dictionary over a constant key: the character for a set key, blanks for 0.
      {true, "SELECT y.nm FROM tcrfy001 y WHERE 77 FROM tcrfx001.oy REFERS TO y",
       "SELECT COALESCE(y.nm, '********') FROM (SELECT 1 AS one) c LEFT JOIN tcrfy001_100 y ON y.oy = 77"},
      {true, "SELECT y.nm FROM tcrfy001 y WHERE 0 FROM tcrfx001.oy REFERS TO y",
       "SELECT COALESCE(y.nm, '') FROM (SELECT 1 AS one) c LEFT JOIN tcrfy001_100 y ON y.oy = 0"},
  };
}

}  // namespace ntv_test
