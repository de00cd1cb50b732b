// SQLVTMultiJoin: the FROM clause of one query specification from its parse until its names are
// resolved. It keeps the clause's table references in order, the REFERS TO predicates and the
// company-number specifications taken out of the WHERE clause, and FOR UPDATE. Resolving its names
// turns it into a left-deep tree of inner joins without condition over the references' nodes, with
// one scope level over all their tables, and deletes it; the operations of a finished tree are
// not its own.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/vt/sql_pt_table_ref.h"
#include "sql/vt/sql_vt_node.h"

class SQLVTMultiJoin : public SQLVTNode {
 public:
  SQLVTMultiJoin() = default;
  ~SQLVTMultiJoin() override;

  // Adds a reference and answers its index. With `drop_duplicates` a single table that repeats a
  // single table already present under the same name is deleted instead: -1. A leaf whose name
  // repeats one already present is remembered as the duplicate (DuplicateLeaf).
  int32_t AddTableReference(SQLPTTableReferencePtr reference, bool drop_duplicates);
  SQLPTTable *DuplicateLeaf() const { return duplicate_; }
  int32_t Count() const { return static_cast<int32_t>(refs_.size()); }
  SQLPTTableReference &Reference(int32_t i) const { return *refs_[static_cast<size_t>(i)]; }
  // The leaf of reference i (a single table).
  SQLPTTable *GetTable(int32_t i) const { return refs_[static_cast<size_t>(i)]->AsTable(); }
  // The columns of the references numbered so far.
  int32_t NumberedColumns() const { return num_cols_; }
  // Numbers the references' columns in order (their tables' schemas are read); the total.
  int32_t NumberReferences();

  // The leaf walk over every reference; mode 1 passes over the hidden leaves.
  void FirstLeaf(int32_t mode);
  void NextLeaf();
  bool AtEnd() const { return index_ >= Count(); }
  SQLPTTable *CurrentLeaf() const { return refs_[static_cast<size_t>(index_)]->Current(); }
  // An explicit leaf of that exposed name.
  bool FindTableByName(const SQLString &name);
  // Marks every explicit base table FOR UPDATE, and the clause (references added later too).
  void SetForUpdate();
  // The WHERE clause's REFERS TO predicates and company-number specifications.
  void SetRefersPredicates(SQLVTSCSearchCondArray predicates) { refers_ = std::move(predicates); }
  void SetCompnrSpecs(SQLVTSCSearchCondArray specs) { compnr_specs_ = std::move(specs); }
  const std::optional<SQLVTSCSearchCondArray> &CompnrSpecs() const { return compnr_specs_; }
  const std::optional<SQLVTSCSearchCondArray> &RefersPredicates() const { return refers_; }
  bool HasRefersPredicates() const { return refers_ && !refers_->empty(); }
  // The first explicit leaf of that exposed name, the first leaf whose columns hold the position;
  // -1 when none. Every reference is a single table.
  int32_t FindExplicitTableIndex(const SQLString &name);
  int32_t FindTableIndexByColumn(int32_t position);
  // Pushes one table level over the leaves (all of them, or the explicit ones), combined columns
  // visible; with `unref_aware` a leaf's unref mode gives its tables' unref kind (None and Skip 0,
  // Clear 1, SetUnref 2, ClearUnref 3), else 0. The references' columns must be numbered.
  void PushTableScopeLevel(SQLVTScope &scope, bool all_leaves, bool unref_aware);

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override { return nullptr; }
  const ColumnDescriptor *GetColumnDescriptor(int32_t) override { return nullptr; }
  int32_t GetNumCols() override { return 0; }
  // FOR UPDATE, or a FOR UPDATE table among all leaves (hidden ones too).
  bool IsForUpdate() override;
  void Dump() override;
  // The join tree of the references, their level pushed; this node is deleted.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override {}
  void CheckArrays() override {}
  // Gives each hint to the explicit base table it names: 42I04 for none, 42I44 and 42I45 of the
  // table, each at the hint's line. The hints given leave the list.
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override;

 private:
  // The REFERS TO predicates resolved into hidden path tables, inner, reference and
  // constant-reference joins and a filter of the Skip conditions; the explicit tables' level
  // pushed with their unref kinds (sql_vt_references.cpp).
  SQLVTNodePtr MapReferenceJoins(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, bool unref_aware,
                                 SQL_WHERE_USED *listener);
  // The company-number specifications into the restriction sets of the tables they name, an
  // enclosing query's set never changed (42I03, 42I89).
  void ApplyCompnrSpecs(SQLVTScope &scope, int32_t flags);
  void MoveOn();
  void ReportUsedNames(SQL_WHERE_USED &listener);
  std::vector<SQLPTTableReferencePtr> refs_;
  int32_t num_cols_ = 0;
  std::optional<SQLVTSCSearchCondArray> refers_;
  std::optional<SQLVTSCSearchCondArray> compnr_specs_;
  bool for_update_ = false;
  SQLPTTable *duplicate_ = nullptr;
  int32_t index_ = -1;
  int32_t mode_ = 0;
};
