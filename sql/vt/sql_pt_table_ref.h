// The parse-tree table references of a FROM clause: a table (SQLPTTable: a base table's node or a
// derived table's query with its correlation name) or a join of two references with an ON
// condition (SQLPTJoin). The FROM clause walks their leaves (the cursor lives in the references, so
// one walk of a tree at a time), numbers their columns, and has each top-level reference resolve
// its names once: it hands its nodes over to the validated tree it returns (a table node, a derived
// table's query, or a join node) and leaves one scope level pushed. A join also takes the
// company-number predicates out of its ON condition and turns them into company-number joins.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"

class SQLPTTable;
class SQLVTTable;

class SQLPTTableReference : public SQLVTObject {
 public:
  virtual void Dump() = 0;
  virtual bool IsTable() const { return false; }
  virtual SQLPTTable *AsTable() { return nullptr; }
  virtual bool IsBaseTable() const { return false; }
  // The leaf walk from left to right; `skip_hidden` passes over the tables REFERS TO added.
  // First and Next answer whether the walk is done.
  virtual bool First(bool skip_hidden) = 0;
  virtual bool IsDone() const = 0;
  virtual bool Next() = 0;
  virtual SQLPTTable *Current() = 0;
  const SQLString &GetCurrentName();
  virtual int32_t GetLine() const = 0;
  // The first leaf whose exposed name occurs on both sides of a join in this reference, or null.
  virtual SQLPTTable *GetDuplicateTable() const = 0;
  // Gives the leaves consecutive column ranges from `first`; the next free number. The columns
  // are known once the names are resolved.
  virtual int32_t NumberColumns(int32_t first) = 0;
  virtual int32_t GetFirstColumn() const = 0;
  // The validated node of the reference, its level pushed on the scope.
  virtual SQLVTNodePtr MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                           const SQLVTOuterList *outer, SQL_WHERE_USED *listener) = 0;
};
using SQLPTTableReferencePtr = std::unique_ptr<SQLPTTableReference>;

class SQLPTTable : public SQLPTTableReference {
 public:
  // A base table (hidden: added by REFERS TO resolution).
  explicit SQLPTTable(std::unique_ptr<SQLVTTable> table, bool hidden = false);
  // A derived table: its query and correlation name.
  SQLPTTable(SQLVTNodePtr query, const SQLString &correlation);
  ~SQLPTTable() override;

  // The table node's alias, else its name; a derived table's correlation name.
  const SQLString &ExposedName() const;
  // The base table's node (null for a derived table, and once handed over).
  SQLVTTable *Table() const;
  // The base table's node, also once handed over to the validated tree (null for a derived table).
  SQLVTTable *BaseTable() const { return base_ ? table_ : nullptr; }
  // The node, still owned (null once handed over).
  SQLVTNode *Node() const { return node_.get(); }
  bool IsHidden() const { return hidden_; }
  // The base table's node, given up (DELETE and UPDATE take their table so).
  std::unique_ptr<SQLVTTable> TakeTable();
  bool IsForUpdate() const;
  int32_t unref_mode = 0;
  SQLVTClearUnrefKeyRef shared;

  void Dump() override;
  bool IsTable() const override { return true; }
  SQLPTTable *AsTable() override { return this; }
  bool IsBaseTable() const override { return base_; }
  bool First(bool skip_hidden) override { return done_ = skip_hidden && hidden_; }
  bool IsDone() const override { return done_; }
  bool Next() override { return done_ = true; }
  SQLPTTable *Current() override { return this; }
  int32_t GetLine() const override;
  SQLPTTable *GetDuplicateTable() const override { return nullptr; }
  int32_t NumberColumns(int32_t first) override;
  int32_t GetFirstColumn() const override { return first_column_; }
  SQLVTNodePtr MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;

 private:
  bool hidden_;
  bool base_;
  SQLVTNodePtr node_;
  // The node while owned, then the node that resolution made of it (the tree owns it).
  SQLVTNode *current_;
  SQLVTTable *table_;
  std::optional<SQLString> correlation_;
  int32_t first_column_ = 0;
  bool done_ = false;
};

class SQLPTJoin : public SQLPTTableReference {
 public:
  // Join types 0 INNER, 1 LEFT, 2 RIGHT, 3 FULL OUTER.
  SQLPTJoin(int32_t join_type, SQLPTTableReferencePtr left, SQLPTTableReferencePtr right,
            SQLVTSCSearchCondPtr condition);

  int32_t JoinType() const { return join_type_; }
  SQLPTTableReference &Left() const { return *left_; }
  SQLPTTableReference &Right() const { return *right_; }
  SQLVTSCSearchCond *Condition() const { return condition_.get(); }

  void Dump() override;
  bool First(bool skip_hidden) override;
  bool IsDone() const override { return cursor_ == nullptr; }
  bool Next() override;
  SQLPTTable *Current() override { return cursor_->Current(); }
  int32_t GetLine() const override { return left_->GetLine(); }
  SQLPTTable *GetDuplicateTable() const override { return duplicate_; }
  int32_t NumberColumns(int32_t first) override { return right_->NumberColumns(left_->NumberColumns(first)); }
  int32_t GetFirstColumn() const override { return left_->GetFirstColumn(); }
  SQLVTNodePtr MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;

 private:
  int32_t join_type_;
  SQLPTTableReferencePtr left_, right_;
  SQLVTSCSearchCondPtr condition_;
  SQLPTTable *duplicate_ = nullptr;
  bool skip_hidden_ = false;
  SQLPTTableReference *cursor_ = nullptr;
};
