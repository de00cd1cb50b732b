// SQLVTTable: the leaf of the validated tree, one occurrence of a database table in a statement:
// its name (lower case) and correlation name, the statement's company-number parameter, the
// company-number restrictions name resolution collects for it, FOR UPDATE and an index hint. It
// answers its columns from the table's schema, pushes a table scope level when its names are
// resolved, and builds the row source that reads it: the network fetch of one company (mapped to
// its physical company, filtered by the roles' restriction of the logical one), or the
// company-number table whose company a join sets per row.
//
// The schema is looked up when the node is first asked for it (at the latest when its names are
// resolved), so that a parse alone needs no dictionary; an unknown table is 42I04 at the node's
// line, and nothing of it is cached.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/sql_schema.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_compnr.h"

class SQLVTTable : public SQLVTNode {
 public:
  // The correlation name, or none. Takes the next number of the process's table nodes.
  explicit SQLVTTable(std::optional<SQLString> correlation = std::nullopt);
  ~SQLVTTable() override;

  // Kept in lower case.
  void SetTableName(const SQLString &name);
  const SQLString &TableName() const { return name_; }
  const SQLString *CorrelationName() const { return correlation_ ? &*correlation_ : nullptr; }
  // The correlation name when there is one, else the table name: the name messages give.
  const SQLString &AliasOrName() const { return correlation_ ? *correlation_ : name_; }
  int32_t Id() const { return id_; }
  int32_t for_update = 0;

  // The table's schema (SQLExSyntaxError 42I04 "Table '<name>' does not exist" at the node's line
  // when the dictionary does not know it).
  SQLSchema &Schema();

  // The statement's company-number parameter, one more use of it.
  void SetCompnrParameter(SQLStatementContext &ctx);
  SQLParameter *CompnrParameter() const { return compnr_parameter_; }
  // The company-number restrictions collected for the table (by the FROM clause's joins and
  // specifications); one applies when the set holds a value.
  SQLVTCompnrRestrictions &Restrictions() const { return restrictions_; }
  bool IsRestricted() const { return restrictions_.IsRestricted(); }
  void AddCompnrInteger(int32_t compnr) { restrictions_.AddInteger(compnr); }
  void AddCompnrParameter(SQLParameter *parameter) { restrictions_.AddParameter(parameter); }
  // A company number that varies per row of another table: the set holds such a value itself, or
  // reaches one through the sets it refers to.
  void SetVariableCompnr(SQLParameter *parameter) { restrictions_.AddVariable(parameter); }
  bool HoldsVariable() const;
  bool CompnrIsVariable() const { return restrictions_.compnr_set_is_variable(); }
  // After name resolution: the restrictions must come down to one company number (42I89).
  void CheckCompnrRestrictions();
  // True with the constant company number (the statement's when the restrictions name none);
  // false with the parameter of a company number that varies per row.
  bool GetCompnr(int32_t &constant, SQLParameter *&variable) const;
  // The constant company number mapped through the table's company-number mapping.
  int16_t GetPhysicalCompnr() const;
  // The hint of this table: 42I45 for a second one, 42I44 for an index number the table has no key
  // of, both at line 0 (the FROM clause gives them the hint's line); the numbers stay the caller's
  // when it throws.
  void SetIndexHint(const SQLVTIndexNumbers &numbers);
  const SQLIndexHint *IndexHint() const { return index_hint_.get(); }
  // The statement context the names were resolved in (null before).
  SQLStatementContext *Context() const { return context_; }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override;
  bool IsForUpdate() override { return for_update != 0; }
  void Dump() override;
  // Pushes a table level of this table alone (combined columns visible outside ANSI parse mode).
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override {}
  void CheckArrays() override {}
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override;
  bool IsGroupByQuery() override { return false; }
  bool IsTable() const { return true; }

  // The number the next table node gets (tests of a fresh process).
  static void ResetIdsForTest();

 private:
  SQLString name_;
  std::optional<SQLString> correlation_;
  SQLStatementContext *context_ = nullptr;
  SQLParameter *compnr_parameter_ = nullptr;
  SQLSchemaPtr schema_;
  std::unique_ptr<SQLIndexHint> index_hint_;
  mutable SQLVTCompnrRestrictions restrictions_;
  int32_t id_;
};
