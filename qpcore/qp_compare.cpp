// Comparison of values (texts by blank-padded collation, numbers rounded to their digits),
// comparison operators over plain and tuple operands, membership in value sets, and
// company-number specifications and sets.
#include <cstdio>
#include <cstring>
#include <vector>

#include "qpcore/qp_eval_int.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "text/tss_compare.h"

namespace {

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }
bool numeric(const QpOperand *o) { return o->kind == QpLong || o->kind == QpDouble; }
// A long and a double compare with each other, but a text never compares with a number, and sets
// and NULL compare with nothing.
bool comparable(const QpOperand *a, const QpOperand *b) {
  return (a->kind == QpString && b->kind == QpString) || (numeric(a) && numeric(b));
}
bool tuple(const QpEvalContext &cx, const QpOperand *o) {
  const QpOperandList *parts;
  return o && cx.hooks.tuple_parts(o, &parts);
}

// The collation result is cut down to -1, 0 or 1, so callers can negate it and the traces show the
// same range as for numbers.
int text_compare(const char *a, int la, const char *b, int lb) { return sign(TSSstrncoll_blank(a, la, b, lb)); }

// Whether a component comparison lets a tuple comparison go on to the next component.
bool keeps(int op, int c) {
  // Ordinary operators go on only while the components are equal, as in a dictionary: (2,1) QP_GT
  // (1,3) is settled by 2 against 1 and holds. The X and range operators need their relation in
  // each component: (2,1) QP_XGT (1,3) goes on after 2 > 1, then fails at 1 against 3.
  switch (op) {
    case QP_XGT: return c > 0;
    case QP_XGE: case QP_INRANGE: case QP_NOT_INRANGE: return c >= 0;
    case QP_XLT: return c < 0;
    case QP_XLE: return c <= 0;
    default: return c == 0;
  }
}

// The operator's answer for a comparison result: 1, 0, or -1 for an operator that compares not.
int decide(int op, int c) {
  // BETWEEN and INRANGE test one bound only, value >= bound. For an upper bound the caller negates
  // the comparison: 5 against 9 gives -1, turned to 1, and the operator holds.
  switch (op) {
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return c == 0;
    case QP_NE: return c != 0;
    case QP_GT: case QP_XGT: return c > 0;
    case QP_GE: case QP_XGE: case QP_BETWEEN: case QP_INRANGE: return c >= 0;
    case QP_LT: case QP_XLT: case QP_NOT_BETWEEN: case QP_NOT_INRANGE: return c < 0;
    case QP_LE: case QP_XLE: return c <= 0;
    default: qp_illegal_condition("qp_compare.c", __LINE__); return -1;
  }
}

// Both sides evaluated into plain values: 1 both present, 0 a NULL, -1 failure.
int evaluate_pair(const QpEvalContext &cx, const QpOperand *l, const QpOperand *r, QpValue *a, QpValue *b) {
  // Result 1, a subquery without a row, counts as a failure here just as -1 does.
  if (qp_eval_operand(cx, a, l) != 0 || qp_eval_operand(cx, b, r) != 0) return -1;
  // This has to come before the type check, since a NULL is not comparable and would be reported
  // as an illegal type.
  if (a->IsNull() || b->IsNull()) return 0;
  // do_compare answers 0 for kinds that do not compare, which would read as equal, so they are
  // turned away here.
  if (!comparable(&a->op, &b->op)) {
    // The message names the kind at fault: the right one when the left is a text or number, else
    // the left. A text against a long thus reports the long.
    bool a_plain = a->op.kind == QpString || numeric(&a->op);
    std::fprintf(stderr, "Illegal type in do_compare %d\n", a_plain ? b->op.kind : a->op.kind);
    return -1;
  }
  return 1;
}

}  // namespace

