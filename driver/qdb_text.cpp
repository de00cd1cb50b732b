// The statement text of UPDATE and DELETE over a condition tree: the operands by their kind
// (column '<', bind 'J', set of binds 'N', subquery 'A', sub-expression '%', row 'H'), the bind
// descriptors with their limits and conversion marks, the SET list, and the plan settings.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "qpcore/qp_model.h"

namespace {

// Turns a SET list and a condition tree into SQL by appending to cx->out, with qdb_operand_text
// choosing the form by operand kind and calling itself for nested parts. Values are not written
// out: qdb_add_bind appends a descriptor to cx->binds and put_marker writes its place, so
// descriptors stand in the order of their markers. statement_text drives this for both statements,
// and an UPDATE needs qdb_make_input_binds first, since it reads the lists filled there. Failures
// come back as negative numbers, while 1 from qdb_condition_text makes the caller cut the text
// back to where it stood before WHERE.
int dialect_operand(qdb_context *cx, QpSubexprRec *e);
constexpr const char *kSource = "qdb_text";

// A type code in neither this group nor the one of real_type is handled as text by qdb_bind_kind,
// so a code added here changes how values are converted as well as how they are marked.
bool integer_type(int t) { return t == 1 || t == 2 || t == 3 || t == 7 || t == 11 || t == 12; }
bool real_type(int t) { return t == 4 || t == 5; }
// A real truncated toward zero, held at the ends of the 64-bit range (NaN gives 0): a number too
// large for an integer column still compares as the largest integer there is.
int64_t saturated_integer(double d) {
  // Comes first because NaN fails both range tests below and would reach the cast, whose result is
  // then undefined.
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, so the test has to be >= : 2^63 itself no longer fits,
  // while the next double below it, 2^63 - 1024, converts exactly.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(d);
}

// Shared by the whole process and filled on the first call of qdb_init_plans; statement_text
// copies it into each context.
qdb_plans g_plans;
bool g_plans_read = false;

void physical_name(qdb_context *cx, const dbs_dd *dd) {
  dbs_sql_name(&cx->out, dd->physical_name ? dd->physical_name : dd->table_name);
}

// A table named in the FROM of a subquery being written.
bool subquery_table(const qdb_context *cx, const QsTable *table) {
  // One entry per subquery now being written, each the head of a chain. Tables are compared by
  // address and not by name, so the same table used inside and outside a subquery stays two
  // different tables.
  for (const QsTable *list : cx->subq_tables)
    for (const QsTable *t = list; t; t = t->next)
      if (t == table) return true;
  return false;
}

// The same search over the subqueries whose tables are named by alias. A subquery is entered in
// one of the two lists, never in both.
bool aliased_table(const qdb_context *cx, const QsTable *table) {
  for (const QsTable *list : cx->subq_aliased)
    for (const QsTable *t = list; t; t = t->next)
      if (t == table) return true;
  return false;
}

// The column with its table: the tables of subqueries by their physical names (by their aliases
// where the subquery names them so), the statement's
// own table by its alias when the layer gives it one (also where a subquery refers to it), a
// column of another language's shadow row by the alias of that row's join. An UPDATE or DELETE
// joins no shadow row to its own: such a column is read from the row's shadow row of that
// language by a subquery (NULL when the row has none).
void column_text(qdb_context *cx, const QsTable *table, const dbs_column *column, int language = 0) {
  // True for the table being changed, even when the column is met inside a subquery, because that
  // table is in neither list.
  const bool own = cx->kind != DBS_STMT_SELECT && !subquery_table(cx, table) && !aliased_table(cx, table);
  if (own && language > 0 && table->dd->shadow) {
    const std::string shadow = dbs_mlf_alias(language);
    // The name by which the inner WHERE refers back to the row being changed: the alias when the
    // statement has one, else the table's SQL name.
    std::string owner;
    if (cx->alias) owner = "a";
    else dbs_sql_name(&owner, table->dd->physical_name ? table->dd->physical_name : table->dd->table_name);
    cx->out += "(SELECT " + shadow + ".";
    dbs_sql_name(&cx->out, dbs_column_db_name(column));
    cx->out += " FROM ";
    physical_name(cx, table->dd->shadow);
    cx->out += " " + shadow + " WHERE " + dbs_mlf_shadow_of(table->dd, shadow, owner, language) + ")";
    return;
  }
  // The order of the tests matters. Aliased subquery tables come first, as they may occur in a
  // statement of any kind; a plain subquery table fails the three tests and ends at its physical
  // name, as does the statement's own table when it has no alias.
  if (aliased_table(cx, table))
    cx->out += table->alias;
  else if (cx->kind == DBS_STMT_SELECT && !subquery_table(cx, table) && table->alias[0])
    cx->out += language > 0 && table->dd->shadow ? dbs_mlf_alias(language, table->alias) : table->alias;
  else if (own && cx->alias) cx->out += "a";
  else physical_name(cx, table->dd);
  cx->out += '.';
  dbs_sql_name(&cx->out, dbs_column_db_name(column));
}

// The caller passes its own line, so the exception points at the check that refused and not at
// this helper.
int cannot_print(int line, const char *what) {
  return dbs_internal_exception(kSource, line, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT, what);
}

// Writes the subquery without its parentheses, which the caller adds. Its tables stay on one of
// the context's lists while its text is written, since column_text needs them there to name the
// columns; each return after the push takes them off again.
int subquery_text(qdb_context *cx, QsQueryPart *part) {
  int n = 0;
  for (QsTable *t = part->tables; t; t = t->next) ++n;
  if (n > QDB_MAX_SUBQ_TABLES)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 2, DBS_ARG_TEXT,
                                  "MaxSubqTables", DBS_ARG_DECIMAL, n);
  if (part->n_out < 1 || !part->tables) return -1;
  bool aliased = (part->flags & QSP_ALIASED) != 0;
  // With aliases in use the columns are written as alias.column, so one table without an alias
  // makes the whole subquery unprintable.
  for (QsTable *t = part->tables; t; t = t->next)
    if (!t->dd || (aliased && !t->alias[0])) return -1;
  std::vector<const QsTable *> &lists = aliased ? cx->subq_aliased : cx->subq_tables;
  lists.push_back(part->tables);
  cx->out += "SELECT ";
  const dbms_slots &slots = dbs_server->slots;
  // The hint slot is optional. It is called before the select list because its text stands
  // directly behind SELECT.
  if (slots.subquery_hint && part->hints) {
    qdb_hint_text h;
    if (slots.subquery_hint(part->hints, &h) < 0) {
      lists.pop_back();
      return -1;
    }
    if ((h.flags & QDB_HT_SELECT) && !h.select.empty()) cx->out += h.select + " ";
  }
  // The in-WHERE mark of the outer condition does not hold inside.
  bool apart = cx->outer_joins_apart;
  cx->outer_joins_apart = false;
  // A layer may write the select list itself; otherwise the first output column alone is written.
  int rc = slots.subquery_select ? slots.subquery_select(cx, part) : qdb_operand_text(cx, part->out[0], nullptr);
  if (aliased) {
    if (rc == 0) rc = qdb_subquery_from_text(cx, part);
  } else {
    cx->out += " FROM ";
    for (QsTable *t = part->tables; t && rc == 0; t = t->next) {
      if (t != part->tables) cx->out += ",";
      physical_name(cx, t->dd);
    }
  }
  // A part flagged QSP_CONST_OUTER is written without its condition.
  if (rc == 0 && part->where && !(part->flags & QSP_CONST_OUTER)) {
    // Remembers the length before WHERE so that an empty condition can be undone: text of 40
    // characters grows to 47 with the keyword and its blanks, and is cut back to 40 when the
    // result is 1.
    size_t mark = cx->out.size();
    cx->out += " WHERE ";
    rc = qdb_condition_text(cx, part->where);
    if (rc == 1) cx->out.resize(mark), rc = 0;
  }
  lists.pop_back();
  // Restored for the rest of the outer condition, also when the subquery failed.
  cx->outer_joins_apart = apart;
  if (rc < 0) dbs_log_level_printf(DBS_LOG_SQL, "\nError in from/where clause of subquery.");
  return rc;
}

