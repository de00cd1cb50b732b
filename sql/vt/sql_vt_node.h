// SQLVTNode: the base of the validated query nodes (table, FROM clause, joins, filter, group, sort,
// projection, union, DELETE, UPDATE and the auxiliary nodes), its sixteen operations in slot order
// with the base's behaviour, and the non-virtual CreateRS, which puts a hints row source over the
// node's own row source when the node carries hints. The statement drives a tree in this order:
// MapColumnNamesToIds on the top node, the table nodes' company-number checks (and in ANSI parse
// mode sql_check_ansi_restrictions), CheckSemantics, GetNumCols and GetColumnDescriptor, and at
// execution CreateExecTree. A rewriting operation takes the receiver's owner as `self` and returns
// the node that takes its place. An operation a class cannot perform stops the process with
// "<class>::<operation>() called" (sql_vt_not_supported); the protocol never makes such a call.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "sql/core/sql_parameter.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vtsc_search_cond.h"

class SQLVTScope;
class SQLStatementContext;
class SQL_WHERE_USED;
class SQLVTRetrySpec;
class SQLRetrySpecList;

class SQLVTNode;
using SQLVTNodePtr = std::unique_ptr<SQLVTNode>;
// The table names an enclosing construct hands down (in ANSI parse mode the restricted ones).
using SQLVTOuterList = std::list<SQLString>;

class SQLVTNode : public SQLVTObject {
 public:
  SQLVTNode() = default;
  SQLVTNode(const SQLVTNode &) = delete;
  SQLVTNode &operator=(const SQLVTNode &) = delete;
  ~SQLVTNode() override = default;

  // Slot 1: the retry condition over the sort keys.
  virtual SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                                SQLRetrySpecList &keys) = 0;
  // Slot 2: the node's own row source, owned by the caller.
  virtual SQLRowSourcePtr DoCreateRS() = 0;
  // Slots 3 and 4: the result columns.
  virtual const ColumnDescriptor *GetColumnDescriptor(int32_t column) = 0;
  virtual int32_t GetNumCols() = 0;
  // Slot 5.
  virtual bool IsForUpdate() = 0;
  // Slot 6: the node to the SQL trace.
  virtual void Dump() = 0;
  // Slot 7: resolves the names of the node and its inputs, leaving one scope level pushed.
  virtual SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                           int32_t flags, const SQLVTOuterList *outer, SQL_WHERE_USED *listener) = 0;
  // Slot 8: the node itself.
  virtual SQLVTNodePtr Simplify(SQLVTNodePtr self) { return self; }
  // Slots 9 and 10.
  virtual void CheckTypes() = 0;
  virtual void CheckArrays() = 0;
  // Slot 11: passes the index hints on towards the FROM clause, which takes them.
  virtual void SetIndexHintsOnTables(SQLVTIndexHintList &hints) = 0;
  // Slot 12: the base stops ("SQLVTNode::IsGroupByQuery() called").
  virtual bool IsGroupByQuery();
  // Slot 13: CheckArrays, CheckTypes, CheckIntegrity, in this order.
  virtual void CheckSemantics();
  // Slot 14: what CreateRS returns.
  virtual std::unique_ptr<SQLExecTree> CreateExecTree();
  // Slot 15: nothing.
  virtual void CheckIntegrity() {}

  // DoCreateRS, under an SQLRSHints with a copy of the hints when the node has them. Every node
  // builds its inputs' row sources through this, never DoCreateRS.
  SQLRowSourcePtr CreateRS();

  // The hints of the hint clause the node's query carries (moved in by the grammar), or null.
  void SetHints(std::unique_ptr<SQLHints> hints) { hints_ = std::move(hints); }
  const SQLHints *Hints() const { return hints_.get(); }

 private:
  std::unique_ptr<SQLHints> hints_;
};

// Sends a rewriting operation to the node `node` owns; the node that takes its place comes back.
template <class... P, class... A>
SQLVTNodePtr SQLVTNodeSend(SQLVTNodePtr node, SQLVTNodePtr (SQLVTNode::*op)(SQLVTNodePtr, P...), A &&...args) {
  SQLVTNode *receiver = node.get();
  return (receiver->*op)(std::move(node), std::forward<A>(args)...);
}
