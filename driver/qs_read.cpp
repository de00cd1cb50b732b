// The request reader of a db view: the request tokens of one message, the sections of a query
// part, conditions, operands, value lists, hints and the allowed company numbers, building the
// query record as it reads. Every index, count and string read is checked against the query; a
// stream that breaks a rule records 511 and ends the driver after the reply (state 23).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_num.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/sql_trace_bits.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"
#include "rds/rds.h"

namespace {

constexpr const char *kSource = "qs_parse";
// One counter in Reader serves read_operand, read_list and read_query, so nesting mixed from all
// three counts toward this limit. It bounds the recursion that a stream can cause.
constexpr int kMaxDepth = 200;  // nesting of lists, operands and subqueries

bool trace_stream() { return (qs_trace_mask() & SQL_TRACE_PACKETS) != 0; }

// Failure is sticky: once `bad` is set, each read returns a neutral value (0, -1, false or null)
// without touching the stream. Callers can therefore chain several reads and test `bad` once, but
// must test it before they trust a value, since 0 is also a legal number.
struct Reader {
  STRM *s;
  QsQuery *q;
  bool bad = false;
  // Raised on entry and lowered on a normal return. Some failing paths leave it raised, which does
  // not matter because `bad` is not cleared again and ends the reading.
  int depth = 0;
  QsQueryPart *part = nullptr;  // the query part being read

  // sget16 and sget32 have no spare return value to report the end of the stream, so u2 and u4
  // look at the flags afterwards. Readers built on sgetc test for a negative result instead.
  bool ended() { return (s->flags & (STRM_EOF | STRM_ERR)) != 0; }

