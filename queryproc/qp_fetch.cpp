// The fetch of a view's rows: streamed views walk row by row, the others are materialised into
// their store (single values, value sets, row sets with sorting, grouping and row limits) and
// grouped stores finished (HAVING, AVG, sort); the copy of select values into store rows; the
// fetch loop of SqlFetch with its statistics.
#include <chrono>
#include <cstring>
#include <vector>

#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "qpcore/qp_eval.h"
#include "qpcore/qp_rds.h"
#include "queryproc/qp_fetch.h"
#include "queryproc/qp_parse.h"
#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_layout.h"

namespace {

// Delivers the rows of an evaluation view, one per call, with 0 for a row, 1 for none and -1 for
// an error. qp_fetch_loop calls qp_view_fetch, which walks kind 5 directly and has
// qp_view_materialise fill the store or result of the other kinds first. The view's state guides
// this: 1 and 2 lead to the start of the walk, 3 means started or filled, 4 exhausted. While
// qp_view_group_finish tests HAVING, this pointer names the view whose row is being judged, so
// that group operands can find their values through qp_group_view.
QpEvalView *group_view = nullptr;

int kind_of(const QpEvalView *v) { return int(v->flags & QPE_KIND); }

int start_walk(QpEvalView *v) {
  // The path is pushed only in state 2, so a second call in state 3 does not push the root again.
  // If the push fails, the state stays 2.
  if (v->state == 1) v->state = 2;
  if (v->state == 2) {
    if (qp_view_push_path(v, v->root) < 0) return -1;
    v->state = 3;
  }
  return 0;
}

void put_be32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A source value into a store column: whole when the lengths agree, else widened by the source's
// dictionary type (1 and 11 a byte, 2 a 16-bit value, to 4 bytes; 4 a float to a double).
void copy_value(unsigned char *to, const rds_col &store, const QpOutCol &source) {
  const unsigned char *from = source.value;
  int32_t width = int32_t(store.size) * (store.dept > 1 ? store.dept : 1);
  // The dictionary depth counts only for a plain column; a function result has a single element. A
  // column of length 4 and depth 3 gives 12 bytes, to be compared with the store's width.
  int depth = source.column && source.column->column && source.func == 0 ? source.column->column->depth : 1;
  int32_t length = int32_t(source.length) * (depth > 1 ? depth : 1);
  if (!from) return;
  if (length == width) {
    std::memcpy(to, from, size_t(width));
    return;
  }
  // Reached only when the lengths differ. A type not listed, or a store column too narrow, leaves
  // the row's bytes unchanged.
  switch (source.type) {
    case 1: case 11:
      // The byte is widened without sign: 200 becomes 00 00 00 C8.
      if (width >= 4) put_be32(to, from[0]);
      break;
    case 2:
      // The cast through int16_t keeps the sign: FF FE is -2 and becomes FF FF FF FE.
      if (width >= 4) put_be32(to, uint32_t(int32_t(int16_t(uint16_t(from[0] << 8 | from[1])))));
      break;
    case 4:
      if (width >= 8) {
        float f;
        std::memcpy(&f, from, sizeof f);
        double d = f;
        std::memcpy(to, &d, sizeof d);
      }
      break;
    default: break;
  }
}

// A scalar view's result from a column of a store row: a value, or NULL (its buffer kept).
int result_from(QpEvalView *v, RDS *store, const unsigned char *row) {
  // Only the view's first column supplies the scalar.
  int column = v->cols[0].store_col;
  if (qp_value_state(store->cols[column].state) != 1) {
    v->result.kind = QpNullValue;
    return 0;
  }
  // An earlier NULL has overwritten the kind, so it is restored from the store column's type
  // before the conversion.
  if (v->result.kind == QpNullValue) v->result.kind = rds_type_to_qpkind(store->cols[column].type);
  return rds_col_to_operand(store, column, row, &v->result);
}

// The rows of a store into a one-column value set: each row's first column converted to the
// set's column, distinct values only.
int copy_into_set(RDS *store, RDS *set) {
  std::vector<unsigned char> row(size_t(store->row_size) + 1), value(size_t(set->row_size) + 1);
  rds_rewind(store);
  int r;
  while ((r = rds_next_row(store, row.data())) == 0) {
    // Clears the previous row's value, so that none of its bytes remain behind a shorter one.
    std::fill(value.begin(), value.end(), 0);
    if (rds_convert_col(value.data(), &set->cols[0], row.data(), &store->cols[0]) != 0) return -1;
    // The state is kept in the column descriptor, not in the value buffer, so it must be set
    // before the insert.
    rds_set_col_state(&set->cols[0], store->cols[0].state);
    if (rds_insert_distinct_value(set, value.data()) < 0) return -1;
  }
  return r < 0 ? -1 : 0;
}

}  // namespace

