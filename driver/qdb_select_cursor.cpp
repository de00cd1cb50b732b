// Select cursors over a select description: the text and its binds, the setup (array fetching by
// the layer's capability, its default and the query's hint; the array size; the fetch columns and
// their arrays, which the layer's fetch fills), the rows given one by one from the arrays, and the
// iteration of a tuple comparison run in steps, one child cursor per further step, each fetching
// into the parent's arrays.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver/dbms.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"

namespace {

constexpr const char *kSource = "qdb_select_cursor";

// The callers hand this result straight back as their own, and pass __LINE__ themselves so that
// the report names the failing check and not this helper.
int internal(int line, const char *what) {
  return dbs_internal_exception(kSource, line, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, what);
}


// The leftmost select of a UNION tree: its items are the fetch columns.
const qdb_select_node *first_select(const qdb_select_node *n) {
  while (n && n->left) n = n->left;
  // A null tree comes back as null, which the callers test before they touch the items.
  return n;
}

// The braces zero every other field, the offset included, which suits a value that belongs to no
// table record.
dbs_column made_form(uint8_t type, int16_t size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", type == DBS_T_DOUBLE ? "(double)" : "(long)");
  c.type = type;
  c.size = size;
  return c;
}

// The form of a select item's value: its column's, the aggregate's (COUNT a long, AVG a double, SUM
// a long over integers and a double over reals, MIN and MAX the column's), a long for a number
// written in, or the one the item gives. -1 for an item without one.
int item_form(const qdb_select_item &item, dbs_column *out) {
  // A form given by the item goes before everything else, even for COUNT or AVG.
  if (item.form) {
    *out = *item.form;
    return 0;
  }
  const dbs_column *column = nullptr;
  if (item.operand && item.operand->kind == QpsColumn)
    column = static_cast<const QsColumnRef *>(item.operand->value.ptr)->column;
  // Bits outside the mask are ignored here, so an aggregate with extra flags still finds its case.
  switch (item.function & QSC_FUNC_MASK) {
    case QSC_COUNT: *out = made_form(DBS_T_LONG, 4); return 0;
    case QSC_AVG: *out = made_form(DBS_T_DOUBLE, 8); return 0;
    case QSC_SUM:
      // The result type depends on the operand's column, so a SUM over anything else has to bring
      // its own form.
      if (!column) return -1;
      *out = dbms_is_real(column) ? made_form(DBS_T_DOUBLE, 8) : made_form(DBS_T_LONG, 4);
      return 0;
    default: break;
  }
  // Reached by plain columns, MIN, MAX and whatever other function has a column as its operand.
  if (column) {
    *out = *column;
    // The column's offset is a place in its table record; here each value lies in an array of its
    // own.
    out->offset = 0;
    return 0;
  }
  if (!item.function && item.operand && item.operand->kind == QpLong) {
    *out = made_form(DBS_T_LONG, 4);
    return 0;
  }
  return -1;
}

// Array fetching and the array size: the layer's capability and default, the hint's switch and
// size, at most 1000 and at most WITH n ROWS; 1 without array fetching.
void array_setup(qdb_select_cursor *c) {
  // Runs after the text is built, because it reads the array size left there, and before
  // fetch_setup, which sizes the arrays by the result.
  const dbms_capabilities &caps = dbs_server->caps;
  const QpHints &h = c->desc.hints;
  bool array = (caps.flags[0] & DBS_CAP_ARRAY_FETCH) && caps.array_fetch_default;
  if ((caps.flags[0] & DBS_CAP_ARRAY_FETCH) && (h.mask & QPH_ARRAY_FETCH)) {
    array = h.array_fetch != 0;
    qdb_trace_into(&c->trace, array ? "\nHint used: array fetching enabled" : "\nHint used: array fetching disabled");
  }
  // A positive size from the text wins over the layer's default. With 5000 asked for and WITH 10
  // ROWS, the size goes to 1000 and then to 10; with nothing usable it becomes 1, so the arrays
  // hold at least one row.
  int32_t size = c->text.array_size > 0 ? c->text.array_size : caps.array_size_default;
  if (size < 1) size = 1;
  if (size > QDB_MAX_ARRAY_SIZE) {
    size = QDB_MAX_ARRAY_SIZE;
    qdb_trace_into(&c->trace, "\nArray size exceeds limit: reduced to %d", int(size));
  }
  if (c->desc.with_rows > 0 && c->desc.with_rows < size) {
    size = c->desc.with_rows;
    qdb_trace_into(&c->trace, "\nArray size exceeds WITH %d ROWS: reduced to %d", int(c->desc.with_rows), int(size));
  }
  // Done last, so the trace can tell of a reduced size although the cursor ends up fetching single
  // rows.
  if (!array) size = 1;
  if (array) c->flags |= QDB_CUR_ARRAY;
  c->fetched.array_size = size;
}

// Lays out one array of values and one of null marks per item of the leftmost select. Needs
// fetched.array_size to be set already.
int fetch_setup(qdb_select_cursor *c) {
  const qdb_select_node *node = first_select(c->desc.tree);
  if (!node) return internal(__LINE__, "select tree");
  qdb_fetch &f = c->fetched;
  if (!f.columns.empty()) return 0;  // laid out at the first setup
  f.columns.resize(node->items.size());
  for (size_t i = 0; i < node->items.size(); ++i) {
    qdb_fetch_column &col = f.columns[i];
    if (item_form(node->items[i], &col.form) < 0) return internal(__LINE__, "select item without a form");
    // The slot is optional. It runs before the element size is worked out, so that any change it
    // makes to the form counts in the layout.
    if (dbs_server->slots.descriptor_prepare && dbs_server->slots.descriptor_prepare(&c->statement, &col) < 0)
      return -1;
    int32_t size = col.form.size > 0 ? col.form.size : 1;
    // db_align gives the padding to add, not the padded size. If it gives 2 for a size of 6, an
    // element takes 8 bytes and an array of 100 rows 800.
    col.element = size + dbs_server->slots.db_align(col.form.DbTp, size, size);
    col.data.assign(size_t(f.array_size) * size_t(col.element), 0);
    col.nulls.assign(size_t(f.array_size), 0);
  }
  if (!f.columns.empty()) c->flags |= QDB_CUR_FETCH;
  return 0;
}

// The row position and the timeout are kept on the parent alone, since its children share its
// arrays. One level up is enough: a child never gets children.
qdb_select_cursor *owner(qdb_select_cursor *c) { return c->parent ? c->parent : c; }

// The next row of one cursor's own statement: from the arrays, else by a fetch (none once a fetch
// gave fewer rows than the arrays hold). 0, or -1 (110 at the end).
int next_row(qdb_select_cursor *c, bool *drained) {
  qdb_select_cursor *o = owner(c);
  qdb_fetch *f = c->fetch();
  // row is the index of the current row and -1 before the first. With arrays of 3 and 5 result
  // rows, the first fetch gives rows 0 to 2, the second gives 2 rows and sets drained, and the
  // call after those answers 110 without another fetch. With 6 rows the second batch is full, so a
  // third fetch is needed to find the end.
  if (o->row + 1 < f->rows) {
    ++o->row;
    return 0;
  }
  if (*drained) {
    dbs_errno = 110;  // "End of file reached"
    return -1;
  }
  // The old batch is dropped before the fetch, so that after a failure no stale row can be handed
  // out from the arrays.
  f->rows = 0;
  o->row = -1;
  if (dbs_sql_fetch_cursor(&c->statement) < 0) return -1;
  if (f->rows < 1) {
    dbs_errno = 110;
    return -1;
  }
  *drained = f->rows < f->array_size;
  o->row = 0;
  return 0;
}

// Runs the statement and empties the shared arrays. For a child this discards whatever the
// parent's arrays held, so it is called only when the earlier step has no rows left to give.
int exec_one(qdb_select_cursor *c) {
  int mode = 0;
  dbs_errno = 0;
  // Copied at each execution, so a timeout changed on the parent reaches its children too.
  c->statement.time_out = owner(c)->statement.time_out;
  if (dbs_sql_exec_cursor(&c->statement, &mode) < 0) return -1;
  // Marks left by an earlier run are cleared, which lets the same open statement be executed
  // again.
  c->statement.state = (c->statement.state | DBS_STMT_EXECUTED) & ~uint32_t(DBS_STMT_FETCHED | DBS_STMT_BROKEN);
  c->drained = false;
  qdb_fetch *f = c->fetch();
  f->rows = 0;
  owner(c)->row = -1;
  return 0;
}

int open_one(qdb_select_cursor *c) {
  // The kind and the link back to the cursor are set before the call, so that they are in place
  // while the statement is being opened.
  c->statement.kind = DBS_STMT_SELECT;
  c->statement.query = c;
  if (dbs_sql_open_cursor(DBS_STMT_SELECT, &c->statement) < 0) return -1;
  c->statement.state = DBS_STMT_OPENED;
  return 0;
}

int close_one(qdb_select_cursor *c) {
  int rc = 0;
  if (c->statement.state & DBS_STMT_OPENED) rc = dbs_sql_close_cursor(&c->statement);
  // Cleared even when the close fails, so a second call does nothing and returns 0.
  c->statement.state = 0;
  return rc;
}

}  // namespace