  // Records the protocol failure once: 511, its text (or the given one), state 23. The driver
  // ends after this reply, so 511 replaces a number recorded before in the message (a store that
  // refused an image of the stream has reported its own).
  void fail(const char *text = nullptr) {
    // The first failure in a message keeps its text; later ones, often mere consequences of it,
    // change nothing.
    if (bad) return;
    bad = true;
    q->errnum = 0;
    qs_set_errno(DBS_E_VERSION);
    qs_set_errmsg("%s", text ? text : al_db_errtext(DBS_E_VERSION));
    q->state = QPS_STATUS_PROTOCOL;
  }
  // Gives -1 after a failure. No byte of a stream yields that value, so a chain of comparisons
  // such as the one in read_query falls through to its test of `bad`.
  int token() {
    if (bad) return -1;
    int t = sgetc(s);
    if (t < 0) {
      fail();
      return -1;
    }
    if (trace_stream()) {
      const char *name = qp_token_name(t);
      qs_trace("\n(T%d)%s ", t, name ? name : "");
    }
    return t;
  }
  int u1() {
    if (bad) return 0;
    int c = sgetc(s);
    if (c < 0) return fail(), 0;
    if (trace_stream()) qs_trace("(Bu1)%d ", c);
    return c;
  }
  int u2() {
    if (bad) return 0;
    uint32_t v = sget16(s);
    if (ended()) return fail(), 0;
    if (trace_stream()) qs_trace("(Bu2)%u ", v);
    // The result is 0 to 65535. A caller that wants a signed 16-bit number casts it itself, as
    // read_tables does for the company number, where 65535 becomes -1.
    return int(v);
  }
  int32_t u4() {
    if (bad) return 0;
    uint32_t v = sget32(s);
    if (ended()) return fail(), 0;
    if (trace_stream()) qs_trace("(Bu4)%d ", int32_t(v));
    return int32_t(v);
  }
  bool bytes(void *to, int n) {
    if (bad) return false;
    if (sread(s, to, n) != n) return fail(), false;
    // The precision n limits the print to the bytes just read, because the target need not end in
    // a zero byte.
    if (trace_stream()) qs_trace("(M%d)%.*s ", n, n, static_cast<const char *>(to));
    return true;
  }
  // A string of at most QS_MAX_STRING bytes, copied into the query's memory.
  char *str() {
    if (bad) return nullptr;
    // Collected outside the pool first, so a string that is cut off or too long takes no query
    // memory.
    std::vector<char> buf;
    for (;;) {
      int c = sgetc(s);
      if (c < 0) return fail(), nullptr;
      if (c == 0) break;
      // The terminator is tested before the length: a string of exactly QS_MAX_STRING bytes
      // passes, and one more byte fails it.
      if (int(buf.size()) >= QS_MAX_STRING) return fail(), nullptr;
      buf.push_back(char(c));
    }
    buf.push_back('\0');
    if (trace_stream()) qs_trace("(S)%s ", buf.data());
    char *copy = static_cast<char *>(qp_alloc(q->pool, int32_t(buf.size())));
    if (!copy) return fail(), nullptr;
    std::memcpy(copy, buf.data(), buf.size());
    return copy;
  }
  // A table of the query by its 0-based number.
  QsTable *table(int number) {
    if (bad) return nullptr;
    // n_tables grows while read_tables runs, so a stream can refer only to tables it has already
    // declared.
    if (number < 0 || number >= q->n_tables) return fail(), nullptr;
    return q->tables[number];
  }
  // Takes room for `count` adjacent records from the query's pool, and no constructor runs.
  // Callers leave fields unset, such as the `next` of a new list item or the unused slots of a
  // sub-expression, and so count on the pool handing out zeroed memory.
  template <class T> T *alloc(int32_t count = 1) {
    if (bad) return nullptr;
    auto *p = static_cast<T *>(qp_alloc(q->pool, int32_t(sizeof(T)) * count));
    if (!p) {
      dbs_errno = DBS_E_MEMORY;
      fail("Memory error");
    }
    return p;
  }
};

// Declared ahead because the readers recurse through each other: an operand can hold a subquery, a
// subquery holds conditions, and a condition holds operands.
QpOperand *read_operand(Reader &r);
int read_query(Reader &r, QsQueryPart *part);

// The client's number format as ATT_SERVER gave it; the server's own without a known one.
int client_format() {
  int f = dbs_server ? dbs_server->fformat : 0;
  // With the fallback, qs_client_real returns at once and read_set_store skips its conversion
  // pass.
  return f >= AL_FLOAT_IEEE_BE && f <= AL_FLOAT_OS390 ? f : int(AL_FLOAT_IEEE_LE);
}

// ---- Operands ---------------------------------------------------------------------------------

QpOperand *operand(Reader &r, int32_t kind, void *value) {
  // After any earlier failure alloc gives null, so operand does too. Callers can pass its result
  // straight on without a test of their own.
  auto *o = r.alloc<QpOperand>();
  if (!o) return nullptr;
  o->kind = kind;
  o->value.ptr = value;
  return o;
}

QsTable *table_of(QpOperand *o);

// The one table that all members lead to, or null for an empty list, for a member without a table
// and for members of different tables. (a.x, a.y) gives a; (a.x, b.y) and (a.x, 5) give null,
// since a constant is a bind variable and leads nowhere. It recurses with table_of, so lists
// inside lists work as well.
QsTable *list_table(const QpOperandList *list) {
  QsTable *t = nullptr;
  for (; list; list = list->next) {
    QsTable *e = table_of(list->operand);
    if (!e || (t && e != t)) return nullptr;
    t = e;
  }
  return t;
}

// The table an operand leads to, or null.
QsTable *table_of(QpOperand *o) {
  if (!o) return nullptr;
  switch (o->kind) {
    case QpsColumn:
    case QpsHavingCol: return static_cast<QsColumnRef *>(o->value.ptr)->table;
    case QpsColList:
    case QpsCombined: return list_table(static_cast<QpOperandList *>(o->value.ptr));
    case QpsCompnrTbl: return static_cast<QsTable *>(o->value.ptr);
    case QpSubexpr: {
      auto *e = static_cast<QpSubexprRec *>(o->value.ptr);
      // The left side decides when it has a table, so a.x + b.y leads to a and 1 + b.y leads to b.
      // The third and fourth operands are not looked at.
      QsTable *t = table_of(e->left);
      return t ? t : table_of(e->right);
    }
    default: return nullptr;
  }
}

// A bind variable holding a constant of the stream, listed for sharing.
QpOperand *constant(Reader &r, int32_t kind, void *value, QpList *list) {
  // Two records are made: the holder with the value and the bind variable pointing to it, so
  // constants and host variables look alike to later code. QSB_CONSTANT tells them apart from the
  // binds of bind_on.
  auto *b = r.alloc<QsBind>();
  auto *holder = r.alloc<QpOperand>();
  if (!b || !holder) return nullptr;
  holder->kind = kind;
  holder->value.ptr = value;
  b->holder = holder;
  b->flags = QSB_CONSTANT;
  QpOperand *o = operand(r, QpsBindVar, b);
  if (o && qp_list_add(list, o) != 0) r.fail("Memory error");
  return o;
}

// The bind points at a holder that lives in the query record, so a value that read_value_list
// stores there later is seen through it without touching the condition tree. The holder arrays
// must therefore stay where they are once operands refer to them.
QpOperand *bind_on(Reader &r, QpOperand *holder) {
  auto *b = r.alloc<QsBind>();
  if (!b) return nullptr;
  b->holder = holder;
  return operand(r, QpsBindVar, b);
}

// The width a numeric store type needs (0: any width).
int numeric_width(int type) {
  switch (type) {
    case RDS_CHR: return 1;
    case RDS_SHT: return 2;
    case RDS_LNG: case RDS_FLT: return 4;
    case RDS_DBL: return 8;
    default: return 0;
  }
}

// A one-column store of a set: its type, row size and image, its reals in the server's format.
RDS *read_set_store(Reader &r) {
  int type = r.u1();
  int size = r.u2();
  r.u4();  // the sender's row count; the image carries its own
  if (r.bad) return nullptr;
  if (type < RDS_CHR || type > RDS_VRAW || size < 1 || size > RDS_MAX_SIZE) return r.fail(), nullptr;
  // A number must have exactly its type's width here, whereas valid_store_column also accepts a
  // larger size. The conversion pass below depends on it: qs_client_reals skips a real column
  // whose size differs from its width.
  if (numeric_width(type) && size != numeric_width(type)) return r.fail(), nullptr;
  rds_col col{type, RDS_VALUE, 0, int16_t(size), 0, 1};
  // The shell sends the rows of its set store as they lie (row size times rows); packed images
  // (rows with their items) are taken too. The image is read whole, then into the store its
  // layout fits.
  std::string image;
  // An empty image consists of its 4-byte length alone; the row count follows only a length that
  // is not zero.
  uint32_t bytes = sget32(r.s), rows = bytes ? sget32(r.s) : 0;
  if (r.s->flags & (STRM_EOF | STRM_ERR) || bytes > uint32_t(RDS_IMAGE_MAX)) return r.fail(), nullptr;
  // Read in pieces so that memory grows with the bytes that really arrive, not with the announced
  // length. An image of 10000 bytes takes reads of 4096, 4096 and 1808.
  for (uint32_t at = 0; at < bytes;) {
    char piece[4096];
    int32_t n = int32_t(std::min<uint32_t>(sizeof piece, bytes - at));
    if (sread(r.s, piece, n) != n) return r.fail(), nullptr;
    image.append(piece, size_t(n));
    at += uint32_t(n);
  }
  // Size 4 with 10 rows and 40 bytes is plain; the same rows in any other length are taken as
  // packed. The product is formed in 64 bits so that a huge row count cannot wrap to a matching
  // value. An empty image goes to a packed store.
  bool plain = bytes != 0 && uint64_t(rows) * uint64_t(size) == bytes;
  // Used for the store that is read and again for the converted one, so both have the same layout.
  auto make = [&] {
    return plain ? rds_create(0, r.q->pool, size, size, 1, &col, &qs_eval_services)
                 : rds_create_packed(0, r.q->pool, rds_packed_bound(size, 1, &col), size, 1, &col,
                                     &qs_eval_services);
  };
  RDS *rds = make();
  if (!rds) return r.fail(), nullptr;
  std::string whole;
  // rds_read_image expects the header that was already taken off the stream, so length and row
  // count are put back, most significant byte first: 40 becomes 00 00 00 28.
  for (uint32_t v : {bytes, rows})
    for (int k = 3; k >= 0; --k) whole += char(v >> (8 * k));
  // Without bytes the stream had no row count, so the rebuilt image keeps only its 4-byte length.
  if (!bytes) whole.resize(4);
  whole += image;
  STRM *in = smemopen(whole.data(), int32_t(whole.size()), "r");
  int read = in ? rds_read_image(rds, in) : -1;
  if (in) sclose(in);
  if (read != 0) {
    rds_free(rds);
    return r.fail(), nullptr;
  }
  rds_rewind(rds);
  if ((type == RDS_FLT || type == RDS_DBL) && client_format() != AL_FLOAT_IEEE_LE) {
    // Rows are rewritten into a store of the server's format, states kept.
    RDS *converted = make();
    std::vector<unsigned char> row(size_t(size) + 1);
    int got = 0;
    // A result of 0 is a row, a negative one an error, and a positive one the end of the rows. A
    // failed append is turned into -1 so that the test after the loop sees it as an error.
    while (converted && (got = rds_next_row(rds, row.data())) == 0) {
      qs_client_reals(rds, row.data());
      // The state belongs to the row just read and must be set before the append, or the new row
      // would be stored with the state of an earlier one. A row whose state is not RDS_VALUE keeps
      // its bytes unconverted.
      converted->cols[0].state = rds->cols[0].state;
      if (rds_append_row(converted, row.data()) != 0) got = -1;
      if (got) break;
    }
    rds_free(rds);
    if (!converted || got < 0) return rds_free(converted), r.fail(), nullptr;
    rds = converted;
    rds_rewind(rds);
  }
  return rds;
}

// A null store means that read_set_store has failed and recorded it, so the two calls can be
// nested without a test between them.
QpOperand *fix_set(Reader &r, RDS *rds) {
  if (!rds) return nullptr;
  QsFixSet *set = qs_make_fix_set(r.q, rds);
  if (!set) return r.fail("Memory error"), nullptr;
  return operand(r, QpsFixSet, set);
}

// Becomes QpsColList only if there is at least one member, each is a plain column and all belong
// to one table; anything else is QpsCombined. (a.x, a.y) is a column list, (a.x, b.y) and (a.x, 5)
// are combined. The difference matters to type_binds, which goes through a combined list even when
// there is no partner.
QpOperand *read_list_operand(Reader &r) {
  int n = r.u1();
  QpOperandList *head = nullptr, **tail = &head;
  bool columns = n > 0;
  for (int i = 0; i < n && !r.bad; ++i) {
    auto *item = r.alloc<QpOperandList>();
    if (!item) return nullptr;
    item->operand = read_operand(r);
    // An operand can be null without a failure, when the stream sends QP_NOP; such a list is
    // combined.
    if (!item->operand || item->operand->kind != QpsColumn) columns = false;
    *tail = item;
    tail = &item->next;
  }
  if (r.bad) return nullptr;
  return operand(r, columns && list_table(head) ? QpsColList : QpsCombined, head);
}

QpOperand *read_subexpr(Reader &r, int op, int parts) {
  auto *e = r.alloc<QpSubexprRec>();
  if (!e) return nullptr;
  e->op = uint8_t(op);
  // The slots are filled in stream order, as many as the operator's arity. With two parts, `third`
  // and `fourth` stay as allocated. An arity above four would run past this array.
  QpOperand **slots[] = {&e->left, &e->right, &e->third, &e->fourth};
  for (int i = 0; i < parts && !r.bad; ++i) *slots[i] = read_operand(r);
  if (r.bad) return nullptr;
  return operand(r, QpSubexpr, e);
}

QpOperand *read_subquery(Reader &r) {
  int kind = r.u1();
  QsTable *given = nullptr;
  const char *name = "";
  // Kinds 7 and 10 come without a table number and a name; for the others these precede the nested
  // query and so must name a table declared before it.
  if (kind != 7 && kind != 10) {
    given = r.table(r.u1());
    name = r.str();
  }
  auto *sub = r.alloc<QsQueryPart>();
  if (r.bad || !sub) return nullptr;
  sub->flags = QSP_SUBQUERY;
  // Linked before its sections are read, so parts stand in the order in which they open: a
  // subquery nested inside this one comes after it.
  QsQueryPart **tail = &r.q->parts;
  while (*tail) tail = &(*tail)->next;
  *tail = sub;
  QsQueryPart *outer = r.part;
  if (read_query(r, sub) != 0) return nullptr;
  // read_query made the subquery the current part. Without this, later HAVING columns and subquery
  // owners of the enclosing condition would be attached to the inner part.
  r.part = outer;
  QsTable *first = sub->tables;
  QsColumnRef *ref = nullptr;
  if (kind == 10) {
    if (!first) return r.fail(), nullptr;
    ref = qs_table_ref_column(r.q, first);
  } else {
    // Without a given table the column is taken from the subquery's own first table. This is why
    // the reference is made only after read_query has linked the part's tables.
    QsTable *t = given ? given : first;
    if (!t) return r.fail(), nullptr;
    ref = qs_column_ref(r.q, t, name, kind);
  }
  auto **out = r.alloc<QpOperand *>();
  if (!ref || !out) return r.fail("Memory error"), nullptr;
  out[0] = operand(r, QpsColumn, ref);
  // Set after the nested read, so this single column replaces whatever an output section of the
  // subquery stored.
  sub->n_out = 1;
  sub->out = out;
  return operand(r, QpsSubquery, sub);
}

// Reads what follows token `t`. Null with `bad` still unset comes only from QP_NOP, an absent
// operand; callers must therefore test `bad`, not the pointer, to detect a failure.
QpOperand *read_operand_body(Reader &r, int t) {
  QsQuery *q = r.q;
  switch (t) {
    case QpString: {
      char *text = r.str();
      return text ? constant(r, QpString, text, q->consts.strings) : nullptr;
    }
    case QpLong: {
      int32_t v = r.u4();
      if (r.bad) return nullptr;
      QpOperand *o = constant(r, QpLong, nullptr, q->consts.longs);
      // constant has just stored a null pointer in the holder's value, so the number must be
      // written afterwards.
      if (o) static_cast<QsBind *>(o->value.ptr)->holder->value.number = v;
      return o;
    }
    case QpDouble: {
      auto *d = r.alloc<QpDoubleValue>();
      if (!d || !r.bytes(&d->value, 8)) return nullptr;
      // Converted in place before the value is listed, so the constants of the query hold doubles
      // in the server's format only.
      qs_client_real(reinterpret_cast<unsigned char *>(&d->value), 8);
      d->digits = uint8_t(r.u1());
      d->round = uint8_t(r.u1());
      return r.bad ? nullptr : constant(r, QpDouble, d, q->consts.doubles);
    }
    case QpSet: return fix_set(r, read_set_store(r));
    case QpcCol: {
      QsTable *table = r.table(r.u1());
      const char *name = r.str();
      if (r.bad) return nullptr;
      QsColumnRef *ref = qs_column_ref(q, table, name, 0);
      return ref ? operand(r, QpsColumn, ref) : (r.fail("Memory error"), nullptr);
    }
    case QpcHaving: {
      QsTable *table = r.table(r.u1());
      const char *name = r.str();
      int kind = r.u1();
      if (r.bad) return nullptr;
      if (kind > 10) return r.fail(), nullptr;
      QsColumnRef *ref = qs_column_ref(q, table, name, kind);
      auto *entry = r.alloc<QsColumnRef>();
      if (!ref || !entry) return r.fail("Memory error"), nullptr;
      *entry = *ref;  // the part's list of having columns keeps its own link
      // The copy goes to the front of the list, so the columns stand in reverse order of reading.
      // The operand itself points to `ref`, not to the copy.
      entry->next = r.part->having_cols;
      r.part->having_cols = entry;
      return operand(r, QpsHavingCol, ref);
    }
    case QpcHostvar: {
      int i = r.u1();
      if (r.bad) return nullptr;
      // Without a declaring section the count is 0 and any index is refused. read_query takes that
      // section before the conditions, so the holders exist by the time an operand names one.
      if (i >= q->n_hostvars) return r.fail(), nullptr;
      return bind_on(r, &q->hostvars[i].value);
    }
    case QpcSubqView: {
      int i = r.u1();
      if (r.bad) return nullptr;
      if (i >= q->n_subqvars) return r.fail(), nullptr;
      return bind_on(r, &q->subqvars[i].value);
    }
    case QpcCompnrTbl: {
      QsTable *table = r.table(r.u1());
      if (!table) return nullptr;
      table->flags |= QST_COMPNR_TABLE;
      return operand(r, QpsCompnrTbl, table);
    }
    case QpCompnrOper: {
      auto *spec = r.alloc<QsCompnrSpec>();
      if (!spec) return nullptr;
      spec->operand = read_operand(r);
      if (r.bad) return nullptr;
      if (!spec->operand) return r.fail(), nullptr;
      return operand(r, QpCompnrOper, spec);
    }
    case QpcSubquery: return read_subquery(r);
    case QpcCombCol:
    case QpcCombined: return read_list_operand(r);
    case QP_NOP: return nullptr;
    case QP_INCOL: {
      int n = r.u2();
      if (r.bad) return nullptr;
      // Matched by the column's number in the input store, not by its place in the list. With
      // columns 3 and 1 listed in that order, number 1 binds to the second entry. read_incols
      // refuses duplicates, so at most one entry fits.
      for (int i = 0; i < q->n_incols; ++i)
        if (q->incols[i].index == n) return bind_on(r, &q->incols[i].holder);
      return r.fail(), nullptr;
    }
    default:
      // A sub-expression operator; a parenthesis never comes: the writer sends its operand.
      if (int parts = qp_token_arity(t); parts >= 2) return read_subexpr(r, t, parts);
      Log_mesg(kSource, __LINE__, "token", 0, "%s:#%d: Illegal or Unimplemented Token %d\n", kSource, __LINE__, t);
      r.fail();
      return nullptr;
  }
}

QpOperand *read_operand(Reader &r) {
  int t = r.token();
  if (r.bad) return nullptr;
  if (++r.depth > kMaxDepth) return r.fail(), nullptr;
  QpOperand *o = read_operand_body(r, t);
  --r.depth;
  return o;
}

// ---- Typing of bind variables ----------------------------------------------------------------

bool is_column(QpOperand *o) { return o && (o->kind == QpsColumn || o->kind == QpsHavingCol); }

// Types a bind by the value its holder has now. A host variable still holds QpNullValue while the
// query is read, so it gets type 0 and size 0; a string gets its length without the terminator, 3
// for "abc". Clearing QSB_TYPING first lets the latest typing decide.
void type_explicit(QsBind *b) {
  const QpOperand *v = b->holder;
  b->flags = (b->flags & ~QSB_TYPING) | QSB_EXPLICIT;
  b->column = nullptr;
  switch (v ? v->kind : QpNullValue) {
    case QpLong: b->type = 3, b->size = 4; break;
    case QpDouble: b->type = 5, b->size = 8; break;
    case QpString: b->type = 6, b->size = int16_t(v->value.text ? std::strlen(v->value.text) : 0); break;
    default: b->type = 0, b->size = 0; break;
  }
}

void type_from_column(QsBind *b, QsColumnRef *ref) {
  b->flags = (b->flags & ~(QSB_TYPING | QSB_LONG_KIND | QSB_DOUBLE_KIND)) | QSB_FROM_COLUMN;
  b->column = ref->column;
  // Without a column description the type and size stay as they were; only the flags say that the
  // bind follows a column.
  if (!ref->column) return;
  int type = ref->column->type;
  b->type = int16_t(type);
  b->size = ref->column->size;
  if (type == 1 || type == 2 || type == 3 || type == 7 || type == 12) b->flags |= QSB_LONG_KIND;
  if (type == 4 || type == 5) b->flags |= QSB_DOUBLE_KIND;
}

// Gives each bind variable in `x` the type of the column opposite it, or that of its own value if
// there is no column there. Two lists are paired member by member: in (a.x, a.y) = (1, 2) the 1
// follows a.x and the 2 follows a.y. Members beyond the partner's end are typed by value. Binds
// inside a sub-expression are not reached.
void type_binds(QpOperand *x, QpOperand *partner) {
  if (!x) return;
  if (x->kind == QpsBindVar) {
    auto *b = static_cast<QsBind *>(x->value.ptr);
    if (is_column(partner)) type_from_column(b, static_cast<QsColumnRef *>(partner->value.ptr));
    else type_explicit(b);
    return;
  }
  if ((x->kind == QpsCombined || x->kind == QpsColList) && partner &&
      (partner->kind == QpsCombined || partner->kind == QpsColList)) {
    const auto *p = static_cast<const QpOperandList *>(partner->value.ptr);
    for (auto *a = static_cast<QpOperandList *>(x->value.ptr); a; a = a->next, p = p ? p->next : nullptr)
      type_binds(a->operand, p ? p->operand : nullptr);
    return;
  }
  if (x->kind == QpsCombined)
    for (auto *a = static_cast<QpOperandList *>(x->value.ptr); a; a = a->next) type_binds(a->operand, nullptr);
}

// ---- Conditions -------------------------------------------------------------------------------

bool known_operator(int op) {
  return (op >= QP_EQ && op <= QP_ENDQ && op != 19) || op == QP_ALIKE || op == QP_NOT_ALIKE;
}

void mark_subquery(Reader &r, QpOperand *o, uint32_t use) {
  auto *sub = static_cast<QsQueryPart *>(o->value.ptr);
  sub->flags |= use;
  sub->owner = r.part;
}

// What a leaf does to the tables and operands it names once it is read.
void finish_leaf(Reader &r, QpNode *node) {
  // The steps depend on their order: the first may replace the operator and the right operand, and
  // the marking, typing and table checks after it work on the result.
  auto *e = static_cast<QpExpr *>(node->child);
  QpOperand *a = e->left, *b = e->right;
  // A company specification is tied to its table only if the left side is a company table operand.
  // Otherwise the wrapper is dropped and the leaf becomes an ordinary comparison: IN for a fixed
  // set, EQ for anything else.
  if (b && b->kind == QpCompnrOper) {
    auto *spec = static_cast<QsCompnrSpec *>(b->value.ptr);
    if (spec->operand->kind == QpsSubquery) mark_subquery(r, spec->operand, QSP_COMPNR_SUBQ);
    if (a && a->kind == QpsCompnrTbl) {
      QsTable *t = static_cast<QsTable *>(a->value.ptr);
      spec->table = t;
      spec->leaf = node;
      // The first specification finds the list empty and leaves the flag alone; from the second on
      // the table counts as having several.
      if (t->compnr_specs) t->flags |= QST_MULTI_COMPNR;
      spec->next = t->compnr_specs;
      t->compnr_specs = spec;
    } else {
      e->right = b = spec->operand;
      e->op = b->kind == QpsFixSet ? QP_IN : QP_EQ;
    }
  }
  if (b && b->kind == QpsSubquery) {
    // After the unwrapping above, a subquery that was a company operand arrives here with EQ and
    // is marked as scalar too, beside QSP_COMPNR_SUBQ.
    uint32_t use = (e->op == QP_IN || e->op == QP_NOT_IN)           ? QSP_USE_IN
                   : (e->op == QP_EXISTS || e->op == QP_NOT_EXISTS) ? QSP_USE_EXISTS
                                                                    : QSP_USE_SCALAR;
    mark_subquery(r, b, use);
  }
  if (e->op == QP_ALIKE || e->op == QP_NOT_ALIKE) {
    // Only the right side is typed, and by its own value, even when the left side is a column.
    type_binds(b, nullptr);
  } else {
    // Both directions are needed because the bind may stand on either side: a.x = 5 and 5 = a.x
    // both give the 5 the type of a.x.
    type_binds(a, b);
    type_binds(b, a);
  }
  if (e->op >= QP_REF_CLEAR && e->op <= QP_REF_CLRUNREF) {
    if (QsTable *t = table_of(a)) {
      // A list that was just created falls through to the insertion. A failure here is logged and
      // the reading goes on.
      if (!t->ref_conditions && qp_list_new(&t->ref_conditions, r.q->pool) != 0)
        Log_mesg(kSource, __LINE__, "memory", 0, "Creation of list failed");
      else if (qp_list_add(t->ref_conditions, node) != 0)
        Log_mesg(kSource, __LINE__, "memory", 0, "Insertion in list failed");
      // A right side that leads to no table makes the operator a setting of the table itself; with
      // several such leaves the last one read stays.
      if (!table_of(b)) {
        t->flags |= QST_REF_FLAGS;
        t->ref_operator = uint8_t(e->op);
      }
    }
  }
  if (e->op == QP_COMPNR) {
    if (a && a->kind == QpsCompnrTbl) {
      QsTable *t = static_cast<QsTable *>(a->value.ptr);
      t->flags |= QST_COMPNR_SET;
      const QpOperand *v = b && b->kind == QpCompnrOper ? static_cast<QsCompnrSpec *>(b->value.ptr)->operand : b;
      // A company value counts as bound only when it is a bind variable. The fixed set that
      // read_allowed puts here, a subquery or a missing operand raises the flag.
      if (!v || v->kind != QpsBindVar) t->flags |= QST_COMPNR_NOT_BOUND;
    } else {
      e->op = QP_COMPNR_CHK;
    }
  }
  // Done last, when the operator and both operands have their final form.
  if (dbs_dbms_check_condition(e->op, a, b) == 1) qp_mark_leaf_tables(r.q, node);
}

// The operator token has already been consumed. Two operands are read whatever the operator; an
// absent one comes as QP_NOP and stays null, which finish_leaf allows for. `flags` says whether
// the leaf is a member of an AND or an OR list.
QpNode *read_leaf(Reader &r, int op, uint8_t flags) {
  if (!known_operator(op)) return r.fail(), nullptr;
  auto *e = r.alloc<QpExpr>();
  if (!e) return nullptr;
  e->op = op;
  e->left = read_operand(r);
  e->right = read_operand(r);
  if (r.bad) return nullptr;
  QpNode *node = qs_new_node(r.q->pool, uint8_t(QPN_LEAF | flags), e);
  if (!node) return r.fail("Memory error"), nullptr;
  finish_leaf(r, node);
  return node;
}

// The members of a list opened by `kind` (160 OR, 161 AND) up to EndList.
QpNode *read_list(Reader &r, int kind) {
  if (++r.depth > kMaxDepth) return r.fail(), nullptr;
  // Each node carries the connector of the list it stands in, not that of the list it holds.
  uint8_t member = kind == QP_AND ? QPN_AND : QPN_OR;
  QpNode *head = nullptr, **tail = &head;
  for (;;) {
    int t = r.token();
    if (r.bad) return nullptr;
    if (t == QP_END_LIST) break;
    // The list's own token between members is only a separator, so a AND b AND c gives three
    // neighbours. A nested list can therefore only be of the other kind.
    if (t == kind) continue;
    QpNode *node;
    if (t == QP_AND || t == QP_OR) {
      QpNode *sub = read_list(r, t);
      if (r.bad) return nullptr;
      // For AND x OR y z EndList EndList the result is two AND nodes: the leaf x, and a node
      // without QPN_LEAF whose child is the OR list y, z.
      node = qs_new_node(r.q->pool, member, sub);
      if (!node) return r.fail("Memory error"), nullptr;
    } else {
      node = read_leaf(r, t, member);
      if (!node) return nullptr;
    }
    *tail = node;
    tail = &node->next;
  }
  --r.depth;
  return head;
}

QpNode *read_condition(Reader &r) {
  int t = r.token();
  if (r.bad) return nullptr;
  // A condition that is one leaf is marked as an AND member, so read_allowed can put another leaf
  // in front of it directly.
  QpNode *tree = (t == QP_AND || t == QP_OR) ? read_list(r, t) : read_leaf(r, t, QPN_AND);
  if (r.bad) return nullptr;
  // Needed after a list as well: EndList closes only the list, and the expression has its own end
  // token.
  if (r.token() != QP_END_EXPR) {
    qs_illegal(kSource, __LINE__);
    r.fail();
    return nullptr;
  }
  if (qs_trace_mask() & SQL_TRACE_TREES) {
    qp_dump_printf(0, "Dump Tree\n");
    qs_dump_tree(tree, nullptr, 0, 1);
  }
  return tree;
}

// ---- Query sections ----------------------------------------------------------------------------

void read_tables(Reader &r) {
  QsQuery *q = r.q;
  q->compnr = int16_t(r.u2());
  int n = r.u1();
  // Allocated once at full size. A subquery may bring its own table section, whose tables are
  // appended to this array with continuing numbers, while its company number replaces the earlier
  // one.
  if (!q->tables && !(q->tables = r.alloc<QsTable *>(QS_MAX_TABLES))) return;
  for (int k = 0; k < n && !r.bad; ++k) {
    char name[9] = {};
    r.bytes(name, 8);
    int depth = r.u1();
    if (r.bad) return;
    int i = q->n_tables;
    if (i >= QS_MAX_TABLES) {
      Log_mesg(kSource, __LINE__, "alias", 0, "Max nr of table aliases exceeded\n");
      r.fail();
      return;
    }
    auto *t = r.alloc<QsTable>();
    if (!t) return;
    std::memcpy(t->name, name, 8);
    t->depth = uint8_t(depth);
    // `position` counts from 1 and `number` from 0. The position is only a start value, which hint
    // kind 6 can overwrite.
    t->position = uint8_t(i + 1);
    t->number = int16_t(i);
    // Aliases run a to z for tables 0 to 25, then a letter and a digit: 26 is a0, 35 is a9, 36 is
    // b0.
    if (i < 26) {
      t->alias[0] = char('a' + i);
    } else {
      t->alias[0] = char('a' + (i - 26) / 10);
      t->alias[1] = char('0' + (i - 26) % 10);
    }
    // A table without a description is noted by QSQ_DD_MISSING and does not fail the read, so an
    // error number left by the lookup must not show up as one of this message.
    int32_t saved = dbs_errno;
    t->dd = dbs_find_dd(t->name, q->compnr);
    dbs_errno = saved;
    if (!t->dd) q->flags |= QSQ_DD_MISSING;
    q->tables[i] = t;
    q->n_tables = i + 1;
  }
}

// Tables that no section claims go to the top part when read_query finishes it.
void read_query_tables(Reader &r, QsQueryPart *part) {
  int n = r.u1();
  QsTable **tail = &part->tables;
  while (*tail) tail = &(*tail)->next;
  for (int k = 0; k < n && !r.bad; ++k) {
    QsTable *t = r.table(r.u1());
    if (!t) return;
    if (t->flags & QST_CLAIMED) return r.fail();  // a table belongs to one part
    t->flags |= QST_CLAIMED;
    t->part = part;
    *tail = t;
    tail = &t->next;
  }
}

// A column the store can hold: a known type whose size holds a value of it (values are written
// and read by type, so a number column smaller than its type would reach past the row).
bool valid_store_column(int type, int size, int depth) {
  static const int kWidth[] = {0, 1, 2, 4, 4, 8, 0, 0, 0, 0};
  // The type range is tested first because the type is the index into kWidth. The product is
  // formed in 64 bits, since two 16-bit factors can exceed an int.
  return type >= RDS_CHR && type <= RDS_VRAW && size >= kWidth[type] && depth >= 1 &&
         int64_t(size) * depth <= RDS_MAX_SIZE;
}

void read_outcols(Reader &r, QsQueryPart *part) {
  QsQuery *q = r.q;
  int n = r.u2();
  if (r.bad) return;
  auto **out = n ? r.alloc<QpOperand *>(n) : nullptr;
  auto *cols = n ? r.alloc<rds_col>(n) : nullptr;
  if (n && (!out || !cols)) return;
  // Columns lie without gaps: sizes 4, 10 with depth 2, and 8 get offsets 0, 4 and 24, and the row
  // size is 32.
  int32_t offset = 0;
  for (int i = 0; i < n && !r.bad; ++i) {
    int kind = r.u1();
    int tno = r.u1();
    const char *name = r.str();
    r.u2();  // the sender's store column number
    int type = r.u1(), size = r.u2(), depth = r.u2();
    if (r.bad) return;
    // valid_store_column bounds size times depth before the sum with `offset` is formed, so the
    // addition cannot overflow.
    if (kind > 10 || !valid_store_column(type, size, depth) || offset + size * depth > RDS_MAX_SIZE) return r.fail();
    QsTable *t = r.table(tno);
    if (!t) return;
    QsColumnRef *ref;
    if (kind == 10) {
      ref = qs_table_ref_column(q, t);
      part->flags |= QSP_ROWNR;
    } else {
      ref = qs_column_ref(q, t, name, kind);
      // A function column makes the part grouped even without a GROUP BY section.
      if (ref && (ref->flags & QSC_FUNC_MASK)) part->flags |= QSP_GROUPED;
    }
    if (!ref) return r.fail("Memory error");
    if (std::strcmp(name, "_compnr") == 0) t->flags |= QST_COMPNR_OUTPUT;
    out[i] = operand(r, QpsColumn, ref);
    cols[i] = rds_col{type, RDS_VALUE, 0, int16_t(size), int16_t(offset), int16_t(depth)};
    offset += size * depth;
  }
  part->n_out = n;
  part->out = out;
  // Only the top part determines the layout of the query's result rows; a subquery keeps just its
  // operands. read_map and the check of column ids use the counts set here.
  if (part == q->top) {
    q->n_outcols = n;
    q->out_cols = cols;
    q->out_row_size = offset;
    q->flags |= QSQ_LAYOUT;
  }
}

// Works in two passes: the first checks the columns and adds up the string space, the second gives
// each column a holder for its current value. Operands bind to these holders through QP_INCOL.
void read_incols(Reader &r) {
  QsQuery *q = r.q;
  int n = r.u2();
  if (r.bad || q->incols) return r.fail();  // one list per query
  auto *cols = n ? r.alloc<QsInCol>(n) : nullptr;
  if (n && !cols) return;
  int32_t strings = 0;
  for (int i = 0; i < n && !r.bad; ++i) {
    QsInCol &c = cols[i];
    c.index = uint16_t(r.u2());
    c.type = uint16_t(r.u1());
    c.size = uint16_t(r.u2());
    c.depth = uint16_t(r.u2());
    if (r.bad) return;
    if (c.type < RDS_CHR || c.type > RDS_VSTR) {
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DECIMAL, int(c.type));
      return r.fail();
    }
    if (!valid_store_column(c.type, c.size, c.depth) || c.index >= 1024) return r.fail();
    for (int j = 0; j < i; ++j)
      if (cols[j].index == c.index) return r.fail();
    // One block serves all string columns, each with its full depth and one terminator: 10 bytes
    // by 1 and 5 bytes by 2 take 11 + 11 = 22.
    if (c.type >= RDS_STR) strings += c.size * c.depth + 1;
  }
  char *text = strings ? r.alloc<char>(strings) : nullptr;
  if (r.bad) return;
  for (int i = 0; i < n; ++i) {
    QsInCol &c = cols[i];
    if (c.type >= RDS_STR) {
      c.holder.kind = QpString;
      c.holder.value.ptr = text;
      text += c.size * c.depth + 1;
    } else if (c.type == RDS_FLT || c.type == RDS_DBL) {
      // Floats and doubles share the column's own `number` record, so later rows need no new
      // memory. Integer types keep their value in the holder itself.
      c.holder.kind = QpDouble;
      c.holder.value.ptr = &c.number;
    } else {
      c.holder.kind = QpLong;
    }
  }
  q->n_incols = n;
  q->incols = cols;
}

