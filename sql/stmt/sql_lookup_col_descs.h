// SQLRSLookupColDescsVisitor: sent by the statement through every execution tree it builds, before
// the tree is optimised. Every column reference takes a copy of the descriptor of its column in the
// row source it names on the visitor's stack (level 0 the current one, -1 the one outside); a
// cloner's input, which the cloner's own accept does not visit, is visited once.
#pragma once
#include "sql/core/sql_visitor.h"

class SQLRSLookupColDescsVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void Visit(SQLRSSCColumnRef *ref) override;
  void Visit(SQLRSCloner *cloner) override;
};