// ---- The fetch columns ----

void qdb_fetch::put_null(size_t i, int row) {
  qdb_fetch_column &c = columns[i];
  // The whole element is zeroed, padding included, so no bytes of an earlier batch stay behind the
  // null mark.
  std::memset(c.value(row), 0, size_t(c.element));
  c.nulls[size_t(row)] = 1;
}
int qdb_fetch::put_integer(size_t i, int row, int64_t number) {
  qdb_fetch_column &c = columns[i];
  // The arrays are reused from batch to batch, so a null mark from an earlier row must be taken
  // off.
  c.nulls[size_t(row)] = 0;
  if (dbms_is_real(&c.form)) {
    dbms_put_real(&c.form, c.value(row), double(number));
    return 0;
  }
  return dbms_put_integer(&c.form, c.value(row), number);
}
int qdb_fetch::put_real(size_t i, int row, double number) {
  qdb_fetch_column &c = columns[i];
  c.nulls[size_t(row)] = 0;
  // The cast cuts off the fraction: 2.75 goes into an integer column as 2.
  if (dbms_is_integer(&c.form)) return dbms_put_integer(&c.form, c.value(row), int64_t(number));
  dbms_put_real(&c.form, c.value(row), number);
  return 0;
}
int qdb_fetch::put_bytes(size_t i, int row, const void *data, size_t length) {
  qdb_fetch_column &c = columns[i];
  c.nulls[size_t(row)] = 0;
  return dbms_put_bytes(&c.form, c.value(row), data, length);
}

