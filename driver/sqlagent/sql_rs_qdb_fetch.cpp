// The QDB fetch leaf: construction over the table's schema and definition, Prepare (output
// operands, row layout, the bindings resolved), Attach, Exec with its re-binding, Fetch, SkipRows,
// Break, the close of the cursor and the release of the select.
#include "driver/sqlagent/sql_rs_qdb_fetch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/qps_subquery.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

// Reads rows from the DBMS as a leaf row source, starting as a select over one table. request_ is
// the shared state: the constructor fills in the table and hints, and DoPrepare adds the output
// operands, the order and the row layout. Open turns it into a node tree and a cursor. AttachStmt
// must supply the session before DoExec, which binds the current values and opens a cursor when
// closed_ is set; otherwise it runs the open one again. DoFetch then moves the cursor and hands
// each row to the outputs through CopyRow. Detaching or a failed bind closes the cursor, so the
// next opening starts from request_ again.
#define FETCH_MODULE "RowSource\\RSQDBFetch\\SQLRSQDBFetch"

namespace {

// Raised just before each open call, so opens that fail are counted too.
int32_t g_opens = 0;

bool Tracing() { return SQLTrace::Instance().IsSet(SQL_TRACE_CALLS); }
// The flag is tested here so that callers need not, though a std::string argument is built before
// the test is reached.
void TraceText(const char *text) {
  if (!Tracing()) return;
  SQLTrace &t = SQLTrace::Instance();
  t << text;
  t.EndLine();
}
void TraceText(const std::string &text) { TraceText(text.c_str()); }

// One bit per data language, from bit 0 up: three languages give (1 << 3) - 1 = 7. From 64 on the
// shift would be as wide as the type, which C++ leaves undefined, so all bits are set directly.
uint64_t AllLanguages() {
  int n = al_data_lang_count();
  if (n < 1) return 1;  // no data languages defined: language 0 alone
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// A failure of the DBMS as the statement reports it: a value outside 32 bits for an INTEGER
// column is 22003, never its low bytes.
[[noreturn]] void ThrowDbms(int32_t number) {
  if (number == 205) throw SQLException("22003", 205, "Numeric value out of range");
  throw SQLExVDBError(number);
}

// Recurses into both sides of a combined select and frees each side's struct after its contents.
// The select passed in is only reset, not freed, because the root is a member of request_; after
// the reset a second call finds nothing to release.
void FreeSelect(QPSSelect &s) {
  for (QPSSelect *side : {s.first, s.second})
    if (side) {
      FreeSelect(*side);
      al_free(side);
    }
  for (int32_t i = 0; i < s.n_outputs; ++i) qps_free_operand(s.outputs[i]);
  if (s.outputs) al_free(s.outputs);
  for (int32_t i = 0; i < s.n_tables; ++i) al_free(s.tables[i]);
  if (s.tables) al_free(s.tables);
  qps_free_node_list(s.where);
  qps_free_node_list(s.having);
  if (s.group_by) al_free(s.group_by);
  s = QPSSelect{};
}

}  // namespace

int32_t SQLRSQDBFetch::Opens() { return g_opens; }

SQLRSQDBFetch::SQLRSQDBFetch(int32_t company, const char *table, const SQLIndexHint *hint)
    : instance_(std::make_unique<SQLDBInstance>("")),
      // The placement of NULLs in the rows the layer sorts, as the union reads it: 2 after the data
      // where the layer prints the shell's order (the flag), else 1 before it.
      sort_order_kind_(dbs_server && dbs_server->caps.sort_order_flag ? 2 : 1),
      params_(std::make_unique<SQLRSFetchParameters>()),
      node_(std::make_unique<qdb_select_node>()) {
  request_.select.simple = 1;
  request_.one = 1;
  // One combined join takes column equalities only for an outer join, and never a full one.
  instance_->outer_join_any_condition = 0;
  instance_->full_outer_join = 0;
  char name[9] = {};
  // At most eight bytes are copied into nine zeroed ones, so a name that fills all eight is still
  // terminated.
  std::memcpy(name, table, strnlen(table, 8));
  // Cleared so that the check after sql_find_dd does not report an error left by earlier work; if
  // still zero there, DBS_E_ILLEGAL_STATE stands in.
  dbs_errno = 0;
  SQLSchemaServerPtr schema = sql_schema_lookup(name, company);
  if (!schema) throw SQLExVDBError(DBS_E_DD_MISSING);
  schemas_.push_back(schema);
  // Outputs follow the schema's column order, as do the column ids built below. DoPrepare pairs
  // the two by index, so both loops must keep the same order.
  for (int32_t i = 0; i < schema->GetColumnCount(); ++i) {
    const ColumnDescriptor &d = schema->GetColumnDescriptor(i);
    outputs_.push_back(std::make_unique<SQLOutputCol>(d.type, d.length, d.depth));
  }
  dbs_dd *dd = sql_find_dd(company, name);
  if (!dd) throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
  request_.select.tables = static_cast<QPSTable **>(qps_alloc(nullptr, sizeof(QPSTable *)));
  QPSTable *t = qps_new<QPSTable>(nullptr);
  request_.select.tables[0] = t;
  request_.select.n_tables = 1;
  std::memcpy(t->qs.name, name, sizeof t->qs.name);
  t->qs.dd = dd;
  t->languages = AllLanguages();
  hints_ = qp_hints_new(0);
  if (!hints_) throw std::bad_alloc();
  request_.select.hints = hints_;
  // The index hint: one entry of the table's query hints, its index numbers (four at most) in
  // order, the order (1 ascending, 2 descending).
  if (hint && hint->count > 0) {
    // The hints are new, so the entry this call makes is the head of the list. It is made with the
    // first number alone; the count and the full list are then written over it.
    if (qs_set_index_hint(hints_, hint->numbers[0], hint->order) < 0) throw std::bad_alloc();
    auto *e = static_cast<QpIndexHint *>(hints_->index_hints->head->data);
    e->count = uint8_t(std::min<int>(hint->count, QP_MAX_INDEX_HINTS));
    std::memcpy(e->numbers, hint->numbers, e->count);
  }
  auto *ids = new SQLQDBColumnId[size_t(schema->GetColumnCount())];
  for (int32_t i = 0; i < schema->GetColumnCount(); ++i) {
    ids[i].table = t;
    ids[i].column = schema->GetDDColumn(i);
    ids[i].flags = QDB_CID_VALUE;
  }
  // Without a time stamp of its own, the schema's last column is not read as a plain value but
  // marked QDB_CID_RCD_UTC. createQPsubquery applies the same rule and the two must agree.
  if (!schema->HasOwnTimeStamp()) ids[schema->GetColumnCount() - 1].flags = QDB_CID_RCD_UTC;
  stack_.Push(ids, schema->GetColumnCount());
  params_->AddTable(t);
}

// The cursor is closed before the select, layout and hints it was opened from are freed. A failed
// close is only logged, since a destructor must not throw.
SQLRSQDBFetch::~SQLRSQDBFetch() {
  TraceText("RSFetch destructor");
  if (!closed_ && cursor_) {
    if (qdb_close_select_cursor(cursor_) < 0)
      dbs_log_printf("\n%s: dbs_sql_close_cursor() failed (dbs_errno=%d)", FETCH_MODULE, int(dbs_errno));
    cursor_ = nullptr;
  }
  FreeSelect(request_.select);
  if (request_.order) al_free(request_.order);
  if (request_.layout) {
    if (request_.layout->entries) al_free(request_.layout->entries);
    al_free(request_.layout);
  }
  if (row_buffer_) al_free(row_buffer_);
  if (hints_) qp_hints_free(hints_);
  if (request_.group) al_group_delete(request_.group);
}

// Nothing is given up to the caller: the condition comes back null and the row source unchanged.
// PullNullify answers the same way.
SQLRowSourcePtr SQLRSQDBFetch::PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) {
  pulled.reset();
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                                           SQLRSSCSearchCondPtr &condition) {
  columns.reset();
  condition.reset();
  return self;
}

