// The names the row sources and run-time expressions pass between them: owning pointers, the
// lists of the rewriting messages, the interval list of nullified columns, and the records of
// later layers (hints, sort keys, groupings, token strings, the driver's query structures) that
// the slots name before the classes that define them exist.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class SQLRowSource;
class SQLRSFetch;
class SQLRSSCValueExpr;
class SQLRSSCSearchCond;
class SQLRSSCColumnRef;
class SQLParameter;
class SQLDBInstance;
class SQLPrepareContext;

// Owners. A rewriting message takes the receiver's owner as `self` and returns the node that takes
// the receiver's place (itself, or what replaced it; the receiver may be gone).
using SQLRowSourcePtr = std::unique_ptr<SQLRowSource>;
using SQLRSSCValueExprPtr = std::unique_ptr<SQLRSSCValueExpr>;
using SQLRSSCSearchCondPtr = std::unique_ptr<SQLRSSCSearchCond>;

// Column numbers (SET columns, nullified columns, the columns of outer references).
using intList = std::vector<int32_t>;
// Parameters that a list refers to; the statement owns them.
using pSQLParameterList = std::vector<SQLParameter *>;
// Column references inside a tree, collected by GetColumnRefs; the list owns nothing.
using pSQLRSSCColumnRefList = std::vector<SQLRSSCColumnRef *>;
// The filter stack of Rewrite: the conditions of the filters above, not owned.
using pSQLRSSCSearchCondList = std::list<SQLRSSCSearchCond *>;

// One closed range of nullified columns; a list of them is ascending and disjoint.
struct SQLColumnInterval {
  int32_t low;
  int32_t high;
};
using SQLColumnIntervalList = std::vector<SQLColumnInterval>;
inline bool SQLIntervalsContain(const SQLColumnIntervalList &intervals, int32_t column) {
  for (const SQLColumnInterval &i : intervals)
    if (column >= i.low && column <= i.high) return true;
  return false;
}

// Defined by the layers that make them; the slots only pass them on.
class SQLCloneContext;            // the cloner's copy state
class SQLHints;                   // query hints
class SQLRSSimplifyInfo;          // column usage of the simplification pass
class SQLSortSpecList;            // sort keys, most significant first
class SQLRSGroupColList;          // the group columns of a grouping
class SQLRSGroupSpecList;         // the output columns of a grouping
class SQLRSSCValueExprRefPtrList;  // a projection list
class SQLTokenString;             // the serialised tree a driver rebuilds
struct SQLOuterCRef2Param;        // an outer column shipped as a parameter
using pSQLOuterCRef2ParamList = std::list<SQLOuterCRef2Param>;

// The driver's own query structures (the driver-only slots build them).
struct QpNode;
struct QpOperand;
struct QPSSubquery;
struct AlMemGroup;
class SQLQDBColumnIdStack;
class SQLRSFetchParameters;
class SQLRSNatExprStack;
class SQLRSNatSubquery;
class SQLRSNatSearchCond;
class SQLRSNatValueExpr;
