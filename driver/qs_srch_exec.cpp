// Key search execution: the keys of a search operator from its bounds (evaluated at every start,
// as they may come from rows of tables read before), the read mode of every next read in the order
// of the index, the range check of every row with its repositioning over the gaps between the
// ranges of several key columns, and the framework calls that open, order and read the cursor.
#include <cstring>
#include <ctime>
#include <vector>

#include "base/al_log.h"
#include "base/al_num.h"
#include "base/sql_trace_bits.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_main.h"
#include "driver/dbs_session.h"
#include "driver/qs_srch.h"

namespace {

// Runs a search as a loop that qs_srch_next_row drives, giving back one row a call. The first call
// has qs_srch_prepare turn the bounds into a low and a high key and put each key part in the
// positioning state. From then on read_mode builds a key in the table's row buffer, qs_read_row
// overwrites that buffer with the row found, and qs_chk_valid_row compares the row with the bounds
// and leaves in the part states what the following read_mode needs. Row buffer and part states are
// therefore shared by these steps and must not be changed between them. Bounds have to be added
// before the search starts, and end_search gives the cursor back, so that the next call starts
// afresh.
constexpr const char *kSource = "qs_srch";

// ---- Parts and their bytes -------------------------------------------------------------------------

int part_length(const dbs_column *c) { return c->size * (c->dept > 1 ? c->dept : 1); }

// Sums the lengths of the parts before this one: with parts of 4, 2 and 8 bytes the third starts
// at 6. Keys are packed this way, while a row keeps each column at its own offset.
int part_offset(const QsSrchOper *s, int part) {
  int at = 0;
  for (int i = 0; i < part; ++i) at += part_length(s->parts[i].column);
  return at;
}

// -1 when the bytes of part `i` in A sort before those in B, 1 after, 0 equal (both keys laid out
// as the search's keys).
int compare_part(const QsSrchOper *s, int i, const uint8_t *a, const uint8_t *b) {
  // _compare_cols gives a positive result when its first argument sorts earlier, so the sign is
  // turned here to the usual order.
  dbs_column *c = s->parts[i].column;
  int at = part_offset(s, i);
  return -_compare_cols(a + at, b + at, &c, 1);
}

// The same with A the table's row (the column at its place in the row).
int compare_row_part(const QsSrchOper *s, int i, const uint8_t *row, const uint8_t *key) {
  dbs_column *c = s->parts[i].column;
  return -_compare_cols(row + c->offset, key + part_offset(s, i), &c, 1);
}

// The range test relies on the reference check operators being numbered without a gap from
// QP_REF_SKIP to QP_REF_CLRUNREF.
bool is_equality(int op) { return op == QP_EQ || (op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF); }

// Operator classes of the bound comparison.
enum Class { kEq, kGt, kGe, kLt, kLe };
// An operator not listed counts as an equality, which is how the reference checks get their class.
Class op_class(int op) {
  switch (op) {
    case QP_GT: case QP_XGT: return kGt;
    case QP_GE: case QP_XGE: return kGe;
    case QP_LT: case QP_XLT: return kLt;
    case QP_LE: case QP_XLE: return kLe;
    default: return kEq;
  }
}
bool is_lower(Class c) { return c == kGt || c == kGe; }
bool is_upper(Class c) { return c == kLt || c == kLe; }

// The bytes of a key: in place up to a size that holds the usual keys, so that a search prepared
// again for each set of a walk allocates nothing for them.
class KeyBytes {
 public:
  KeyBytes() = default;
  KeyBytes(const KeyBytes &other) { *this = other; }
  KeyBytes &operator=(const KeyBytes &other) {
    if (this == &other) return *this;
    // The length picks the buffer that holds the bytes, and data() goes by the same test. All the
    // size tests in this class have to agree, or a copy would read the wrong buffer.
    n_ = other.n_;
    if (n_ <= sizeof small_) std::memcpy(small_, other.small_, n_);
    else big_ = other.big_;
    return *this;
  }
  // The bytes start as zero, so parts that the bound gives no value for do not keep those of the
  // bound evaluated before in the same object.
  void assign(size_t n) {
    n_ = n;
    if (n <= sizeof small_) std::memset(small_, 0, n);
    else big_.assign(n, 0);
  }
  uint8_t *data() { return n_ <= sizeof small_ ? small_ : big_.data(); }
  const uint8_t *data() const { return n_ <= sizeof small_ ? small_ : big_.data(); }

