// SQLVTProject: the node of a SELECT list over its input (the FROM/WHERE/GROUP BY part of a query
// specification). Name resolution turns the parsed select list into one item per result column:
// kind 0 a value expression, 1 a column of the input, 2 the company number of a table; it expands
// the asterisk forms (each table's company number after its columns), checks the grouping of the
// asterisk forms and the company number (42I19), registers the outermost SELECT's select targets
// and select-star tables with the statement, adds the columns of tables read FOR UPDATE, and puts a
// column level describing its result in place of its input's level, for the ORDER BY above.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope_levels.h"

class SQLVTTable;
class SQLVTDerivedTableScopeLevel;

struct SQLVTProjectItem {
  enum : uint32_t { EXPRESSION = 0, COLUMN = 1, COMPNR = 2 };
  uint32_t type = EXPRESSION;
  // COLUMN: the column's position in the input's result.
  int32_t column = 0;
  // COMPNR: the table whose company number the column delivers.
  SQLVTTable *table = nullptr;
  // EXPRESSION: the resolved expression.
  SQLVTSCValueExprPtr expression;
};

class SQLVTProject : public SQLVTNode {
 public:
  SQLVTProject(SQLVTNodePtr input, std::unique_ptr<SQLVTSelectList> list, uint32_t distinct);
  ~SQLVTProject() override;

  SQLVTNode &Input() const { return *input_; }
  // The parsed select list (null after resolution).
  SQLVTSelectList *SelectList() const { return list_.get(); }
  // The input, leaving none (a test takes a parsed clause out).
  SQLVTNodePtr TakeInput() { return std::move(input_); }
  const std::vector<SQLVTProjectItem> &Items() const { return items_; }
  uint32_t Distinct() const { return distinct_; }
  // The description of a company-number column in either parse mode.
  static const ColumnDescriptor &CompnrDescriptor(bool ansi);

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  // A project row source over the input's, one expression per item.
  SQLRowSourcePtr DoCreateRS() override;
  // The item's own description, else the input's of its column, else the company number's.
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override { return static_cast<int32_t>(items_.size()); }
  // The input's answer, kept from before its names were resolved (a join node has none).
  bool IsForUpdate() override { return for_update_ ? *for_update_ : input_->IsForUpdate(); }
  // "VTProject(", "distinct", the select items before resolution, "Projection:" with the items
  // after, "Child:" with the input, ")".
  void Dump() override;
  // Flag 0x1: the outermost SELECT (result parameters allowed, select targets registered); 0x4
  // names an array element's target; 0x8 names an identifier's column; 0x10 ANSI parse mode; 0x100
  // delivers a table's missing rcd_utc as a zero timestamp; 0x200 delivers ML STRING columns whole
  // (never under DISTINCT). Errors: 42I73, 42T26, 42I04, 42I02, 42I19, 42I03, 42I52.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  // Each expression item checked and cast to its column's type, then the input's.
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { input_->SetIndexHintsOnTables(hints); }
  bool IsGroupByQuery() override { return input_->IsGroupByQuery(); }

 private:
  // One pass of name resolution's state.
  struct Pass;
  void MapItem(Pass &pass, SQLVTSelectItem &item);
  void MapExpression(Pass &pass, SQLVTSelectItem &item);
  void MapCompnr(Pass &pass, SQLVTSelectItem &item);
  void MapStar(Pass &pass, SQLVTSelectItem &item);
  void MapColumnName(Pass &pass, const SQLVTSCIdentifier &name, int32_t line);
  // The column-item rule: a column of description d at (level, position) becomes an item; the
  // description the column shows comes back.
  ColumnDescriptor ColumnItem(Pass &pass, const ColumnDescriptor &d, int32_t level, int32_t position);
  void ExpandTable(Pass &pass, const SQLVTTableInfo &info);
  void ExpandDerived(Pass &pass, const SQLVTTableInfo &info, SQLVTDerivedTableScopeLevel &level);
  // The keys' rows moved from the input level's positions to output columns (`map`, -1 for a
  // position no column delivers: an extra column of the input's is appended for it, with a column
  // record of its own).
  void RenumberClearUnrefKeys(const std::vector<SQLVTClearUnrefKeyRef> &keys, std::vector<int32_t> &map,
                              std::vector<SQLVTColumnInfo> &infos);
  // Appends an item with its own description (or none).
  void Append(SQLVTProjectItem item, std::unique_ptr<ColumnDescriptor> descriptor);

  SQLVTNodePtr input_;
  std::optional<bool> for_update_;
  std::unique_ptr<SQLVTSelectList> list_;
  uint32_t distinct_;
  std::vector<SQLVTProjectItem> items_;
  std::vector<std::unique_ptr<ColumnDescriptor>> descriptors_;
  const ColumnDescriptor *compnr_ = nullptr;
};
