// Fuzz target of the conversion of fetched values into the 4GL's external forms (values come
// from the databases): the first bytes choose the type code, the size, the depth and the value's
// type, the rest is the value. A conversion gives its bytes (texts of exactly size bytes per
// element) or throws an SQLException; nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_value_store.h"
#include "sql/sql_classic.h"

namespace {

void Fill(SQLValueStore &v, uint8_t kind, const uint8_t *data, size_t size) {
  int64_t n = 0;
  std::memcpy(&n, data, size < 8 ? size : 8);
  switch (kind % 8) {
    case 0: v.SetInteger(int32_t(n)); break;
    case 1: {
      double d = 0;
      std::memcpy(&d, &n, 8);
      v.SetReal(d);
      break;
    }
    case 2: v.SetString(reinterpret_cast<const char *>(data), uint32_t(size)); break;
    case 3: v.SetRaw(data, uint32_t(size)); break;
    case 4: {
      char language[3] = {' ', ' ', ' '};
      std::memcpy(language, data, size < 3 ? size : 3);
      v.SetMLString(language, reinterpret_cast<const char *>(data), uint32_t(size));
      break;
    }
    case 5: v.SetTimestamp(n); break;
    case 6: v.SetDate(int32_t(n)); break;
    default:
      v.SetType(SQL_STRING);
      v.SetNull();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  const int code = data[0] % 18;
  const int32_t column = data[1] % 64, depth = 1 + data[2] % 4;
  const bool array = data[3] & 0x80;
  SQLValueStore v;
  const size_t rest = size - 4;
  if (array) {
    v.SetArray(uint32_t(depth - (data[3] & 1)));
    for (uint32_t i = 0; i < v.GetLength(); ++i) Fill(v.Element(i), data[3], data + 4 + i * rest / 4, rest / 4);
  } else {
    Fill(v, data[3], data + 4, rest);
  }
  try {
    int32_t length = -1;
    const void *out = sql_put_value(code, column, array ? depth : 1, v, &length);
    if (length < 0 || (length > 0 && !out)) std::abort();
    const int32_t elements = array ? depth : 1;
    if ((code == 6 || code == 14) && length != column * elements) std::abort();
    if (code == 17 && length != (column + 1) * elements) std::abort();
  } catch (const SQLException &) {
  }
  return 0;
}