// This call and the next two are not supported here. Those with a result have no return statement,
// so they rely on Unexpected not coming back.
void SQLRSQDBFetch::createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) {
  Unexpected(FETCH_MODULE, __LINE__, "SQLRSQDBFetch", "createTokenString");
}

SQLRSNatSubquery *SQLRSQDBFetch::createNatSubquery(SQLRSNatExprStack *) {
  Unexpected(FETCH_MODULE, __LINE__, "SQLRSQDBFetch", "createNatSubquery");
}

SQLRowSourcePtr SQLRSQDBFetch::DoClone(SQLCloneContext *) const {
  Unexpected(FETCH_MODULE, __LINE__, "SQLRSQDBFetch", "DoClone");
}

// Builds a separate subquery over the same table, with its conditions converted against the
// caller's column stack and bindings. Null means that it cannot be expressed this way. On success
// the table's columns are still pushed on the caller's stack at return.
QPSSubquery *SQLRSQDBFetch::createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                             AlMemGroup *group) {
  // Only the table with its conditions: what else it took reads columns the subquery's table
  // would not give.
  if (!Plain()) return nullptr;
  const SQLSchemaServer &schema = *schemas_[0];
  auto *s = qps_new<QPSSubquery>(group);
  auto *t = qps_new<QPSTable>(group);
  const QPSTable *own = request_.select.tables[0];
  std::memcpy(t->qs.name, own->qs.name, sizeof t->qs.name);
  t->qs.dd = own->qs.dd;
  t->subquery = 1;
  t->languages = AllLanguages();
  s->part.tables = &t->qs;
  s->part.flags = QSP_SUBQUERY;
  int32_t n = schema.GetColumnCount();
  auto *ids = new SQLQDBColumnId[size_t(n)];
  std::vector<QpOperand *> out;
  for (int32_t i = 0; i < n; ++i) {
    ids[i].table = t;
    ids[i].column = schema.GetDDColumn(i);
    ids[i].flags = (i == n - 1 && !schema.HasOwnTimeStamp()) ? QDB_CID_RCD_UTC : QDB_CID_VALUE;
    // The QDB_CID_RCD_UTC column gets an id but no output operand, so the operand list need not
    // match the column count.
    if (!(ids[i].flags & QDB_CID_RCD_UTC)) qdb_output_operands(ids[i], group, &out);
  }
  if (!columns->Push(ids, n)) {
    // Deeper than the stack's ten levels: the engine keeps the subquery.
    delete[] ids;
    qps_free_select(s);
    // The operands are not yet in part.out, so qps_free_select cannot reach them and they are
    // freed one by one.
    for (QpOperand *o : out) qps_free_operand(o);
    return nullptr;
  }
  s->part.out = static_cast<QpOperand **>(qps_alloc(group, sizeof(QpOperand *) * (out.size() + 1)));
  for (QpOperand *o : out) s->part.out[s->part.n_out++] = o;
  bindings->AddTable(t);
  QpNode **tail = &s->part.where;
  for (const SQLRSSCSearchCondPtr &c : conditions_) {
    QpNode *list = c->createQPexprnode(columns, bindings, group);
    if (!list) {
      qps_free_select(s);
      return nullptr;
    }
    // A condition may convert to several nodes. The low three flag bits of its first node are
    // replaced by QPN_AND to join it to what precedes, the other bits are kept, and the tail then
    // moves past the last node so that the next condition is appended there.
    list->flags = uint8_t((list->flags & ~0x7) | QPN_AND);
    *tail = list;
    while (*tail) tail = &(*tail)->next;
  }
  return s;
}

