// Table leaves for rebuilding trees outside a driver: TokenLeaf writes its table token as the
// shell's network fetch writes it (name, company, index hints) and dumps what it got, over the
// columns it is given; TokenLeaves, the table-leaf factory that makes them (a table named
// `missing` has no definition), for the rebuild tests and the suite's check of the shell's trees.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

namespace sqlagent_test {

// The columns of the rebuild tests' tables: an INTEGER "num" and a text "name" of 10.
inline std::vector<ColumnDescriptor> NumAndName() {
  return {ColumnDescriptor(SQL_INTEGER, "num", 1), ColumnDescriptor(SQL_STRING, "name", 10)};
}

class TokenLeaf : public ntv_test::SQLRSTestLeaf {
 public:
  TokenLeaf(int32_t company, std::string name, const SQLIndexHint *hint,
            std::vector<ColumnDescriptor> columns = NumAndName())
      : SQLRSTestLeaf(std::move(columns), {}), company_(company), name_(std::move(name)) {
    if (hint) hint_ = *hint;
    has_hint_ = hint != nullptr;
  }
  void createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) override {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(name_.data(), name_.size());
    t.AppendBs2(int16_t(company_));
    if (!has_hint_) {
      t.AppendToken(SQLNWTNoIndexHints);
      return;
    }
    static constexpr int32_t kOrders[] = {SQLNWTNull, SQLNWTAscending, SQLNWTDescending};
    t.AppendToken(SQLNWTIndexHints);
    t.AppendBs1(int8_t(hint_.count));
    for (int i = 0; i < hint_.count; ++i) t.AppendBs1(int8_t(hint_.numbers[i]));
    t.AppendToken(kOrders[hint_.order]);
  }
  void Dump() override {
    SQLTrace &trace = SQLTrace::Instance();
    if (trace.Flags() != 0) trace << "Table(" << name_ << "," << int(company_) << ")";
  }
  int32_t company_;
  std::string name_;
  SQLIndexHint hint_;
  bool has_hint_ = false;
};

class TokenLeaves : public SQLTableLeafFactory {
 public:
  // The columns of a table (null: NumAndName for every table).
  using Columns = std::function<std::vector<ColumnDescriptor>(const char *table)>;
  explicit TokenLeaves(Columns columns = nullptr) : columns_(std::move(columns)) {}
  void SetColumns(Columns columns) { columns_ = std::move(columns); }
  SQLRowSourcePtr MakeLeaf(int32_t company, const char *table, const SQLIndexHint *hint) override {
    if (missing == table) throw SQLExVDBError(513);
    auto leaf = std::make_unique<TokenLeaf>(company, table, hint, columns_ ? columns_(table) : NumAndName());
    made.push_back(leaf.get());
    return leaf;
  }
  void RequireTable(int32_t, const char *table) override {
    if (missing == table) throw SQLExVDBError(513);
  }
  std::vector<TokenLeaf *> made;
  std::string missing;

 private:
  Columns columns_;
};

}  // namespace sqlagent_test
