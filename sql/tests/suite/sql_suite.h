// The suite: groups of cases, each a statement with its parameters and the same query written over
// the physical tables for sqlite3 and psql (one text serves both unless the PostgreSQL one is
// given), or the SQLSTATE and text the statement fails with (its Prepare), or the SQLSTATE and
// native number of a failure at run time. A DML case names the table it changes: its oracle runs
// on the copy "copy_<table>" and the table's rows must then equal the copy's. Consecutive cases of
// one text and mode run on one statement, its parameters bound again.
//
// A group brings the tables it reads beside the fixture's tcitm001 and tcord001 of company 100
// (tcitm001 also of 101): their dictionary, the companies they are created for, their rows, and
// a hook for whatever else it needs (files under $VSE/lib, a role, a language), and one for what
// must go before the fixture does (a process-wide lookup tree, a setting). Each group runs on
// SQLite as a child and in-process and on PostgreSQL, on the QDB road, the native road and
// shell-run (every push refused, so the engine's row sources do the work), each also with the
// validated trees parsed again after every build (DELETE_VTREE=1).
//
// A group file ends, inside namespace sql_suite, with SQL_SUITE_GROUP(Name, group): its tests are
// Name/Suite.*.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sql/stmt/tests/sql_statement_fixture.h"

namespace sql_suite {

struct Null {};
struct Date {
  int32_t day;  // day number, 1 is 0001-01-01
};
using Param = std::variant<int32_t, double, std::string, Date, Null>;

class Suite;

struct Case {
  const char *statement;
  std::vector<Param> parameters;
  const char *oracle;           // the rows' query, or for DML the statement on the copy
  bool ordered = false;         // rows compare in order (ORDER BY), else as multisets
  const char *pg_oracle = nullptr;
  const char *table = nullptr;  // DML: the table changed, its copy "copy_<table>"
  const char *error = nullptr;  // "SQLSTATE native text" of a failing statement
  int32_t mode = 0;             // the parse mode given to Prepare
  int32_t company = 100;        // the company Exec runs for
  void (*before)(Suite &) = nullptr;  // run before the case's Exec (a language change, ...)
  bool no_rows = false;         // the oracle, too, gives no row
  void (*after)(Suite &) = nullptr;   // run after the case's rows compared (the driver's log, ...)
  int32_t table_company = -1;   // DML: the company of the table changed, when not the Exec's
};

struct Group {
  std::string dictionary;                              // domains and tables beside the fixture's
  std::vector<std::pair<const char *, int32_t>> tables;  // created through the layer: (table, company)
  std::vector<std::string> rows;                       // statements run on the engine, both dialects
  std::vector<std::string> copies;                     // physical tables copied to "copy_<t>" for DML
  void (*prepare)(Suite &) = nullptr;                  // after the tables and rows
  std::vector<Case> cases;
  void (*finish)(Suite &) = nullptr;                   // at the end of a run, before the fixture goes
  const char *data_langs = nullptr;  // lib/data_langs, written before the layer and the drivers start
  // Before the logon: the table definitions to write before the line "*::<driver>".
  std::string (*tabledef)(Suite &) = nullptr;
  void (*ended)(Suite &) = nullptr;                    // after the fixture's own end (the logoff)
};

// The groups by name, filled as the group files register them.
std::vector<std::pair<std::string, const Group *>> &Groups();
struct Registrar {
  Registrar(const char *name, const Group &group) { Groups().emplace_back(name, &group); }
};
// The parameters of a group's runs: "<driver>/<road>/<group>".
std::vector<const char *> Params(const char *group);
std::string ParamName(const ::testing::TestParamInfo<const char *> &info);

class Suite : public stmt_test::StatementTest {
 public:
  // For the hooks.
  std::string Engine(const std::string &sql) { return StatementTest::Engine(sql); }
  void Create(const char *table, int32_t company) { StatementTest::Create(table, company); }
  const std::string &Root() const { return root_; }
  bool Postgres() const { return postgres_; }
  int32_t Session() const { return trans_; }
  const std::string &Road() const { return road_; }
  // The oracle's rows, NULL written as NULL, fields joined by '|'.
  std::vector<std::string> Oracle(const std::string &sql);

 protected:
  void SetUp() override;
  void TearDown() override;
  void RunAll();
  void ExpectTheRoadsTexts();

 private:
  void Bind(SQLStatement &s, const Case &c);
  std::string Changed(const std::string &statement);
  std::vector<std::string> Contents(const std::string &table);

  const Group *group_ = nullptr;
  std::string road_;
  ntv_test::TempDir log_dir_;
  std::string log_name_;
  std::optional<ntv_test::SavedEnv> native_, log_mode_, log_file_;
};

}  // namespace sql_suite

#define SQL_SUITE_GROUP(name, group)                         \
  static ::sql_suite::Registrar name##_registrar(#name, group); \
  INSTANTIATE_TEST_SUITE_P(name, Suite, ::testing::ValuesIn(::sql_suite::Params(#name)), ::sql_suite::ParamName)