int do_compare(const QpEvalContext &cx, const QpOperand *a, const QpOperand *b) {
  if (a->kind == QpString && b->kind == QpString) {
    int r = text_compare(a->value.text, int(std::strlen(a->value.text)), b->value.text, int(std::strlen(b->value.text)));
    if (qp_eval_mask(cx) & 0x40)
      qp_eval_trace(cx, "CmpStr '%s' and '%s' ret %d\n", a->value.text, b->value.text, r);
    return r;
  }
  if (a->kind == QpLong && b->kind == QpLong) {
    // Compared rather than subtracted, as the difference of two longs can overflow.
    int32_t x = a->value.number, y = b->value.number;
    int r = x < y ? -1 : x > y ? 1 : 0;
    if (qp_eval_mask(cx) & 0x40) qp_eval_trace(cx, "CmpLng %ld and %ld ret %d\n", long(x), long(y), r);
    return r;
  }
  if (numeric(a) && numeric(b)) {
    int da = 0, db = 0;
    double x = get_dbl_value(cx, a, &da), y = get_dbl_value(cx, b, &db);
    // The less exact side decides: a long counts with 6 digits, so against a double of 2 digits
    // both are rounded to 2. The trace shows the values before rounding, so two different numbers
    // may appear with result 0.
    int digits = da < db ? da : db;
    double rx = qp_round_scaled(x, digits), ry = qp_round_scaled(y, digits);
    int r = rx < ry ? -1 : rx > ry ? 1 : 0;
    if (qp_eval_mask(cx) & 0x40) qp_eval_trace(cx, "CmpDbl %f and %f diga %d ret %d\n", x, y, digits, r);
    return r;
  }
  std::fprintf(stderr, "Illegal type in do_compare %d\n", numeric(a) || a->kind == QpString ? b->kind : a->kind);
  return 0;
}

int qp_strcmp_n(const char *a, const char *b, int length) {
  // The texts may fill their fields without an ending zero, as no more than `length` bytes are
  // searched for one. A negative length counts as 0 and makes both texts empty, hence equal.
  int la = int(strnlen(a, size_t(length > 0 ? length : 0))), lb = int(strnlen(b, size_t(length > 0 ? length : 0)));
  return text_compare(a, la, b, lb);
}

int qp_strcmp_len(const QpEvalContext &cx, const char *a, const char *b, int length) {
  int r = qp_strcmp_n(a, b, length);
  if (qp_eval_mask(cx) & 0x40) qp_eval_trace(cx, "CmpStr '%s' and '%s' len %d ret %d\n", a, b, length, r);
  return r;
}

int qp_compare_oper(const QpEvalContext &cx, const QpOperand *left, const QpOperand *right, int op,
                    bool negate) {
  if (!left || !right) {
    qp_illegal_condition("qp_compare.c", __LINE__);
    return -1;
  }
  if (tuple(cx, left) || tuple(cx, right)) {
    // A tuple compares only with another tuple; one against a plain value is a failure, not false.
    if (!tuple(cx, left) || !tuple(cx, right)) {
      qp_illegal_condition("qp_compare.c", __LINE__);
      return -1;
    }
    int c = 0;
    for (const QpOperandList *l = qp_tuple_parts(cx, left), *r = qp_tuple_parts(cx, right); l && r;
         l = l->next, r = r->next) {
      QpValue a, b;
      int present = evaluate_pair(cx, l->operand, r->operand, &a, &b);
      // A NULL component makes the answer 0 for any operator, QP_NE too, but only if the walk gets
      // to it: (1,NULL) QP_NE (2,3) is settled as true by the first component.
      if (present <= 0) return present;
      c = do_compare(cx, &a.op, &b.op);
      // Turned before keeps() looks at it, so that the stop rule and the final decision see the
      // same direction.
      if (negate) c = -c;
      if (!keeps(op, c)) break;
    }
    // Here c belongs to the last component compared, the one that stopped the walk or ended the
    // list.
    return decide(op, c);
  }
  QpValue a, b;
  int present = evaluate_pair(cx, left, right, &a, &b);
  if (present <= 0) return present;
  int c = do_compare(cx, &a.op, &b.op);
  return decide(op, negate ? -c : c);
}

