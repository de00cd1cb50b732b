// Fuzz target of the rebuilding of execution trees: the input is a token string as a Prepare
// packet carries it. Tables become in-memory leaves of two columns (a table named "tttxt010" has
// no definition, to reach that failure too); a rebuilt tree is walked by its dump. The same bytes
// go through the walk for missing definitions.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_missing_dds.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

namespace {

class Leaves : public SQLTableLeafFactory {
 public:
  SQLRowSourcePtr MakeLeaf(int32_t, const char *table, const SQLIndexHint *hint) override {
    RequireTable(0, table);
    if (hint && hint->count > 4) __builtin_trap();
    return std::make_unique<ntv_test::SQLRSTestLeaf>(
        std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "num", 1), ColumnDescriptor(SQL_STRING, "name", 10)},
        std::vector<ntv_test::SQLRSTestLeaf::Row>{});
  }
  void RequireTable(int32_t, const char *table) override {
    if (std::strcmp(table, "tttxt010") == 0) throw SQLExVDBError(513);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static Leaves leaves;
  sql_install_table_leaf_factory(&leaves);
  SQLTokenString tokens(data, int32_t(size));
  SQLParameterTable parameters;
  try {
    SQLRowSourcePtr tree = SQLCreateRSTree(tokens, parameters);
    if (tokens.GetReadPos() > tokens.Length()) __builtin_trap();
    tree->DumpTree();
  } catch (const SQLException &) {
    if (!parameters.empty()) __builtin_trap();  // a failed tree keeps nothing
  }
  try {
    std::vector<SQLMissingDD> missing = sql_missing_dds(tokens, 0, [](const char *, int32_t) { return false; });
    for (size_t i = 0; i < missing.size(); ++i)
      if (missing[i].name.size() > 8) __builtin_trap();
  } catch (const SQLException &) {
  }
  return 0;
}
