// SQLVTDelete and SQLVTUpdate: the roots of a searched DELETE and UPDATE. Each names one target
// table, an optional search condition and the company-number specifications the parse aid took out
// of the WHERE clause (none without one); UPDATE also holds its SET clauses. They build no row
// source: CreateExecTree checks the user's role permission on the table's company (QP060 when
// refused), ANDs the roles' restriction before the condition (also without a WHERE clause) and
// builds the network DML tree the driver runs. An UPDATE of a table that stores "rcd_utc" sets it
// to the statement's update-time parameter. CheckIntegrity refuses what the set-oriented path
// cannot carry out (child tables, counting parents, shadow tables, key and reference columns).
#pragma once
#include <cstdint>
#include <memory>

#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_table.h"

class SQLVTTableScopeLevel;

class SQLVTDMLNode : public SQLVTNode {
 public:
  SQLVTTable &Table() const { return *table_; }
  SQLVTSCSearchCond *SearchCond() const { return condition_.get(); }
  // The company-number specifications (SQLVTSCCompnrSpec each); null when there was no WHERE.
  void SetCompnrSpecs(std::unique_ptr<SQLVTSCSearchCondArray> specs) { specs_ = std::move(specs); }
  const SQLVTSCSearchCondArray *CompnrSpecs() const { return specs_.get(); }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t) override;
  int32_t GetNumCols() override;
  bool IsForUpdate() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}

 protected:
  // `statement` as the messages name it ("a DELETE").
  SQLVTDMLNode(const char *class_name, const char *module, const char *statement,
               std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition);
  // Each specification in order: a qualifier other than the table's correlation name (else its
  // name) 42I04 at the column's line, a second one 42I31 at its line; a constant or a parameter
  // restricts the table.
  void ApplyCompnrSpecs(bool ansi);
  // The table, its company-number column when a specification names it, to the listener.
  void ReportTable(SQL_WHERE_USED *listener) const;
  // The condition resolved over the level of the table (already pushed).
  void ResolveCondition(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener);
  std::unique_ptr<SQLVTTableScopeLevel> NewLevel(int32_t flags) const;
  // The company numbers and the role check (kind 1 DELETE, 0 UPDATE): QP060 when refused.
  void CheckRole(int32_t kind, int32_t &compnr, int16_t &physical) const;
  // The converted condition with the roles' restriction of the company before it.
  SQLRSSCSearchCondPtr RestrictedCondition(int32_t compnr) const;
  // "Table: ", "CompnrSpecs:" when there are, "SearchCond: ", ")" at the caller's depth.
  void DumpRest() const;

  const char *class_name_;
  const char *module_;
  const char *statement_;
  std::unique_ptr<SQLVTTable> table_;
  SQLVTSCSearchCondPtr condition_;
  std::unique_ptr<SQLVTSCSearchCondArray> specs_;
  SQLStatementContext *context_ = nullptr;
};

class SQLVTDelete : public SQLVTDMLNode {
 public:
  SQLVTDelete(std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition);

  // "VTDelete(" and the parts.
  void Dump() override;
  // Without a condition no level is pushed and nothing resolved; the table is still reported.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                   int32_t flags, const SQLVTOuterList *outer,
                                   SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  // An SQLETNetDelete of the physical company.
  std::unique_ptr<SQLExecTree> CreateExecTree() override;
  // 42I65, 42I66, 42I93 at the table's line.
  void CheckIntegrity() override;
};

class SQLVTUpdate : public SQLVTDMLNode {
 public:
  SQLVTUpdate(std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition,
              std::unique_ptr<SQLVTSetClauseList> set);
  SQLVTSetClauseList &SetClauses() const { return *set_; }
  // The statement's update-time parameter when the table stores rcd_utc, else null.
  SQLParameter *RcdUtcParameter() const { return rcd_utc_; }

  // "VTUpdate(", "SetClauseList:" with the clauses, then the parts as DELETE's.
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                   int32_t flags, const SQLVTOuterList *outer,
                                   SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  // An SQLETNetUpdate of the SET columns (and rcd_utc last where the table stores it).
  std::unique_ptr<SQLExecTree> CreateExecTree() override;
  // 42I67, 42I68 at the first clause that breaks one; an ML STRING target 42I93 (its shadow rows).
  void CheckIntegrity() override;

 private:
  std::unique_ptr<SQLVTSetClauseList> set_;
  SQLParameter *rcd_utc_ = nullptr;
};
