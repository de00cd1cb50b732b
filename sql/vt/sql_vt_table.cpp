// The table node's least form.
#include "sql/vt/sql_vt_table.h"

namespace {
const char kModule[] = "VTNode\\SQLVTTable";
}

void SQLVTTable::SetTableName(const SQLString &name) { name_ = sql_vt_lower(name); }

SQLVTSCSearchCondPtr SQLVTTable::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "BuildRetryFilter");
}

void SQLVTTable::SetIndexHintsOnTables(SQLVTIndexHintList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "SetIndexHintsOnTables");
}

// The operations that come with the FROM clause.
SQLRowSourcePtr SQLVTTable::DoCreateRS() { sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "DoCreateRS"); }

const ColumnDescriptor *SQLVTTable::GetColumnDescriptor(int32_t) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "GetColumnDescriptor");
}

int32_t SQLVTTable::GetNumCols() { sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "GetNumCols"); }

void SQLVTTable::Dump() { sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "Dump"); }

SQLVTNodePtr SQLVTTable::MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t,
                                             const SQLVTOuterList *, SQL_WHERE_USED *) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "MapColumnNamesToIds");
}

void SQLVTTable::CheckTypes() { sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "CheckTypes"); }

void SQLVTTable::CheckArrays() { sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "CheckArrays"); }