// --- value sets ---------------------------------------------------------------------------------------
int qp_in_set(const QpEvalContext &cx, RDS *set, const QpOperand *value) {
  if (!set || set->nr_cols < 1) {
    qp_illegal_condition("qp_compare.c", __LINE__);
    return 0;
  }
  const rds_col *col = &set->cols[0];
  // This relies on the order of the type codes: numbers lie from RDS_CHR to RDS_DBL, texts from
  // RDS_STR up.
  bool text_col = col->type >= RDS_STR, number_col = col->type >= RDS_CHR && col->type <= RDS_DBL;
  size_t width = size_t(col->size > 0 ? col->size : 0) * size_t(col->dept > 1 ? col->dept : 1);
  std::vector<unsigned char> row(size_t(set->row_size) + 1, 0);
  size_t n = value->kind == QpString ? std::strlen(value->value.text) : 0;
  // A text longer than the column, or of the wrong type class for it, is no member, and no row is
  // read.
  if (value->kind == QpString && (n > width || !text_col)) return 0;
  if ((value->kind == QpLong || value->kind == QpDouble) && !number_col) return 0;
  if (value->kind != QpString && value->kind != QpLong && value->kind != QpDouble) {
    std::fprintf(stderr, "Unexpected type %d in SET\n", value->kind);
    return 0;
  }
  // The search uses the set's own read position, so a caller in the middle of walking this set
  // loses its place.
  rds_rewind(set);
  while (rds_next_row(set, row.data()) == 0) {
    const unsigned char *at = row.data() + col->offset;
    switch (value->kind) {
      case QpString: {
        // Members are matched byte by byte, not by the collation that do_compare uses.
        if (std::memcmp(at, value->value.text, n) != 0) break;
        // The rest of the field may hold only blanks, up to its end or a zero. For "ab" in a field
        // of 5, "ab   " and "ab" with a zero after it match, while "abc  " stops at the c.
        size_t i = n;
        while (i < width && at[i] == ' ') ++i;
        if (i == width || at[i] == 0) return 1;
        break;
      }
      case QpLong: {
        int32_t v = rds_get_long(col, row.data());
        int r = v == value->value.number ? 0 : 1;
        if (qp_eval_mask(cx) & 0x40)
          qp_eval_trace(cx, "CmpLongSet: %d %ld ret %d\n", v, long(value->value.number), r);
        if (r == 0) return 1;
        break;
      }
      default: {
        const auto *d = static_cast<const QpDoubleValue *>(value->value.ptr);
        // Both sides are rounded to the digit count of the value sought.
        if (qp_round_scaled(rds_get_dbl(col, row.data()), d->digits) == qp_round_scaled(d->value, d->digits)) return 1;
      }
    }
  }
  return 0;
}

// --- company numbers -------------------------------------------------------------------------------------
namespace {

// The numbers of a specification: groups of three digits separated by commas. False, after the
// format message, for anything else.
// With `stop`, each group is traced against that number and the first equal one ends the walk.
bool spec_groups(const QpEvalContext &cx, const char *spec, std::vector<int32_t> *out,
                 const int32_t *stop = nullptr) {
  const char *p = spec;
  for (;;) {
    // The tests run left to right and stop at the first failure, so the ending zero is never read
    // past. An empty text fails here and is a format error.
    bool digits = p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9';
    if (!digits) break;
    int32_t n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    p += 3;
    // Stored before the comparison with `stop`, because qp_compnr_in_spec finds its answer in the
    // last number stored.
    out->push_back(n);
    if (stop) {
      if (qp_eval_mask(cx) & 0x40) qp_eval_trace(cx, "CmpComp %d and %d\n", n, *stop);
      // The text after a match is not checked: "001,x" is accepted when 1 is sought, but is a
      // format error when 2 is.
      if (n == *stop) return true;
    }
    if (*p == 0) return true;
    // A comma must be followed by another group, so "001," comes round to the digit test and fails
    // there.
    if (*p++ != ',') break;
  }
  qp_eval_error(cx, "Incorrect format for companynr specification: '%s'", spec);
  return false;
}

RDS *compnr_set(const QpEvalContext &cx, RDS **holder) {
  // An existing set is handed back with its contents; a caller that wants it empty resets it
  // first.
  if (*holder) return *holder;
  RDS *set = rds_create_set(RDS_LNG, 4, RDS_SET_RDS_TYPE | RDS_SET_INDEXED, cx.services);
  if (!set) return nullptr;
  auto *spec = static_cast<int16_t *>(qp_alloc(set->pool, 2 * sizeof(int16_t)));
  if (spec) {
    spec[0] = 1;
    set->sort_spec = spec;
  }
  return *holder = set;
}

int add_number(RDS *set, int32_t n) {
  // The row holds the number with its high byte first, 12 as 00 00 00 0c. The shifts work on the
  // unsigned value.
  unsigned char row[4] = {uint8_t(uint32_t(n) >> 24), uint8_t(uint32_t(n) >> 16), uint8_t(uint32_t(n) >> 8),
                          uint8_t(n)};
  return rds_insert_distinct(set, row) < 0 ? -1 : 0;
}

int add_spec(const QpEvalContext &cx, RDS *set, const char *spec) {
  std::vector<int32_t> numbers;
  // The whole text is parsed before the first insert, so a malformed specification adds nothing.
  if (!spec_groups(cx, spec, &numbers)) return -1;
  for (int32_t n : numbers)
    if (add_number(set, n) < 0) return -1;
  return 0;
}

}  // namespace

