// Operand evaluation: the value slots, the default hooks, plain values, host
// variables and the build's kinds, numbers of values, database values as operands and the
// mapping of types between the dictionary, the query model and the type classes.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qpcore/qp_eval_int.h"
#include "rds/rds.h"

namespace {

// Turns operands into QpValue slots and maps stored column bytes and type codes to the query
// model's own. qp_eval_operand is qp_eval_element with element 0: plain values and host variables
// are settled there, sub-expressions go to qp_eval_subexpr, and what is left goes to the context's
// eval_operand hook. The small functions at the top are the hooks that qp_default_hooks hands out.
// Messages and the pool come from the context's services, or the process's when it has none. A
// slot may merely refer to foreign memory, so a value that must last goes through CopyFrom or
// qp_store_value.
int no_operand(const QpEvalContext &, QpValue *, const QpOperand *, int32_t) { return QP_EVAL_UNKNOWN; }
int no_leaf(const QpEvalContext &, QpNode *, QpExpr *) { return QP_EVAL_UNKNOWN; }
int no_detail(const QpOperand *) { return -1; }
bool default_subquery(int32_t kind) { return kind == QpcSubquery || kind == QpcSubqView; }
// Sub-expressions need no case here, because qp_is_const_expr descends into them itself. A host
// variable does not count as constant, so an expression with one is evaluated anew each time
// instead of being cached.
bool default_constant(const QpOperand *o) { return o->kind == QpString || o->kind == QpLong || o->kind == QpDouble; }
const char *no_name(const QpOperand *) { return ""; }
void no_dump(const QpNode *) {}
bool always_keep(const QpSubexprRec *) { return true; }
// True says that the operand is of a combined kind; *parts may still be null, when the list is
// null or a QpcCombCol has nothing behind its head.
bool default_tuple(const QpOperand *o, const QpOperandList **parts) {
  if (o->kind != QpcCombCol && o->kind != QpcCombined) return false;
  const auto *list = static_cast<const QpOperandList *>(o->value.ptr);
  // The head of a combined column is the column itself (or a key reference), never a part.
  *parts = o->kind == QpcCombCol && list ? list->next : list;
  return true;
}

void vformat(void (*out)(const char *), const char *format, va_list ap) {
  // Longer messages are cut to 1024 characters plus the NUL. The buffer ends with this call, so
  // `out` must not keep the pointer.
  char text[1025];
  std::vsnprintf(text, sizeof text, format, ap);
  out(text);
}

}  // namespace

QpEvalHooks qp_default_hooks() {
  // These go by position and must stay in the order of the members of QpEvalHooks.
  return {no_operand, no_leaf, no_detail,   default_subquery, default_constant,
          no_name,    no_dump, always_keep, default_tuple};
}

// Services set in the context replace the process's as a whole, so they must supply error, trace,
// trace_mask and query_pool themselves.
const RdsServices &qp_eval_services(const QpEvalContext &cx) {
  return cx.services ? *cx.services : rds_services;
}

void qp_eval_error(const QpEvalContext &cx, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(qp_eval_services(cx).error, format, ap);
  va_end(ap);
}

void qp_eval_trace(const QpEvalContext &cx, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(qp_eval_services(cx).trace, format, ap);
  va_end(ap);
}

uint32_t qp_eval_mask(const QpEvalContext &cx) { return qp_eval_services(cx).trace_mask(); }
int32_t qp_eval_pool(const QpEvalContext &cx) { return qp_eval_services(cx).query_pool(); }

