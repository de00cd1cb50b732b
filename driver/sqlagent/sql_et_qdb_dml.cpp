/*
 * Turns a change of one table into a DBMS statement record and runs it through a cursor. The
 * constructor builds what the record points to: the column ids, the SET operands and the condition
 * tree. Attach must supply the session before Exec, which binds the parameters, opens a cursor
 * when none is open and runs it. The open cursor refers to the record inside this object, so it
 * has to be closed before the record or its trees go away.
 */
#include "driver/sqlagent/sql_et_qdb_dml.h"

#include <cstring>
#include <new>
#include <string>

#include "base/al_mem.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_prepare_context.h"

namespace {

const char kModule[] = "ExecTree\\SQLETQDBDml";

void Trace(const std::string &text) {
  SQLTrace &trace = SQLTrace::Instance();
  if (!trace.IsSet(0x4)) return;
  trace << text;
  trace.EndLine();
}

}  // namespace

SQLETQDBDml::SQLETQDBDml(int32_t kind, const char *table, int32_t company, const std::vector<int32_t> &columns,
                         SQLRSSCValueExprList values, SQLRSSCSearchCondPtr condition)
    : kind_(kind), params_(std::make_unique<SQLRSFetchParameters>()) {
  schema_ = sql_schema_lookup(table, company);
  if (!schema_) throw SQLExVDBError(DBS_E_DD_MISSING);
  dbs_dd *dd = sql_find_dd(company, table);
  if (!dd) throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_DD_MISSING);
  table_ = qps_new<QPSTable>(nullptr);
  std::strncpy(table_->qs.name, table, sizeof table_->qs.name - 1);
  table_->qs.dd = dd;
  params_->AddTable(table_);
  record_.kind = kind;
  record_.dd = dd;
  record_.flags = 1;
  // A constructor that throws gets no destructor call, so the handler below frees the table, the
  // operands and the condition itself before passing the exception on.
  try {
    // A DELETE without a condition reads no column.
    if (kind == DBS_STMT_UPDATE || condition) {
      int32_t n = schema_->GetColumnCount();
      auto *ids = new SQLQDBColumnId[size_t(n)];
      for (int32_t i = 0; i < n; ++i) {
        ids[i].table = table_;
        ids[i].column = schema_->GetDDColumn(i);
        ids[i].flags = QDB_CID_VALUE;
      }
      // In a schema without its own timestamp the last column is asked for with QDB_CID_RCD_UTC
      // instead of as a value: with 5 columns that is number 4, which the SET check below refuses
      // as a target.
      if (!schema_->HasOwnTimeStamp()) ids[n - 1].flags = QDB_CID_RCD_UTC;
      stack_.Push(ids, n);
    }
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      int32_t c = columns[i];
      if (c < 0 || c >= schema_->GetColumnCount() || !schema_->GetDDColumn(c) ||
          (!schema_->HasOwnTimeStamp() && c == schema_->GetColumnCount() - 1))
        throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (SET column " +
                                       std::to_string(c) + " outside the table)");
      auto *target = const_cast<dbs_column *>(schema_->GetDDColumn(c));
      QpOperand *o = values[i]->createQPoperand(&stack_, params_.get(), nullptr);
      // Kept before its kind is checked, so that an operand refused on the next line is still
      // freed by the handler.
      if (o) operands_.push_back(o);
      if (!o || o->kind != QpsBindVar)
        throw SQLException("QP060", 0, "SET value contains expression that is not supported by the RDBMS");
      QPSBindVar *b = qps_bind_of(o);
      // A constant is typed from the target column, a shorter text getting a buffer of the
      // column's size; a parameter keeps the typing of its value, which each Exec adapts.
      if (!values[i]->IsParameterRef()) {
        b->bind.flags = (b->bind.flags & ~uint32_t(QSB_TYPING)) | QSB_FROM_COLUMN;
        b->bind.column = target;
        b->bind_flags = uint16_t((b->bind_flags | QDB_BV_FIXED) & ~QDB_BV_OWN);
      }
      // A column of size 10 and a constant of capacity 4 give a buffer of 11 zeroed bytes with the
      // 4 copied to its front. Both pointers to the text move to the new buffer because the old
      // one is freed. A constant whose capacity is already 11 or more is left alone.
      if (!values[i]->IsParameterRef() && b->value.kind == QpString && b->data && target->size > 0 && b->capacity < target->size + 1) {
        auto *buffer = static_cast<char *>(al_alloc(target->size + 1, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
        if (!buffer) throw std::bad_alloc();
        std::memcpy(buffer, b->data, size_t(b->capacity));
        al_free(b->data);
        b->data = buffer;
        b->capacity = target->size + 1;
        b->value.value.text = buffer;
      }
      qdb_bind d;
      dbs_errno = 0;
      if (qdb_tree_bind_operand(&d, o) < 0) throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
      if (!d.column) d.column = target;
      // The two lists grow together, so entry i of one belongs to entry i of the other.
      record_.input.push_back(d);
      record_.set.push_back(target);
    }
    if (condition) {
      record_.where = condition->createQPexprnode(&stack_, params_.get(), nullptr);
      if (!record_.where)
        throw SQLException("QP060", 0, "Search condition contains expression that is not supported by the RDBMS");
    }
  } catch (...) {
    for (QpOperand *o : operands_) qps_free_operand(o);
    qps_free_node_list(record_.where);
    al_free(table_);
    throw;
  }
}