// May run more than once: the bindings are resolved each time, while the group, outputs, order and
// layout are built only if they do not exist yet.
void SQLRSQDBFetch::DoPrepare(SQLPrepareContext &ctx) {
  if (!request_.group) {
    request_.group = al_group_create(0, 0);
    if (request_.group <= 0) throw std::bad_alloc();
  }
  {
    // The extra braces end this level as soon as the bindings are resolved.
    SQLPrepareContext::ScopedLevel level(ctx, {}, this);
    params_->Prepare(ctx);
  }
  int32_t count = 0;
  stack_.Lookup(0, 0);
  // Pop is used to get at the array and its count; the same array is pushed straight back, so the
  // stack ends up unchanged.
  SQLQDBColumnId *ids = stack_.Pop(&count);
  stack_.Push(ids, count);
  if (request_.select.simple && !request_.select.outputs) BuildOutputs();
  if (sort_ && !request_.order) {
    request_.order = static_cast<QPSOrderEntry *>(qps_alloc(nullptr, sizeof(QPSOrderEntry) * (sort_->size() + 1)));
    // Order entries name select items, counted from 1, not columns: a sort column whose first item
    // is 3 becomes output 4. Only a descending value of exactly 1 sorts downwards.
    for (const SQLSortSpec &k : *sort_)
      request_.order[request_.n_order++] = QPSOrderEntry{uint16_t(FirstItem(k.column) + 1), uint8_t(k.descending == 1)};
  }
  // An existing layout must stay, because the outputs were given addresses inside its entries and
  // the row buffer.
  if (request_.layout) return;
  size_t bytes = 0;
  int32_t entries = 0;
  // First pass, for sizes only: a column of length 8 repeated 3 times adds 24 bytes. The
  // allocations below add one so that a size is never zero.
  for (int32_t i = 0; i < count; ++i) {
    QDBShape sh = qdb_column_shape(ids[i]);
    bytes += size_t(sh.length) * size_t(sh.repeat);
    entries += sh.columns;
  }
  request_.layout = qps_new<QPSRowLayout>(nullptr);
  request_.layout->entries = static_cast<QPSRowLayoutEntry *>(qps_alloc(nullptr, sizeof(QPSRowLayoutEntry) * size_t(entries + 1)));
  request_.layout->count = entries;
  row_buffer_ = static_cast<uint8_t *>(qps_alloc(nullptr, bytes + 1));
  uint8_t *position = row_buffer_;
  int32_t e = 0;
  // -1 marks an output that reads the row buffer. entry_direct_ is the reverse view: 1 marks an
  // entry that CopyRow may leave out.
  output_entry_.assign(outputs_.size(), -1);
  entry_direct_.assign(size_t(entries), 0);
  for (int32_t i = 0; i < count && size_t(i) < outputs_.size(); ++i) {
    QDBShape sh = qdb_column_shape(ids[i]);
    // Place has to come before the fill calls: it records where this column's value starts, and
    // they are handed the address of position to move it on.
    outputs_[size_t(i)]->Place(&request_.layout->entries[e].indicator, sh.repeat, sh.length, sh.type, position);
    if (sh.columns == 1 && sh.repeat <= 1) {
      qdb_fill_row_column(ids[i], 0, &request_.layout->entries[e], &position);
      // Only a single entry as long as the column's shape can be read directly from the cursor.
      // With any other length the output keeps -1 and goes through the row buffer.
      if (request_.layout->entries[e].length == sh.length) {
        output_entry_[size_t(i)] = e;
        entry_direct_[size_t(e)] = 1;
      }
      ++e;
      continue;
    }
    for (int32_t k = 0; k < sh.columns; ++k) qdb_fill_row_column(ids[i], k, &request_.layout->entries[e++], &position);
  }
}

