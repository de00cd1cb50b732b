// The parts of a parsed query specification the tests take out of a statement's tree: its FROM
// node (under the projection, the WHERE and HAVING filters and the group node, or a statement
// wrapper's least form), and the WHERE filter.
#pragma once
#include <memory>

#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_group.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_project.h"

namespace ntv_test {

// The node's input slot of a query node, or null.
inline SQLVTNode *ParsedInput(SQLVTObject *o) {
  if (auto *p = dynamic_cast<SQLVTProject *>(o)) return &p->Input();
  if (auto *f = dynamic_cast<SQLVTFilter *>(o)) return &f->Child();
  if (auto *g = dynamic_cast<SQLVTGroup *>(o)) return &g->Child();
  return nullptr;
}

// The first FROM node below `o`, taken out of the tree.
inline std::unique_ptr<SQLVTMultiJoin> TakeParsedFrom(SQLVTObject *o) {
  auto take = [](SQLVTNodePtr node) { return std::unique_ptr<SQLVTMultiJoin>(static_cast<SQLVTMultiJoin *>(node.release())); };
  if (SQLVTNode *in = ParsedInput(o)) {
    if (dynamic_cast<SQLVTMultiJoin *>(in)) {
      if (auto *p = dynamic_cast<SQLVTProject *>(o)) return take(p->TakeInput());
      if (auto *f = dynamic_cast<SQLVTFilter *>(o)) return take(f->TakeChild());
      return take(static_cast<SQLVTGroup *>(o)->TakeChild());
    }
    return TakeParsedFrom(in);
  }
  auto *least = dynamic_cast<SQLVTLeastParts *>(o);
  for (int32_t i = 0; least && i < least->Count(); ++i) {
    auto &part = const_cast<SQLVTLeastPart &>(least->At(i));
    if (dynamic_cast<SQLVTMultiJoin *>(part.object.get()))
      return std::unique_ptr<SQLVTMultiJoin>(static_cast<SQLVTMultiJoin *>(part.object.release()));
    if (auto from = TakeParsedFrom(part.object.get())) return from;
  }
  return nullptr;
}

}  // namespace ntv_test