// A fixed marker carries no number, so there the descriptors match the text by their order alone.
// Otherwise the dialect's format must take exactly one int; without one, bind 3 is written as :3.
void put_marker(qdb_context *cx, int number) {
  char buf[32];
  if (cx->marker) {
    cx->out += cx->marker;
    return;
  }
  std::snprintf(buf, sizeof buf, cx->number_format ? cx->number_format : ":%d", number);
  cx->out += buf;
}

// Wraps a bare value in a QsBind on the stack so that it gets its type by the same rules as a bind
// of the tree. The descriptor takes over the holder's pointer and not the address of the wrapper,
// so nothing refers to the stack after the return; the holder has to outlive the descriptor.
int bind_holder(qdb_context *cx, const QpOperand *holder, const dbs_column *partner, uint32_t extra) {
  QsBind b{};
  b.holder = const_cast<QpOperand *>(holder);
  QpOperand o{QpsBindVar, {}};
  o.value.ptr = &b;
  qdb_bind d;
  if (qdb_tree_bind_operand(&d, &o) < 0) return -1;
  if (partner && !d.column) {
    // A value of a set takes the column it is compared with, as a typed bind would.
    d.column = partner;
    // The marks compare the value's own type with the column's, so they must be set before d.type
    // is overwritten. A double starts as type 5; against a column of type 3 it gets
    // QDB_BIND_REAL_TO_INT and only then type 3.
    if (integer_type(partner->type) && d.type == 5) d.flags |= QDB_BIND_REAL_TO_INT;
    if (real_type(partner->type) && d.type == 3) d.flags |= QDB_BIND_LONG_TO_REAL;
    d.type = partner->type;
  }
  d.flags |= QDB_BIND_GENERATED | extra;
  if (qdb_add_bind(cx, d) < 0) return -1;
  // The number is read back from the list because qdb_add_bind numbers its copy and leaves d
  // unchanged.
  put_marker(cx, cx->binds->back().number);
  return 0;
}

}  // namespace