// The input store: the listed columns at their numbers, every other number a 4-byte row number
// (the leading column of an input group).
void build_input_store(Reader &r) {
  QsQuery *q = r.q;
  // Runs at the end of each query part, nested ones included; the first call that finds input
  // columns builds the store, and later calls return here.
  if (q->rds_in || q->n_incols == 0) return;
  int ncols = 0;
  // The highest number decides. With an 8-byte column 1 and a 10-byte column 3 there are 4
  // columns, 0 and 2 being row numbers; the offsets are 0, 4, 12 and 16 and the row size is 26.
  for (int i = 0; i < q->n_incols; ++i) ncols = std::max(ncols, q->incols[i].index + 1);
  std::vector<rds_col> cols(size_t(ncols), rds_col{RDS_LNG, RDS_VALUE, 0, 4, 0, 1});
  for (int i = 0; i < q->n_incols; ++i) {
    const QsInCol &c = q->incols[i];
    cols[c.index] = rds_col{c.type, RDS_VALUE, 0, int16_t(c.size), 0, int16_t(c.depth)};
  }
  int32_t offset = 0;
  for (rds_col &c : cols) {
    c.offset = int16_t(offset);
    offset += c.size * c.dept;
    if (offset > RDS_MAX_SIZE) return r.fail();
  }
  q->rds_in = rds_create_packed(0, q->pool, rds_packed_bound(offset, ncols, cols.data()), offset, ncols,
                                cols.data(), &qs_eval_services);
  if (!q->rds_in) r.fail("Memory error");
}

