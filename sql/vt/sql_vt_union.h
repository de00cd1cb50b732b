// SQLVTUnion: the node of a UNION of two queries (UNION ALL keeps every row, UNION removes the
// duplicates). Both inputs must deliver as many columns, of compatible types; the union's result
// columns take the common type (INTEGER with REAL is REAL, STRING with ML STRING is ML STRING), the
// longer length, the left depth, the left name when both names agree (else none) and the
// nullability either side allows. Its row source is the union of the inputs' row sources. A union
// takes no RETRY clause (42I74) and no index hint (42I76).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/vt/sql_vt_node.h"

class SQLVTUnion : public SQLVTNode {
 public:
  SQLVTUnion(SQLVTNodePtr left, SQLVTNodePtr right, int32_t all)
      : left_(std::move(left)), right_(std::move(right)), all_(all) {}

  SQLVTNode &Left() const { return *left_; }
  SQLVTNode &Right() const { return *right_; }
  int32_t All() const { return all_; }
  // The flag words the inputs are resolved with: neither records unref kinds (0x2), only the left
  // one delivers select targets (0x1), and a duplicate-removing union reads multi-language
  // columns in one language (0x200 cleared).
  int32_t LeftFlags(int32_t flags) const;
  int32_t RightFlags(int32_t flags) const;
  // After both inputs are resolved: as many columns on both sides (42I71), then per column the
  // type check that makes the union's descriptors (42T21, 42T22), all at the union's line.
  void ResolveColumns();

  // 42I74 "A RETRY clause cannot be used in a UNION query", line 0.
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                        SQLRetrySpecList &keys) override;
  SQLRowSourcePtr DoCreateRS() override;
  // The union's own descriptors, once its columns are resolved.
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override { return left_->GetNumCols(); }
  bool IsForUpdate() override { return false; }
  // "VTUnion(", "All: " True or False, "LeftChild:" and "RightChild:" with the inputs a level
  // deeper, ")".
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  // 42I76 "Index hint specified on UNION query" when the list holds a hint, at the union's line.
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override;
  bool IsGroupByQuery() override { return false; }

 private:
  SQLVTNodePtr left_, right_;
  int32_t all_;
  std::vector<ColumnDescriptor> descriptors_;
  bool resolved_ = false;
};