namespace {

// Sends one message both to the given trace and to the log. Text beyond 511 characters is cut off.
void trace_line(std::string *trace, const char *format, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, ap);
  *trace += buf;
  // Passed as an argument and not as the format, since the finished text may hold percent signs.
  dbs_log_level_printf(DBS_LOG_SQL, "%s", buf);
}

}  // namespace

void qdb_trace(qdb_context *cx, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  trace_line(&cx->trace, format, ap);
  va_end(ap);
}

// For callers that have a trace string but no context.
void qdb_trace_into(std::string *trace, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  trace_line(trace, format, ap);
  va_end(ap);
}

const char *qdb_plan_name(int plan) {
  switch (plan) {
    case QDB_PLAN_NESTED: return "Nested";
    case QDB_PLAN_ITERATIVE: return "Iterative";
    case QDB_PLAN_FILTER: return "Filter";
    case QDB_PLAN_KEYSTART: return "KeyStart";
    default: return "None";
  }
}

// Case does not matter. Null, empty and unknown words give 0, which callers take as leaving the
// default in place; ITERATIVE also gives 0 when asked for as the second plan.
int qdb_plan_word(const char *word, bool second) {
  std::string w;
  // The cast keeps characters above 127 from reaching toupper as negative numbers, for which it is
  // undefined.
  for (const char *p = word; p && *p; ++p) w += char(std::toupper(static_cast<unsigned char>(*p)));
  if (w == "NESTED") return QDB_PLAN_NESTED;
  if (w == "FILTER") return QDB_PLAN_FILTER;
  if (w == "KEYSTART") return QDB_PLAN_KEYSTART;
  if (w == "ITERATIVE" && !second) return QDB_PLAN_ITERATIVE;
  return 0;
}

// Reads the settings once and then returns the same object. The dialect text holds one or two
// words: filter/nested sets plan to Filter and second to Nested, while /nested leaves plan at its
// default because the word before the slash is empty.
const qdb_plans &qdb_init_plans() {
  if (g_plans_read) return g_plans;
  g_plans_read = true;
  g_plans = qdb_plans{};
  const char *text = dbs_server ? dbs_server->dialect.plan_text : nullptr;
  if (text && *text) {
    std::string t(text);
    size_t slash = t.find('/');
    // Without a slash find gives npos, and substr then takes the whole text as the first word.
    if (int p = qdb_plan_word(t.substr(0, slash).c_str(), false)) g_plans.plan = p;
    if (slash != std::string::npos)
      if (int p = qdb_plan_word(t.substr(slash + 1).c_str(), true)) g_plans.second = p;
  }
  // Read together with the dialect text, so a later change of the variable shows only after
  // qdb_reset_plans. KEYSTART is a known word but is not accepted here.
  if (const char *b = std::getenv("BETWEEN_EXPR")) {
    int p = qdb_plan_word(b, false);
    if (p == QDB_PLAN_NESTED || p == QDB_PLAN_FILTER || p == QDB_PLAN_ITERATIVE) g_plans.between = p;
  }
  dbs_log_level_printf(DBS_LOG_SQL, "\nConcat expr = [%s][%s][%s] ", qdb_plan_name(g_plans.plan),
                       qdb_plan_name(g_plans.second), qdb_plan_name(g_plans.between));
  return g_plans;
}

