// What the database layers share: the expected answers, the report of a refusal, their resources,
// and the values of a row as numbers and bytes.
#include "driver/dbms_layer.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/al_res.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"

namespace {
const char kSource[] = "dbms_layer";
}  // namespace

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
  dbs_mesg_begin(keyword, kSource, __LINE__);
  dbs_mesg_append("%s", text);
  return dbs_mesg_flush(kSource, __LINE__);
}

int dbms_layer_resource(char **variable, const char *name) {
  if (!dbs_resource_set() || al_find_resource(name, 0)) return 0;
  if (dbs_add_resource(variable, AL_RES_STRING | AL_RES_ENV, "", name, nullptr) < 0) return -1;
  return dbs_load_resources();
}

// ---- Values of a row ------------------------------------------------------------------------


int dbms_put_integer(const dbs_column *c, uint8_t *v, int64_t n) {
  int64_t low = c->type == DBS_T_BYTE ? 0 : c->type == DBS_T_SHORT ? -32768 : INT32_MIN;
  int64_t high = c->type == DBS_T_BYTE ? 255 : c->type == DBS_T_SHORT ? 32767 : INT32_MAX;
  if (n < low || n > high)
    return dbms_refuse(205, "Out of range", "\nValue %lld of column %s does not fit its type %d",
                       static_cast<long long>(n), c->name, int(c->type));
  auto u = uint32_t(n);
  switch (c->type) {
    case DBS_T_BYTE: v[0] = uint8_t(u); break;
    case DBS_T_SHORT: v[0] = uint8_t(u >> 8), v[1] = uint8_t(u); break;
    default: v[0] = uint8_t(u >> 24), v[1] = uint8_t(u >> 16), v[2] = uint8_t(u >> 8), v[3] = uint8_t(u);
  }
  return 0;
}

double dbms_get_real(const dbs_column *c, const uint8_t *v) {
  if (c->type == DBS_T_FLOAT) {
    float f;
    std::memcpy(&f, v, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, v, sizeof d);
  return d;
}

void dbms_put_real(const dbs_column *c, uint8_t *v, double n) {
  if (c->type == DBS_T_FLOAT) {
    auto f = float(n);
    std::memcpy(v, &f, sizeof f);
  } else {
    std::memcpy(v, &n, sizeof n);
  }
}

int dbms_put_bytes(const dbs_column *c, uint8_t *v, const void *data, size_t length) {
  size_t size = size_t(c->size);
  if (length > size)
    return dbms_refuse(DBS_E_CORRUPT_DD, "Column size", "\nA value of %zu bytes for column %s of %zu bytes", length,
                       c->name, size);
  if (length) std::memcpy(v, data, length);
  std::memset(v + length, dbms_is_text(c) ? ' ' : 0, size - length);
  return 0;
}