// The cursor goes first because its statement points to record_, and the parameters go before
// table_ because they were given that pointer.
SQLETQDBDml::~SQLETQDBDml() {
  CloseCursor();
  params_.reset();
  for (QpOperand *o : operands_) qps_free_operand(o);
  qps_free_node_list(record_.where);
  al_free(table_);
}

const char *SQLETQDBDml::Name() const { return kind_ == DBS_STMT_UPDATE ? "SQLETQDBUpdate" : "SQLETQDBDelete"; }

void SQLETQDBDml::Stop(const char *message) const {
  SQLInternalError(kModule, __LINE__, "Unexpected message %s::%s", Name(), message);
}

void SQLETQDBDml::Prepare(SQLPrepareContext &ctx) {
  SQLPrepareContext::ScopedLevel level(ctx, {}, nullptr);
  params_->Prepare(ctx);
}

void SQLETQDBDml::Attach(int32_t session_id) {
  record_.session = dbs_find_session(session_id);
  params_->Attach(session_id);
}

// Without a cursor this does nothing. A failed close is only traced and the statement is deleted
// regardless, so a later Exec starts with a fresh one.
void SQLETQDBDml::CloseCursor() {
  if (!cursor_) return;
  dbs_errno = 0;
  if (dbs_sql_close_cursor(cursor_) < 0) Trace("dbs_sql_close_cursor() failed");
  delete cursor_;
  cursor_ = nullptr;
}

void SQLETQDBDml::Close() {
  if (!cursor_) return;
  CloseCursor();
  params_->Detach();
}

void SQLETQDBDml::Open() {
  dbs_session *s = record_.session;
  if (!s) throw SQLExVDBError(DBS_E_NO_SERVER);
  if (s->status & DBS_TRANS_READ_ONLY) throw SQLExVDBError(DBS_E_READ_ONLY);
  if (dbs_ensure_transaction(s) < 0) throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
  auto *st = new dbs_statement{};
  st->kind = kind_;
  st->query = &record_;
  dbs_errno = 0;
  if (!dbs_server || !dbs_server->slots.open_sql_cursor || dbs_sql_open_cursor(kind_, st) < 0) {
    delete st;
    Trace("dbs_sql_open_cursor() failed");
    throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
  }
  st->state = DBS_STMT_OPENED;
  // Set only after success, so a failed open leaves no cursor and the next Exec tries again.
  cursor_ = st;
}

int32_t SQLETQDBDml::Exec() {
  if (!record_.session) throw SQLExVDBError(DBS_E_NO_SERVER);
  if (SQLTrace::Instance().IsSet(0x4)) {
    SQLTrace::Instance() << "Parameters: ";
    params_->Dump();
    SQLTrace::Instance().EndLine();
  }
  params_->Reset();
  // A first binding failure closes the cursor, adapts the parameters and binds once more; a second
  // failure reaches the caller. The check after this block then opens a new cursor.
  try {
    params_->Bind();
  } catch (const SQLException &e) {
    Trace(std::string("Binding results in SQLState ") + e.SqlState());
    Trace("Close DBS-SQL cursor; re-bind parameters");
    CloseCursor();
    params_->AdaptAll();
    params_->Bind();
  }
  if (!cursor_) Open();
  int mode = 0;
  // The statement is reused between executions, so the previous count and deadline must be
  // overwritten.
  cursor_->rows_affected = 0;
  cursor_->time_out = deadline_;
  dbs_errno = 0;
  if (dbs_sql_exec_cursor(cursor_, &mode) < 0) {
    if (dbs_errno == DBS_E_NO_RECORD) return 0;
    Trace(std::string(Name()) + "::Exec() failed");
    throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
  }
  return int32_t(cursor_->rows_affected);
}

void SQLETQDBDml::DumpColumnDescriptors() {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << Name() << "(";
  trace.EndLine();
  trace << ")";
  trace.EndLine();
}