// Reads pairs of an input column and a result column, kept side by side in one array: pair i is at
// 2 * i and 2 * i + 1. Without input columns in_cols is 0, so any pair is refused.
void read_map(Reader &r) {
  QsQuery *q = r.q;
  int n = r.u2();
  if (r.bad) return;
  auto *map = n ? r.alloc<uint16_t>(2 * n) : nullptr;
  if (n && !map) return;
  int in_cols = 0;
  for (int i = 0; i < q->n_incols; ++i) in_cols = std::max(in_cols, q->incols[i].index + 1);
  for (int i = 0; i < n && !r.bad; ++i) {
    map[2 * i] = uint16_t(r.u2());
    map[2 * i + 1] = uint16_t(r.u2());
    if (r.bad) return;
    // Both ends hold a 4-byte row number.
    int in = map[2 * i], out = map[2 * i + 1];
    bool listed_in = false;
    for (int k = 0; k < q->n_incols; ++k) listed_in |= q->incols[k].index == in && q->incols[k].size != 4;
    if (in >= in_cols || listed_in || out >= q->n_outcols || q->out_cols[out].size * q->out_cols[out].dept != 4)
      return r.fail();
  }
  q->n_map = n;
  q->map = map;
}

// Holders begin as QpNullValue until read_value_list fills them. A second declaration is refused
// because binds already point into the first array.
void read_holders(Reader &r, QsHolder **holders, int32_t *count) {
  int n = r.u1();
  if (r.bad) return;
  if (*holders) return r.fail();  // declared once
  auto *h = n ? r.alloc<QsHolder>(n) : nullptr;
  if (n && !h) return;
  for (int i = 0; i < n; ++i) h[i].value.kind = QpNullValue;
  *holders = h;
  *count = n;
}