// ---- The cursor ----

qdb_value qdb_select_cursor::bind_value(const qdb_bind &b) const { return qdb_bind_value(b); }
qdb_value::Kind qdb_select_cursor::bind_kind(const qdb_bind &b) const { return qdb_bind_kind(b); }

// Builds the text, then sets up fetching. Only a cursor without a parent gets arrays; the order is
// text, array size, columns, as each needs the one before.
int qdb_select_cursor::open_text(dbs_statement *st, int kind) {
  if (kind != DBS_STMT_SELECT) return internal(__LINE__, "a select cursor opened as another kind");
  // Checked here because fetch_setup calls the slot without a test.
  if (!dbs_server->slots.db_align) return internal(__LINE__, "db_align");
  if (qdb_build_select_text(desc, &text, st) < 0) {
    // The builder's trace is kept on failure as well as on success.
    trace += text.trace;
    return -1;
  }
  trace += text.trace;
  st->text = text.text;
  // The shared option counts only together with the lock option.
  if (desc.flags & QDB_SEL_LOCK) st->options |= DBS_SO_LOCK | ((desc.flags & QDB_SEL_SHARED) ? DBS_SO_SHARED : 0);
  if (!text.binds.empty()) flags |= QDB_CUR_BINDS;
  if (!parent) {
    array_setup(this);
    if (fetch_setup(this) < 0) return -1;
  } else {
    // A child takes over just the flags, as it fetches into arrays the parent has already laid
    // out.
    flags |= parent->flags & (QDB_CUR_ARRAY | QDB_CUR_FETCH);
  }
  dbs_log_level_printf(DBS_LOG_SQL, "\nSQL> %s", st->text.c_str());
  dbs_log_level_printf(DBS_LOG_SQL, "\nPlan : 0%lo ", static_cast<unsigned long>(flags));
  return 0;
}

