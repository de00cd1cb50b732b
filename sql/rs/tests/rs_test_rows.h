// What the operator tests share: leaves over small tables of INTEGER and STRING columns given as
// text ("NULL" for a NULL), a tree run to its end as lines of text ("|" between the columns,
// trailing blanks cut, NULL as "NULL"), and the same rows asked of sqlite3.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "tests/test_util.h"
#include "text/codeweave_binding.h"

namespace rs_test {

// Texts compare through the conversion library of the build, in the plain store mode.
class TextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    CodeweaveInitialize();
    codeweave.TssSetUtftModeHandler([] { return 0; });
  }
};
// One a file: an environment acts only in a run of its own file's tests.
static ::testing::Environment *const kTextEnvironment = ::testing::AddGlobalTestEnvironment(new TextEnvironment);

using Table = std::vector<std::vector<std::string>>;

// 'i' an INTEGER column, 's' a STRING column of 8 bytes.
inline ColumnDescriptor Column(char kind, int i) {
  std::string name = "c" + std::to_string(i);
  if (kind == 'i') return ColumnDescriptor(SQL_INTEGER, name.c_str(), 4, 0, ColumnDescriptor::FIXED, 2, 1);
  return ColumnDescriptor(SQL_STRING, name.c_str(), 8, 0, ColumnDescriptor::FIXED, 2, 1);
}

inline SQLValueStore Value(char kind, const std::string &text) {
  SQLValueStore v;
  if (text == "NULL") {
    v.SetType(kind == 'i' ? SQL_INTEGER : SQL_STRING);
    v.SetNull();
  } else if (kind == 'i') {
    v.SetInteger(std::stoi(text));
  } else {
    v.SetString(text.data(), uint32_t(text.size()));
  }
  return v;
}

// The columns of the kinds in `kinds` ("is": INTEGER, STRING), and the rows as values.
inline std::vector<ColumnDescriptor> LeafColumns(const std::string &kinds) {
  std::vector<ColumnDescriptor> columns;
  for (size_t i = 0; i < kinds.size(); ++i) columns.push_back(Column(kinds[i], int(i)));
  return columns;
}
inline std::vector<ntv_test::SQLRSTestLeaf::Row> LeafData(const std::string &kinds, const Table &rows) {
  std::vector<ntv_test::SQLRSTestLeaf::Row> data;
  for (const auto &r : rows) {
    ntv_test::SQLRSTestLeaf::Row row;
    for (size_t i = 0; i < kinds.size(); ++i) row.push_back(Value(kinds[i], r[i]));
    data.push_back(std::move(row));
  }
  return data;
}

// A leaf over the rows, its columns of the kinds in `kinds`.
inline std::unique_ptr<ntv_test::SQLRSTestLeaf> Leaf(const std::string &kinds, const Table &rows,
                                                     std::shared_ptr<ntv_test::SQLRSTestCalls> calls =
                                                         std::make_shared<ntv_test::SQLRSTestCalls>()) {
  return std::make_unique<ntv_test::SQLRSTestLeaf>(LeafColumns(kinds), LeafData(kinds, rows), std::move(calls));
}

inline std::shared_ptr<SQLRSSCValueExpr> Col(int32_t c, char kind = 'i') {
  return std::make_shared<SQLRSSCColumnRef>(0, c, Column(kind, c));
}

inline std::string Text(const SQLValueStore &v) {
  if (v.GetType() == SQL_ARRAY) {
    std::string all;
    for (uint32_t e = 0; e < v.GetLength(); ++e) all += Text(v.Element(e)) + "/";
    return all;
  }
  if (v.IsNull()) return "NULL";
  // A date is its day number, an interval of days its count, a timestamp its second since 1970.
  if (v.GetType() == SQL_INTEGER || v.GetType() == SQL_DATE || v.GetType() == SQL_INTERVAL_DAYS)
    return std::to_string(v.GetInteger());
  if (v.GetType() == SQL_TIMESTAMP || v.GetType() == SQL_INTERVAL_SECONDS) return std::to_string(v.GetInt64());
  if (v.GetType() == SQL_REAL) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v.GetReal());
    return text;
  }
  std::string s(v.GetData() ? v.GetData() : "", v.GetLength());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string RowText(SQLRowSource &rs) {
  std::string line;
  for (int32_t c = 0; c < rs.GetNumCols(); ++c) line += (c ? "|" : "") + Text(*rs.GetValueStoreAddr(c));
  return line;
}

// The rows of one execution; Prepare first when asked.
inline std::vector<std::string> Rows(SQLRowSource &rs, bool prepare = true) {
  if (prepare) {
    SQLPrepareContext ctx(0);
    rs.Prepare(ctx);
  }
  rs.Exec();
  std::vector<std::string> rows;
  while (rs.Fetch() != 0) rows.push_back(RowText(rs));
  rs.Break();
  return rows;
}

