// The traces of the table-definition files into the driver log.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"

// Writes traces when their log bits are set, and reports failures with their code left in
// dbs_errno.
void dbs_dd_trace(uint32_t bits, const char *format, ...) {
  if (!dbs_dd_tracing(bits)) return;
  va_list ap;
  va_start(ap, format);
  dbs_log_vprintf(format, ap);
  va_end(ap);
}

int dbs_dd_fail(int32_t code, const char *module, const char *format, ...) {
  dbs_errno = code;
  // The text is formatted before dbs_mesg_begin; anything beyond 1023 characters is cut off.
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  dbs_mesg_begin(module, "dbs_dd", __LINE__);
  dbs_mesg_append("%s", buf);
  return dbs_mesg_flush("dbs_dd", __LINE__);
}
