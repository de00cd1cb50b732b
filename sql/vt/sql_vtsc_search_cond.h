// SQLVTSCSearchCond: the base of the validated search conditions and their protocol, in the order
// a query node drives it: MapColumnNamesToIds, CheckCompnrSpecs and CheckRefers (where the node
// takes such predicates), CheckArrays, CheckTypes, then CreateRSSearchCond (any number of times;
// the validated condition stays as it is). MapColumnIds renumbers when a node merges tables.
// A rewriting operation takes the receiver's owner as `self` and returns the condition that takes
// its place (the receiver may be gone, or null when nothing remains).
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/vt/sql_vt_object.h"

class SQLVTScope;
class SQLStatementContext;
class SQL_WHERE_USED;
class SQLColumnIdMappingList;

class SQLVTSCSearchCond;
using SQLVTSCSearchCondPtr = std::unique_ptr<SQLVTSCSearchCond>;
// The operands of a connective, and what GetConjuncts and GetDisjuncts fill.
using SQLVTSCSearchCondList = std::list<SQLVTSCSearchCondPtr>;
// The caller's array that the extractions move company-number specifications and REFERS TO
// predicates into.
using SQLVTSCSearchCondArray = std::vector<SQLVTSCSearchCondPtr>;

class SQLVTSCSearchCond : public SQLVTObject {
 public:
  SQLVTSCSearchCond() = default;
  SQLVTSCSearchCond(const SQLVTSCSearchCond &) = delete;
  SQLVTSCSearchCond &operator=(const SQLVTSCSearchCond &) = delete;
  ~SQLVTSCSearchCond() override = default;

  // A new run-time condition, owned by the caller (null where the condition has none).
  virtual SQLRSSCSearchCondPtr CreateRSSearchCond() = 0;
  // On the SQL trace, ending its last line.
  virtual void Dump() const = 0;
  // Renumbers the resolved column references of nesting level `level`.
  virtual void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) = 0;
  virtual void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   SQL_WHERE_USED *listener) = 0;
  // Moves the company-number specifications (CheckCompnrSpecs) or REFERS TO predicates
  // (CheckRefers) into `array`; returns what remains.
  virtual SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) = 0;
  virtual SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) = 0;
  // Array values only where they may stand (42I48, 42I49).
  virtual void CheckArrays() = 0;
  // Incompatible types throw 42Txx; the operands are cast to their common type.
  virtual void CheckTypes() = 0;
  // Moves the condition's conjuncts (disjuncts) to the tail of `list`: the condition itself, or an
  // AND's (OR's) operands, the AND (OR) then gone.
  virtual void GetConjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) {
    list.push_back(std::move(self));
  }
  virtual void GetDisjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) {
    list.push_back(std::move(self));
  }
};

// Sends an extraction to the condition `cond` owns; what remains comes back.
inline SQLVTSCSearchCondPtr SQLVTSCCondSend(SQLVTSCSearchCondPtr cond,
                                           SQLVTSCSearchCondPtr (SQLVTSCSearchCond::*op)(SQLVTSCSearchCondPtr,
                                                                                         SQLVTSCSearchCondArray &),
                                           SQLVTSCSearchCondArray &array) {
  SQLVTSCSearchCond *receiver = cond.get();
  return (receiver->*op)(std::move(cond), array);
}
