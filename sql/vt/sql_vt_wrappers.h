// Two thin nodes over a finished query, handing every other operation to their child:
// SQLVTMultiCompnrUnion runs its child once per company number of a list (the parameter the
// child's company-number specification reads set to each in turn), the branches joined by UNION
// ALL in the list's order; SQLVTPrepare prepares its child's result set before rows are fetched.
// Both answer IsGroupByQuery as their child does, so a RETRY clause above them is checked.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_compnr.h"

// The operations both hand to their child.
class SQLVTWrapperNode : public SQLVTNode {
 public:
  explicit SQLVTWrapperNode(SQLVTNodePtr child) : child_(std::move(child)) {}
  SQLVTNode &Child() const { return *child_; }

  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  int32_t GetNumCols() override { return child_->GetNumCols(); }
  bool IsForUpdate() override { return child_->IsForUpdate(); }
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override { child_->CheckTypes(); }
  void CheckArrays() override { child_->CheckArrays(); }
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { child_->SetIndexHintsOnTables(hints); }
  bool IsGroupByQuery() override { return child_->IsGroupByQuery(); }

 protected:
  SQLVTNodePtr child_;
};

class SQLVTMultiCompnrUnion : public SQLVTWrapperNode {
 public:
  // The list keeps the first occurrence of each number (0 to 999), in its order; it is never empty.
  // (TakeCompnrList of the WHERE clause's list specification gives both.)
  SQLVTMultiCompnrUnion(SQLVTNodePtr child, std::unique_ptr<SQLParameter> parameter, SQLVTCompnrList compnrs);
  SQLParameter &Parameter() const { return *parameter_; }
  const SQLVTCompnrList &Compnrs() const { return compnrs_; }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                        SQLRetrySpecList &keys) override;
  // The child's row source per number, left-deep UNION ALL; one number: the child's alone.
  SQLRowSourcePtr DoCreateRS() override;
  void Dump() override;

 private:
  std::unique_ptr<SQLParameter> parameter_;
  SQLVTCompnrList compnrs_;
};

class SQLVTPrepare : public SQLVTWrapperNode {
 public:
  using SQLVTWrapperNode::SQLVTWrapperNode;
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                        SQLRetrySpecList &keys) override;
  // An SQLRSPrepare over the child's.
  SQLRowSourcePtr DoCreateRS() override;
  void Dump() override;
};
