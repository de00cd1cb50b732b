// A scope level of base tables for the resolution tests: each table's columns (descriptors) and
// combined columns (part indexes), numbered across the tables in order, whether it stores
// rcd_utc; a listener that records what it hears; the scope of the tests: the inner level "t"
// over an outer level "o"; and a stored row of t.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_value_store.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_identifier.h"

namespace ntv_test {

struct SQLVTTestTable {
  std::string name;
  std::vector<ColumnDescriptor> columns;
  std::vector<std::pair<std::string, std::vector<int32_t>>> combined;
  bool rcd_utc_not_stored = false;
};

class SQLVTTestLevel : public SQLVTScopeLevel {
 public:
  explicit SQLVTTestLevel(std::vector<SQLVTTestTable> tables) : tables_(std::move(tables)) {}

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override {
    int32_t first = 0, found = 0;
    for (const SQLVTTestTable &t : tables_) {
      if (!qualifier || *qualifier == t.name) {
        for (size_t i = 0; i < t.columns.size(); ++i)
          if (t.columns[i].name == name) {
            if (found++) throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + name + "'", 0);
            hit = SQLVTScopeHit();
            hit.column = first + static_cast<int32_t>(i);
            hit.descriptor = &t.columns[i];
            hit.table_name = t.name;
            hit.from_table = 1;
            hit.rcd_utc_not_stored = t.rcd_utc_not_stored;
          }
        for (const auto &[combined, parts] : t.combined)
          if (combined == name && !found++) {
            hit = SQLVTScopeHit();
            hit.kind = SQLVTScopeHit::COMBINED;
            for (int32_t p : parts) hit.parts.push_back(first + p);
            hit.combined_name = combined;
            hit.table_name = t.name;
            hit.from_table = 1;
          }
      }
      first += static_cast<int32_t>(t.columns.size());
    }
    return found != 0;
  }
  bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override {
    return LookupColumn(qualifier, name, hit);
  }
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override {
    for (const SQLVTTestTable &t : tables_) {
      if (position < static_cast<int32_t>(t.columns.size())) return &t.columns[static_cast<size_t>(position)];
      position -= static_cast<int32_t>(t.columns.size());
    }
    return nullptr;
  }

 private:
  std::vector<SQLVTTestTable> tables_;
};

class SQLVTTestListener : public SQL_WHERE_USED {
 public:
  void Add(const SQLString &text, int32_t kind) override { heard.push_back(std::to_string(kind) + " " + text); }
  std::vector<std::string> heard;
};

// The identifier as written: "q.c" as two tokens unless `one_token`.
inline std::unique_ptr<SQLVTSCIdentifier> WrittenName(const std::string &text, bool one_token = false) {
  size_t dot = text.find('.');
  if (one_token || dot == std::string::npos) return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>(text));
  return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>(text.substr(0, dot)),
                                             std::make_unique<SQLVTName>(text.substr(dot + 1)));
}

// What the scope answers for a name: "<level>:<position> <table>" (a combined column's parts
// joined by ",", "-" without a table name), "none", or the error with its line.
inline std::string Answer(SQLVTScope &scope, const std::string &text, bool one_token = false, bool aggregate = false) {
  SQLVTScopeHit hit;
  try {
    if (!scope.Lookup(*WrittenName(text, one_token), hit, aggregate)) return "none";
  } catch (const SQLExSyntaxError &e) {
    return std::string(e.SqlState()) + " " + e.Message() + " @" + std::to_string(e.Position());
  }
  std::string at = std::to_string(hit.level) + ":";
  if (hit.kind == SQLVTScopeHit::SINGLE) {
    at += std::to_string(hit.column);
  } else {
    for (size_t i = 0; i < hit.parts.size(); ++i) at += (i ? "," : "") + std::to_string(hit.parts[i]);
  }
  return at + " " + (hit.table_name && !hit.table_name->empty() ? std::string(*hit.table_name) : "-");
}

inline ColumnDescriptor Column(const char *name, int32_t type, int32_t depth = 1) {
  return ColumnDescriptor(type, name, 0, depth);
}

// The outer level: table o (x, a). The inner level: table t with a column of each kind, the
// combined column ab of three parts and an rcd_utc it does not store, and a column named "a.b".
inline void SQLVTTestScope(SQLVTScope &scope) {
  scope.Push(std::make_unique<SQLVTTestLevel>(std::vector<SQLVTTestTable>{
      {"o", {Column("x", SQL_INTEGER), Column("a", SQL_INTEGER)}, {}, false}}));
  scope.Push(std::make_unique<SQLVTTestLevel>(std::vector<SQLVTTestTable>{
      {"t",
       {Column("a", SQL_INTEGER), Column("s", SQL_STRING), Column("d", SQL_DATE), Column("ts", SQL_TIMESTAMP),
        Column("ml", SQL_ML_STRING), Column("amounts", SQL_INTEGER, 4), Column("names", SQL_STRING, 3),
        Column("r", SQL_REAL), Column("rcd_utc", SQL_TIMESTAMP), Column("p1", SQL_INTEGER),
        Column("p2", SQL_STRING), Column("p3", SQL_ML_STRING), Column("a.b", SQL_STRING), Column("w", SQL_RAW)},
       {{"ab", {9, 10, 11}}, {"a_combined_column_name_longer_than_eleven", {9, 10}}},
       true}}));
}

// The stored row of t that the run-time rows read: a 3, s 'abcdef', d 2024-03-05 (day 738950), ts
// 2024-03-31 00:30:00 UTC (second 1711845000 since 1970), amounts {10, 20, 30, 40}, names {'abc',
// 'def', 'ghi'}, ml {eng 'hello', nld 'hallo'}; the other columns NULL of their types.
class StoredRowOfT {
 public:
  StoredRowOfT() : values_(14) {
    const int32_t types[] = {SQL_INTEGER, SQL_STRING,    SQL_DATE,    SQL_TIMESTAMP, SQL_ML_STRING,
                             SQL_INTEGER, SQL_STRING,    SQL_REAL,    SQL_TIMESTAMP, SQL_INTEGER,
                             SQL_STRING,  SQL_ML_STRING, SQL_STRING,  SQL_RAW};
    for (size_t i = 0; i < values_.size(); ++i) {
      values_[i].SetType(types[i]);
      values_[i].SetNull();
    }
    values_[0].SetInteger(3);
    values_[1].SetString("abcdef", 6);
    values_[2].SetDate(738950);
    values_[3].SetTimestamp(1711845000);
    values_[5].SetArray(4);
    for (uint32_t i = 0; i < 4; ++i) values_[5].Element(i).SetInteger(10 * int32_t(i + 1));
    values_[6].SetArray(3);
    const char *names[] = {"abc", "def", "ghi"};
    for (uint32_t i = 0; i < 3; ++i) values_[6].Element(i).SetString(names[i], 3);
    values_[4].SetArray(2);
    values_[4].Element(0).SetMLString("eng", "hello", 5);
    values_[4].Element(1).SetMLString("nld", "hallo", 5);
  }
  std::vector<SQLValueStore *> Row() {
    std::vector<SQLValueStore *> row;
    for (SQLValueStore &v : values_) row.push_back(&v);
    return row;
  }

 private:
  std::vector<SQLValueStore> values_;
};

}  // namespace ntv_test
