// The evaluation over parsed statements: any text that parses (quietly, over the small test
// dictionary) has the WHERE and HAVING trees of each of its queries evaluated; conditions of
// constants are decided, columns fail with their message, and nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qpcore/qp_eval.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/tests/qp_dictionary.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"
#include "tools/ddasm.h"

namespace {
int quiet_error(int, const char *) { return 0; }

bool init() {
  std::string error;
  if (!ddasm_use(qp_test::kDictionary, &error)) return false;
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
  TSSuse_default_locale();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  if (!ready) return 0;
  std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
  text.push_back(0);
  SqlHandle h = SqlParse(text.data(), 0, QP_PARSE_QUIET, int32_t(text.size()));
  if (!h) return 0;
  SqlId *id = qp_select_query(h, true);
  for (QpQuery *q = id->query; q; q = q->next) {
    qp_eval_cond_tree(q->where);
    qp_eval_cond_tree(q->having);
  }
  SqlClose(h);
  return 0;
}