// Cuts toward zero: -2.9 gives -2. The bounds are tested first because converting a double outside
// the int range is undefined; 3e9 gives 2147483647.
int32_t qp_trunc_long(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

double qp_round_scaled(double value, int digits) {
  if (digits < 0) digits = 6;
  if (digits > 15 || !std::isfinite(value)) return value;
  double scaled = value * std::pow(10.0, digits);
  if (std::fabs(scaled) >= 9007199254740992.0) return value;  // 2^53: no fraction left to round
  return std::round(scaled);
}

// --- value slots -------------------------------------------------------------------------------------
void QpValue::SetNull() {
  op.kind = QpNullValue;
  op.value.ptr = nullptr;
}

void QpValue::SetLong(int32_t value) {
  op.kind = QpLong;
  op.value.ptr = nullptr;
  op.value.number = value;
}

// The operand points at this slot's own `number`, so a bare copy of op would still depend on this
// slot.
void QpValue::SetDouble(double value, uint8_t digits) {
  number.digits = digits;
  number.round = 1;
  number.value = value;
  op.kind = QpDouble;
  op.value.ptr = &number;
}

void QpValue::SetText(const char *bytes, size_t n) {
  std::string copy(bytes, n);  // the bytes may be this value's own
  text.swap(copy);
  op.kind = QpString;
  // Taken after the swap, since it points into the string's buffer; the next SetText makes it
  // invalid.
  op.value.text = text.c_str();
}

// Stores the pointer, not the rows: a slot filled from this one by CopyFrom refers to the same
// set.
void QpValue::SetSet(RDS *set) {
  op.kind = QpSet;
  op.value.ptr = set;
}

// Copies the operand but not the text or double behind it, which must live as long as this slot is
// read. Constants, host variables and cached sub-expression results are handed out this way
// without an allocation.
void QpValue::Refer(const QpOperand &plain) { op = plain; }

// Gives a text or double its own copy in the pool, so the stored operand outlives the slot; other
// kinds are copied as they stand. On -1 `out` is already partly written and must not be used,
// which is why keep() sets the cache only after 0.
int qp_store_value(int32_t pool, const QpValue *value, QpOperand *out) {
  out->kind = value->op.kind;
  out->value = value->op.value;
  if (value->op.kind == QpString) {
    if (!(out->value.text = qp_strdup(pool, value->Text()))) return -1;
  } else if (value->op.kind == QpDouble) {
    auto *d = qp_new<QpDoubleValue>(pool);
    if (!d) return -1;
    *d = *value->Double();
    out->value.ptr = d;
  }
  return 0;
}

// Text and doubles are rebuilt in this slot's storage because `other` may go first, as the local
// `base` of selection() does.
void QpValue::CopyFrom(const QpValue &other) {
  switch (other.op.kind) {
    case QpString: SetText(other.Text(), std::strlen(other.Text())); break;
    case QpDouble: SetDouble(other.Double()->value, other.Double()->digits); break;
    default: op = other.op;
  }
}

// --- operands ----------------------------------------------------------------------------------------
int qp_eval_element(const QpEvalContext &cx, QpValue *result, const QpOperand *operand, int32_t element) {
  if (!operand) {
    qp_illegal_condition("qp_value.c", __LINE__);
    return -1;
  }
  switch (operand->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case QpNullValue:
      result->Refer(*operand);
      return 0;
    case QpSubexpr: return qp_eval_subexpr(cx, static_cast<QpSubexprRec *>(operand->value.ptr), result);
    case QpcHostvar: {
      const auto *v = static_cast<const QpHostVar *>(operand->value.ptr);
      // A null record counts as kind 0 and, like a set, ends in the illegal condition below.
      switch (v ? v->value.kind : 0) {
        case QpString: case QpLong: case QpDouble: case QpNullValue:
          result->Refer(v->value);
          return 0;
        default: break;
      }
      qp_illegal_condition("qp_value.c", __LINE__);
      return -1;
    }
    default: break;
  }
  // Asked last, so a hook cannot override the kinds above. Any code but QP_EVAL_UNKNOWN is passed
  // on, including QP_EVAL_NONE, which callers must handle.
  int r = cx.hooks.eval_operand(cx, result, operand, element);
  if (r != QP_EVAL_UNKNOWN) return r;
  qp_eval_error(cx, "Old->type %d not yet implemented\n", operand->kind);
  return -1;
}

int qp_eval_operand(const QpEvalContext &cx, QpValue *result, const QpOperand *operand) {
  return qp_eval_element(cx, result, operand, 0);
}

// A null is a success and stays null, so callers must test the kind before they read the number,
// as selection() does.
int qp_eval_long(const QpEvalContext &cx, const QpOperand *operand, QpValue *result) {
  int r = qp_eval_operand(cx, result, operand);
  if (r != 0) return r;
  switch (result->op.kind) {
    case QpNullValue: case QpLong: return 0;
    case QpDouble: result->SetLong(qp_trunc_long(result->Double()->value)); return 0;
    default: get_long_value(cx, &result->op); return -1;  // reports the kind
  }
}

// The -1 for an illegal kind looks like a genuine -1, so the kind must be checked beforehand; null
// is illegal here too.
int32_t get_long_value(const QpEvalContext &cx, const QpOperand *value) {
  switch (value->kind) {
    case QpLong: return value->value.number;
    case QpDouble: return qp_trunc_long(static_cast<const QpDoubleValue *>(value->value.ptr)->value);
    default: qp_eval_error(cx, "Illegal type %d for get_long_value", value->kind); return -1;
  }
}

double get_dbl_value(const QpEvalContext &cx, const QpOperand *value, int *digits) {
  switch (value->kind) {
    case QpLong:
      // A long counts as having 6 digits. arithmetic() takes the smaller count of its two sides,
      // so a long plus a double with 2 digits gives 2.
      if (digits) *digits = 6;
      return value->value.number;
    case QpDouble: {
      const auto *d = static_cast<const QpDoubleValue *>(value->value.ptr);
      if (digits) *digits = d->digits;
      return d->value;
    }
    default: qp_eval_error(cx, "Illegal type %d for get_dbl_value", value->kind); return -1.0;
  }
}

const QpOperandList *qp_tuple_parts(const QpEvalContext &cx, const QpOperand *operand) {
  const QpOperandList *parts = nullptr;
  return operand && cx.hooks.tuple_parts(operand, &parts) ? parts : nullptr;
}

// --- database values -----------------------------------------------------------------------------------
namespace {
// Put together byte by byte, so neither the host's byte order nor alignment matters: FF FF FF FE
// gives -2.
int32_t be32(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
int16_t be16(const unsigned char *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
}  // namespace

// With `wanted` 0 the storage type decides the kind. `digits_or_size` is the number of digits for
// a double result and the number of bytes for a text.
int vdbcol_to_iqcol(const QpEvalContext &cx, int wanted, int digits_or_size, int dbtype, QpValue *result,
                    const unsigned char *bytes) {
  auto refused = [&] {
    qp_eval_error(cx, "Converting dbs type %d to qp type %d not allowed\n", dbtype, wanted);
    return -1;
  };
  auto as_double = [&](double v) { result->SetDouble(v, uint8_t(digits_or_size)); };
  switch (dbtype) {
    case 1: case 11:
      if (wanted != 0 && wanted != QpLong) return refused();
      // One unsigned byte, 0 to 255.
      result->SetLong(bytes[0]);
      return 0;
    case 2: case 3: case 7: case 8: case 9: case 10: case 12: {
      // Type 2 has two bytes, the others here four; the sign is kept when two bytes are widened.
      int32_t v = dbtype == 2 ? be16(bytes) : be32(bytes);
      if (wanted == 0 || wanted == QpLong) result->SetLong(v);
      else if (wanted == QpDouble) as_double(v);
      else return refused();
      return 0;
    }
    case 4: case 5: {
      double v;
      if (dbtype == 4) {
        float f;
        // Read in the host's byte order, unlike the integers above; memcpy because `bytes` need
        // not be aligned.
        std::memcpy(&f, bytes, sizeof f);
        v = f;
      } else {
        std::memcpy(&v, bytes, sizeof v);
      }
      if (wanted == 0 || wanted == QpDouble) as_double(v);
      else if (wanted == QpLong) result->SetLong(qp_trunc_long(v));
      else return refused();
      return 0;
    }
    case 6: case 14:
      if (wanted != 0 && wanted != QpString) return refused();
      if (digits_or_size <= 0) {
        std::fputs("Size = 0 in vdbcol_to_iqcol\n", stderr);
        return -1;
      }
      // Takes exactly that many bytes, so the column needs no closing NUL.
      result->SetText(reinterpret_cast<const char *>(bytes), size_t(digits_or_size));
      return 0;
    default: return refused();
  }
}

// --- types -------------------------------------------------------------------------------------------
int32_t vdbtype_to_qpctype(int dbtype) {
  // Gives the kind that vdbcol_to_iqcol produces for `wanted` 0, so the two lists must change
  // together.
  switch (dbtype) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return QpLong;
    case 4: case 5: return QpDouble;
    case 6: case 14: return QpString;
    default: std::fprintf(stderr, "Undefined type %d in vdbtype_to_qpctype\n", dbtype); return 0;
  }
}

// Uses the same class numbers as get_qp_type_detail. The text types 6 and 14 get 9 and 8, both of
// which selection() treats as text.
int qp_dbtype_class(int dbtype) {
  switch (dbtype) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return 6;
    case 4: case 5: return 7;
    case 6: return 9;
    case 13: return 5;
    case 14: return 8;
    default: qp_illegal_condition("qp_value.c", __LINE__); return 1;
  }
}

int get_qp_type_detail(const QpEvalContext &cx, const QpOperand *operand) {
  if (!operand) return 4;
  switch (operand->kind) {
    case 0: case QpSet: case QpcSubquery: return 4;
    case QpString: return 8;
    case QpLong: case QpEnum: case QpcCompnrTbl: case QpCompnrOper: return 6;
    case QpDouble: return 7;
    // Read from the record, not worked out from the operands, so it must be set before this is
    // asked.
    case QpSubexpr: return static_cast<const QpSubexprRec *>(operand->value.ptr)->type_class;
    case QpcHostvar: {
      const auto *v = static_cast<const QpHostVar *>(operand->value.ptr);
      if (v->type == 2) return 8;
      if (v->type == 3) return v->value.kind == QpDouble ? 7 : 6;
      return 4;
    }
    case QpcCombCol: case QpcCombined: return 5;
    default: break;
  }
  // A negative answer means the hook does not know the kind; the default hook gives just that,
  // which leads to the trace and class 4.
  int d = cx.hooks.type_detail(operand);
  if (d >= 0) return d;
  qp_eval_trace(cx, "Unexpected type %d in get_qp_type_detail()\n", operand->kind);
  return 4;
}

int32_t qp_result_kind(int32_t a, int32_t b) { return a == b ? a : QpDouble; }

// The results are the QPV_ codes of qp_rds.h. Average and sum have a long code with the double one
// right behind it: aggregate 5 on a column of type 4 gives 5 + 1 = 6, QPV_AVG_DBL.
int qp_aggregate_code(int aggregate, int column_type) {
  auto integer = [](int t) { return t == 1 || t == 2 || t == 3 || t == 7 || t == 8 || t == 10 || t == 11; };
  auto floating = [](int t) { return t == 4 || t == 5; };
  switch (aggregate) {
    case 2: return 7;
    case 3: return 1;
    case 4: return 2;
    case 5: case 6: {
      int base = aggregate == 5 ? 5 : 3;
      if (integer(column_type)) return base;
      if (floating(column_type)) return base + 1;
      qp_illegal_condition("qp_value.c", __LINE__);
      return 0;
    }
    case 7: return 10;
    default: return 0;
  }
}

// Codes 3 and 4 both give 5, so the mapping cannot be reversed.
int qp_conv_type_code(int code) {
  switch (code) {
    case 1: return 3;
    case 2: return 4;
    case 3: case 4: return 5;
    case 5: return 6;
    default: qp_illegal_condition("qp_value.c", __LINE__); return 8;
  }
}