QpEvalView *qp_group_view() { return group_view; }

int qp_value_state(uint8_t state) {
  // Any state other than the three named ones counts as a value, here and in the reverse mapping
  // of qp_rds_state.
  switch (state & RDS_STATE_MASK) {
    case RDS_NULL: return 2;
    case RDS_UNREF: return 3;
    case RDS_CLEAR: return 4;
    default: return 1;
  }
}

uint8_t qp_rds_state(int value_state) {
  switch (value_state) {
    case 2: return RDS_NULL;
    case 3: return RDS_UNREF;
    case 4: return RDS_CLEAR;
    default: return RDS_VALUE;
  }
}

void qp_clear_subquery_flags(SqlId *id) {
  // Only queries that also carry QPQ_FOUND_HERE lose the outer mark; the others keep it.
  for (QpQuery *q = id->query; q; q = q->next)
    if (q->flags & QPQ_FOUND_HERE) q->flags &= ~QPQ_FOUND_OUTER;
}

// --- copying -----------------------------------------------------------------------------------------
int qp_cols_to_row(QpEvalView *v, RDS *store, unsigned char *row) {
  // Runs from the last column to the first, so if two columns share a store column, the earlier
  // one in the list has the final word.
  for (int i = v->nr_cols - 1; i >= 0; --i) {
    QpOutCol &c = v->cols[i];
    rds_col &column = store->cols[c.store_col];
    // Without a source the bytes already in the row stand, and the column is only marked as
    // holding a value.
    if (!c.source) {
      rds_set_col_state(&column, RDS_VALUE);
      continue;
    }
    // A source state of 0, not yet set, is taken as 2, NULL. For states 2 to 4 only the descriptor
    // changes and the row's bytes stay.
    c.state = c.source->state ? c.source->state : 2;
    switch (c.state) {
      case 1:
        rds_set_col_state(&column, RDS_VALUE);
        copy_value(row + column.offset, column, *c.source);
        break;
      case 2: case 3: case 4: rds_set_col_state(&column, qp_rds_state(c.state)); break;
      default: qp_illegal_condition("qc_eval.c", __LINE__); break;
    }
  }
  return 0;
}

int qp_view_group_values(QpEvalView *v) {
  if (!v->rds || !v->row) {
    qp_illegal_condition("qc_eval.c", __LINE__);
    return -1;
  }
  return qp_cols_to_row(v, v->rds, v->row);
}

void qp_states_from_row(const RDS *store, int count, QpOutCol *cols) {
  // Reads the column descriptors of the store, so it must run while they still describe the row
  // just read.
  for (int i = 0; i < count; ++i) cols[i].state = uint8_t(qp_value_state(store->cols[cols[i].store_col].state));
}

