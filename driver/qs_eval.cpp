// Operand values of the driver's query road: constants, bind variables, columns of the current
// rows, arithmetic, concatenation and indexing sub-expressions (kept when constant), and
// define_operand, which turns the raw bytes of a driver type into a value.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/qs_query.h"

namespace {

int32_t pool() { return qs_current() ? qs_current()->pool : 0; }

void set_null(QpOperand *v) {
  v->kind = QpNullValue;
  v->value.ptr = nullptr;
}

// A text result in the current query's memory.
int text_value(QpOperand *v, const std::string &text) {
  char *copy = static_cast<char *>(qp_alloc(pool(), int32_t(text.size()) + 1));
  if (!copy) return -1;
  std::memcpy(copy, text.data(), text.size());
  v->kind = QpString;
  v->value.text = copy;
  return 0;
}

double as_double(const QpOperand &v) {
  return v.kind == QpLong ? double(v.value.number) : static_cast<const QpDoubleValue *>(v.value.ptr)->value;
}
int digits_of(const QpOperand &v) {
  return v.kind == QpDouble ? static_cast<const QpDoubleValue *>(v.value.ptr)->digits : 0xFF;
}

bool is_constant(const QpOperand *o) {
  if (!o) return false;
  switch (o->kind) {
    case QpString:
    case QpLong:
    case QpDouble: return true;
    case QpsBindVar: return (static_cast<const QsBind *>(o->value.ptr)->flags & QSB_CONSTANT) != 0;
    case QpSubexpr: {
      auto *e = static_cast<const QsSubexpr *>(o->value.ptr);
      if (e->op == QP_RNG) return false;
      if (e->op == QP_SELECT_ELT) return is_constant(e->a) && is_constant(e->b) && is_constant(e->c) && is_constant(e->d);
      if (e->op == QP_PAREN) return is_constant(e->a);
      return is_constant(e->a) && is_constant(e->b);
    }
    default: return false;
  }
}

int arithmetic(QsSubexpr *e, QpOperand *v, QpDoubleValue *number) {
  QpOperand x, y;
  QpDoubleValue nx, ny;
  char w[8];
  if (qs_eval_operand(e->a, &x, &nx, w, sizeof w) != 0 || qs_eval_operand(e->b, &y, &ny, w, sizeof w) != 0) return -1;
  if (x.kind == QpNullValue || y.kind == QpNullValue) return set_null(v), 0;
  bool numbers = (x.kind == QpLong || x.kind == QpDouble) && (y.kind == QpLong || y.kind == QpDouble);
  if (!numbers) {
    qs_error("Expected numeric type");
    return -1;
  }
  if (x.kind == QpLong && y.kind == QpLong && e->op != QP_DIV) {
    int64_t a = x.value.number, b = y.value.number, r = 0;
    switch (e->op) {
      case QP_ADD: r = a + b; break;
      case QP_SUB: r = a - b; break;
      case QP_MUL: r = a * b; break;
      default:
        if (b == 0) {
          qs_error("Modulo 0 in expression");
          return -1;
        }
        r = a % b;
        break;
    }
    v->kind = QpLong;
    v->value.number = int32_t(r);
    return 0;
  }
  double a = as_double(x), b = as_double(y), r = 0;
  switch (e->op) {
    case QP_ADD: r = a + b; break;
    case QP_SUB: r = a - b; break;
    case QP_MUL: r = a * b; break;
    case QP_DIV:
      if (b == 0) {
        qs_error("Divide by 0 in expression");
        return -1;
      }
      r = a / b;
      break;
    default:
      if (std::trunc(b) == 0) {
        qs_error("Modulo 0 in expression");
        return -1;
      }
      r = std::fmod(std::trunc(a), std::trunc(b));
      break;
  }
  int da = digits_of(x), db = digits_of(y);
  *number = QpDoubleValue{uint8_t(da < db ? da : db), 1, r};
  v->kind = QpDouble;
  v->value.ptr = number;
  return 0;
}

int long_of(QpOperand *o, int32_t *out, bool *null) {
  QpOperand v;
  QpDoubleValue n;
  char w[8];
  if (qs_eval_operand(o, &v, &n, w, sizeof w) != 0) return -1;
  if (v.kind == QpNullValue) return *null = true, 0;
  if (v.kind == QpLong) *out = v.value.number;
  else if (v.kind == QpDouble) *out = int32_t(n.value);
  else if (v.kind == QpString) *out = std::atoi(v.value.text);
  else return -1;
  return 0;
}

// The element `index` (from 1) of an array column's bytes.
int array_element(const dbs_column *c, int32_t index, int32_t *offset) {
  if (!(c->flags & DBS_COL_ARRAY)) {
    qs_error("Indexing not allowed for '%s' (arrays only)\n", c->name);
    return -1;
  }
  if (index <= 0) {
    qs_error("Indexing only > 0 (= %d)\n", index);
    return -1;
  }
  if (index > c->dept) {
    qs_error("Error in indexing: col %s index %d\n", c->name, index);
    return -1;
  }
  *offset = (index - 1) * c->size;
  return 0;
}

int indexing(QsSubexpr *e, QpOperand *v, QpDoubleValue *number, char *work, int32_t work_size) {
  int32_t i1 = 0, i2 = 0, size = -1;
  bool null = false;
  if (long_of(e->b, &i1, &null) != 0) return -1;
  if (e->c && long_of(e->c, &i2, &null) != 0) return -1;
  if (e->d && long_of(e->d, &size, &null) != 0) return -1;
  if (null) return set_null(v), 0;
  std::string text;
  QpOperand *base = e->a;
  if (base && base->kind == QpsColumn) {
    auto *ref = static_cast<QsColumnRef *>(base->value.ptr);
    const dbs_column *c = ref->column;
    QsTable *t = ref->table;
    if (!c || !t->row_buf || t->row_state != 3) return set_null(v), 0;
    bool string = c->type == 6 || c->type == 9;
    int32_t element = string ? i2 : i1;
    if (!string && e->c) {
      qs_error("Too much indexing parts for %s", c->name);
      return -1;
    }
    int32_t at = 0;
    if ((element || (c->flags & DBS_COL_ARRAY)) && array_element(c, element, &at) != 0) return -1;
    const uint8_t *raw = t->row_buf + c->offset + at;
    if (!string) return define_operand(raw, c->type, c->size, work, work_size, v, number, c);
    const char *p = reinterpret_cast<const char *>(raw);
    text.assign(p, strnlen(p, size_t(c->size)));
  } else {
    QpOperand value;
    QpDoubleValue n;
    char w[8];
    if (qs_eval_operand(base, &value, &n, w, sizeof w) != 0) return -1;
    if (value.kind == QpNullValue) return set_null(v), 0;
    if (value.kind != QpString) {
      *v = value;
      if (value.kind == QpDouble) *number = n, v->value.ptr = number;
      return 0;
    }
    text = value.value.text;
  }
  if (i1 == 0) return text_value(v, text);
  size_t start = size_t(i1 - 1);
  if (i1 < 0 || start >= text.size()) return text_value(v, "");
  return text_value(v, size < 0 ? text.substr(start) : text.substr(start, size_t(size)));
}

}  // namespace

