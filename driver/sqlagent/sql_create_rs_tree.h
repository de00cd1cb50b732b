// The rebuilding of a statement's execution tree from the token string the shell's row sources
// wrote of themselves: row sources, search conditions and value expressions by the same classes,
// every table as the leaf the driver program's table factory makes (the QDB fetch leaf unless
// another is installed), and the column references given the descriptors of the leaves they name.
//
// The token string is outside input: every read is bounded by the stream (sql/core/sql_token_string.h),
// a code the driver does not handle fails with SQLExUnknownNetWorkToken (QP511, 511, "Database
// driver cannot handle SQL statement (unknown network token <code>)"), a tree nested deeper than
// the reader follows fails the same way, and a failed rebuild leaves nothing behind.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_token_string.h"
#include "sql/rsexpr/sql_row_source.h"

// The parameters of one statement by the shell's parameter id.
using SQLParameterTable = std::map<int32_t, std::unique_ptr<SQLParameter>>;

// What a table token becomes. The driver program installs one; without it the tables become
// SQLRSQDBFetch leaves over the driver's definitions.
class SQLTableLeafFactory {
 public:
  virtual ~SQLTableLeafFactory() = default;
  // The table's leaf; SQLExVDBError 513 when the driver has no definition of it.
  virtual SQLRowSourcePtr MakeLeaf(int32_t company, const char *table, const SQLIndexHint *hint) = 0;
  // Nothing when the driver has the table's definition, else SQLExVDBError 513.
  virtual void RequireTable(int32_t company, const char *table) = 0;
};

// Installs the factory (not owned; null: the QDB fetch leaf) and gives back the one before.
SQLTableLeafFactory *sql_install_table_leaf_factory(SQLTableLeafFactory *factory);
// The native road's leaf of a table token, taken by the default factory while the driver
// resource native_fetch is 1 (read at each rebuild); null: the QDB leaf always.
using SQLNativeLeafMaker = SQLRowSourcePtr (*)(int32_t company, const char *table);
void sql_install_native_leaf_maker(SQLNativeLeafMaker maker);
// The leaf of a table token without an index hint, as the installed factory makes it.
SQLRowSourcePtr sql_table_leaf(int32_t company, const char *table);

// The tree of the token string from its read position (which ends past it). Parameter references
// find their parameter in `parameters` by id, or add it with the type, length and array count of
// their first occurrence.
SQLRowSourcePtr SQLCreateRSTree(SQLTokenString &tokens, SQLParameterTable &parameters);

// The statement's execution tree: a searched DELETE (330) or UPDATE (331) of one table, handed
// to the DBMS whole, or else the row-source tree of SQLCreateRSTree.
std::unique_ptr<SQLExecTree> SQLCreateExecTree(SQLTokenString &tokens, SQLParameterTable &parameters);

// The deepest nesting of row sources, conditions and expressions a token string may have.
inline constexpr int32_t SQL_REBUILD_MAX_DEPTH = 200;
