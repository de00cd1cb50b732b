// SQLVTGroup: the node of a grouped query (GROUP BY, HAVING, set functions in the select list) over
// the FROM clause or its WHERE filter, and SQLVTGroupScopeLevel, the scope level it pushes over its
// child's so that the clauses above see grouping columns and set functions only. The node's output
// columns are its group specifications, one per distinct grouping column or set function the
// clauses above name, in the order first named; with none at all the row source still counts the
// rows (COUNT(*)). A node made with grouped flag 0 (a subquery whose select list holds a set
// function) takes part in name resolution and is gone after Simplify unless a set function was
// resolved through it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"

// A grouping column: its number in the child's result, and the statement's language parameter for
// an ML STRING column (grouped by the text of the user's language), else null.
struct SQLVTGroupColumn {
  int32_t column;
  SQLParameter *language;
};

// One output column: kind 0 a grouping column (its child column), 1 a set function (0 MIN, 1 MAX,
// 2 SUM, 3 AVG, 4 COUNT) over its argument, 2 COUNT(*). Copies share the argument.
struct SQLVTGroupSpec {
  enum : int32_t { GROUP_COLUMN = 0, SET_FUNCTION = 1, COUNT_STAR = 2 };
  std::shared_ptr<SQLVTSCValueExpr> argument;
  int32_t column = -1;
  int32_t kind = COUNT_STAR;
  int32_t function = 0;
  SQLParameter *language = nullptr;
  // The argument's line, for the type errors.
  int32_t line = 0;
  // An ML STRING argument, read in the user's language.
  bool ml = false;
};

class SQLVTGroup : public SQLVTNode {
 public:
  SQLVTGroup(SQLVTNodePtr child, std::unique_ptr<SQLVTSCValueExprList> group_by, int32_t grouped);
  ~SQLVTGroup() override;

  // The index of an equal specification (same kind; the column, or the function and an argument
  // that is the same or IsEqual), else of the one appended with its result descriptor (42T31,
  // 42T20 at the argument's line).
  int32_t AddGroupSpec(const SQLVTGroupSpec &spec);
  bool IsGroupingColumn(int32_t column) const;
  const std::vector<SQLVTGroupColumn> &GroupingColumns() const { return columns_; }
  const std::vector<SQLVTGroupSpec> &Specs() const { return specs_; }
  // The argument of specification i (null but for set functions).
  SQLVTSCValueExpr *Argument(size_t i) const { return arguments_[i] ? arguments_[i].get() : specs_[i].argument.get(); }
  int32_t Grouped() const { return grouped_; }
  // The query is grouped: it has grouping columns, or a set function was resolved through its
  // level (which also keeps a node of flag 0).
  bool QueryGrouped() const { return query_grouped_; }
  void SetQueryGrouped() { query_grouped_ = grouped_ = 1; }
  SQLVTNode &Child() const { return *child_; }
  // The child, leaving none (a test takes a parsed clause out).
  SQLVTNodePtr TakeChild() { return std::move(child_); }
  // The parsed GROUP BY list (null without one and after resolution).
  const SQLVTSCValueExprList *GroupBy() const { return group_by_.get(); }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override { return static_cast<int32_t>(specs_.size()); }
  // The input's answer, kept from before its names were resolved (a join node has none).
  bool IsForUpdate() override { return for_update_ ? *for_update_ : child_->IsForUpdate(); }
  void Dump() override;
  // Resolves the child, then the GROUP BY items against its level (42I03, 42I04, 42I02 at the
  // item's line), and puts a group level in place of the child's.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  // Flag 0: the child in the node's place.
  SQLVTNodePtr Simplify(SQLVTNodePtr self) override;
  // Each set function's argument cast to its one type (42T31), then the child's.
  void CheckTypes() override;
  // The child's, then each argument's (an array: 42I51, native 302).
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { child_->SetIndexHintsOnTables(hints); }
  bool IsGroupByQuery() override { return true; }

 private:
  // The set functions' arguments taken over whole once name resolution is done (the specifications
  // shared them while it ran), an ML STRING one inside ml_one_lang of the language parameter.
  void TakeArguments();
  SQLStatementContext *ctx_ = nullptr;
  SQLVTNodePtr child_;
  std::optional<bool> for_update_;
  std::unique_ptr<SQLVTSCValueExprList> group_by_;
  bool resolved_ = false;
  std::vector<SQLVTGroupColumn> columns_;
  std::vector<SQLVTGroupSpec> specs_;
  std::vector<SQLVTSCValueExprPtr> arguments_;
  std::vector<std::unique_ptr<ColumnDescriptor>> descriptors_;
  int32_t grouped_;
  bool query_grouped_ = false;
};

// The group's level over the child's (which it owns). Lookups outside set functions: before the
// query is grouped a column is remembered as pending and answered in the child's numbering; once
// grouped it must be a grouping column (42I19) and is answered as the group's output column. Inside
// a set function a column keeps the child's numbering and makes the query grouped, unless a column
// is pending (42I19 naming it) or the column is combined (42I20).
class SQLVTGroupScopeLevel : public SQLVTScopeLevel {
 public:
  SQLVTGroupScopeLevel(std::unique_ptr<SQLVTScopeLevel> inner, SQLVTGroup &group);
  // The tables (correlation name, else name) whose company number is a grouping column.
  void SetCompnrGroupTables(std::vector<SQLString> tables) { compnr_tables_ = std::move(tables); }
  const std::optional<SQLString> &Pending() const { return pending_; }
  SQLVTGroup &Group() const { return group_; }

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool TakesSetFunctions() const override { return true; }
  void AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument, int32_t line,
                      const ColumnDescriptor *&descriptor, int32_t &position) override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override { return group_.GetColumnDescriptor(position); }
  int32_t GetNumCols() override { return num_cols_; }
  int32_t GetNumTables() override { return inner_->GetNumTables(); }
  bool LookupCombinedColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool GetTableInfo(const SQLString &name, SQLVTTableInfo &info) override;
  void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) override;

 protected:
  const char *ClassName() const override { return "SQLVTGroupScopeLevel"; }

 private:
  bool CompnrGrouped(const SQLString &name) const;
  // The group's output column of child column n, recorded in the map.
  int32_t Show(int32_t column);
  void Refresh() { num_cols_ = group_.GetNumCols(); }
  std::unique_ptr<SQLVTScopeLevel> inner_;
  SQLVTGroup &group_;
  std::vector<int32_t> map_;
  int32_t num_cols_;
  std::vector<SQLString> compnr_tables_;
  std::optional<SQLString> pending_;
};