// --- grouping ----------------------------------------------------------------------------------------
int qp_view_group_finish(QpEvalView *v) {
  RDS *s = v->rds;
  if (!s || !s->group || !v->row) {
    qp_illegal_condition("qc_eval.c", __LINE__);
    return -1;
  }
  if (s->tot_entry == 0) {
    // COUNT over no rows is 0: a row of zero counts when every column counts.
    bool counts = v->nr_cols > 0;
    // One column that is not a COUNT is enough to leave the result empty: COUNT alone yields a row
    // with 0, COUNT with MIN yields none.
    for (int i = 0; i < v->nr_cols; ++i) counts &= v->cols[i].func == 7;
    if (!counts) return 0;
    std::memset(v->row, 0, size_t(s->row_size));
    for (int c = 0; c < s->nr_cols; ++c) rds_set_col_state(&s->cols[c], RDS_VALUE);
    if (rds_insert_index(s, v->row, 0, 0) < 0) return -1;
    return rds_rewind(s) < 0 ? -1 : 0;
  }
  std::vector<int16_t> avg;
  int count_column = 0;
  for (int i = 0; i < v->nr_cols; ++i) {
    // Column numbers are passed from 1 on, because 0 ends the list and also means no COUNT column.
    // Averages in store columns 0 and 2 give the list 1, 3, 0.
    if (v->cols[i].func == 5 || v->cols[i].func == 6) avg.push_back(int16_t(v->cols[i].store_col + 1));
    if (v->cols[i].func == 7 && !count_column) count_column = v->cols[i].store_col + 1;
  }
  avg.push_back(0);
  // The view's own HAVING goes before that of its query. With neither a HAVING nor an average the
  // rows need no second pass.
  QpNode *having = v->having ? v->having : v->query ? v->query->having : nullptr;
  if (avg.size() > 1 || having) {
    group_view = v;
    bool dropped = false;
    for (int32_t i = 0; i < s->tot_entry; ++i) {
      if (rds_read_row(s, v->row, s->index[i]) != 0) {
        group_view = nullptr;
        return -1;
      }
      // Averages are finished before the condition is evaluated, so that HAVING compares the final
      // value.
      if (avg.size() > 1) rds_finish_avg(count_column, s, avg.data(), v->row);
      int r = having ? qp_eval_cond_tree(qp_shell_context(), having) : 0;
      if (r < 0) {
        group_view = nullptr;
        return -1;
      }
      if (r == 1) {
        // The entry is only marked, which keeps the positions and tot_entry steady during the
        // loop; rds_compact_index removes the marked ones afterwards.
        s->index[i] = RDS_DELETED;
        dropped = true;
      } else if (i >= s->tot_entry) {
        qp_trace_printf(0, "InsIdx too large (rds->tot_entry %d ins_idx %d)\n", s->tot_entry, i);
      } else if (rds_insert_index(s, v->row, i, 1) < 0) {
        group_view = nullptr;
        return -1;
      }
    }
    group_view = nullptr;
    if (dropped) rds_compact_index(s);
  }
  // Sorting comes last, since it needs the finished averages and an index without dropped rows.
  if ((v->flags & QPE_SORTED) && s->sort_spec) rds_sort_index(s);
  return rds_rewind(s) < 0 ? -1 : 0;
}

// --- fetching ----------------------------------------------------------------------------------------
int qp_view_materialise(QpEvalView *v) {
  // Returns 0 when filled, 1 when a scalar or value set is empty, -1 on error. A row set gives 0
  // even without rows; the fetch then finds its end.
  if (start_walk(v) < 0) return -1;
  RDS *s = v->rds;
  const int kind = kind_of(v);
  const bool grouped = (v->flags & QPE_GROUPED) != 0, sorted = (v->flags & QPE_SORTED) != 0;
  RDS *set = kind == 2 && v->result.kind == QpSet ? static_cast<RDS *>(v->result.value.ptr) : nullptr;
  if (s && s->tot_entry > 0) rds_reset(s, 1);
  // The result set may be the store itself, which has then already been reset.
  if (set && set != s && set->tot_entry > 0) rds_reset(set, 1);
  int32_t found = 0;
  for (;;) {
    int r = qp_view_walk(v);
    if (r < 0) return -1;
    if (r == 1) break;
    ++found;
    int stored = 0;
    bool stop = false;
    switch (kind) {
      case 1:
        if (grouped) {
          stored = rds_insert_group(s, v->row, 0);
          // Rows of one group merge into a single entry, so a second entry means that the scalar
          // subquery has more than one result.
          if (stored == 0 && s->tot_entry != 1) {
            qp_error("Subquery should return just 1 result");
            return -1;
          }
        } else if (found > 1) {
          qp_error("Subquery should return just 1 result");
          return -1;
        } else {
          stored = result_from(v, s, v->row);
        }
        break;
      case 4:
        if (grouped) stored = rds_insert_group(s, v->row, 0);
        else if (sorted) stored = rds_insert_sorted(s, v->row);
        else {
          stored = rds_append_row(s, v->row);
          // Only plain appending may stop early: with max_rows 10 the walk ends after the tenth
          // row. Grouped and sorted stores need every row, as a later one can still change a group
          // or sort to the front; their limit is applied by qp_view_fetch.
          stop = v->max_rows > 0 && found >= v->max_rows;
        }
        break;
      case 2:
        // With a store, the values collect there first and reach a separate result set through
        // copy_into_set after the walk.
        if (s) stored = grouped ? rds_insert_group(s, v->row, 0) : rds_insert_distinct_value(s, v->row);
        else if (set) stored = rds_insert_distinct_value(set, v->row);
        break;
      default: qp_illegal_condition("qc_eval.c", __LINE__); return -1;
    }
    if (stored < 0) return -1;
    if (stop) break;
  }
  if (s) rds_rewind(s);
  switch (kind) {
    case 1:
      if (!grouped) return found ? 0 : 1;
      if (s->tot_entry == 0) return 1;
      return qp_view_group_finish(v) < 0 ? -1 : 0;
    case 4: return grouped && qp_view_group_finish(v) < 0 ? -1 : 0;
    default:
      if (s && grouped && qp_view_group_finish(v) < 0) return -1;
      if (s && set && set != s && copy_into_set(s, set) != 0) return -1;
      if (!set || set->tot_entry == 0) return 1;
      return rds_rewind(set) < 0 ? -1 : 0;
  }
}