int define_operand(const uint8_t *raw, int type, int length, char *work, int32_t work_size, QpOperand *out,
                   QpDoubleValue *number, const dbs_column *column) {
  switch (type) {
    case 1: out->kind = QpLong, out->value.number = raw[0]; return 0;
    case 2: out->kind = QpLong, out->value.number = int16_t(uint16_t(raw[0] << 8 | raw[1])); return 0;
    case 3:
    case 7:
    case 12:
      out->kind = QpLong;
      out->value.number = int32_t(uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]);
      return 0;
    case 4:
    case 5: {
      double d;
      if (type == 4) {
        float f;
        std::memcpy(&f, raw, 4);
        d = f;
      } else {
        std::memcpy(&d, raw, 8);
      }
      *number = QpDoubleValue{uint8_t(column ? column->diga : 0xFF), 1, d};
      out->kind = QpDouble;
      out->value.ptr = number;
      return 0;
    }
    case 6:
    case 8:
    case 9:
      if (length < 0 || length + 1 > work_size) return -1;  // the caller's buffer must hold it whole
      std::memcpy(work, raw, size_t(length));
      work[length] = '\0';
      out->kind = QpString;
      out->value.text = work;
      return 0;
    default:
      std::fprintf(stderr, "Undefined type %d in define_operand\n", type);
      return -1;
  }
}

