// SQLVTSCPTFunc: a function call the engine does not interpret, handed on under its name with its
// arguments (each a STRING). No statement text creates one; callers build it directly.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCPTFunc : public SQLVTSCValueExpr {
 public:
  // `name`: a string constant holding the function's name.
  SQLVTSCPTFunc(SQLVTSCValueExprPtr name, std::unique_ptr<SQLVTSCValueExprList> arguments)
      : name_(std::move(name)), arguments_(std::move(arguments)) {}

  // Itself: the arguments are not cast.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) override { return self; }
  // A deep copy.
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= SQL_STRING; }
  // "PTFunc(" name "(" arguments separated by "," ")" ")".
  void Dump() const override;
  // Stops: no renumbered place holds one.
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // Each argument's check; an argument that cannot be STRING: 42T29.
  void CheckTypes() override;
  void CheckArrays() override;

 private:
  SQLString NameText() const;
  SQLVTSCValueExprPtr name_;
  std::unique_ptr<SQLVTSCValueExprList> arguments_;
};
