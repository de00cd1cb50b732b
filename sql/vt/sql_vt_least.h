// The least forms of the validated-tree classes the grammar builds before their own layers land:
// the query and statement nodes. Each keeps its class name
// and its parts (objects it owns, in the order written, and its codes) and dumps them as
// "<Name>(<part>, <part>, ...)"; every other
// operation stops with "<class>::<operation>() called" until its layer fills it. No statement
// reaches those operations before.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_search_cond.h"
#include "sql/vt/sql_vtsc_value_expr.h"

// A part: an owned object (null for an absent one) or a code, or a text shown quoted.
struct SQLVTLeastPart {
  std::unique_ptr<SQLVTObject> object;
  int64_t code = 0;
  double real = 0;
  SQLString text;
  enum Kind { OBJECT, CODE, REAL, TEXT } kind = OBJECT;
};

class SQLVTLeastParts {
 public:
  explicit SQLVTLeastParts(const char *name) : name_(name) {}
  const char *Name() const { return name_; }
  SQLVTLeastParts &Add(std::unique_ptr<SQLVTObject> object);
  SQLVTLeastParts &Code(int64_t code);
  SQLVTLeastParts &Real(double value);
  SQLVTLeastParts &Text(SQLString text);
  int32_t Count() const { return static_cast<int32_t>(parts_.size()); }
  const SQLVTLeastPart &At(int32_t i) const { return parts_[static_cast<size_t>(i)]; }
  SQLVTObject *ObjectAt(int32_t i) const { return parts_[static_cast<size_t>(i)].object.get(); }
  void DumpParts() const;

 private:
  SQLVTLeastParts &Put(SQLVTLeastPart part);
  const char *name_;
  std::vector<SQLVTLeastPart> parts_;
};

// Any validated-tree object to the trace: expressions, conditions, nodes, lists; "NULL" for none.
void sql_vt_dump_object(const SQLVTObject *object);

class SQLVTSCLeastExpr : public SQLVTSCValueExpr, public SQLVTLeastParts {
 public:
  explicit SQLVTSCLeastExpr(const char *name) : SQLVTLeastParts(name) {}

  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override;
  void Dump() const override { DumpParts(); }
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
};

// A query or statement node; FOR UPDATE is the flag the grammar's checks read.
class SQLVTLeastNode : public SQLVTNode, public SQLVTLeastParts {
 public:
  explicit SQLVTLeastNode(const char *name, int32_t for_update = 0) : SQLVTLeastParts(name), for_update_(for_update) {}

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override;
  bool IsForUpdate() override { return for_update_ != 0; }
  void Dump() override { DumpParts(); }
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  // Keeps the index hints (a subquery's hint clause), shown by the dump.
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { index_hints.splice(index_hints.end(), hints); }
  bool IsGroupByQuery() override;
  SQLVTIndexHintList index_hints;

 private:
  int32_t for_update_;
};

// Any other object the grammar passes along (the FROM list, the WHEN list, the value list).
class SQLVTLeastObject : public SQLVTObject, public SQLVTLeastParts {
 public:
  explicit SQLVTLeastObject(const char *name) : SQLVTLeastParts(name) {}
};
