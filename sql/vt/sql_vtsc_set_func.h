// SQLVTSCSetFuncSpec: MIN, MAX, SUM, AVG or COUNT of an argument, or COUNT(*), between parsing and
// name resolution (which hands it to the group level and puts a column reference in its place).
// The argument is shared: the group level keeps its own reference. It keeps the base's IsEqual, so
// it is never structurally equal to anything, not even to a copy.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/vt/sql_vtsc_value_expr.h"

// A set function's argument shared with the scope level that registers it; once every other
// holder has let go the last one takes it over whole (null while others still hold it).
std::shared_ptr<SQLVTSCValueExpr> sql_vt_share_argument(SQLVTSCValueExprPtr argument);
SQLVTSCValueExprPtr sql_vt_take_shared_argument(std::shared_ptr<SQLVTSCValueExpr> &shared);

class SQLVTSCSetFuncSpec : public SQLVTSCValueExpr {
 public:
  enum : int32_t { MIN = 0, MAX = 1, SUM = 2, AVG = 3, COUNT = 4 };

  SQLVTSCSetFuncSpec(int32_t kind, SQLVTSCValueExprPtr argument)
      : kind_(kind), pending_(std::move(argument)) {}
  // COUNT(*).
  SQLVTSCSetFuncSpec() : kind_(COUNT) {}

  int32_t Kind() const { return kind_; }
  // Null for COUNT(*).
  SQLVTSCValueExpr *Argument() const { return pending_ ? pending_.get() : argument_.get(); }

  // Resolution always replaces the specification, so these never run on a resolved tree: null.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr, int32_t, int32_t) override { return nullptr; }
  SQLVTSCValueExprPtr Clone() const override { return nullptr; }
  SQLRSSCValueExprPtr CreateRSValueExpr() override { return nullptr; }
  void AddTypes(int32_t &) override {}
  // "SetFuncSpec(", "MIN(" ... "COUNT(", the argument or "*", "))".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  // 42I90 "Set function specification used in set function specification" inside a set function's
  // argument (flag 0x20); else the argument is resolved with 0x20, shared with the innermost scope
  // level, which registers the set function (a group level) or refuses it (42I21), and a level-0
  // column reference to the column carrying its value takes the specification's place.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  bool IsSetFuncSpec() const override { return true; }
  SQLVTSCSetFuncSpec *AsSetFuncSpec() override { return this; }

 private:
  int32_t kind_;
  // The argument until resolution, then shared with the group level.
  SQLVTSCValueExprPtr pending_;
  std::shared_ptr<SQLVTSCValueExpr> argument_;
};
