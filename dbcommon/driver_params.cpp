/*
 * Answers option-word lookups through one process-wide replaceable function, falling back to the
 * parameter file while none is set.
 */
#include "dbcommon/driver_params.h"

#include "dbcommon/qdb_info.h"

namespace {
qdb_driver_params_source params_source = nullptr;
}

int qdb_read_driver_params(const char *table, int company, const char *name, uint32_t *word) {
  if (params_source) return params_source(table, company, name, word);
  bool found = false;
  // The five-argument overload takes the name before the table, so swapped arguments would still
  // compile.
  return qdb_read_driver_params(name, table, company, word, &found) == 0 && found ? 1 : 0;
}

qdb_driver_params_source qdb_set_driver_params_source(qdb_driver_params_source source) {
  qdb_driver_params_source previous = params_source;
  params_source = source;
  return previous;
}
