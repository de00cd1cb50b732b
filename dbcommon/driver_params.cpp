#include "dbcommon/driver_params.h"

namespace {
qdb_driver_params_source params_source = nullptr;
}

int qdb_read_driver_params(const char *table, int company, const char *name, uint32_t *word) {
  return params_source ? params_source(table, company, name, word) : 0;
}

qdb_driver_params_source qdb_set_driver_params_source(qdb_driver_params_source source) {
  qdb_driver_params_source previous = params_source;
  params_source = source;
  return previous;
}