// The INSERT statements of the rows, for either engine.
inline std::string Inserts(const std::string &kinds, const Table &rows, const std::string &table = "t") {
  std::string script;
  for (const auto &r : rows) {
    script += "INSERT INTO " + table + " VALUES(";
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (i) script += ",";
      if (r[i] == "NULL" || kinds[i] == 'i') script += r[i];
      else script += "'" + r[i] + "'";
    }
    script += ");\n";
  }
  return script;
}

// What `command` prints for the script (its file name follows the command), line by line, the
// blanks before each "|" and at the end cut.
inline std::vector<std::string> ScriptLines(const std::string &command, const std::string &script) {
  char path[] = "/tmp/rs_test_sqlXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  ntv_test::WriteFile(path, script);
  std::string out = ntv_test::CommandOutput(command + path + " 2>&1");
  std::remove(path);
  std::vector<std::string> lines = ntv_test::SplitLines(out);
  for (std::string &l : lines)
    for (size_t p; (p = l.find(" |")) != std::string::npos || (!l.empty() && l.back() == ' ');)
      if (p != std::string::npos) l.erase(p, 1); else l.pop_back();
  return lines;
}

// The statements that make table `name`(c0, c1, ...) holding `rows` (kinds as for Leaf), its
// STRING columns of type `text`; `create` the command that makes a table ("CREATE TABLE").
inline std::string CreateTable(const std::string &create, const std::string &name, const std::string &kinds,
                               const Table &rows, const std::string &text) {
  std::string script = create + " " + name + "(";
  for (size_t i = 0; i < kinds.size(); ++i)
    script += (i ? ", c" : "c") + std::to_string(i) + (kinds[i] == 'i' ? " INTEGER" : " " + text);
  return script + ");\n" + Inserts(kinds, rows, name);
}

// sqlite3's rows of the script's last query (NULL printed "NULL").
inline std::vector<std::string> SqliteScript(const std::string &script) {
  return ScriptLines("sqlite3 -batch -noheader :memory: < ", ".nullvalue NULL\n" + script);
}

// sqlite3's rows of `query` over table t(c0, c1, ...) holding `rows` (kinds as for Leaf).
inline std::vector<std::string> Sqlite(const std::string &kinds, const Table &rows, const std::string &query) {
  return SqliteScript("BEGIN;\n" + CreateTable("CREATE TABLE", "t", kinds, rows, "TEXT") + "COMMIT;\n" + query + ";\n");
}

// The buffers' cache rows for the span of a scope.
class CacheRows {
 public:
  explicit CacheRows(int32_t rows) { sql_vs_buffer_set_cache_rows(rows); }
  ~CacheRows() { sql_vs_buffer_set_cache_rows(-1); }
};

}  // namespace rs_test

namespace rs_test {

// A leaf that takes what is pushed, for the rewriting tests (never executed after a push): the
// projection as offered (DISTINCT kept, or the list reversed when asked), any grouping, any sort,
// the constant left outer join (as itself); no condition.
class TakingLeaf : public ntv_test::SQLRSTestLeaf {
 public:
  using SQLRSTestLeaf::SQLRSTestLeaf;
  bool reverse = false;
  int groups = 0, projections = 0, sorts = 0, outer_joins = 0;
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr) override {
    ++outer_joins;
    return self;
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &) override {
    ++projections;
    if (reverse) std::reverse(list.begin(), list.end());
    return self;
  }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override {
    ++groups;
    columns.reset();
    specs.reset();
    accepted = 1;
    return self;
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &) override {
    ++sorts;
    keys.reset();
    return true;
  }
};

inline std::unique_ptr<TakingLeaf> Taking(const std::string &kinds) {
  std::vector<ColumnDescriptor> columns;
  for (size_t i = 0; i < kinds.size(); ++i) columns.push_back(Column(kinds[i], int(i)));
  return std::make_unique<TakingLeaf>(std::move(columns), std::vector<ntv_test::SQLRSTestLeaf::Row>{});
}

// The whole tree's dump.
inline std::string DumpText(SQLRowSource &rs) {
  ntv_test::SQLTraceCapture capture(0x4);
  rs.DumpTree();
  return capture.Text();
}

}  // namespace rs_test

namespace rs_test {

// psql's rows of `query` over a temporary table t(c0, c1, ...) holding `rows` on the test run's
// cluster: STRING columns as CHAR(8) in the "C" collation (trailing blanks insignificant, bytes
// ordered), NULL printed "NULL"; the reason when there is no cluster.
// psql's rows of the script's last query on the cluster at `host`.
inline std::vector<std::string> PsqlScript(const std::string &host, const std::string &script) {
  return ScriptLines("psql -X -q -A -t -P null=NULL -v ON_ERROR_STOP=1 -h '" + host + "' -f ", script);
}

// The STRING column type of the psql oracles.
constexpr char kPsqlText[] = "CHAR(8) COLLATE \"C\"";

inline std::vector<std::string> Psql(const std::string &host, const std::string &kinds, const Table &rows,
                                     const std::string &query) {
  return PsqlScript(host, CreateTable("CREATE TEMP TABLE", "t", kinds, rows, kPsqlText) + query + ";\n");
}

}  // namespace rs_test
