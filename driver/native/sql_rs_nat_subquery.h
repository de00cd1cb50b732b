// The native subquery: what a row-source subtree is as one native statement, with the column
// descriptors of its result. It starts as every column of one table (FROM-list form: a select
// list over a FROM list) and is changed in place by the pushes (filters, projections, grouping,
// sorts) and the combinations (joins, the one-row left outer join, unions); once a change cannot
// merge into the current query it goes into query form, and every later level nests the query as
// a derived table. A push that cannot be expressed answers false (or rejects the part) and the
// row sources keep the work; the printed statement then still selects the same rows.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/native/sql_rs_nat_tree.h"
#include "sql/rsexpr/sql_rs_types.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

class SQLRSSCValueExpr;

using SQLRSNatExprArray = std::vector<SQLRSNatValueExprPtr>;

// The native expressions of the columns of each query level being converted: level 0 the
// innermost, -1 the one enclosing it; at most ten levels.
class SQLRSNatExprStack {
 public:
  enum : int32_t { MAX_LEVELS = 10 };
  void Push(const SQLRSNatExprArray *columns);
  void Pop() { --top_; }
  int32_t Depth() const { return top_; }
  // The expression of `column` at `level` (0 or less); SQLExUnsupported outside the stack.
  SQLRSNatValueExprPtr Lookup(int32_t level, int32_t column) const;

 private:
  std::array<const SQLRSNatExprArray *, MAX_LEVELS> slots_{};
  int32_t top_ = -1;
};

class SQLRSNatSubquery {
 public:
  // Every column of the table of the schema; the schema is kept by the table.
  SQLRSNatSubquery(const char *table, std::shared_ptr<SQLSchemaServer> schema);
  // A FROM-list copy over the same tables, select items and descriptors (the source is in
  // FROM-list form).
  static std::unique_ptr<SQLRSNatSubquery> Copy(const SQLRSNatSubquery &source);

  void Print(Printer &p, SQLRSNatPrintContext &c) const;
  // The first table's simplification (before anything is pushed).
  void SimplifyTree(SQLRSSimplifyInfo &info) { from_->front()->SimplifyTree(info); }
  void WrapInQuerySpec();
  void JoinFromList();

  bool InQueryForm() const { return query_ != nullptr; }
  const SQLRSNatQueryPtr &Query() const { return query_; }
  SQLRSNatSelectList &SelectList() { return select_; }
  const std::vector<ColumnDescriptor> &Descriptors() const { return descriptors_; }
  const SQLRSNatTableList *FromList() const { return from_.get(); }

  // ---- Pushes ----
  // The conjuncts the DBMS can evaluate go into the statement (accepted), the others stay
  // (rejected); either may come back null.
  void PushFilter(SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &accepted, SQLRSSCSearchCondPtr &rejected,
                  SQLRSNatExprStack *stack);
  bool PushProject(const std::vector<std::shared_ptr<SQLRSSCValueExpr>> &expressions, int32_t &distinct,
                   SQLRSNatExprStack *stack);
  bool PushGroup(const SQLRSGroupColList &groups, const SQLRSGroupSpecList &columns);
  bool PushSort(const SQLSortSpecList &sort);
  bool ProjectColumns(const std::vector<int32_t> &keep);

  // ---- Combinations ----
  // The right subquery is consumed into this one (its owner deletes what is left).
  bool Join(int32_t type, SQLRSNatSubquery &right, SQLRSSCSearchCond *condition, SQLRSNatExprStack *stack);
  void ConstLeftOuterJoin(SQLRSSCSearchCond &condition, SQLRSNatExprStack *stack);
  bool Union(bool all, SQLRSNatSubquery &right);

 private:
  SQLRSNatSubquery() = default;
  SQLRSNatExprArray SelectExpressions() const;
  // The side in query form as a derived table: its items renamed c000 ... and, in `items` (the
  // combined list from `first` on), replaced by references to the derived table's columns.
  SQLRSNatTablePtr DerivedTableOf(SQLRSNatSelectList &items, SQLRSNatSelectList::iterator first);
  // The FROM list's single table, folded first when it holds two or more.
  SQLRSNatTablePtr SingleTable();
  void BecomeFromList(SQLRSNatTablePtr table);

  SQLRSNatQueryPtr query_;
  std::unique_ptr<SQLSortSpecList> order_;
  SQLRSNatSelectList select_;
  std::vector<ColumnDescriptor> descriptors_;
  std::unique_ptr<SQLRSNatTableList> from_;
};