// Columns belong to table 0 of the query. The value is typed as the opposite of its column, as in
// a comparison. Assignments are put in front, so the list runs in reverse order of reading.
void read_update_spec(Reader &r, QsQueryPart *part) {
  QsQuery *q = r.q;
  int n = r.u2();
  for (int i = 0; i < n && !r.bad; ++i) {
    const char *name = r.str();
    if (r.bad) return;
    if (q->n_tables == 0) return r.fail();
    QsColumnRef *ref = qs_column_ref(q, q->tables[0], name, 0);
    QpOperand *column = ref ? operand(r, QpsColumn, ref) : nullptr;
    QpOperand *value = read_operand(r);
    if (r.bad) return;
    if (!column) return r.fail("Memory error");
    type_binds(value, column);
    auto *a = r.alloc<QsAssignment>();
    if (!a) return;
    a->column = column;
    a->value = value;
    a->next = part->assignments;
    part->assignments = a;
  }
}

// Column ids of GROUP BY and ORDER BY name result columns of the query.
bool valid_column_id(Reader &r, int id) { return id < r.q->n_outcols || id < r.part->n_out; }

void read_group_by(Reader &r, QsQueryPart *part) {
  int n = r.u1();
  auto *ids = n ? r.alloc<uint16_t>(n) : nullptr;
  if (r.bad) return;
  for (int i = 0; i < n && !r.bad; ++i) {
    ids[i] = uint16_t(r.u2());
    if (!r.bad && !valid_column_id(r, ids[i])) return r.fail();
  }
  // An empty section still marks the part as grouped, with no ids. read_order_by does likewise
  // with QSP_ORDERED.
  part->n_group = n;
  part->group_ids = ids;
  part->flags |= QSP_GROUPED;
}

