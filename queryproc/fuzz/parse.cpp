// SqlParse and SqlClose over any text, with a small dictionary to resolve against: the first byte
// chooses the parse mode (quiet, host-variable list), the rest is the statement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/tests/qp_dictionary.h"
#include "tools/ddasm.h"

namespace {
int quiet_error(int, const char *) { return 0; }

bool init() {
  std::string error;
  if (!ddasm_use(qp_test::kDictionary, &error)) return false;
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  if (!ready || size == 0) return 0;
  int mode = data[0] & (QP_PARSE_QUIET | QP_PARSE_HOSTVARS);
  std::vector<char> text(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
  text.push_back(0);
  SqlHandle h = SqlParse(text.data(), 0, mode, int32_t(text.size()));
  if (h) SqlClose(h);
  return 0;
}