// Only drops the mark; the old values stay in g_plans until the next qdb_init_plans.
void qdb_reset_plans() { g_plans_read = false; }

qdb_value::Kind qdb_bind_kind(const qdb_bind &b) {
  if (integer_type(b.type)) return qdb_value::Integer;
  if (real_type(b.type)) return qdb_value::Real;
  return qdb_value::Text;
}

// Converts the holder's present content to the kind of the descriptor's type, so the same
// descriptor gives a new value once its holder has changed.
qdb_value qdb_bind_value(const qdb_bind &b) {
  qdb_value v;
  const QpOperand *h = b.holder;
  // A missing holder and a null one both return v as constructed, before its kind is set from the
  // type.
  if (!h) return v;
  double real = 0;
  switch (h->kind) {
    case QpLong: real = h->value.number; break;
    case QpDouble: real = static_cast<const QpDoubleValue *>(h->value.ptr)->value; break;
    case QpString: v.text = h->value.text ? h->value.text : ""; break;
    default: return v;  // null
  }
  v.kind = qdb_bind_kind(b);
  if (h->kind == QpString) {
    // Parsing stops at the first character that does not fit: 12abc gives 12, and text without
    // leading digits gives 0.
    if (v.kind == qdb_value::Integer) v.integer = std::strtoll(v.text.c_str(), nullptr, 10);
    if (v.kind == qdb_value::Real) v.real = std::strtod(v.text.c_str(), nullptr);
  } else {
    // Both numeric members are filled whatever the kind; only the text form is made on demand.
    v.integer = saturated_integer(real);
    v.real = real;
    if (v.kind == qdb_value::Text) {
      char buf[64];
      // A long is printed without a fraction, as 42, and a double with up to 15 significant
      // digits, as 2.5.
      std::snprintf(buf, sizeof buf, h->kind == QpLong ? "%.0f" : "%.15g", real);
      v.text = buf;
    }
  }
  return v;
}

qdb_value qdb_statement::bind_value(const qdb_bind &b) const { return qdb_bind_value(b); }
qdb_value::Kind qdb_statement::bind_kind(const qdb_bind &b) const { return qdb_bind_kind(b); }

// Derives the type from the best source at hand: the column of the bind, then its explicit type,
// then the kind of its present value. A null value with neither of the first two keeps the type of
// a fresh descriptor and is no error.
int qdb_tree_bind_operand(qdb_bind *d, const QpOperand *o) {
  if (!o || o->kind != QpsBindVar)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL,
                                  o ? int(o->kind) : 0);
  const auto *b = static_cast<const QsBind *>(o->value.ptr);
  *d = qdb_bind{};
  d->holder = b->holder;
  d->flags = QDB_BIND_INPUT;
  // A bind without a holder counts as null.
  int kind = b->holder ? b->holder->kind : QpNullValue;
  // The type a value gets by itself; 0 says that its kind gives none.
  int marked = kind == QpString ? 6 : kind == QpLong ? 3 : kind == QpDouble ? 5 : 0;
  if ((b->flags & QSB_FROM_COLUMN) && b->column) {
    d->column = b->column;
    d->type = b->column->type;
    d->length = b->column->size;
  } else if ((b->flags & QSB_EXPLICIT) && b->type > 0) {
    d->type = b->type;
    d->length = b->size;
  } else if (marked) {
    d->type = marked;
  } else if (kind != QpNullValue) {
    // A value of another kind is refused only here, where its kind would have had to supply the
    // type.
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, kind);
  }
  if (d->type < 0 || d->type > 12)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(d->type));
  // The marks record where the value's kind and the chosen type differ: a long bound to a column
  // of type 4 or 5 has to be made real before it is passed on.
  if (kind == QpLong && real_type(d->type)) d->flags |= QDB_BIND_LONG_TO_REAL;
  if (kind == QpDouble && integer_type(d->type)) d->flags |= QDB_BIND_REAL_TO_INT;
  if (kind == QpString) {
    d->flags |= QDB_BIND_TEXT;
    // A length from the column or the explicit type is kept. Otherwise it is the present text's
    // length without the terminator, so abc gives 3 and a null text 0.
    if (!d->length) d->length = int32_t(std::strlen(b->holder->value.text ? b->holder->value.text : ""));
  }
  return 0;
}