 private:
  size_t n_ = 0;
  uint8_t small_[128];
  std::vector<uint8_t> big_;
};

// An evaluated bound: its operator class and the bytes it gives its part and its chain's parts.
struct Evaluated {
  const QsSrchBound *bound = nullptr;
  Class cls = kEq;
  // How many consecutive key parts have a value, counted from the bound's own part.
  int depth = 0;
  KeyBytes bytes;
};

// The bound's values into a key: 0, 1 a NULL value, -1 error.
int evaluate(const QsSrchOper *s, int part, const QsSrchBound *b, Evaluated *out) {
  out->bound = b;
  out->cls = op_class(b->op);
  out->bytes.assign(size_t(s->key_length));
  out->depth = 0;
  // Each link of the chain belongs to the next key part, and links past the last part are dropped.
  // The class of the first link holds for the whole tuple.
  for (const QsSrchBound *c = b; c && part + out->depth < s->n_parts; c = c->chain) {
    int i = part + out->depth;
    int r = qs_build_key(c->value, s->parts[i].column, out->bytes.data() + part_offset(s, i));
    if (r != 0) {
      if (r == 1 && (qs_trace_mask() & SQL_TRACE_DETAIL)) qs_trace("NULL value for key(part)\n");
      return r;
    }
    ++out->depth;
  }
  return 0;
}

// Is P tighter than Q? 0 no, 1 yes, 2 they conflict.
int tighter(const QsSrchOper *s, int part, const Evaluated &p, const Evaluated &q) {
  // Rows are the class of P, columns that of Q, both in the order of Class, for bounds on the same
  // value. P "> 5" against Q ">= 5" is row 1, column 2, which gives 1, tighter; "> 5" against "<=
  // 5" gives 2, as no value meets both.
  static const int kEqual[5][5] = {
      {0, 2, 0, 2, 0}, {2, 0, 1, 2, 2}, {0, 0, 0, 2, 0}, {2, 2, 2, 0, 1}, {0, 2, 0, 0, 0},
  };
  // Tuples are compared over the parts both have, and the first difference decides.
  int n = p.depth < q.depth ? p.depth : q.depth, sign = 0;
  for (int j = 0; j < n && sign == 0; ++j) sign = compare_part(s, part + j, p.bytes.data(), q.bytes.data());
  if (sign == 0 && p.depth != q.depth) {
    // The shorter chain is smaller for >= and <, larger for > and <=.
    if (p.depth < q.depth) {
      if (p.cls == kEq) return 0;
      // With P ">= 5" and Q ">= (5, 3)" the sign becomes -1, so P is not tighter: it also lets in
      // (5, 1). With P "> 5" it becomes 1, as that leaves out all the rows with 5.
      sign = p.cls == kGe || p.cls == kLt ? -1 : 1;
    } else {
      if (q.cls == kEq) return 1;
      sign = q.cls == kGe || q.cls == kLt ? 1 : -1;
    }
  }
  if (sign == 0) return kEqual[p.cls][q.cls];
  // A lower bound beats another one by a larger value. Against an equality or an upper bound it
  // can only conflict, by lying above it, and is otherwise no tighter.
  if (is_lower(p.cls)) return is_lower(q.cls) ? (sign > 0 ? 1 : 0) : (sign > 0 ? 2 : 0);
  if (is_upper(p.cls)) return is_upper(q.cls) ? (sign < 0 ? 1 : 0) : (sign < 0 ? 2 : 0);
  // An equality on the permitted side of a range bound is the tighter of the two; on the other
  // side no value is left.
  if (is_lower(q.cls)) return sign < 0 ? 2 : 1;
  if (is_upper(q.cls)) return sign < 0 ? 1 : 2;
  return 2;
}

void trace_conflict(int number) {
  if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Conflict[%d] \n", number);
}

// The chosen bounds of one key part into the keys: 0, 1 a NULL value, 2 a conflict, -1 error.
int choose_bounds(QsSrchOper *s, int i, Evaluated *low, Evaluated *high) {
  QsSrchKeyPart &k = s->parts[i];
  low->bound = high->bound = nullptr;
  Evaluated e;
  // Equalities go first, as one of them fills both ends and the range bounds are then tested
  // against it. Further equalities have to give the part the same value.
  for (const QsSrchBound *b = k.eq; b; b = b->next) {
    if (int r = evaluate(s, i, b, &e); r != 0) return r;
    if (!low->bound) {
      *low = e;
      *high = e;
    } else if (compare_part(s, i, e.bytes.data(), low->bytes.data()) != 0) {
      trace_conflict(466);
      return 2;
    }
  }
  for (const QsSrchBound *b = k.low; b; b = b->next) {
    if (int r = evaluate(s, i, b, &e); r != 0) return r;
    // The upper end can only be an equality at this point, since the upper bounds are evaluated
    // later.
    if (high->bound && tighter(s, i, e, *high) == 2) {
      trace_conflict(518);
      return 2;
    }
    // Only a strictly tighter bound replaces the chosen one: after "> 3" a bound ">= 5" takes
    // over, while a repeated "> 3" changes nothing.
    if (!low->bound || tighter(s, i, e, *low) == 1) *low = e;
  }
  for (const QsSrchBound *b = k.high; b; b = b->next) {
    if (int r = evaluate(s, i, b, &e); r != 0) return r;
    // Both ends are tested, because an equality may have filled the upper end too, and a lower
    // bound may already lie above this value.
    if ((low->bound && tighter(s, i, e, *low) == 2) || (high->bound && tighter(s, i, e, *high) == 2)) {
      trace_conflict(575);
      return 2;
    }
    if (!high->bound || tighter(s, i, e, *high) == 1) *high = e;
  }
  return 0;
}

bool low_inclusive(int op) { return op == QP_EQ || op == QP_GE || op == QP_XGE || op == QP_BETWEEN || is_equality(op); }
bool high_inclusive(int op) { return op == QP_EQ || op == QP_LE || op == QP_XLE || op == QP_BETWEEN || is_equality(op); }

bool ascending(const QsSrchOper *s) { return (s->flags & QSS_ASCENDING) != 0; }

// The near (reading direction) and far bound of a part: the key, its chain and their depth.
struct Side {
  bool present;
  bool inclusive;
  // The search's assembled key, in which each part has the value of its own bound.
  const uint8_t *key;
  // A whole key holding the bytes of this one bound, read for the parts after its own up to the
  // depth.
  const uint8_t *chain;
  int depth;
};
// Reading upwards, rows are entered at the low bound; reading downwards, at the high one. Callers
// can then treat both directions alike.
Side near_side(const QsSrchOper *s, int i) {
  const QsSrchKeyPart &k = s->parts[i];
  if (ascending(s))
    return {(k.range & QSK_HAS_LOW) != 0, (k.range & QSK_LOW_INCLUSIVE) != 0, s->low_key, k.low_chain, k.low_depth};
  return {(k.range & QSK_HAS_HIGH) != 0, (k.range & QSK_HIGH_INCLUSIVE) != 0, s->high_key, k.high_chain, k.high_depth};
}
Side far_side(const QsSrchOper *s, int i) {
  const QsSrchKeyPart &k = s->parts[i];
  if (!ascending(s))
    return {(k.range & QSK_HAS_LOW) != 0, (k.range & QSK_LOW_INCLUSIVE) != 0, s->low_key, k.low_chain, k.low_depth};
  return {(k.range & QSK_HAS_HIGH) != 0, (k.range & QSK_HIGH_INCLUSIVE) != 0, s->high_key, k.high_chain, k.high_depth};
}

// The row against one side of part i (and its chain's parts), in reading direction: negative
// before it, 0 on it, positive beyond.
int row_against(const QsSrchOper *s, int i, const uint8_t *row, const Side &side) {
  // The part itself is compared with the assembled key, and the chain is consulted only while
  // everything before is equal. The sign is turned for a descending search, so that negative means
  // not reached yet in either direction.
  int sign = compare_row_part(s, i, row, side.key);
  for (int j = 1; sign == 0 && j < side.depth && i + j < s->n_parts; ++j)
    sign = compare_row_part(s, i + j, row, side.chain);
  return ascending(s) ? sign : -sign;
}

void set_states(QsSrchOper *s, int from, uint8_t state) {
  for (int i = from; i < s->n_parts; ++i) s->parts[i].state = state;
}

// Moves a value from the packed key layout to the column's place in the row.
void put_part(const QsSrchOper *s, int i, uint8_t *row, const uint8_t *key) {
  const dbs_column *c = s->parts[i].column;
  std::memcpy(row + c->offset, key + part_offset(s, i), size_t(part_length(c)));
}

void fill_part(const QsSrchOper *s, int i, uint8_t *row, bool highest) {
  qs_fill_key_limit(s->parts[i].column, row + s->parts[i].column->offset, highest);
}

// The read mode of the next read (0 beyond the key, 1 at or beyond, 2 next, 3 first, 4 equal),
// with the key written into the row buffer; -1 when no row can follow.
int read_mode(QsSrchOper *s) {
  if (s->kind == QSS_FULL_SCAN) {
    // A scan has no key: the pending flag set by the preparation asks for the first row once, and
    // all later reads go on from the cursor's position.
    if (s->flags & QSS_FIRST_PENDING) {
      s->flags &= ~QSS_FIRST_PENDING;
      return 3;
    }
    return 2;
  }
  // The first part leaves the positioning state once a row has been checked, so a search for a
  // single row ends here without another read.
  if (s->parts[0].state != QSK_POSITION && (s->flags & QSS_ONE_ROW)) {
    if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Only one result expected\n");
    return -1;
  }
  bool asc = ascending(s);
  // The buffer still holds the last row. Parts that keep their value take it from there, and the
  // others are overwritten to form the next key.
  uint8_t *row = s->table->row_buf;
  int decided = -1;           // -1 undecided, 1 inclusive, 0 strict
  int decider = -1;           // the part whose bound decided
  int chain_source = -1, chain_end = -1;
  bool all_at_far = true;     // every earlier part in state 4
  for (int i = 0; i < s->n_parts; ++i) {
    QsSrchKeyPart &k = s->parts[i];
    switch (k.state) {
      case QSK_POSITION: {
        Side near = near_side(s, i);
        if (i <= chain_end) {
          // The chain of an earlier bound continues here, unless the part's own bound is tighter.
          const Side from = near_side(s, chain_source);
          bool own = false;
          if (near.present && near.depth >= 1) {
            int sign = -_compare_cols(near.key + part_offset(s, i), from.chain + part_offset(s, i), &k.column, 1);
            // With "(a, b) > (5, 3)" and "b >= 7" the chain offers 3 for b and the part's own
            // bound 7. As 7 lies further on, the read becomes at or beyond (5, 7).
            own = asc ? sign > 0 : sign < 0;
          }
          if (!own) {
            // The chain's value is written and the decision stays with the bound that started the
            // chain, so its strictness applies to the whole tuple.
            put_part(s, i, row, from.chain);
            break;
          }
          // Beyond the chain's value the row comparison holds whatever follows: the chain ends
          // here and the part's own bound decides whether its value is read.
          chain_end = -1;
          decided = near.inclusive ? 1 : 0;
          decider = i;
          put_part(s, i, row, near.key);
          if (near.depth > 1) chain_source = i, chain_end = i + near.depth - 1;
          break;
        }
        if (decided != 0) {
          if (near.present) {
            decided = near.inclusive ? 1 : 0;
            decider = i;
            put_part(s, i, row, near.key);
            // A bound over several parts has its later values taken from its chain in the
            // following turns of the loop.
            if (near.depth > 1) chain_source = i, chain_end = i + near.depth - 1;
          } else {
            // Without a bound the part starts at its near end, the lowest value when ascending, so
            // that no row under the earlier parts is passed over.
            fill_part(s, i, row, !asc);
          }
        } else {
          // An earlier part is strict, so the rest goes to the far end. For "a > 5" on (a, b) the
          // key is 5 with the highest b, and reading beyond it passes all the rows with 5.
          fill_part(s, i, row, asc);
        }
        break;
      }
      case QSK_EXHAUSTED:
        if (all_at_far) {
          if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("No more rows expected (MAX)\n");
          return -1;
        }
        // Leaves the current value of the earlier parts. With a between 1 and 9, b up to 3 and the
        // row (4, 5), the key becomes 4 with the highest b, and the strict read lands on the first
        // row with a larger a.
        fill_part(s, i, row, asc);
        decided = 0;
        break;
      default: break;  // states 1 and 4 keep the value of the last row
    }
    all_at_far = all_at_far && k.state == QSK_AT_FAR;
  }
  if (s->flags & QSS_ONE_ROW) return 4;
  // No bound took part: a fresh search begins at the end of the index, and one that has a row goes
  // on to the next.
  if (decided < 0) return s->parts[0].state == QSK_POSITION ? 3 : 2;
  // A strict bound of the tail: the row after the key in the whole order of the index (the reads
  // beyond a key compare the index's own parts only).
  if (decided == 0 && decider >= s->n_index_parts && s->n_index_parts < s->n_parts) return 2;
  return decided;
}

uint32_t row_command(int mode, bool asc) {
  // Indexed by the result of read_mode, so the order of the entries in both tables has to follow
  // its numbering.
  static const uint32_t kAsc[] = {QS_DB_GT, QS_DB_GE, QS_DB_NEXT, QS_DB_FIRST, QS_DB_EQ};
  static const uint32_t kDesc[] = {QS_DB_LT, QS_DB_LE, QS_DB_PREV, QS_DB_LAST, QS_DB_EQ};
  return asc ? kAsc[mode] : kDesc[mode];
}

// A reference check that delivers its no-row result: the row state and the first part's.
void deliver_no_row(QsSrchOper *s) {
  s->table->row_state = s->kind == QSS_REF_CLEAR ? QS_ROW_CLEARED : QS_ROW_UNREF;
  if (s->kind == QSS_REF_SETUNREF) s->table->row_state = QS_ROW_UNREF;
  // With the first part exhausted read_mode finds nothing more to read, so the next call ends the
  // search instead of giving this result again.
  s->parts[0].state = QSK_EXHAUSTED;
}

// Ends the run and returns 1, the caller's end of rows. As the state goes back to not started, a
// later call evaluates the bounds again.
int end_search(QsQuery *, QsSrchOper *s) {
  s->state = QSS_NOT_STARTED;
  QsTable *t = s->table;
  if (t->cursor) {
    dbs_detach_cursor(t->cursor);
    t->cursor = 0;
  }
  return 1;
}

// A deadline of zero or less means no limit.
bool time_is_up(const QsQuery *q) { return q->deadline > 0 && int64_t(std::time(nullptr)) >= q->deadline; }

// Stops at the first blank or NUL and writes at most n - 1 characters and a NUL; the buffers of 10
// used here take names of up to 9.
const char *trimmed(const char *name, char *out, size_t n) {
  size_t i = 0;
  for (; i + 1 < n && name[i] && name[i] != ' '; ++i) out[i] = name[i];
  out[i] = '\0';
  return out;
}

}  // namespace