const ColumnDescriptor *SQLRSQDBFetch::DoGetColumnDescriptor(int32_t column) {
  return &outputs_[size_t(column)]->Descriptor();
}

SQLValueStore *SQLRSQDBFetch::DoGetValueStoreAddr(int32_t column) {
  if (column < 0 || size_t(column) >= outputs_.size())
    SQLInternalError(FETCH_MODULE, __LINE__, "ColumnId %d not found", int(column));
  return outputs_[size_t(column)].get();
}

// The limit is held in the layout, so it is stored only once DoPrepare has built one.
void SQLRSQDBFetch::DoSetMaxRows(int32_t limit) {
  if (request_.layout) request_.layout->max_rows = limit;
}

// Only records the session and attaches the bindings; the cursor is opened by the first DoExec.
void SQLRSQDBFetch::AttachStmt(int32_t session_id) {
  dbs_session *s = dbs_find_session(session_id);
  if (!s) {
    TraceText("RSFetch::Attach() failed (SessionId=" + std::to_string(session_id) + ")");
    throw SQLExVDBError(505);
  }
  request_.session = s;
  params_->Attach(session_id);
}

// Does nothing without an open cursor. If the DBMS refuses the close, that is logged and the
// cursor is dropped all the same; closed_ = 1 is what makes the next DoExec call Open.
void SQLRSQDBFetch::CloseCursor(bool trace) {
  if (closed_ || !cursor_) return;
  if (qdb_close_select_cursor(cursor_) < 0) {
    if (trace) TraceText("RSFetch::dbs_sql_close_cursor() failed (dbs_errno=" + std::to_string(dbs_errno) + ")\n");
    dbs_log_printf("\n%s: dbs_sql_close_cursor() failed (dbs_errno=%d)", FETCH_MODULE, int(dbs_errno));
  }
  cursor_ = nullptr;
  if (request_.group) al_group_reset(request_.group);
  closed_ = 1;
}