void read_order_by(Reader &r, QsQueryPart *part) {
  int n = r.u1();
  auto *order = n ? r.alloc<QsOrderEntry>(n) : nullptr;
  if (r.bad) return;
  for (int i = 0; i < n && !r.bad; ++i) {
    order[i].id = uint16_t(r.u2());
    order[i].descending = uint8_t(r.u1());
    if (!r.bad && !valid_column_id(r, order[i].id)) return r.fail();
  }
  part->n_order = n;
  part->order = order;
  part->flags |= QSP_ORDERED;
}

void read_index_hints(Reader &r, QpHints *h) {
  for (;;) {
    // Table numbers count from 1 here because 0 ends the list, unlike the numbers that go through
    // Reader::table.
    int tno = r.u1();
    if (r.bad || tno == 0) return;
    int mode = r.u1();
    int count = r.u1();
    if (r.bad) return;
    if (tno > r.q->n_tables || mode > 2 || count > QP_MAX_INDEX_HINTS) return r.fail();
    auto *hint = r.alloc<QpIndexHint>();
    if (!hint) return;
    // The driver's hint names its table through the table pointer slot of the shared record.
    hint->table = reinterpret_cast<QpTable *>(r.q->tables[tno - 1]);
    hint->direction = uint8_t(mode);
    hint->count = uint8_t(count);
    for (int i = 0; i < count; ++i) hint->numbers[i] = uint8_t(r.u1());
    if (r.bad) return;
    if (!h->index_hints && qp_list_new(&h->index_hints, r.q->pool) != 0) return r.fail("Memory error");
    if (qp_list_add(h->index_hints, hint) != 0) return r.fail("Memory error");
  }
}

void read_hints(Reader &r, QsQueryPart *part) {
  int n = r.u1();
  if (r.bad) return;
  QpHints *h = part->hints ? part->hints : qp_hints_new(r.q->pool);
  if (!h) return r.fail("Memory error");
  part->hints = h;
  for (int i = 0; i < n && !r.bad; ++i) {
    int kind = r.u1();
    if (r.bad) return;
    if (kind > 7) return r.fail();
    // One bit for each kind received, so kind 3 sets 8. Kind 7 has no data and consists of this
    // bit alone.
    h->mask |= 1u << kind;
    switch (kind) {
      case 0: read_index_hints(r, h); break;
      case 1: h->buffer_rows = r.u4(); break;
      case 2: h->array_fetch = uint8_t(r.u1()); break;
      case 3: h->array_size = r.u4(); break;
      case 4: h->row_mode = uint8_t(r.u1()); break;
      case 5: h->text = r.str(); break;
      case 6:
        // No count is sent: there is one byte for each table declared so far, in table order,
        // replacing the positions from read_tables.
        for (int t = 0; t < r.q->n_tables && !r.bad; ++t) r.q->tables[t]->position = uint8_t(r.u1());
        break;
      default: break;
    }
  }
}