int qs_eval_operand(QpOperand *o, QpOperand *v, QpDoubleValue *number, char *work, int32_t work_size) {
  if (!o) return set_null(v), 0;
  switch (o->kind) {
    case QpString:
    case QpLong:
    case QpNullValue: *v = *o; return 0;
    case QpDouble:
      *number = *static_cast<const QpDoubleValue *>(o->value.ptr);
      v->kind = QpDouble;
      v->value.ptr = number;
      return 0;
    case QpsBindVar: {
      const QpOperand *h = static_cast<QsBind *>(o->value.ptr)->holder;
      return h ? qs_eval_operand(const_cast<QpOperand *>(h), v, number, work, work_size) : (set_null(v), 0);
    }
    case QpCompnrOper: return qs_eval_operand(static_cast<QsCompnrSpec *>(o->value.ptr)->operand, v, number, work, work_size);
    case QpSubexpr: return qs_eval_subexpr(static_cast<QsSubexpr *>(o->value.ptr), v, number, work, work_size);
    case QpsColumn: {
      auto *ref = static_cast<QsColumnRef *>(o->value.ptr);
      const dbs_column *c = ref->column;
      QsTable *t = ref->table;
      if (!c || !t->row_buf || t->row_state != 3) return set_null(v), 0;
      if (c->flags & DBS_COL_ARRAY) {
        qs_error("Wrong operation on array field '%s'\n", c->name);
        return -1;
      }
      return define_operand(t->row_buf + c->offset, c->type, c->size, work, work_size, v, number,
                            (ref->flags & QSC_FUNC_MASK) ? nullptr : c);
    }
    default: *v = *o; return 0;  // sets and other values stand for themselves
  }
}

int qs_eval_subexpr(QsSubexpr *e, QpOperand *v, QpDoubleValue *number, char *work, int32_t work_size) {
  if (e->kept) {
    *v = e->result;
    if (v->kind == QpDouble) *number = e->number, v->value.ptr = number;
    return 0;
  }
  int rc;
  switch (e->op) {
    case QP_ADD:
    case QP_SUB:
    case QP_MUL:
    case QP_DIV:
    case QP_REM: rc = arithmetic(e, v, number); break;
    case QP_CONCAT: {
      QpOperand x, y;
      QpDoubleValue nx, ny;
      char w[8];
      if (qs_eval_operand(e->a, &x, &nx, w, sizeof w) != 0 || qs_eval_operand(e->b, &y, &ny, w, sizeof w) != 0) return -1;
      if (x.kind == QpNullValue || y.kind == QpNullValue) {
        set_null(v);
        rc = 0;
        break;
      }
      if (x.kind != QpString || y.kind != QpString) {
        std::fprintf(stderr, "Expected string type\n");
        return -1;
      }
      rc = text_value(v, std::string(x.value.text) + y.value.text);
      break;
    }
    case QP_PAREN: rc = qs_eval_operand(e->a, v, number, work, work_size); break;
    case QP_SELECT_ELT: rc = indexing(e, v, number, work, work_size); break;
    default: std::fprintf(stderr, "Unimplemented operator type %d in subexpr\n", e->op); return -1;
  }
  if (rc != 0) return rc;
  QpOperand self{QpSubexpr, {}};
  self.value.ptr = e;
  if (is_constant(&self)) {
    e->kept = true;
    e->result = *v;
    if (v->kind == QpDouble) e->number = *number;
    if (v->kind == QpString && v->value.text != work) {
      // already in the query's memory
    } else if (v->kind == QpString && text_value(&e->result, v->value.text) != 0) {
      e->kept = false;
    }
  }
  return 0;
}
