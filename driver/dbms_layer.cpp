// What the database layers share: the expected answers and the report of a refusal.
#include "driver/dbms_layer.h"

#include <cstdarg>
#include <cstdio>

#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

bool dbms_expected_answer(int32_t code) {
  return code == 100 || code == 107 || code == DBS_E_NO_TABLE || code == DBS_E_TABLE_EXISTS;
}

int dbms_refuse(int32_t code, const char *keyword, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dbs_errno = code;
  dbs_mesg_begin(keyword, __FILE__, __LINE__);
  dbs_mesg_append("%s", text);
  return dbs_mesg_flush(__FILE__, __LINE__);
}