int qdb_add_bind(qdb_context *cx, const qdb_bind &b) {
  // Tested before the push, so a refused bind leaves the list as it was.
  if (int(cx->binds->size()) >= QDB_MAX_INPUT_BINDS)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 2, DBS_ARG_TEXT,
                                  "MaxInputBinds", DBS_ARG_DECIMAL, QDB_MAX_INPUT_BINDS);
  cx->binds->push_back(b);
  // Numbers start at 1 and equal the position in the list, because the size is taken after the
  // push.
  cx->binds->back().number = int32_t(cx->binds->size());
  return 0;
}

// Appends one operand to the text. partner is the column on the other side of a comparison and
// lends its type to binds that have no column; extra is added to the flags of the binds made for
// this operand. After a failure the part already written stays in cx->out, so the caller must give
// up the text.
int qdb_operand_text(qdb_context *cx, QpOperand *o, const dbs_column *partner, uint32_t extra) {
  if (!o) return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT, "no operand");
  switch (o->kind) {
    case QpsColumn: {  // '<'
      auto *ref = static_cast<QsColumnRef *>(o->value.ptr);
      if (!ref->column || !ref->table || !ref->table->dd)
        return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT, ref->name);
      if (const QpOperand *holder = cx->outer ? cx->outer(ref) : nullptr) {
        // A column of a table read before the select: its current value.
        qdb_bind d;
        d.flags = QDB_BIND_INPUT | QDB_BIND_GENERATED | extra;
        d.holder = holder;
        d.column = ref->column;
        d.type = ref->column->type;
        d.length = ref->column->size;
        if (qdb_add_bind(cx, d) < 0) return -1;
        put_marker(cx, cx->binds->back().number);
        return 0;
      }
      column_text(cx, ref->table, ref->column, ref->language);
      return 0;
    }
    case QpsHavingCol: {  // an aggregate of a grouped select: its function over its column
      auto *ref = static_cast<QsColumnRef *>(o->value.ptr);
      static const char *const names[] = {nullptr, "MIN", "MAX", "SUM", "AVG", "COUNT"};
      // The function's code lies in the flag bits from bit 6 up; shifted down it indexes names,
      // where 0 stands for no function. COUNT, code 5, is the only one accepted without a column.
      uint32_t k = (ref->flags & QSC_FUNC_MASK) >> 6;
      if (!(ref->flags & QSC_FUNCTION) || k < 1 || k > 5 || (!ref->column && k != 5))
        return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT, "aggregate");
      cx->out += names[k];
      if (!ref->column || k == 5) {
        cx->out += "(*)";  // the stored columns hold no NULLs
        return 0;
      }
      cx->out += "(";
      column_text(cx, ref->table, ref->column, ref->language);
      cx->out += ")";
      return 0;
    }
    case QpsBindVar: {  // 'J'
      qdb_bind d;
      if (qdb_tree_bind_operand(&d, o) < 0) return -1;
      d.flags |= QDB_BIND_GENERATED | extra;
      if (!d.column && partner) {
        // The partner is entered as the column even when its type is not taken: 2.5 against a
        // column of type 3 stays type 5.
        d.column = partner;
        // A real value never takes an integer partner's type: its fraction would be cut.
        if (!(real_type(d.type) && integer_type(partner->type))) d.type = partner->type;
      }
      if (qdb_add_bind(cx, d) < 0) return -1;
      put_marker(cx, cx->binds->back().number);
      return 0;
    }
    case QpsFixSet: {  // 'N'
      auto *set = static_cast<QsFixSet *>(o->value.ptr);
      cx->out += '(';
      for (int32_t i = 0; i < set->count; ++i) {
        if (i) cx->out += ',';
        // Each element becomes a bind of its own, so a set of three at the start of a statement
        // reads (:1,:2,:3) and uses three places of the bind limit.
        if (bind_holder(cx, &set->elements[i], partner, extra) < 0) return -1;
      }
      cx->out += ')';
      return 0;
    }
    case QpsSubquery: {  // 'A'
      cx->out += '(';
      if (subquery_text(cx, static_cast<QsQueryPart *>(o->value.ptr)) < 0) return -1;
      cx->out += ')';
      return 0;
    }
    case QpSubexpr: {  // '%'
      auto *e = static_cast<QpSubexprRec *>(o->value.ptr);
      const char *text = nullptr;
      switch (e->op) {
        case QP_ADD: text = "+"; break;
        case QP_SUB: text = "-"; break;
        case QP_MUL: text = "*"; break;
        case QP_DIV: text = "/"; break;
        case QP_CONCAT: text = "||"; break;
        case QP_REM:
        case QP_SELECT_ELT:
          // The remainder and the selections have no form common to the engines: the dialect's.
          return dialect_operand(cx, e) < 0 ? -1 : 0;
        default:
          return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL,
                                        int(e->op));
      }
      // The parentheses keep the grouping of the tree without regard to precedence: a product over
      // a sum is written ((a + b) * c).
      cx->out += '(';
      if (qdb_operand_text(cx, e->left, partner) < 0) return -1;
      cx->out += ' ';
      cx->out += text;
      cx->out += ' ';
      if (qdb_operand_text(cx, e->right, partner) < 0) return -1;
      cx->out += ')';
      return 0;
    }
    case QpsIdxCol: {  // 'H': its first column
      auto *l = static_cast<QsColumnCost *>(o->value.ptr)->columns;
      if (!l)
        return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL,
                                      int(o->kind));
      return qdb_operand_text(cx, l->operand, partner, extra);
    }
    default:  // lists ('B', 'F') and anything else cannot stand alone
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(o->kind));
  }
}

