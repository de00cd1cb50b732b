// The column-descriptor lookup of a new execution tree.
#include "sql/stmt/sql_lookup_col_descs.h"

#include "sql/net/sql_rs_cloner.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

void SQLRSLookupColDescsVisitor::Visit(SQLRSSCColumnRef *ref) { ref->LookupColumnDescriptor(*this); }

void SQLRSLookupColDescsVisitor::Visit(SQLRSCloner *cloner) {
  cloner->Template()->Accept(*this);
  Pop();
}