int read_query(Reader &r, QsQueryPart *part) {
  if (++r.depth > kMaxDepth) return r.fail(), -1;
  QsQuery *q = r.q;
  r.part = part;
  // Sections are optional but come in fixed order: each test consumes its section and reads the
  // next token, and a token out of order matches none of the later tests. The order also serves
  // the checks, as tables, input columns and holders must be known before operands refer to them.
  int t = r.token();
  if (t == DBV_TABLES) read_tables(r), t = r.token();
  if (t == DBV_QUERY_TBL) read_query_tables(r, part), t = r.token();
  if (t == DBV_OUTCOLS) read_outcols(r, part), t = r.token();
  if (t == DBV_INCOLS) read_incols(r), t = r.token();
  if (t == DBV_MAP_IN_OUT) read_map(r), t = r.token();
  if (t == DBV_HOSTVAR) read_holders(r, &q->hostvars, &q->n_hostvars), t = r.token();
  if (t == DBV_SUBQ_VAR) read_holders(r, &q->subqvars, &q->n_subqvars), t = r.token();
  if (t == DBV_UPDATE_SPEC) read_update_spec(r, part), t = r.token();
  if (t == DBV_RDS_FULL) q->rows_per_reply = r.u4(), t = r.token();
  if (t == DBV_QID) q->qid = r.u4(), t = r.token();
  if (t == DBV_WHERE) part->where = read_condition(r), t = r.token();
  if (t == DBV_GROUPBY) {
    read_group_by(r, part);
    t = r.token();
    // HAVING is recognised only right after a GROUP BY section.
    if (t == DBV_HAVING) part->having = read_condition(r), t = r.token();
  }
  if (t == DBV_ORDERBY) read_order_by(r, part), t = r.token();
  if (t == DBV_HINTS) read_hints(r, part), t = r.token();
  if (r.bad) return -1;
  if (t != DBV_END_QUERY) {
    // The sections are out of order or unknown: what follows cannot be read.
    char text[64];
    std::snprintf(text, sizeof text, "Query terminated with %d", t);
    Log_mesg(kSource, __LINE__, "query", 0, "Query terminated with %d\n", t);
    r.fail(text);
    return -1;
  }
  build_input_store(r);
  // Nested parts have finished by now and claimed their tables, so those left over belong to the
  // top part. Doing this for a subquery would take tables from the enclosing query.
  if (!(part->flags & QSP_SUBQUERY)) {
    QsTable **tail = &part->tables;
    while (*tail) tail = &(*tail)->next;
    for (int i = 0; i < q->n_tables; ++i) {
      QsTable *tb = q->tables[i];
      if (tb->flags & QST_CLAIMED) continue;
      tb->flags |= QST_CLAIMED;
      tb->part = part;
      *tail = tb;
      tail = &tb->next;
    }
  }
  --r.depth;
  return r.bad ? -1 : 0;
}

// ---- Requests ---------------------------------------------------------------------------------

// A value for a holder: strings into its buffer when they fit, doubles into its record, sets as
// fixed sets.
void read_value_list(Reader &r, QsHolder *holders, int32_t count) {
  // Each entry names its holder by index, so a message can send just some values; the other
  // holders keep what they had from before.
  int n = r.u1();
  for (int k = 0; k < n && !r.bad; ++k) {
    int i = r.u1();
    int kind = r.token();
    if (r.bad) return;
    if (i >= count) return r.fail();
    QsHolder &h = holders[i];
    switch (kind) {
      case QpString: {
        char *text = r.str();
        if (!text) return;
        int32_t len = int32_t(std::strlen(text)) + 1;
        // With room for 11 bytes, "abc" needs 4 and is copied into the old buffer, so the text
        // pointer stays the same. The kind is tested because after a long, a double or a set the
        // value no longer points to text.
        if (h.value.kind == QpString && h.capacity >= len) {
          std::memcpy(const_cast<char *>(h.value.value.text), text, size_t(len));
        } else {
          h.value.value.text = text;
          h.capacity = len;
        }
        h.value.kind = QpString;
        break;
      }
      case QpLong:
        h.value.value.number = r.u4();
        h.value.kind = QpLong;
        break;
      case QpDouble:
        if (!r.bytes(&h.number.value, 8)) return;
        qs_client_real(reinterpret_cast<unsigned char *>(&h.number.value), 8);
        h.number.digits = uint8_t(r.u1());
        h.number.round = uint8_t(r.u1());
        h.value.kind = QpDouble;
        h.value.value.ptr = &h.number;
        break;
      case QpSet: {
        RDS *rds = read_set_store(r);
        if (!rds) return;
        rds->flags |= RDS_KEEP;
        QsFixSet *set = qs_make_fix_set(r.q, rds);
        if (!set) return r.fail("Memory error");
        h.value.kind = QpsFixSet;
        h.value.value.ptr = set;
        break;
      }
      default: return r.fail();  // the value's bytes cannot be skipped
    }
  }
}

// The allowed numbers as rows of sign-extended 32-bit big-endian longs.
int fill_allowed(RDS *rds, const std::vector<uint16_t> &numbers) {
  for (uint16_t n : numbers) {
    // The cast restores the sign: 65535 becomes -1 and is stored as FF FF FF FF, while 300 becomes
    // 00 00 01 2C.
    int32_t v = int16_t(n);
    unsigned char row[4] = {uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8),
                            uint8_t(v)};
    if (rds_append_row(rds, row) != 0) return -1;
  }
  return rds_rewind(rds);
}

// A later execution's numbers replace those of the leaf that the first put before the WHERE,
// so the query keeps one company-number leaf for the table, planned or not.
void refill_allowed(Reader &r, QsCompnrSpec *spec, const std::vector<uint16_t> &numbers) {
  auto *set = static_cast<QsFixSet *>(spec->operand->value.ptr);
  rds_reset(set->rds, 1);
  if (fill_allowed(set->rds, numbers) != 0) return qs_illegal(kSource, __LINE__);
  // The old elements are reused when the new numbers fit the current count. Shrinking forgets the
  // former size: after 5 numbers, 2 go in place, and then 4 take a new set.
  if (int32_t(numbers.size()) <= set->count) {
    set->count = int32_t(numbers.size());
    for (int32_t i = 0; i < set->count; ++i) {
      set->elements[i].kind = QpLong;
      set->elements[i].value.number = int16_t(numbers[size_t(i)]);
    }
    return;
  }
  QsFixSet *grown = qs_make_fix_set(r.q, set->rds);
  if (!grown) return qs_illegal(kSource, __LINE__);
  // Only the pointer inside the operand changes, so the leaf and the table's specification list
  // remain valid.
  spec->operand->value.ptr = grown;
}