// Has exactly the signature that qdb_print_substring expects. qdb_operand_text cannot be passed
// itself, since default arguments do not carry over to a function pointer.
int qdb_inner_text(qdb_context *cx, QpOperand *o, const dbs_column *partner) {
  return qdb_operand_text(cx, o, partner);
}

// Sorts the indexes of a selection into start, length and element. The results are pointers into
// the tree and own nothing.
int qdb_selection_parts(const QpSubexprRec *e, qdb_selection *s) {
  *s = qdb_selection{};
  if (!e || e->op != QP_SELECT_ELT || !e->left || !e->right) return cannot_print(__LINE__, "selection");
  s->base = e->left;
  if (qs_plain_operand(e->left)->kind == QpsColumn) {
    const auto *ref = static_cast<const QsColumnRef *>(qs_plain_operand(e->left)->value.ptr);
    s->column = ref->column;
    if (!s->column || !ref->table || !ref->table->dd) return cannot_print(__LINE__, ref->name);
    if (s->column->flags & (DBS_COL_COMPR | DBS_COL_SPLIT)) return cannot_print(__LINE__, s->column->name);
    s->text = s->column->type == DBS_T_STRING || s->column->type == DBS_T_MBSTRING;
  } else if (e->left->kind == QpsBindVar) {
    const QpOperand *h = static_cast<const QsBind *>(e->left->value.ptr)->holder;
    // A bind without a holder is not known to be text and is taken as a value that is none.
    s->text = h && h->kind == QpString;
  } else if (e->left->kind == QpSubexpr) {
    const auto *inner = static_cast<const QpSubexprRec *>(e->left->value.ptr);
    qdb_selection of_inner;
    // A concatenation is text by nature, and a nested selection is text when its own base is. The
    // inner parts are worked out for that answer alone.
    s->text = inner->op == QP_CONCAT ||
              (inner->op == QP_SELECT_ELT && qdb_selection_parts(inner, &of_inner) == 0 && of_inner.text);
  }
  bool array = s->column && (s->column->flags & DBS_COL_ARRAY);
  if (s->text) {
    // A text: index 2 its element, index 1 its first character, then the length.
    s->start = e->right;
    s->length = e->fourth;
    s->element = e->third;
  } else {
    // What is not text has no characters to select, so a single index is accepted and it names the
    // element.
    if (e->third || e->fourth) return cannot_print(__LINE__, "Too much indexing parts");
    s->element = e->right;
  }
  // An array must have an element chosen and a plain column must not. A text array given only a
  // first index is therefore refused, and so is an index on a plain number column.
  if (s->column && array != (s->element != nullptr)) return cannot_print(__LINE__, s->column->name);
  if (!s->column) s->element = nullptr;  // a value has no elements to choose from
  return 0;
}

