// The traces of the table-definition files into the driver log.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

std::string dbs_dd_trace_buffer;

bool dbs_dd_tracing(uint32_t bits) { return dbs_server && (uint32_t(dbs_server->res.dbslog) & bits) == bits; }

void dbs_dd_trace(uint32_t bits, const char *format, ...) {
  if (!dbs_dd_tracing(bits)) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (size_t(n) < sizeof buf) {
    dbs_dd_trace_buffer += buf;
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.pop_back();
  dbs_dd_trace_buffer += big;
}

int dbs_dd_fail(int32_t code, const char *module, const char *format, ...) {
  dbs_errno = code;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  dbs_mesg_begin(module, "dbs_dd", __LINE__);
  dbs_mesg_append("%s", buf);
  return dbs_mesg_flush("dbs_dd", __LINE__);
}