// On success the caller owns the cursor and gives it back through qdb_close_select_cursor; on
// failure *out stays null.
int qdb_open_select_cursor(const qdb_select_desc &desc, dbs_session *session, qdb_select_cursor **out) {
  *out = nullptr;
  dbs_log_level_printf(DBS_LOG_SQL, "\nqdb_open_select_cursor");
  const qdb_select_node *node = first_select(desc.tree);
  if (!dbs_server || !session || !node || node->tables.empty() || !node->tables[0] || !node->tables[0]->dd)
    return internal(__LINE__, "a select cursor without its tables");
  auto *c = new (std::nothrow) qdb_select_cursor;
  if (!c) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  c->desc = desc;
  c->dd = node->tables[0]->dd;
  c->session = session;
  // Iteration needs at least two steps and a comparison to iterate over; otherwise the cursor runs
  // as a plain select.
  if ((c->desc.flags & QDB_SEL_ITERATIVE) && (c->desc.steps < 2 || !c->desc.iteration))
    c->desc.flags &= ~uint32_t(QDB_SEL_ITERATIVE);
  if (c->desc.flags & QDB_SEL_ITERATIVE) {
    c->flags |= QDB_CUR_ITERATIVE;
    if (!(c->desc.flags & QDB_SEL_CHILD)) {
      c->flags |= QDB_CUR_CHILDREN;
      // Step 1 is this cursor's own statement, so 4 steps need 3 slots, and step n lives in slot n
      // - 2. The children themselves are made when their step is first reached.
      c->children.assign(size_t(c->desc.steps - 1), nullptr);
    }
  }
  if (open_one(c) < 0) {
    // Saved because the delete may change dbs_errno; a failure that left it at 0 still gets an
    // error number.
    int32_t e = dbs_errno;
    delete c;
    dbs_errno = e ? e : DBS_E_ILLEGAL_STATE;
    return -1;
  }
  *out = c;
  dbs_log_level_printf(DBS_LOG_SQL, "\nqdb_open_select_cursor done.");
  return 0;
}

int qdb_exec_select_cursor(qdb_select_cursor *c) {
  if (!c || !(c->statement.state & DBS_STMT_OPENED)) return internal(__LINE__, "a select cursor not open");
  // Puts the cursor back to step 1 before it runs again, so that fetching starts from its own
  // statement and not from a child of the last run.
  if (c->flags & QDB_CUR_CHILDREN) qdb_reset_iteration(c);
  return exec_one(c);
}

int qdb_fetch_select_cursor(qdb_select_cursor *c) {
  if (!c || !(c->statement.state & DBS_STMT_EXECUTED)) return internal(__LINE__, "a select cursor not executed");
  // Rows come from the statement of the current step: step 3, for instance, reads children[1].
  qdb_select_cursor *current = c->step > 1 ? c->children[size_t(c->step - 2)] : c;
  if (next_row(current, &current->drained) == 0) return 0;
  // Only a true end of data leads on to the next step; any other error goes to the caller, as does
  // the end of a cursor without children.
  if (dbs_errno != 110 || !(c->flags & QDB_CUR_CHILDREN)) return -1;
  // The parent keeps its executed mark, since the check at the top of this function relies on it.
  if (current != c) current->statement.state &= ~uint32_t(DBS_STMT_EXECUTED);
  return qdb_iteration_step(c, 2);
}

int qdb_close_select_cursor(qdb_select_cursor *c) {
  if (!c) return 0;
  // Children go first, as they point to the parent and use its arrays. The parent is deleted even
  // if a close fails; the result only reports it.
  int rc = qdb_close_iteration_cursors(c);
  if (close_one(c) < 0) rc = -1;
  delete c;
  return rc;
}

// ---- Iteration ----