void SQLRSQDBFetch::DetachStmt() {
  CloseCursor(true);
  params_->Detach();
}

// The node tree, union nodes and constants are emptied first, so nothing built for an earlier
// cursor carries over.
void SQLRSQDBFetch::Open() {
  qdb_select_node &n = *node_;
  n = qdb_select_node{};
  union_nodes_.clear();
  constants_.clear();
  // -1 means no cursor item stands behind the entry; CopyRow then marks the entry as NULL.
  entry_column_.assign(size_t(request_.layout ? request_.layout->count : 0), -1);
  BuildNode(request_.select, n, true);
  // The layout's entries are the leftmost select's items in order.
  const qdb_select_node *first = &n;
  while (first->left) first = first->left;
  for (size_t i = 0; i < entry_column_.size() && i < first->items.size(); ++i) entry_column_[i] = int32_t(i);
  // Joins two maps, output to entry and entry to cursor column. With a scalar, an array of three
  // entries and another scalar, all matched to items, the outputs get column 0, kThroughRow and
  // column 4, and through_row_ becomes true because of the array.
  output_column_.assign(outputs_.size(), kThroughRow);
  through_row_ = false;
  for (size_t k = 0; k < outputs_.size(); ++k) {
    const int32_t e = k < output_entry_.size() ? output_entry_[k] : -1;
    if (e >= 0) output_column_[k] = entry_column_[size_t(e)];
    else through_row_ = true;
  }
  qdb_select_desc desc;
  desc.tree = &n;
  // The cursor's array fetching, and for a union the hints its selects inherit.
  desc.hints.mask = fetch_hints_.mask;
  desc.hints.array_fetch = fetch_hints_.array_fetch;
  desc.hints.array_size = fetch_hints_.array_size;
  desc.hints.row_mode = fetch_hints_.row_mode;
  for (int32_t i = 0; i < request_.n_order; ++i)
    desc.order.push_back(qdb_order_item{int(request_.order[i].output), request_.order[i].descending != 0});
  ++g_opens;
  if (qdb_open_select_cursor(desc, request_.session, &cursor_) < 0) {
    // closed_ is still 1 here, so a later DoExec tries to open again. The error number is saved
    // before tracing so that nothing in between can change it.
    cursor_ = nullptr;
    int32_t e = dbs_errno;
    TraceText("RSFetch::Attach() failed (dbs_errno=" + std::to_string(e) + ")");
    ThrowDbms(e);
  }
  text_ = cursor_->text.text;
  // The plan as the DBMS runs it: one text per cursor.
  if (SQLTrace::Instance().IsSet(SQL_TRACE_DUMPS)) {
    SQLTrace &t = SQLTrace::Instance();
    t << "RSFetch SQL: " << text_.c_str();
    t.EndLine();
  }
  closed_ = 0;
}