// ---- Limits and key parts ----------------------------------------------------------------------------

void qs_fill_key_limit(const dbs_column *c, uint8_t *key, bool highest) {
  int n = part_length(c);
  switch (c->type) {
    case 1: std::memset(key, highest ? 0xFF : 0x00, size_t(n)); return;  // a byte orders 0..255
    // High byte first, so the ends are 7F FF and 80 00, the same layout qs_build_key writes for
    // this type.
    case 2: key[0] = highest ? 0x7F : 0x80, key[1] = highest ? 0xFF : 0x00; return;
    case 3:
    case 7:
    case 12: dbs_put_be32(key, highest ? 0x7FFFFFFFu : 0x80000000u); return;
    // qs_build_key clamps its floats to a range within these ends, so a built key does not lie
    // outside them.
    case 4: al_put_float(key, highest ? 1e32 : -1e32); return;
    case 5: al_put_double(key, highest ? 9.999999999999e75 : -9.999999999999e75); return;
    default:
      // Text orders bytewise, as the tables keep it: the ends of the byte range, the lowest without
      // the NUL that no database text holds.
      std::memset(key, highest ? 0xFF : 0x01, size_t(n));
      return;
  }
}

int qs_build_key(const QpOperand *o, const dbs_column *c, uint8_t *key) {
  QpValue v;
  // Returns 0 with the key written, 1 for a NULL value and -1 on error. In the last two cases the
  // key bytes are left as they were.
  if (qp_eval_operand(qs_eval_context, &v, o) != 0) return -1;
  if (v.IsNull()) return 1;
  bool number = v.op.kind == QpLong || v.op.kind == QpDouble;
  double d = v.op.kind == QpDouble ? v.Double()->value : double(v.op.value.number);
  auto clamp = [](double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; };
  const char *type_name = nullptr;
  switch (c->type) {
    case 1:
      if (!number) type_name = "CHAR";
      else key[0] = uint8_t(clamp(d, 0, 255));
      break;
    case 2:
      if (!number) {
        type_name = "SHORT";
      } else {
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined in C++. A value of 40000 becomes 32767, stored as 7F FF.
        auto x = uint16_t(int16_t(clamp(d, -32768, 32767)));
        key[0] = uint8_t(x >> 8), key[1] = uint8_t(x);
      }
      break;
    case 3:
    case 7:
    case 12:
      if (!number) type_name = "LONG";
      else dbs_put_be32(key, uint32_t(v.op.kind == QpLong ? v.op.value.number : int32_t(clamp(d, -2147483648.0, 2147483647.0))));
      break;
    case 4:
      if (!number) type_name = "FLOAT";
      else al_put_float(key, clamp(d, -9.999999999999e31, 9.999999999999e31));
      break;
    case 5:
      if (!number) type_name = "DOUBLE";
      else al_put_double(key, d);
      break;
    case 6:
    case 9: {
      if (v.op.kind != QpString) {
        type_name = "STRING";
        break;
      }
      // Text is padded with blanks or cut to the column's length: for 4 bytes "AB" gets two
      // blanks, and "ABCDE" becomes "ABCD".
      size_t n = size_t(part_length(c)), len = std::strlen(v.Text());
      std::memset(key, ' ', n);
      std::memcpy(key, v.Text(), len < n ? len : n);
      break;
    }
    default:
      qs_trace("Unimplemented type in build_key %d\n", int(c->type));
      qs_set_errno(DBS_E_ILLEGAL_STATE);
      return -1;
  }
  if (type_name) {
    // The search fails rather than read with the bytes of another search.
    qs_illegal(kSource, __LINE__);
    Log_mesg(kSource, __LINE__, "build_key", 0, "Wrong QPoperand type %d assigned to %s (column %s)", int(v.op.kind),
             type_name, c->name);
    qs_set_errno(DBS_E_ILLEGAL_STATE);
    return -1;
  }
  return 0;
}