int qp_view_fetch(QpEvalView *v) {
  // State 4 is final for this function: further calls report the end without touching the store.
  if (v->state == 4) return 1;
  const int kind = kind_of(v);
  if (kind == 5) {
    if (start_walk(v) < 0) return -1;
    if (v->max_rows > 0) {
      // The count rises before the walk, so with max_rows 3 three calls walk and the fourth ends
      // the view.
      if (v->nr_rows >= v->max_rows) {
        v->state = 4;
        return 1;
      }
      ++v->nr_rows;
    }
    return qp_view_walk(v);
  }
  int materialised = 0;
  // State 3 means the rows are already there, so later calls only read on in the store.
  if (v->state != 3) {
    materialised = qp_view_materialise(v);
    if (materialised < 0) return -1;
    v->state = 3;
  }
  switch (kind) {
    case 1:
      if (materialised == 1) {
        v->result.kind = QpNullValue;  // its buffer stays for the next value
      } else if (v->flags & QPE_GROUPED) {
        // A grouped scalar is known only once its group is finished, so its single row is read
        // back here. An ungrouped one was already taken during the walk.
        if (rds_rewind(v->rds) < 0 || rds_next_row(v->rds, v->row) != 0) return -1;
        if (result_from(v, v->rds, v->row) != 0) return -1;
      }
      return 0;
    case 2: {
      if (v->max_rows > 0 && v->nr_rows >= v->max_rows) return 1;
      ++v->nr_rows;
      RDS *set = v->result.kind == QpSet ? static_cast<RDS *>(v->result.value.ptr) : nullptr;
      if (!set) return 1;
      // The row read into scratch is discarded; the read serves to advance the set and to learn
      // whether an entry is left.
      std::vector<unsigned char> scratch(size_t(set->row_size) + 1);
      if (rds_next_row(set, scratch.data()) == 0) return 0;
      v->state = 4;
      return 1;
    }
    case 4: {
      // Applies the limit to sorted and grouped stores too, which may hold more rows than max_rows
      // allows.
      if (v->max_rows > 0 && v->nr_rows >= v->max_rows) {
        v->state = 4;
        return 1;
      }
      ++v->nr_rows;
      if (v->rds && rds_next_row(v->rds, v->row) == 0) return 0;
      v->state = 4;
      return 1;
    }
    default: qp_illegal_condition("qc_eval.c", __LINE__); return -1;
  }
}

int qp_fetch_loop(SqlId *id) {
  auto *v = static_cast<QpEvalView *>(id->query->result);
  if (!v) {
    qp_illegal_condition("qc_eval.c", __LINE__);
    return -1;
  }
  // Times are kept only while the trace bit is on and the statement has a record for them.
  QpFetchTimes *times = (qp_trace_mask() & SQL_TRACE_TIMES) ? id->fetch_times : nullptr;
  auto start = std::chrono::steady_clock::now();
  int r = qp_view_fetch(v);
  if (times) {
    auto ms = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The total includes the call that finds the end; the other figures count delivered rows only.
    // Calls of 5, 2 and 1 ms, the last without a row, give total 8, first row 5, longest 5 and
    // rows 2.
    times->total += ms;
    if (r == 0) {
      if (times->rows == 0) times->first_row = ms;
      if (ms > times->longest) times->longest = ms;
      ++times->rows;
    }
  }
  // Passes the NULL states of the delivered row on to the output columns; without a row they keep
  // their former states.
  if (r == 0 && v->rds && v->cols) qp_states_from_row(v->rds, v->nr_cols, v->cols);
  return r;
}