void SQLRSQDBFetch::DoExec() {
  if (Tracing()) {
    SQLTrace::Instance() << "Parameters: ";
    params_->Dump();
    SQLTrace::Instance().EndLine();
  }
  params_->Reset();
  // The three handlers differ only in what they trace. Each closes the cursor before adapting the
  // bindings, which forces a new Open below with the changed bind variables. The second Bind is
  // outside the try, so a value that still fails reaches the caller as an exception.
  try {
    params_->Bind();
  } catch (const SQLExDEStringDataRightTruncation &) {
    TraceText("Binding results in \"string data right truncation\"");
    CloseCursor(false);
    TraceText("Close DBS-SQL cursor");
    TraceText("Re-bind parameters");
    params_->AdaptAll();
    params_->Bind();
  } catch (const SQLExDEStringDataLengthMismatch &) {
    TraceText("Binding results in \"string data length mismatch\"");
    CloseCursor(false);
    TraceText("Close DBS-SQL cursor");
    TraceText("Re-bind parameters");
    params_->AdaptAll();
    params_->Bind();
  } catch (const SQLException &e) {
    TraceText(std::string("Binding results in SQLState ") + e.SqlState());
    CloseCursor(false);
    TraceText("Close DBS-SQL cursor");
    TraceText("Re-bind parameters");
    params_->AdaptAll();
    params_->Bind();
  }
  if (closed_) Open();
  // Counts the rows fetched since this Exec; DoFetch sets it to -1 once the constant side's row
  // has been delivered.
  const_rows_ = 0;
  // Set on every Exec, so a changed time-out also reaches a cursor that is being reused.
  cursor_->statement.time_out = timeout_;
  dbs_errno = 0;
  if (qdb_exec_select_cursor(cursor_) < 0) {
    TraceText("RSFetch::Exec() failed");
    ThrowDbms(dbs_errno);
  }
}

void SQLRSQDBFetch::CopyRow() {
  // An output of one entry reads the cursor's bytes; the entries of the others (an array, a
  // column of several parts) are copied into the row buffer they read.
  if (through_row_) {
    QPSRowLayoutEntry *entries = request_.layout->entries;
    for (size_t i = 0; i < entry_column_.size(); ++i) {
      if (entry_direct_[i]) continue;
      QPSRowLayoutEntry &e = entries[i];
      const uint8_t *v = entry_column_[i] < 0 ? nullptr : qdb_select_value(cursor_, size_t(entry_column_[i]));
      e.indicator = v ? 0 : 1;
      if (v) std::memcpy(e.value, v, size_t(e.length));
      else std::memset(e.value, 0, size_t(e.length));
    }
  }
  // A cursor with a parent takes its rows from the parent, so both the fetched array and the row
  // position must come from the same owner.
  const qdb_select_cursor *owner = cursor_->parent ? cursor_->parent : cursor_;
  const qdb_fetch &f = owner->fetched;
  const int32_t row = owner->row;
  const bool on_row = row >= 0 && row < f.rows;
  for (size_t k = 0; k < outputs_.size(); ++k) {
    const int32_t c = k < output_column_.size() ? output_column_[k] : kThroughRow;
    if (c == kThroughRow) {
      outputs_[k]->CopyFromRow();
      continue;
    }
    const uint8_t *v = nullptr;
    if (c >= 0 && on_row && size_t(c) < f.columns.size()) {
      const qdb_fetch_column &col = f.columns[size_t(c)];
      // Values of a column lie one after another in the fetched array: with 8-byte elements, row 3
      // starts at byte 24. The pointer stays null for a NULL, a position outside the fetched rows
      // or a column that was not fetched.
      if (!col.nulls[size_t(row)]) v = col.data.data() + size_t(row) * size_t(col.element);
    }
    outputs_[k]->CopyValue(v);
  }
}