// ---- Search operators ------------------------------------------------------------------------------------

QsSrchOper *qs_new_srch_oper(QsQuery *q, QsTable *t, const dbs_index *index) {
  return qs_new_srch_oper(q, t, index, nullptr, 0);
}

// The operator and its parts come from the query's pool. Tail columns follow those of the index as
// further key parts, so that bounds on them are checked and positioned in the same way. Without an
// index the result is a full scan with no parts.
QsSrchOper *qs_new_srch_oper(QsQuery *q, QsTable *t, const dbs_index *index, dbs_column *const *tail, int n_tail) {
  auto *s = qp_new<QsSrchOper>(q->pool);
  if (!s) return nullptr;
  s->table = t;
  s->index = index;
  s->kind = index ? QSS_KEY_SEARCH : QSS_FULL_SCAN;
  s->state = QSS_NOT_STARTED;
  if (!index) return s;
  int n = index->n_parts + (tail ? n_tail : 0);
  s->n_index_parts = uint16_t(index->n_parts);
  s->n_parts = uint16_t(n);
  s->parts = static_cast<QsSrchKeyPart *>(qp_alloc(q->pool, int32_t(sizeof(QsSrchKeyPart)) * n));
  if (!s->parts) return nullptr;
  for (int i = 0; i < n; ++i) {
    dbs_column *c = i < index->n_parts ? index->parts[i] : tail[i - index->n_parts];
    s->parts[i].column = c;
    // The key length is the sum over all parts, tail included; every key and chain buffer is sized
    // by it.
    s->key_length += part_length(c);
  }
  return s;
}

