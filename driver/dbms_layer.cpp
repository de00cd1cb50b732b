// What the database layers share: the expected answers, the report of a refusal, their resources.
#include "driver/dbms_layer.h"

#include <cstdarg>
#include <cstdio>

#include "base/al_res.h"
#include "driver/dbs_error.h"
#include "driver/dbs_resources.h"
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

int dbms_layer_resource(char **variable, const char *name) {
  if (!dbs_resource_set() || al_find_resource(name, 0)) return 0;
  if (dbs_add_resource(variable, AL_RES_STRING | AL_RES_ENV, "", name, nullptr) < 0) return -1;
  return dbs_load_resources();
}