// For an array of three elements this writes CASE index WHEN 1 THEN first WHEN 2 THEN second WHEN
// 3 THEN third END. There is no ELSE, so an index outside 1 to 3 gives NULL.
int qdb_selection_base(qdb_context *cx, const qdb_selection &s) {
  if (!s.element) return qdb_operand_text(cx, s.base, nullptr);
  const auto *ref = static_cast<const QsColumnRef *>(s.base->value.ptr);
  cx->out += "CASE ";
  if (qdb_operand_text(cx, s.element, nullptr) < 0) return -1;
  // The elements' columns follow the first one.
  for (int i = 0; i < s.column->dept; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, " WHEN %d THEN ", i + 1);
    cx->out += when;
    // Counts on the descriptors of the elements lying side by side, with s.column at the first.
    column_text(cx, ref->table, s.column + i);
  }
  cx->out += " END";
  return 0;
}

// Writes a substring that falls back to the whole text when the start is 0 or less; a NULL start
// meets neither branch and gives NULL. The start is written three times and the base twice, and
// each writing adds its own binds, so a bound start alone takes three places of the bind limit.
int qdb_print_substring(qdb_context *cx, const qdb_selection &s, const qdb_substring_words &words,
                        int (*inner)(qdb_context *cx, QpOperand *part, const dbs_column *partner)) {
  // Only the arguments of substr get the dialect's wrapping; the comparisons with 0 use the plain
  // operand.
  auto index = [&](QpOperand *o) {
    cx->out += words.index_open;
    if (inner(cx, o, nullptr) < 0) return -1;
    cx->out += words.index_close;
    return 0;
  };
  cx->out += "CASE WHEN ";
  if (inner(cx, s.start, nullptr) < 0) return -1;
  cx->out += " > 0 THEN rtrim(substr(";
  if (qdb_selection_base(cx, s) < 0) return -1;
  cx->out += ", ";
  if (index(s.start) < 0) return -1;
  // Without a length substr runs to the end of the text. With one, the dialect's function lifts a
  // negative length to 0.
  if (s.length) {
    cx->out += ", ";
    cx->out += words.at_least;
    cx->out += "(";
    if (index(s.length) < 0) return -1;
    cx->out += ", 0)";
  }
  cx->out += "), ' ') WHEN ";
  if (inner(cx, s.start, nullptr) < 0) return -1;
  cx->out += " <= 0 THEN rtrim(";
  if (qdb_selection_base(cx, s) < 0) return -1;
  cx->out += ", ' ') END";
  return 0;
}

namespace {

// The remainder and the element or substring selections of a sub-expression, in the forms of the
// layer's dialect: the remainder around its two values; an element as qdb_selection_base prints
// it; a substring with its indexes in the dialect's casts and its length kept at 0 or more.
int dialect_operand(qdb_context *cx, QpSubexprRec *e) {
  const dbms_dialect *d = dbs_server ? &dbs_server->dialect : nullptr;
  if (e->op == QP_REM) {
    // The dialect gives three pieces to stand before, between and after the operands; a missing
    // first piece means that it has no remainder.
    if (!d || !d->remainder[0])
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(e->op));
    cx->out += d->remainder[0];
    if (qdb_inner_text(cx, e->left, nullptr) < 0) return -1;
    cx->out += d->remainder[1];
    if (qdb_inner_text(cx, e->right, nullptr) < 0) return -1;
    cx->out += d->remainder[2];
    return 0;
  }
  // Tested ahead of the split, so a dialect without this word refuses the choice of an array
  // element too.
  if (!d || !d->substring_at_least)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(e->op));
  qdb_selection s;
  if (qdb_selection_parts(e, &s) < 0) return -1;
  // What is not text needs no substr: the element, or the value itself, is the whole result.
  if (!s.text) return qdb_selection_base(cx, s);
  return qdb_print_substring(cx, s, {d->substring_index_open, d->substring_index_close, d->substring_at_least},
                             qdb_inner_text);
}

}  // namespace