QsSrchBound *qs_srch_add_bound(QsQuery *q, QsSrchOper *s, int part, QsSrchBound **target, QpOperand *value, int op) {
  if (part < 0 || part >= s->n_parts) return nullptr;
  QsSrchKeyPart &k = s->parts[part];
  QsSrchBound **list;
  switch (op) {
    case QP_EQ:
    case QP_REF_SKIP:
    case QP_REF_CLEAR:
    case QP_REF_SETUNREF:
    case QP_REF_CLRUNREF: list = &k.eq; break;
    case QP_GT: case QP_GE: case QP_XGT: case QP_XGE: list = &k.low; break;
    case QP_LT: case QP_LE: case QP_XLT: case QP_XLE: list = &k.high; break;
    default:
      qs_illegal(kSource, __LINE__);
      qs_trace("Operator %d in make_srch_oper_col\n", op);
      return nullptr;
  }
  // A given target replaces the list picked from the operator, though the operator still has to be
  // one the switch accepts.
  if (target) list = target;
  auto *b = qp_new<QsSrchBound>(q->pool);
  if (!b) return nullptr;
  b->value = value;
  b->op = op;
  // An "=" goes after a reference check at the head of the equalities.
  if (op == QP_EQ && *list && (*list)->op >= QP_REF_SKIP && (*list)->op <= QP_REF_CLRUNREF) list = &(*list)->next;
  // Bounds are put in at the front, so a list holds the newest first.
  b->next = *list;
  *list = b;
  return b;
}