int qp_compnr_in_spec(const QpEvalContext &cx, const char *spec, int32_t compnr) {
  std::vector<int32_t> seen;
  if (!spec_groups(cx, spec, &seen, &compnr)) return -1;
  // The walk stops at a match, so only the last number needs a look. For "001,012", 12 ends with
  // 12 last and gives 0; 5 runs to the end, also with 12 last, and gives 1.
  return !seen.empty() && seen.back() == compnr ? 0 : 1;
}

int qp_compnr_check(const QpEvalContext &cx, const QpOperand *number, const QpOperand *allowed) {
  QpValue n, a;
  if (qp_eval_operand(cx, &n, number) != 0 || qp_eval_operand(cx, &a, allowed) != 0) return -1;
  // A NULL number also ends here as a failure rather than as "not allowed".
  if (n.op.kind != QpLong) {
    qp_illegal_condition("qp_compare.c", __LINE__);
    return -1;
  }
  int32_t compnr = n.op.value.number;
  switch (a.op.kind) {
    case QpString: {
      int r = qp_compnr_in_spec(cx, a.Text(), compnr);
      return r < 0 ? -1 : r;
    }
    case QpLong: return a.op.value.number == compnr ? 0 : 1;
    // qp_in_set gives 1 for a member, while this check gives 0 for an allowed number, hence the
    // turn.
    case QpSet: return qp_in_set(cx, static_cast<RDS *>(a.op.value.ptr), &n.op) ? 0 : 1;
    default: qp_illegal_condition("qp_compare.c", __LINE__); return -1;
  }
}

int qp_compnr_set_from_spec(const QpEvalContext &cx, RDS **holder, const char *spec) {
  // A kept set is only rewound: the specification is not read, even if it differs from the one the
  // set was built from.
  if (*holder && ((*holder)->flags & RDS_KEEP)) return rds_rewind(*holder) < 0 ? -1 : 0;
  // The whole text is checked before a number is kept, so a kept set is never half built.
  std::vector<int32_t> numbers;
  if (!spec_groups(cx, spec, &numbers)) return -1;
  // The old numbers go only after the new text has parsed, so a format error leaves the previous
  // set as it was.
  if (*holder) rds_reset(*holder, 1);
  RDS *set = compnr_set(cx, holder);
  if (!set) return -1;
  for (int32_t n : numbers)
    if (add_number(set, n) < 0) return -1;
  return rds_rewind(set) < 0 ? -1 : 0;
}

int qp_compnr_set_from_list(const QpEvalContext &cx, const QpOperandList *list, RDS **holder) {
  // Nothing is reset here: the numbers join those already in the set, and those added before a
  // failure stay in it.
  RDS *set = compnr_set(cx, holder);
  if (!set) return -1;
  for (; list; list = list->next) {
    QpValue v;
    if (qp_eval_operand(cx, &v, list->operand) != 0) return -1;
    switch (v.op.kind) {
      case QpString:
        if (add_spec(cx, set, v.Text()) < 0) return -1;
        break;
      case QpLong:
        if (add_number(set, v.op.value.number) < 0) return -1;
        break;
      case QpSet: {
        RDS *from = static_cast<RDS *>(v.op.value.ptr);
        int type = from && from->nr_cols > 0 ? from->cols[0].type : 0;
        // Only the first column counts, and it must be of an integer type; sets of doubles or
        // texts are refused.
        if (type != RDS_CHR && type != RDS_SHT && type != RDS_LNG) {
          qp_eval_error(cx, "Expected SetOfLONG for compnr\n");
          return -1;
        }
        std::vector<unsigned char> row(size_t(from->row_size) + 1, 0);
        rds_rewind(from);
        int r;
        while ((r = rds_next_row(from, row.data())) == 0)
          if (add_number(set, rds_get_long(&from->cols[0], row.data())) < 0) return -1;
        // The source set is rewound before the read result is checked, so it is back at its start
        // after a failed read too.
        rds_rewind(from);
        if (r < 0) return -1;
        break;
      }
      default: qp_eval_error(cx, "Expected LONG for compnr, found type %d\n", v.op.kind); return -1;
    }
  }
  // Rewound so that the next reader starts at the first number.
  return rds_rewind(set) < 0 ? -1 : 0;
}