int qdb_iteration_step(qdb_select_cursor *parent, int mode) {
  qdb_trace_into(&parent->trace, "\nIteration parent %p current step %d, mode %d.", static_cast<void *>(parent), int(parent->step),
        mode);
  if (mode != 1 && mode != 2) {
    dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL, mode);
    return -1;
  }
  // A result of 1 means that there was nothing to iterate, as against 0 for a row and -1 for the
  // end or an error.
  if (!(parent->flags & QDB_CUR_CHILDREN)) return 1;
  // Mode 1 stays with the current step and resumes its child; mode 2 below moves on, from step 1
  // to the first child.
  if (mode == 1) return parent->step > 1 ? qdb_do_child_iteration(parent) : 1;
  ++parent->step;
  return qdb_do_child_iteration(parent);
}

// Looks for the next row from the current step onwards, passing over steps that give none. If step
// 2 of 4 is empty and step 3 has a row, the parent's step becomes 3 and later fetches go on there.
int qdb_do_child_iteration(qdb_select_cursor *parent) {
  int steps = parent->desc.steps;
  qdb_trace_into(&parent->trace, "\nqdb_do_child_iteration parent cursor %p curr %d of %d ", static_cast<void *>(parent),
        int(parent->step), steps);
  for (int n = parent->step; n <= steps; ++n) {
    if (n < 2) continue;
    // A reference to the slot, so a new child belongs to the parent at once and is freed with it
    // even if its open fails.
    qdb_select_cursor *&child = parent->children[size_t(n - 2)];
    qdb_trace_into(&parent->trace, "\nIteration cursor %p, step %d ", static_cast<void *>(child), n);
    if (!child) {
      child = new (std::nothrow) qdb_select_cursor;
      if (!child) {
        dbs_errno = DBS_E_MEMORY;
        return -1;
      }
      child->desc = parent->desc;
      // The child mark keeps the copy from being treated as a parent of further steps, and the
      // step number travels in the description from which the text is built.
      child->desc.flags |= QDB_SEL_CHILD;
      child->desc.step = n;
      child->dd = parent->dd;
      child->session = parent->session;
      child->parent = parent;
      child->flags = QDB_CUR_ITERATIVE;
    }
    if (!(child->statement.state & DBS_STMT_OPENED) && open_one(child) < 0) return -1;
    // A child already executed is left to go on with its rows; executing it again would start its
    // result over.
    if (!(child->statement.state & DBS_STMT_EXECUTED)) {
      if (exec_one(child) < 0) return -1;
      // The other steps' results are done with (the parent's statement stays executed: the
      // cursor as a whole is).
      for (qdb_select_cursor *other : parent->children)
        if (other && other != child) other->statement.state &= ~uint32_t(DBS_STMT_EXECUTED);
    }
    if (next_row(child, &child->drained) == 0) {
      parent->step = n;
      dbs_errno = 0;
      return 0;
    }
    child->statement.state &= ~uint32_t(DBS_STMT_EXECUTED);
    // Only the end of data lets the loop try the next step.
    if (dbs_errno != 110) return -1;
  }
  // Stays at the last step, so another move on raises it one past the end, skips the loop and
  // gives 110 again.
  parent->step = steps;
  dbs_errno = 110;
  return -1;
}

int qdb_close_iteration_cursors(qdb_select_cursor *parent) {
  if (parent->children.empty()) return 0;
  qdb_trace_into(&parent->trace, "\nClosing iter cursors : %d : ", int(parent->children.size()));
  int rc = 0;
  for (qdb_select_cursor *&child : parent->children) {
    if (!child) continue;
    qdb_trace_into(&parent->trace, "%p ", static_cast<void *>(child));
    // A failed close is remembered but does not stop the loop, so every child is still freed.
    if (close_one(child) < 0 && rc == 0) rc = -1;
    delete child;
    child = nullptr;
  }
  return rc;
}

// Breaks the open children only, not the parent's own statement, and stops at the first failure.
int qdb_break_iteration_cursors(qdb_select_cursor *parent) {
  for (qdb_select_cursor *child : parent->children)
    if (child && (child->statement.state & DBS_STMT_OPENED) && dbs_sql_break_cursor(&child->statement) < 0) return -1;
  return 0;
}

// The children stay open, so the next run executes them again without building their text anew.
void qdb_reset_iteration(qdb_select_cursor *parent) {
  for (qdb_select_cursor *child : parent->children)
    if (child) child->statement.state &= ~uint32_t(DBS_STMT_EXECUTED);
  parent->step = 1;
}