// Returns 1 when the search can read, 0 when its bounds leave no row and -1 on error. It runs
// again at each start and overwrites the keys, flags and part states of the run before.
int qs_srch_prepare(QsQuery *q, QsSrchOper *s) {
  s->flags &= ~QSS_REF_NULL;
  QsTable *t = s->table;
  if (s->kind == QSS_FULL_SCAN) {
    // The scan reads in the order of the index chosen for the table (an ORDER BY, a MIN or MAX).
    if (!s->index && t->dd) s->index = dbs_find_index_by_number(t->dd, t->index_number ? t->index_number : 1);
    bool descending = t->view && (t->view->flags & QSV_DESC);
    // Besides the direction a scan needs only the mark that its first read is still to come.
    s->flags = uint16_t((s->flags & ~QSS_ASCENDING) | (descending ? 0 : QSS_ASCENDING) | QSS_FIRST_PENDING);
    return 1;
  }
  int n = s->key_length;
  bool all_equal = true;
  for (int i = 0; i < s->n_parts; ++i) all_equal = all_equal && s->parts[i].eq;
  // Allocated at the first start and reused, since the pool would otherwise grow with every
  // restart.
  if (!s->key_block) {
    s->key_block = static_cast<uint8_t *>(qp_alloc(q->pool, n * (all_equal ? 2 : 3)));
    // Each part has room for two whole keys, its low and its high chain. With 3 parts and a key of
    // 12 bytes that is 72 bytes, and the second part's chains start at 24 and 36.
    auto *chains = static_cast<uint8_t *>(qp_alloc(q->pool, 2 * n * s->n_parts));
    if (!s->key_block || !chains) return -1;
    s->low_key = s->key_block + n;
    // When every part has an equality both ends are the same, so the two keys share their bytes
    // and the writes to the high key below are left out.
    s->high_key = all_equal ? s->low_key : s->low_key + n;
    for (int i = 0; i < s->n_parts; ++i) {
      s->parts[i].low_chain = chains + 2 * n * i;
      s->parts[i].high_chain = s->parts[i].low_chain + n;
    }
  }
  // At most one row can match when all parts of an index without duplicates are fixed, and a
  // reference check wants no more than one.
  if ((s->flags & QSS_REF) || (all_equal && s->index && !s->index->Dupl)) s->flags |= QSS_ONE_ROW;
  else s->flags &= ~QSS_ONE_ROW;
  s->flags &= ~(QSS_LOW_RANGE | QSS_HIGH_RANGE);
  for (int i = 0; i < s->n_parts; ++i) {
    QsSrchKeyPart &k = s->parts[i];
    Evaluated low, high;
    int r = choose_bounds(s, i, &low, &high);
    if (r < 0) return -1;
    if (r == 1) {
      // A reference with a NULL value still owes its caller a result, so the start succeeds and
      // qs_srch_next_row acts on the flag before reading.
      if (s->flags & QSS_REF) {
        s->flags |= QSS_REF_NULL;
        k.state = QSK_POSITION;
        return 1;
      }
      // A comparison with NULL is not true for any row, so the search is empty.
      if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Srch: NULL value result\n");
      return 0;
    }
    if (r == 2) {
      if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Srch: No/Conflicting conditions\n");
      return 0;
    }
    k.range = 0;
    int at = part_offset(s, i), length = part_length(k.column);
    k.chosen_low = const_cast<QsSrchBound *>(low.bound);
    k.chosen_high = const_cast<QsSrchBound *>(high.bound);
    k.low_depth = uint8_t(low.bound ? low.depth : 0);
    k.high_depth = uint8_t(high.bound ? high.depth : 0);
    if (low.bound) {
      k.range |= QSK_HAS_LOW | (low_inclusive(low.bound->op) ? QSK_LOW_INCLUSIVE : 0);
      // The assembled key takes this part's own bytes only, as the other parts have bounds of
      // their own. The chain copy below keeps the whole tuple.
      std::memcpy(s->low_key + at, low.bytes.data() + at, size_t(length));
      std::memcpy(k.low_chain, low.bytes.data(), size_t(n));
    } else {
      // An open end gets the type's limit, so the key has a value in every part.
      qs_fill_key_limit(k.column, s->low_key + at, false);
    }
    if (high.bound) {
      k.range |= QSK_HAS_HIGH | (high_inclusive(high.bound->op) ? QSK_HIGH_INCLUSIVE : 0);
      if (s->high_key != s->low_key) std::memcpy(s->high_key + at, high.bytes.data() + at, size_t(length));
      std::memcpy(k.high_chain, high.bytes.data(), size_t(n));
    } else if (s->high_key != s->low_key) {
      qs_fill_key_limit(k.column, s->high_key + at, true);
    }
    if (!k.eq) {
      if (k.low) s->flags |= QSS_LOW_RANGE;
      if (k.high) s->flags |= QSS_HIGH_RANGE;
    }
    k.state = QSK_POSITION;
  }
  bool asc;
  // The view's own direction goes first, then the table's search order, then the hint. Failing
  // these, a first part with only an upper bound is read downwards: "a < 10" can then be
  // positioned at 10.
  if (t->view && (t->view->flags & (QSV_ASC | QSV_DESC))) asc = (t->view->flags & QSV_ASC) != 0;
  else if (t->search_order) asc = t->search_order > 0;
  else if (s->flags & (QSS_HINT_ASC | QSS_HINT_DESC)) asc = (s->flags & QSS_HINT_ASC) != 0;
  else asc = !(s->n_parts > 0 && !s->parts[0].eq && !s->parts[0].low && s->parts[0].high);
  s->flags = uint16_t(asc ? s->flags | QSS_ASCENDING : s->flags & ~QSS_ASCENDING);
  if (qs_trace_mask() & SQL_TRACE_DETAIL) {
    char name[10];
    qs_trace("Srch condition for %s:\n", trimmed(t->name, name, sizeof name));
  }
  return 1;
}