// Fills input and set side by side, so that entry i of both belongs to the same assignment;
// statement_text pairs them by index. Both are cleared first, which allows the record to be used
// again.
int qdb_make_input_binds(QsAssignment *list, qdb_statement *record) {
  record->input.clear();
  record->set.clear();
  // The reader lists the assignments last first: the SET list keeps the stream's order.
  std::vector<QsAssignment *> order;
  // Inserting at the front turns the list around: c, b, a becomes a, b, c.
  for (QsAssignment *a = list; a; a = a->next) order.insert(order.begin(), a);
  for (QsAssignment *a : order) {
    const auto *ref = a->column && a->column->kind == QpsColumn
                          ? static_cast<const QsColumnRef *>(a->column->value.ptr)
                          : nullptr;
    if (!ref || !ref->column)
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT,
                                    "SET without a column");
    qdb_bind d;
    if (qdb_tree_bind_operand(&d, a->value) < 0) return -1;
    // Only the column is supplied here; the type stays as derived from the bind.
    if (!d.column) d.column = ref->column;
    record->input.push_back(d);
    record->set.push_back(ref->column);
  }
  return 0;
}

namespace {

int statement_text(qdb_statement *r, dbs_statement *st, int kind) {
  const dbms_capabilities &caps = dbs_server->caps;
  qdb_context cx;
  cx.kind = kind;
  // The binds go straight into the record, so a failure leaves those made so far there, while
  // st->text and the trace are set only on success.
  cx.binds = &r->binds;
  cx.dd = r->dd;
  cx.alias = (caps.flags[0] & DBS_CAP_DML_ALIAS) != 0;
  cx.marker = dbs_server->dialect.bind_marker;
  cx.number_format = dbs_server->dialect.bind_number_format;
  cx.plans = qdb_init_plans();
  r->binds.clear();
  const char *name = r->dd->physical_name ? r->dd->physical_name : r->dd->table_name;
  if (kind == DBS_STMT_DELETE) {
    cx.out = "DELETE FROM ";
    dbs_sql_name(&cx.out, name);
    if (cx.alias) cx.out += " a";
    qdb_trace(&cx, "\nInit complex delete done.");
  } else {
    cx.out = "UPDATE ";
    dbs_sql_name(&cx.out, name);
    if (cx.alias) cx.out += " a";
    cx.out += " SET ";
    for (size_t i = 0; i < r->input.size(); ++i) {
      if (i) cx.out += ',';
      dbs_sql_name(&cx.out, dbs_column_db_name(r->set[i]));
      cx.out += '=';
      // The SET values are bound before the condition is written and so take the first numbers:
      // with two assignments they are 1 and 2, and the WHERE goes on at 3.
      if (qdb_add_bind(&cx, r->input[i]) < 0) return -1;
      put_marker(&cx, cx.binds->back().number);
    }
    qdb_trace(&cx, "\nInit complex update done.");
  }
  // Without a condition tree, or when it comes to nothing, the statement has no WHERE and applies
  // to all rows of the table.
  if (r->where) {
    size_t mark = cx.out.size();
    cx.out += " WHERE ";
    int rc = qdb_condition_text(&cx, r->where);
    if (rc < 0) {
      dbs_log_level_printf(DBS_LOG_SQL, kind == DBS_STMT_DELETE
                                            ? "\nError in making WHERE clause for DELETE."
                                            : "\nError in making WHERE clause for UPDATE.");
      return -1;
    }
    if (rc == 1) cx.out.resize(mark);
  }
  st->text = cx.out;
  r->trace = cx.trace;
  return 0;
}

}  // namespace

int qdb_build_delete_text(qdb_statement *r, dbs_statement *st) {
  return statement_text(r, st, DBS_STMT_DELETE);
}
int qdb_build_update_text(qdb_statement *r, dbs_statement *st) {
  return statement_text(r, st, DBS_STMT_UPDATE);
}
