// SQLVTSort: the node of an ORDER BY clause over its query's node. Name resolution turns each item
// into resolved sort keys on result-column numbers (a name through the innermost scope level, a
// combined column into its parts, a number 1 .. the column count), an ML STRING column sorting by
// its text in the statement's language; with a RETRY clause it derives the retry keys and asks its
// child for the retry filter. Its row source is the sort of its child's, NULLs after the values
// ascending and before them descending.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_node.h"

class SQLVTSort : public SQLVTNode {
 public:
  SQLVTSort(SQLVTNodePtr child, std::unique_ptr<SQLVTSortSpecList> specs)
      : child_(std::move(child)), parsed_(std::move(specs)) {}

  SQLVTNode &Child() const { return *child_; }
  // The resolved keys, null before name resolution.
  const SQLVTArray<SQLVTSortSpec> *Resolved() const { return resolved_.get(); }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                        SQLRetrySpecList &keys) override;
  // An SQLRSSort of the keys (column, language parameter id or -1, direction) over the child's.
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  int32_t GetNumCols() override { return child_->GetNumCols(); }
  bool IsForUpdate() override { return child_->IsForUpdate(); }
  void Dump() override;
  // 42I83 for RETRY over a grouped query (before any item), 42I23 for a name that is no result
  // column, 42I22 for a number out of 1 .. the child's column count.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override { child_->CheckTypes(); }
  // The child's, then no key on an array column but ML STRING (SQLException 42I47, 302, no line).
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { child_->SetIndexHintsOnTables(hints); }

 private:
  void AddKey(SQLStatementContext &ctx, int32_t column, const ColumnDescriptor &descriptor, int32_t descending,
              SQLRetrySpecList *keys);
  SQLVTNodePtr child_;
  std::unique_ptr<SQLVTSortSpecList> parsed_;
  std::unique_ptr<SQLVTArray<SQLVTSortSpec>> resolved_;
};