int qs_chk_valid_row(QsQuery *q, QsSrchOper *s) {
  const uint8_t *row = s->table->row_buf;
  // While this holds, the row has to be at or after the start tuple, so a smaller value means that
  // the read returned something it was not asked for.
  bool on_near = true;  // every earlier part sits exactly on its near bound
  for (int i = 0; i < s->n_parts; ++i) {
    QsSrchKeyPart &k = s->parts[i];
    k.state = QSK_CHECKED;
    Side near = near_side(s, i);
    if (near.present) {
      int d = row_against(s, i, row, near);
      if (d < 0 && on_near) {
        QsTable *t = s->table;
        char name[10];
        int company = t->dd ? t->dd->data_compnr : 0;
        if (dbs_trace_flag_word) {
          qs_trace("!!! Wrong row returned (error %d)\n", DBS_E_WRONG_ROW);
          qs_trace("Search oper:\n");
          qs_trace("Key values of retrieved row:\n");
          for (int j = 0; j < s->n_parts; ++j) {
            dbs_column *c = s->parts[j].column;
            qs_trace("Col : %8s, Value: %s\n", c->name, dbs_key_text(row + c->offset, &c, 1).c_str());
          }
        }
        qs_set_errno(DBS_E_WRONG_ROW);
        // This call fills the name that the log message after it uses as well.
        qs_error("Wrong row returned for table %s%03d", trimmed(t->name, name, sizeof name), company);
        Log_mesg(kSource, __LINE__, "chk_valid_row", 0, "Wrong row returned for table %s%03d", name, company);
        return -1;
      }
      if (d < 0 || (d == 0 && !near.inclusive)) {
        // The row lies before this part's range under a later value of an earlier part. With "a >=
        // 5" and "b >= 3" the row (6, 1) keeps 6 and puts b back to positioning, so the next read
        // is at or beyond (6, 3).
        set_states(s, i, QSK_POSITION);
        return 0;
      }
      // Past the near bound of one part, the later parts may hold any value, even one before their
      // own bound.
      if (d > 0) on_near = false;
    } else {
      on_near = false;
    }
    Side far = far_side(s, i);
    if (far.present) {
      int d = row_against(s, i, row, far);
      if (d > 0 || (d == 0 && !far.inclusive)) {
        // Under the current values of the earlier parts no further row can match, as later rows
        // only go further beyond this bound.
        set_states(s, i, QSK_EXHAUSTED);
        for (int j = 0; j < i; ++j)
          if (s->parts[j].state == QSK_AT_FAR) s->parts[j].state = QSK_EXHAUSTED;
        return 0;
      }
      if (d == 0) k.state = QSK_AT_FAR;
    }
  }
  (void)q;
  return 1;
}

// ---- The framework calls -----------------------------------------------------------------------------------

int qs_read_row(QsQuery *q, QsTable *t, uint32_t command) {
  // Such a table reads as if it were empty, without touching the cursor.
  if (t->flags & QST_UNREADABLE) return DBS_E_NO_RECORD;
  bool checked = !q || !(q->top->flags & QSP_INTERNAL);
  if (dbs_exec_row(t->cursor, command, t->row_buf, t->dd->row_len, checked) == 0) return 0;
  // A failure that left no error number still has to give a value other than 0, or it would be
  // taken for a row.
  int e = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
  // These come back without a message, as the caller decides what they mean for the search.
  if (e == 110 || e == DBS_E_NO_RECORD || e == DBS_E_PERMISSION) return e;
  char name[10];
  qs_set_errno(e);
  qs_error("Read row error %d on %s%03d\n", e, trimmed(t->name, name, sizeof name), t->dd->data_compnr);
  return e;
}

int qs_set_order(QsQuery *, QsTable *t, int key_number) {
  int32_t argument = key_number;
  if (dbs_cursor_table_action(t->cursor, DBS_T_CHANGE_ORDER, &argument) == 0) return 0;
  int e = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
  char name[10];
  trimmed(t->name, name, sizeof name);
  qs_set_errno(e);
  if (e == DBS_E_NO_TABLE) qs_error("Table %s%03d does not exist", name, t->dd->data_compnr);
  else qs_error("Change order (to idx %d) error %d on %s%03d", key_number, e, name, t->dd->data_compnr);
  return -1;
}

int qs_table_permission_current(QsQuery *q, QsTable *t) {
  QsPermData *p = t->perm;
  // The expression belongs to one pair of company numbers and is renewed only when either of them
  // differs.
  if (!p || (p->physical == t->dd->data_compnr && p->logical == t->dd->compnr)) return 0;
  p->physical = t->dd->data_compnr;
  p->logical = t->dd->compnr;
  if (qs_refresh_permission_expression(q, t) != 0) return -1;
  if (qs_trace_mask() & SQL_TRACE_TREES) {
    qs_trace("Added Permission Expression (pcompnr: %d, lcompnr: %d):\n", p->physical, p->logical);
    if (p->condition) qs_dump_tree(p->condition, nullptr, 0, 1);
    else qs_trace("No Expression\n");
  }
  return 0;
}

