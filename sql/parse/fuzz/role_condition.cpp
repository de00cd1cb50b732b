// Fuzz target of the role-condition parser: the input is a condition text over the test table t
// (a column of each kind, one multi-language). A parse gives a condition or fails with an
// SQLException carrying a state and a text; a condition also goes through the checks the role
// cache runs and its conversion. Nothing else may leave it, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_role_condition.h"
#include "sql/parse/tests/sql_role_test_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  ntv_test::RoleTestTable t = ntv_test::RoleTableT();
  SQLRoleLanguage language;
  try {
    SQLVTSCSearchCondPtr cond = parse_role_condition(language, text.c_str(), t);
    if (!cond) std::abort();
    cond->CheckArrays();
    cond->CheckTypes();
    SQLRSSCSearchCondPtr rs = cond->CreateRSSearchCond();
  } catch (const SQLException &e) {
    if (e.SqlState()[0] == 0 || e.Message().empty()) std::abort();
  }
  return 0;
}
