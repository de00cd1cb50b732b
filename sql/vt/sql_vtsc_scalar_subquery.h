// SQLVTSCScalarSubquery: a query used as a value. It must deliver one column, whose type is the
// expression's; at run time the engine's scalar subquery evaluates the query's row source.
#pragma once
#include <cstdint>

#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCScalarSubquery : public SQLVTSCValueExpr {
 public:
  explicit SQLVTSCScalarSubquery(SQLVTNodePtr query) : query_(std::move(query)) {}

  SQLVTNode &Query() const { return *query_; }

  // The first column's type, or REAL over an INTEGER column; else 42T19. Nothing is converted.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // Stops: a query node has no copy.
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // The first column's type.
  void AddTypes(int32_t &mask) override;
  // "ScalarSubquery(", the query's dump a level deeper, ")".
  void Dump() const override;
  // Stops: no renumbered place holds a subquery.
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override;
  // Refused inside a set function (42I90); the query resolved in its own scope level, which is
  // then dropped; one column only (42I25).
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // 1 over an ML STRING column, else the column's element count.
  int32_t GetArrayDepth() override;
  void CheckTypes() override { query_->CheckTypes(); }
  void CheckArrays() override { query_->CheckArrays(); }

 private:
  const ColumnDescriptor &First() const { return *query_->GetColumnDescriptor(0); }
  SQLVTNodePtr query_;
};