int qs_srch_next_row(QsQuery *q, QpOperand *operand) {
  auto *s = static_cast<QsSrchOper *>(operand->value.ptr);
  QsTable *t = s->table;
  if (!s || !t || !t->dd) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  if (!t->row_buf && !(t->row_buf = static_cast<uint8_t *>(qp_alloc(q->pool, t->dd->row_len + 1)))) return -1;
  // The row limit was reached after the last row. A running search ends here without another read;
  // otherwise the flag is just dropped.
  if (s->flags & QSS_ENOUGH) {
    s->flags &= ~QSS_ENOUGH;
    if (s->state == QSS_RUNNING) return end_search(q, s);
  }
  if (s->state == QSS_NOT_STARTED) {
    s->taken = 0;
    s->flags &= ~QSS_FILLED;
    int r = qs_srch_prepare(q, s);
    // Bounds that leave no row end the search before a cursor is attached.
    if (r <= 0) return r < 0 ? -1 : 1;
    char name[10];
    trimmed(t->name, name, sizeof name);
    // Cleared only after the preparation, which uses the number to pick the index of a scan, and
    // set again once the new order is in force.
    t->index_number = 0;
    if (!t->cursor && dbs_attach_cursor(q->session, &t->cursor, name, t->dd->compnr, DBS_CURSOR_NORMAL) != 0) {
      t->cursor = 0;
      qs_set_errno(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
      return -1;
    }
    int key = s->index ? s->index->number : 1;
    if (qs_set_order(q, t, key) != 0) return -1;
    t->index_number = uint8_t(key);
    if (qs_table_permission_current(q, t) != 0) return -1;
    // Set last, so that a start that failed on the way is prepared again by the next call.
    s->state = QSS_RUNNING;
  }
  bool ref = s->kind >= QSS_REF_SETUNREF && s->kind <= QSS_REF_CLEAR;
  // A first part still to be positioned means that nothing has been read yet, so the result
  // without a row can be given before any read.
  if (ref && s->n_parts > 0 && s->parts[0].state == QSK_POSITION) {
    bool unfilled = false;
    if (s->kind == QSS_REF_CLRUNREF) {
      std::vector<dbs_column *> cols;
      for (int i = 0; i < s->n_parts; ++i) cols.push_back(s->parts[i].column);
      unfilled = !dbs_key_is_filled(s->low_key, cols.data(), int(cols.size()));
    }
    if ((s->flags & QSS_REF_NULL) || unfilled) {
      if (s->flags & QSS_REF_RANGES) return end_search(q, s);
      deliver_no_row(s);
      return 0;
    }
  }
  for (;;) {
    // Tested before every read, as rejected rows keep the loop going without returning to the
    // caller.
    if (time_is_up(q)) {
      qs_set_errno(DBS_E_TIME_LIMIT);
      qs_error("Query time limit reached");
      return -1;
    }
    int mode = read_mode(s);
    if (mode < 0) break;
    int e = qs_read_row(q, t, row_command(mode, ascending(s)));
    if (e == 110 || e == DBS_E_NO_RECORD) break;
    if (e == DBS_E_PERMISSION) continue;
    if (e != 0) return -1;
    if (s->kind != QSS_FULL_SCAN) {
      int v = qs_chk_valid_row(q, s);
      if (v < 0) return -1;
      // The row was outside the ranges, and the part states now tell read_mode where to go on.
      if (v == 0) continue;
    }
    t->row_state = QS_ROW_READ;
    // Lets qs_srch_row_taken find the search that the counted row came from.
    t->last_search = s;
    return 0;
  }
  if (ref && !(s->flags & QSS_REF_RANGES) && s->parts[0].state != QSK_EXHAUSTED) {
    deliver_no_row(s);
    return 0;
  }
  return end_search(q, s);
}

void qs_srch_row_taken(QsTable *t, int32_t limit) {
  // Rows count towards the limit only when the table is read in a set order.
  if (!t->search_order || limit <= 0) return;
  // With a limit of 10 the tenth row sets the flags and the next call for a row ends the search.
  // QSS_FILLED stays set after that end, until the next start clears it.
  if (QsSrchOper *s = t->last_search; s && s->state == QSS_RUNNING && ++s->taken >= limit)
    s->flags |= QSS_ENOUGH | QSS_FILLED;
}

// True when the given row comes before all rows of a search not yet started, in its reading
// direction; false also covers the cases that cannot be told. It prepares the search, so its keys
// and direction are overwritten.
bool qs_srch_row_precedes(QsQuery *q, QsSrchOper *s, const uint8_t *row) {
  if (!row || s->kind != QSS_KEY_SEARCH || (s->flags & QSS_REF) || s->state != QSS_NOT_STARTED) return false;
  if (qs_srch_prepare(q, s) != 1) return false;
  // The search's rows start at the tuple of its parts' near bounds: a row before that tuple, or
  // on an exclusive bound of it, comes before them all.
  for (int i = 0; i < s->n_parts; ++i) {
    Side near = near_side(s, i);
    if (!near.present) return false;
    int d = row_against(s, i, row, near);
    // For "a >= 5" and "b > 3" read upwards, the row (5, 3) is level on a and on the exclusive
    // bound of b, so it precedes them all.
    if (d < 0 || (d == 0 && !near.inclusive)) return true;
    if (d > 0) return false;
  }
  return false;
}

// Negative when A starts first, positive when B does, and 0 when they start alike or cannot be
// compared. Both have to be prepared, since their keys and directions are read here.
int qs_srch_start_compare(const QsSrchOper *a, const QsSrchOper *b) {
  if (a->index != b->index || ascending(a) != ascending(b)) return 0;
  for (int i = 0; i < a->n_parts && i < b->n_parts; ++i) {
    Side x = near_side(a, i), y = near_side(b, i);
    // A search without a near bound starts at the end of the index, hence before one that has a
    // bound.
    if (!x.present || !y.present) return x.present == y.present ? 0 : x.present ? 1 : -1;
    dbs_column *c = a->parts[i].column;
    if (c != b->parts[i].column) return 0;
    int before = _compare_cols(x.key + part_offset(a, i), y.key + part_offset(b, i), &c, 1);  // 1: x first
    // Reading downwards the larger value is met first, so the sign turns.
    if (before) return ascending(a) ? -before : before;
    // At the same value ">= 5" starts before "> 5".
    if (x.inclusive != y.inclusive) return x.inclusive ? -1 : 1;
    // Both leave out the rows with this value, so the following parts say nothing more about the
    // start.
    if (!x.inclusive) return 0;
  }
  return 0;
}

// Handles are set to 0 after the detach, so that a second call, or the end of a search, does not
// detach them again.
void qs_close_query_cursors(QsQuery *q) {
  qs_dexpr_close(q);
  for (int i = 0; i < q->n_tables; ++i)
    if (QsTable *t = q->tables[i]; t->cursor) {
      dbs_detach_cursor(t->cursor);
      t->cursor = 0;
    }
}