void read_allowed(Reader &r) {
  QsQuery *q = r.q;
  // The table the first numbers chose keeps them: planning reorders the part's tables.
  QsTable *t = q->allowed_table ? q->allowed_table : q->top->tables;
  int n = r.u2();
  // Collected completely before anything is changed, so a message cut off here leaves the earlier
  // numbers in place.
  std::vector<uint16_t> numbers;
  for (int i = 0; i < n && !r.bad; ++i) numbers.push_back(uint16_t(r.u2()));
  if (r.bad) return;
  if (!t) return r.fail();
  q->allowed_table = t;
  // Three cases follow: numbers that already have a leaf are refilled, a table whose query names a
  // company operand of its own just stores them, and otherwise a new leaf is built. This test must
  // come first, because building the leaf also sets QST_COMPNR_TABLE.
  if (t->allowed_spec) return refill_allowed(r, t->allowed_spec, numbers);
  if (t->flags & QST_COMPNR_TABLE) {
    if (n != t->n_allowed || !t->allowed) {
      t->allowed = n ? r.alloc<uint16_t>(n) : nullptr;
      if (n && !t->allowed) return;
    }
    std::copy(numbers.begin(), numbers.end(), t->allowed);
    t->n_allowed = n;
    return;
  }
  rds_col col{RDS_LNG, RDS_VALUE, 0, 4, 0, 1};
  RDS *rds = rds_create_packed(0, q->pool, rds_packed_bound(4, 1, &col), 4, 1, &col, &qs_eval_services);
  if (!rds || fill_allowed(rds, numbers) != 0) return qs_illegal(kSource, __LINE__);
  QpOperand *set = fix_set(r, rds);
  auto *spec = r.alloc<QsCompnrSpec>();
  auto *e = r.alloc<QpExpr>();
  QpOperand *table = operand(r, QpsCompnrTbl, t);
  QpOperand *spec_op = spec ? operand(r, QpCompnrOper, spec) : nullptr;
  if (r.bad || !set || !spec_op || !table || !e) return qs_illegal(kSource, __LINE__);
  spec->operand = set;
  e->left = table;
  e->right = spec_op;
  e->op = QP_COMPNR;
  QsQueryPart *top = q->top;
  // An AND leaf cannot simply go in front of an OR list. x OR y is first wrapped in one AND node,
  // so the result is company AND (x OR y).
  if (top->where && (top->where->flags & 7) == QPN_OR) {
    QpNode *wrap = qs_new_node(q->pool, QPN_AND, top->where);
    if (!wrap) return qs_illegal(kSource, __LINE__);
    top->where = wrap;
  }
  QpNode *leaf = qs_new_node(q->pool, QPN_AND | QPN_LEAF, e);
  if (!leaf) return qs_illegal(kSource, __LINE__);
  leaf->next = top->where;
  top->where = leaf;
  t->flags |= QST_COMPNR_TABLE;
  t->allowed_spec = spec;
  QsQueryPart *was = r.part;
  r.part = top;
  // Links the specification to the table and sets QST_COMPNR_SET, as for a leaf from the stream.
  // r.part is the top part meanwhile, because the leaf belongs to its WHERE.
  finish_leaf(r, leaf);
  r.part = was;
}

void break_or_close(Reader &r, bool close) {
  int32_t n = r.u4();
  for (int32_t i = 0; i < n && !r.bad; ++i) {
    int32_t handle = r.u4();
    if (r.bad) return;
    QsQuery *other = qs_find_query(handle);
    if (!other) {
      // An unknown handle is an error for a break but is ignored for a close. Neither stops the
      // loop, so the remaining handles are still handled.
      if (!close) qs_illegal(kSource, __LINE__);
      continue;
    }
    if (other == r.q && close) {
      // The query of this very message stays: its reply is still to come.
      qs_illegal(kSource, __LINE__);
      continue;
    }
    // The shell breaks its own query in the message that executes it again (new input rows).
    // What the break or close of another query records is its own, not this message's.
    qs_set_current(other);
    if (close) qs_close_query(other, handle);
    else qs_break_query(other);
    // Makes the message's own query current again, so that errors from here on are recorded with
    // it.
    qs_set_current(r.q);
  }
}

}  // namespace

// Converts in place. Any size other than 8 or 4 is left as it is.
void qs_client_real(unsigned char *bytes, int size) {
  int from = client_format();
  if (from == AL_FLOAT_IEEE_LE) return;
  if (size == 8) al_convert_double(bytes, from, AL_FLOAT_IEEE_LE);
  else if (size == 4) al_convert_float(bytes, from, AL_FLOAT_IEEE_LE);
}

void qs_client_reals(const RDS *rds, unsigned char *row) {
  for (int32_t i = 0; i < rds->nr_cols; ++i) {
    const rds_col &c = rds->cols[i];
    if ((c.type != RDS_FLT && c.type != RDS_DBL) || (c.state & RDS_STATE_MASK) != RDS_VALUE) continue;
    int width = c.type == RDS_DBL ? 8 : 4;
    if (c.size != width) continue;
    // Converts every element of an array column: three doubles at offset 4 are taken at 4, 12 and
    // 20.
    for (int k = 0; k < c.dept; ++k) qs_client_real(row + c.offset + k * width, width);
  }
}

// Carries out the requests in stream order, so values sent ahead of an execute are in place when
// it runs. Returns -1 only if there is no query; a protocol failure also returns 0 and is found in
// the query's state and error number.
int qs_read_requests(int32_t session, STRM *in, int32_t *handle) {
  // Must be noted before qs_get_query, which receives the pointer and can fill in the handle of a
  // new query.
  const bool created = *handle == 0;
  QsQuery *q = qs_get_query(handle, session);
  if (!q) return -1;
  qs_clear_error();
  Reader r{in, q};
  for (;;) {
    int t = r.token();
    if (r.bad) break;
    switch (t) {
      case DBV_SEND_SEL_STATEMENT:
      case DBV_SEND_DEL_STATEMENT:
      case DBV_SEND_UPD_STATEMENT:
        // Set before the sections are read, so that the end of the message finds a statement kind
        // and keeps the query.
        q->top->flags |= t == DBV_SEND_SEL_STATEMENT ? QSP_SELECT : t == DBV_SEND_DEL_STATEMENT ? QSP_DELETE : QSP_UPDATE;
        read_query(r, q->top);
        break;
      case DBV_SEND_HVARS: read_value_list(r, q->hostvars, q->n_hostvars); break;
      case DBV_SEND_SUBQ_RESULT: read_value_list(r, q->subqvars, q->n_subqvars); break;
      case DBV_SEND_INCOLS:
        // The store exists once a query with input columns has been read; without it the image has
        // no layout to be read by.
        if (!q->rds_in) {
          r.fail();
          break;
        }
        if (rds_read_image(q->rds_in, in) != 0) r.fail();
        else rds_rewind(q->rds_in);
        break;
      case DBV_SEND_FETCH: qs_fetch(q); break;
      case DBV_SEND_EXEC: qs_exec_query(q); break;
      case DBV_SEND_BREAK: break_or_close(r, false); break;
      case DBV_SEND_CLOSE: break_or_close(r, true); break;
      case DBV_SEND_END_MSG:
        // A message without a view (the shell's breaks and closes of other views) made a query
        // that no later message can name: nothing of it is kept and nothing is answered for it.
        if (created && q->state == QPS_STATUS_NEW && !(q->top->flags & (QSP_SELECT | QSP_DELETE | QSP_UPDATE))) {
          qs_close_query(q, *handle);
          *handle = 0;
        }
        return 0;
      case DBV_SEND_COMPNR: {
        int company = r.u2();
        if (!r.bad) qs_set_query_company(q, company);
        break;
      }
      case DBV_SEND_NR_ROWS:
        q->row_limit = r.u4();
        // A view that already exists has a limit of its own, which must follow the query's.
        if (q->top->view) q->top->view->row_limit = q->row_limit;
        break;
      case DBV_SEND_PREPARED: q->flags |= QSQ_PREPARED; break;
      case DBV_ALLOWED_COMPNRS: read_allowed(r); break;
      // The stream gives a number of seconds from now; the query keeps the absolute time.
      case DBV_SEND_TIMEOUT: q->deadline = int64_t(std::time(nullptr)) + r.u4(); break;
      default:
        qs_illegal(kSource, __LINE__);
        Log_mesg(kSource, __LINE__, "token", 0, "Read undefined token %d\n", t);
        r.fail();
        break;
    }
    // The breaks above leave only the switch; this one ends the loop, since after a failure the
    // place in the stream is unknown.
    if (r.bad) break;
  }
  return 0;
}
