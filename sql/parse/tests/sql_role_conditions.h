// Role conditions over the stored rows of t (those of sql_parse_conditions.h): each text, the rows
// for which it is TRUE once checked as the role cache checks it and converted, and the written
// equivalent in SQL that sqlite3 and psql answer alike.
#pragma once
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_role_condition.h"
#include "sql/parse/tests/sql_parse_conditions.h"
#include "sql/parse/tests/sql_role_test_table.h"

namespace ntv_test {

struct RoleRow {
  const char *text, *rows, *sql;
};

inline const std::vector<RoleRow> &RoleRows() {
  static const std::vector<RoleRow> rows = {
      {"a = 1 OR b = 2 AND c = 3", "1 2", "a = 1 OR b = 2 AND c = 3"},
      {"a = 2 AND b = 5 OR c = 3", "3 4", "a = 2 AND b = 5 OR c = 3"},
      {"(a = 1 OR c = 3) AND b > 3", "1 2", "(a = 1 OR c = 3) AND b > 3"},
      {"a + 1 * 2 = 3", "1 2", "a + 1 * 2 = 3"},
      {"a - 1 - 1 = 0", "3 4", "a - 1 - 1 = 0"},
      {"b \\ 4 = 1", "1 2 4", "b % 4 = 1"},
      {"c - -2 > 5", "4 5 6", "c - -2 > 5"},
      {"c - - 2 > 5", "4 5 6", "c - -2 > 5"},
      // INTEGER / INTEGER is REAL.
      {"b / 2 >= 2.5", "1 2 4 6", "b / 2.0 >= 2.5"},
      {"b / 4 = 1.25", "1 4", "b / 4.0 = 1.25"},
      // NULLs compare to nothing.
      {"b <> 5", "2 3 6", "b <> 5"},
      {"a != 1 AND a <= 2", "3 4", "a <> 1 AND a <= 2"},
      {"s = \"ABC\"", "2", "s = 'ABC'"},
      {"s & 'x' = 'abcx'", "1", "s || 'x' = 'abcx'"},
      // Equality of strings is blank-padded.
      {"'a' & s = 'aabc' OR n < 2", "1 5", "rtrim('a' || s) = 'aabc' OR t.n < 2"},
      {"a = -1", "", "a = -1"},
      {"n * 2 >= -1.5e1 AND n < 3", "1 2", "t.n * 2 >= -1.5e1 AND t.n < 3"},
  };
  return rows;
}

// The n of the rows of t for which the role condition is TRUE, or the error's state.
inline std::string RoleTrueRows(const char *text) {
  RoleTestTable t = RoleTableT();
  SQLRoleLanguage language;
  try {
    SQLVTSCSearchCondPtr cond = parse_role_condition(language, text, t);
    if (!cond) return "NULL";
    cond->CheckArrays();
    cond->CheckTypes();
    return TrueRowsOf(*cond, JoinedRows());
  } catch (const SQLException &x) {
    return x.SqlState();
  }
}

}  // namespace ntv_test