// Returns 1 with the outputs filled, or 0 at the end of the set or without an open cursor; any
// other failure of the DBMS throws.
int32_t SQLRSQDBFetch::DoFetch() {
  TraceText("RSFetch::Fetch()");
  if (closed_ || !cursor_) return 0;
  if (const_rows_ < 0) return 0;
  if (qdb_fetch_select_cursor(cursor_) >= 0) {
    CopyRow();
    ++const_rows_;
    return 1;
  }
  if (dbs_errno == DBS_E_END_OF_FILE) {
    dbs_errno = 0;
    // With const_loj_ an empty result still gives one row: the first call returns 1 with NULLs and
    // sets const_rows_ to -1, and the second returns 0. After two real rows the count is 2, so the
    // end is reported at once.
    if (const_loj_ && const_rows_ == 0) {
      // The constant side's one row, with NULLs for every column of the table.
      const_rows_ = -1;
      for (size_t i = 0; i < entry_column_.size(); ++i) {
        QPSRowLayoutEntry &e = request_.layout->entries[i];
        e.indicator = 1;
        std::memset(e.value, 0, size_t(e.length));
      }
      // Every output reads the row buffer here, including those that normally read the cursor.
      // That is why the loop above marks all entries, not only the ones CopyRow fills.
      for (auto &o : outputs_) o->CopyFromRow();
      return 1;
    }
    TraceText("RSFetch::Fetch() end of set");
    return 0;
  }
  TraceText("RSFetch::Fetch() failed");
  ThrowDbms(dbs_errno);
}

int32_t SQLRSQDBFetch::DoSkipRows(int32_t count) {
  TraceText("RSFetch::SkipRows(" + std::to_string(count) + ")");
  int32_t skipped = 0;
  // Skipping goes through DoFetch here so that the constant side's row is counted: with an empty
  // table and a count of 5 the result is 1. The loop further down moves the cursor without copying
  // values or raising const_rows_, which matters only for this case.
  if (const_loj_) {
    while (skipped < count && DoFetch()) ++skipped;
    return skipped;
  }
  while (skipped < count && !closed_ && cursor_) {
    if (qdb_fetch_select_cursor(cursor_) < 0) {
      if (dbs_errno == DBS_E_END_OF_FILE) {
        dbs_errno = 0;
        TraceText("RSFetch::SkipRows() end of set");
        return skipped;
      }
      TraceText("RSFetch::SkipRows() failed");
      ThrowDbms(dbs_errno);
    }
    ++skipped;
  }
  return skipped;
}

// Interrupts the running statement but leaves the cursor open; a refused break is logged, not
// thrown.
void SQLRSQDBFetch::DoBreak() {
  if (closed_ || !cursor_) return;
  if (dbs_sql_break_cursor(&cursor_->statement) < 0) {
    TraceText("RSFetch::dbs_sql_break_cursor() failed (dbs_errno=" + std::to_string(dbs_errno) + ")\n");
    dbs_log_printf("\n%s: dbs_sql_break_cursor() failed (dbs_errno=%d)", FETCH_MODULE, int(dbs_errno));
  }
}

void SQLRSQDBFetch::Dump() {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "SQLRSQDBFetch(";
  trace.Indent();
  trace.EndLine();
  trace << "Output columns:";
  trace.Indent();
  for (size_t i = 0; i < outputs_.size(); ++i) {
    trace.EndLine();
    trace << int(i) << ": ";
    outputs_[i]->Dump();
  }
  trace.Unindent();
  trace.EndLine();
  trace << "Parameters: ";
  params_->Dump();
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

// Pushes only this node, as a leaf has no child row sources to pass to the visitor.
int32_t SQLRSQDBFetch::AcceptChildren(SQLVisitor &visitor) {
  visitor.Push(this);
  return 0;
}
