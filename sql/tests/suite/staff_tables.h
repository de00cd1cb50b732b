// The staff tables some groups read beside the fixture's: employees (company 100 and 101, with text
// numbers) and departments (company 100), departments without employees and an employee of a
// department that is not there, so that outer joins supply NULLs; the text table of company 100
// with a text in three pieces stored out of sequence order. And the shell's answers behind
// sql_services (its role cache over table roles the group gives, its text lookup) for a user of
// type 'U', ended again before the fixture ends.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "sql/stmt/sql_engine.h"
#include "sql/stmt/sql_roles_cache.h"
#include "sql/stmt/sql_text_table.h"
#include "sql/stmt/tests/sql_roles_cache.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {

// The domains the fixture has not described are of a package of their own: the dictionary reads
// a package's domains once, and the fixture's package was read before a group describes its tables.
inline const std::string kStaffDict =
    "domain sttxt u\n"
    "domain stlan s clen=1\n"
    "domain stfrag s clen=30\n"
    "table tcemp001\n"
    "  column eno domain=tcnum\n"
    "  column name domain=tcname\n"
    "  column dept domain=tcnum\n"
    "  column sal domain=tcnum\n"
    "  column tx domain=sttxt\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=eno\n"
    "table tcdep001\n"
    "  column dno domain=tcnum\n"
    "  column name domain=tcname\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=dno\n"
    "table tttxt010\n"
    "  column ctxt domain=tcnum\n"
    "  column clan domain=stlan\n"
    "  column seqe domain=tcnum\n"
    "  column text domain=stfrag\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=ctxt,clan,seqe\n";

// The text table is created by the groups that read it (CreateTextTable).
inline const std::vector<std::pair<const char *, int32_t>> kStaffTables = {
    {"tcemp001", 100}, {"tcemp001", 101}, {"tcdep001", 100}};

// A text literal blank-padded to the column's length, as the tables store texts.
inline std::string Padded(const std::string &text, size_t length) {
  return "'" + text + std::string(length - text.size(), ' ') + "'";
}

// The rows in key order (the order a company's rows are read in).
inline std::vector<std::string> StaffRows() {
  auto emp = [](const char *no, const char *name, const char *rest) {
    return "(" + std::string(no) + ", " + Padded(name, 8) + ", " + rest + ")";
  };
  return {
      "INSERT INTO tcemp001_100 (eno, name, dept, sal, tx) VALUES " + emp("1", "ann", "1, 10, 7") + ", " +
          emp("2", "bob", "1, 25, 8") + ", " + emp("3", "cid", "2, 30, 0") + ", " + emp("4", "dan", "2, 35, 7") +
          ", " + emp("5", "eve", "4, 50, 0") + ", " + emp("6", "fay", "4, 15, 9") + ";",
      "INSERT INTO tcemp001_101 (eno, name, dept, sal, tx) VALUES " + emp("1", "gus", "2, 40, 0") + ", " +
          emp("2", "hal", "3, 20, 0") + ";",
      "INSERT INTO tcdep001_100 (dno, name) VALUES (1, " + Padded("sales", 8) + "), (2, " + Padded("tech", 8) +
          "), (3, " + Padded("hr", 8) + "), (5, " + Padded("ops", 8) + ");",
  };
}

// Company 100's text table: text 7 in language 2 in three pieces, stored 3, 1, 2, and in language
// 1 in one; text 8 only in language 2; text 9 in none.
inline void CreateTextTable(Suite &suite) {
  suite.Create("tttxt010", 100);
  auto txt = [](const char *key, int seq, const char *text) {
    return "(" + std::string(key) + ", " + std::to_string(seq) + ", " + Padded(text, 30) + ")";
  };
  ASSERT_EQ(suite.Engine("INSERT INTO tttxt010_100 (ctxt, clan, seqe, text) VALUES " + txt("7, '2'", 3, "end") +
                         ", " + txt("7, '2'", 1, "Seven") + ", " + txt("7, '2'", 2, "in three") + ", " +
                         txt("7, '1'", 1, "Sieben") + ", " + txt("8, '2'", 1, "Eight") + ";"),
            "");
}

// The whole text of <column> in <language> from company 100's text table as the oracles write it:
// the pieces in sequence order, the trailing blanks of the whole removed, NULL without a piece.
// PostgreSQL's fixed-length texts lose their blanks when joined: `postgres` pads them again.
inline std::string OracleText(const std::string &column, const std::string &language, bool postgres) {
  auto piece = [&](const char *n) {
    const std::string text = std::string("x") + n + ".text";
    return postgres ? "rpad(" + text + ", 30)" : text;
  };
  std::string q = "(SELECT rtrim(" + piece("1") + " || COALESCE(" + piece("2") + ", '') || COALESCE(" + piece("3") +
                  ", '')) FROM tttxt010_100 x1";
  for (const char *n : {"2", "3"})
    q += std::string(" LEFT JOIN tttxt010_100 x") + n + " ON x" + n + ".ctxt = x1.ctxt AND x" + n +
         ".clan = x1.clan AND x" + n + ".seqe = " + n;
  return q + " WHERE x1.ctxt = " + column + " AND x1.clan = '" + language + "' AND x1.seqe = 1)";
}

// The shell's role cache over `roles` and its text lookup, for a user of type 'U'.
inline std::optional<ntv_test::RolesFixture> &ShellRoles() {
  static std::optional<ntv_test::RolesFixture> roles;
  return roles;
}
inline void UseShellServices(const std::vector<ntv_test::RoleDef> &roles) {
  ShellRoles().emplace();
  ShellRoles()->Load(roles);
  al_user_env().usertype = 'U';
  SQLEngineInstallServices();
}
// The process's lookup tree and role cache let go before the network client and the roles end.
inline void EndShellServices(Suite &) {
  SQLTextTable::Instance().Clear();
  SQLRolesCacheInstance().Clear();
  ShellRoles().reset();
}

}  // namespace sql_suite
