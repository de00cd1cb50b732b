// Key texts of the driver's messages: the parts of a key, each written by its type and joined by
// tabs, into a string that grows with the text (a real number or a long text part has no bound
// that a fixed buffer of the row's length could keep).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_date.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"

namespace {

__attribute__((format(printf, 2, 3))) void append(std::string &out, const char *format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n > 0) {
    size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(out.data() + at, size_t(n) + 1, format, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
}

// One part of `length` bytes of a column's type.
void append_part(std::string &out, const dbs_column *c, const uint8_t *v, int length) {
  switch (int type = dbs_column_element_type(c)) {
    case DBS_T_BYTE:
    case DBS_T_SHORT:
    case DBS_T_LONG: {
      int n = type == DBS_T_BYTE ? 1 : type == DBS_T_SHORT ? 2 : 4;
      if (length >= n) append(out, "%d", int(dbs_part_integer(v, n)));
      break;
    }
    case DBS_T_FLOAT:
      if (length >= 4) {
        float f;
        std::memcpy(&f, v, sizeof f);
        append(out, "%f", double(f));
      }
      break;
    case DBS_T_DOUBLE:
      if (length >= 8) {
        double d;
        std::memcpy(&d, v, sizeof d);
        append(out, "%lf", d);
      }
      break;
    case DBS_T_STRING:
    case DBS_T_MBSTRING: out.append(reinterpret_cast<const char *>(v), size_t(length)); break;
    case DBS_T_BINARY: out += dbs_log_value_text(DBS_T_BINARY, v, length); break;
    case DBS_T_DATE: {
      if (length < 4) break;
      long day = dbs_part_integer(v, 4);
      int y, m, d;
      append(out, "%ld : ", day);
      if (day > AL_MAX_DAY_NUM) append(out, " > MAX_DATE (%ld)", long(AL_MAX_DAY_NUM));
      else if (day <= 0) append(out, "< MIN_DATE (%ld)", 1L);
      else if (al_num_to_date(int32_t(day), &y, &m, &d) < 0) out += "Conversion Error";
      else append(out, "'%d/%d/%d'", d, m, y);
      break;
    }
    case DBS_T_TIME:
      if (length < 4) break;
      append(out, "%d : ", int(dbs_part_integer(v, 4)));
      out += dbs_log_utc_text(dbs_part_integer(v, 4));
      break;
    default: break;
  }
}

}  // namespace

std::string dbs_key_text(const uint8_t *key, dbs_column *const *columns, int count) {
  std::string out;
  for (int i = 0, at = 0; i < count; i++) {
    int n = dbs_column_total_length(columns[i]);
    if (i) out += '\t';
    append_part(out, columns[i], key + at, n);
    at += n;
  }
  return out;
}

std::string dbs_index_key_text(const uint8_t *row, const dbs_index *index) {
  std::string out;
  for (int p = 0; p < index->n_parts; p++) {
    if (p) out += '\t';
    append_part(out, index->parts[p], row + index->parts[p]->offset, index->parts[p]->size);
  }
  return out;
}
