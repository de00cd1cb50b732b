// The join nodes: SQLVTJoin (INNER, LEFT, RIGHT or FULL OUTER with an optional ON condition),
// SQLVTCompnrJoin (a join that also feeds, for each row of its left side, the company numbers of
// the tables on its right through INTEGER parameters) and SQLVTConstLeftOuterJoin (one input
// left-outer-joined with a condition over constants). They exist only after name resolution,
// which makes them in place of the FROM clause; the operations of parsing and resolution stop.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "sql/vt/sql_vt_node.h"

// The line `label`, then one level deeper what `dump` writes, its line ended; the level stays raised.
void sql_vt_dump_under(const char *label, const std::function<void()> &dump);

class SQLVTJoin : public SQLVTNode {
 public:
  enum : int32_t { INNER = 0, LEFT = 1, RIGHT = 2, FULL = 3 };
  SQLVTJoin(int32_t join_type, SQLVTNodePtr left, SQLVTNodePtr right, SQLVTSCSearchCondPtr condition);

  int32_t JoinType() const { return join_type_; }
  SQLVTNode &Left() const { return *left_; }
  SQLVTNode &Right() const { return *right_; }
  SQLVTSCSearchCond *Condition() const { return condition_.get(); }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override { return left_->GetNumCols() + right_->GetNumCols(); }
  bool IsForUpdate() override;
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t, const SQLVTOuterList *,
                                   SQL_WHERE_USED *) override;
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override;
  bool IsGroupByQuery() override { return false; }

  // "INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN".
  static const char *TypeName(int32_t join_type);

 protected:
  // The lines between the join type and the children.
  virtual void DumpExtra() {}
  virtual const char *DumpLabel() const { return "VTJoin("; }
  SQLVTNodePtr left_, right_;
  SQLVTSCSearchCondPtr condition_;

 private:
  int32_t join_type_;
};

class SQLVTCompnrJoin : public SQLVTJoin {
 public:
  // `columns` (in the two inputs' numbering) feed `parameters` (not owned), in order; `further`
  // (the statement's company-number parameter, or null) keys the right side's copies as well.
  SQLVTCompnrJoin(SQLVTNodePtr left, SQLVTNodePtr right, int32_t join_type, SQLVTSCSearchCondPtr condition,
                  const std::list<int32_t> &columns, const std::list<SQLParameter *> &parameters,
                  SQLParameter *further);
  const std::vector<int32_t> &JoinColumns() const { return columns_; }
  const std::vector<SQLParameter *> &Parameters() const { return parameters_; }

  SQLRowSourcePtr DoCreateRS() override;

 protected:
  void DumpExtra() override;
  const char *DumpLabel() const override { return "VTCompnrJoin("; }

 private:
  std::vector<int32_t> columns_;
  std::vector<SQLParameter *> parameters_;
  SQLParameter *further_;
};

class SQLVTConstLeftOuterJoin : public SQLVTNode {
 public:
  SQLVTConstLeftOuterJoin(SQLVTNodePtr child, SQLVTSCSearchCondPtr condition);

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  int32_t GetNumCols() override { return child_->GetNumCols(); }
  bool IsForUpdate() override;
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t, const SQLVTOuterList *,
                                   SQL_WHERE_USED *) override;
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override;
  bool IsGroupByQuery() override { return false; }

 private:
  SQLVTNodePtr child_;
  SQLVTSCSearchCondPtr condition_;
};
