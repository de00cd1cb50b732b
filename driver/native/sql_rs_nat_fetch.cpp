// The native fetch leaf: construction, the optimiser's messages folded into the native subquery,
// the bindings, and the execution through the layer's statement.
#include "driver/native/sql_rs_nat_fetch.h"

#include <cstring>
#include <ctime>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

// Folds the optimiser's pushes, joins and unions into `subquery_`, then runs that tree as one
// statement. The first DoExec collects the bindings through PrepareBindings and has
// PrintAndPrepare give the text to the layer; later executions only refresh values, bind and
// execute. Each print walks the tree afresh and lists its parameters in marker order, which
// `bind_list_` has to match, so the tree must stay unchanged once the bindings exist. AttachStmt
// has to come before DoExec, and DoPrepare before any execution that reads an outer level.
#define FETCH_MODULE "RowSource\\SQLRSNatFetch"

namespace {

int32_t g_prepares = 0;

// (A text of its own, not a std::string: the fetch of every row names itself.)
void TraceCall(const char *text) {
  SQLTrace &t = SQLTrace::Instance();
  if (!t.IsSet(SQL_TRACE_CALLS)) return;
  t << text;
  t.EndLine();
}

const dbms_capabilities *Caps() { return dbs_server ? &dbs_server->caps : nullptr; }

// A fresh printing run of the subquery.
struct Printed {
  explicit Printed(const SQLRSNatSubquery &s) : context(&sql_nat_factory(), Caps()) { s.Print(printer, context); }
  StringPrinter printer;
  SQLRSNatPrintContext context;
};

}  // namespace

int32_t SQLRSNatFetch::Prepares() { return g_prepares; }

SQLRSNatFetch::SQLRSNatFetch(const char *table, int32_t company) : instance_(std::make_unique<SQLDBInstance>("")) {
  dbms_info_instance();
  // The test reads as (server and flag) ? 0 : 1, so without a server record both abilities count
  // as present.
  instance_->nested_operands = dbs_server && dbs_server->caps.no_derived_tables ? 0 : 1;
  instance_->full_outer_join = dbs_server && dbs_server->caps.no_full_join ? 0 : 1;
  // NULLs after the data (2) where the layer prints the shell's order, else before it (1).
  sort_order_kind_ = dbs_server && dbs_server->caps.sort_order_flag ? 2 : 1;
  // Nine zeroed bytes and a copy of at most eight leave a NUL at the end; a ten-character name is
  // cut to its first eight.
  char name[9] = {};
  std::memcpy(name, table, strnlen(table, 8));
  // Cleared first so that a nonzero value after a failed sql_find_dd does not stem from earlier
  // work; if it is still 0 then, DBS_E_ILLEGAL_STATE is thrown instead.
  dbs_errno = 0;
  SQLSchemaServerPtr schema = sql_schema_lookup(name, company);
  if (!schema) throw SQLExVDBError(513);
  if (!sql_find_dd(company, name)) throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
  subquery_ = std::make_unique<SQLRSNatSubquery>(name, std::move(schema));
}

SQLRSNatFetch::~SQLRSNatFetch() = default;

SQLRowSourcePtr SQLRSNatFetch::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.IsSet(SQL_TRACE_SIMPLIFY)) {
    trace << "[" << SerialNumber() << "]SQLRSNatFetch::SimplifyTree: ";
    if (info) info->Dump();
  }
  if (info) subquery_->SimplifyTree(*info);
  return self;
}

// `condition` is consumed. The part the subquery took is dropped here, and the caller gets back
// only `rest`, the part still to be applied above.
SQLRowSourcePtr SQLRSNatFetch::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                          SQLRSSCSearchCondPtr &rest) {
  SQLRSSCSearchCondPtr accepted;
  subquery_->PushFilter(std::move(condition), accepted, rest, nullptr);
  return self;
}

// A condition once folded into the subquery is not handed out again, so the answer is null.
SQLRowSourcePtr SQLRSNatFetch::PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) {
  pulled.reset();
  return self;
}

SQLRowSourcePtr SQLRSNatFetch::PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                                           SQLRSSCSearchCondPtr &condition) {
  columns.reset();
  condition.reset();
  return self;
}

// Kind 4 fits either NULL order; any other kind must equal the layer's own. With
// `sort_order_kind_` 2, a request of kind 1 is refused and its keys stay with the caller, while
// kind 4 is accepted and comes back as 2.
bool SQLRSNatFetch::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &kind) {
  if (!keys || (kind != 4 && kind != sort_order_kind_)) return false;
  subquery_->PushSort(*keys);
  keys.reset();
  kind = sort_order_kind_;
  return true;
}

// All or nothing: on refusal, or when either list is null, both lists remain with the caller, who
// then groups above the fetch.
SQLRowSourcePtr SQLRSNatFetch::PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                         std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) {
  accepted = columns && specs && subquery_->PushGroup(*columns, *specs) ? 1 : 0;
  if (accepted) {
    columns.reset();
    specs.reset();
  }
  return self;
}

// When the subquery cannot take the expressions themselves, the fetch narrows itself to the
// columns they refer to. With four columns and references to 3 and 1, `keep` becomes 0,1,0,1 and
// the list is answered as references to 1 and 3, in column order.
SQLRowSourcePtr SQLRSNatFetch::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  if (subquery_->PushProject(list, distinct, nullptr)) return self;
  const std::vector<ColumnDescriptor> &d = subquery_->Descriptors();
  size_t n = d.size();
  std::vector<int32_t> keep(n, 0);
  bool any = false;
  for (const auto &e : list) {
    pSQLRSSCColumnRefList refs;
    // Those of level 0, a correlated subquery's outer references (their own level below 0)
    // included.
    e->GetColumnRefs(0, 1, refs);
    for (SQLRSSCColumnRef *r : refs) {
      if (r->GetColumn() < 0 || size_t(r->GetColumn()) >= n) continue;
      keep[size_t(r->GetColumn())] = 1;
      any = true;
    }
  }
  // A list of constants refers to no column, yet the select list needs one, so the first is kept.
  if (!any && n > 0) keep[0] = 1;
  // Copied because `d` refers to the subquery's own descriptors, which ProjectColumns may change,
  // while the answer below needs the old ones by their old index.
  std::vector<ColumnDescriptor> before = d;
  bool projected = subquery_->ProjectColumns(keep);
  // What the fetch now delivers, in order: each kept column as a reference to the column it was,
  // as the node above reads the answer of every leaf (it maps its own references through it).
  list.clear();
  for (size_t i = 0; i < n; ++i) {
    if (projected && !keep[i]) continue;
    list.push_back(std::make_shared<SQLRSSCColumnRef>(0, int32_t(i), before[i]));
  }
  return self;
}

SQLRowSourcePtr SQLRSNatFetch::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                           int32_t &tables, pSQLRSSCSearchCondList *, int32_t &combined) {
  instance.reset(instance_->Clone());
  tables = table_count_;
  combined = 1;
  return self;
}

// `other` is the left side, so the join is made by that fetch with this one as its right side. On
// refusal the left fetch is put back into `other`; on acceptance `self` has been emptied and this
// object may be gone, so no member may be touched after the call.
SQLRowSourcePtr SQLRSNatFetch::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                          SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  auto *left = dynamic_cast<SQLRSNatFetch *>(other.get());
  if (!left) return self;
  SQLRowSourcePtr result = left->CreateLeftOuterJoin(std::move(other), join_type, self, condition, accepted);
  if (accepted) return result;
  other = std::move(result);
  return self;
}

// The other fetch's tree is folded into this one, after which `condition` and `fetch` are emptied
// to show they were taken. On refusal both stay as they were. Table counts add up: a fetch of two
// tables joined with one of a single table counts 3.
SQLRowSourcePtr SQLRSNatFetch::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                   SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  auto *o = dynamic_cast<SQLRSNatFetch *>(fetch.get());
  if (!o || o == this) return self;
  if (!subquery_->Join(join_type, *o->subquery_, condition.get(), nullptr)) return self;
  table_count_ += o->table_count_;
  condition.reset();
  fetch.reset();
  accepted = 1;
  return self;
}

SQLRowSourcePtr SQLRSNatFetch::CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) {
  if (condition) subquery_->ConstLeftOuterJoin(*condition, nullptr);
  ++table_count_;
  return self;
}

// Dispatches on the type of `other`, with the roles swapped: `other` becomes the receiver and this
// fetch the one folded in. Success empties both references; null means no merge.
SQLRowSourcePtr SQLRSNatFetch::MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) {
  SQLRowSource *receiver = other.get();
  return receiver->MergeUnionFetch(other, self, all);
}

SQLRowSourcePtr SQLRSNatFetch::MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) {
  auto *o = dynamic_cast<SQLRSNatFetch *>(fetch.get());
  if (!o || o == this || !subquery_->Union(all != 0, *o->subquery_)) return nullptr;
  fetch.reset();
  return std::move(self);
}

void SQLRSNatFetch::createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) {
  SQLInternalError(FETCH_MODULE, __LINE__, "Unexpected message SQLRSNatFetch::createTokenString");
}

// The caller owns the released copy; this fetch keeps its own tree.
SQLRSNatSubquery *SQLRSNatFetch::createNatSubquery(SQLRSNatExprStack *) {
  return SQLRSNatSubquery::Copy(*subquery_).release();
}

SQLRowSourcePtr SQLRSNatFetch::DoClone(SQLCloneContext *) const {
  SQLInternalError(FETCH_MODULE, __LINE__, "Unexpected message SQLRSNatFetch::DoClone");
}

void SQLRSNatFetch::DoPrepare(SQLPrepareContext &ctx) {
  // Sized only while empty, because DoGetValueStoreAddr gives out addresses into this vector and
  // `copy_` holds its data pointer; a later resize could leave both dangling.
  if (outputs_.empty()) outputs_.resize(subquery_->Descriptors().size());
  outer_ = ctx.Levels().Clone();
}

const ColumnDescriptor *SQLRSNatFetch::DoGetColumnDescriptor(int32_t column) {
  return &subquery_->Descriptors()[size_t(column)];
}

SQLValueStore *SQLRSNatFetch::DoGetValueStoreAddr(int32_t column) {
  if (column < 0 || size_t(column) >= outputs_.size())
    SQLInternalError(FETCH_MODULE, __LINE__, "ColumnId %d not found", int(column));
  return &outputs_[size_t(column)];
}

void SQLRSNatFetch::AttachStmt(int32_t session_id) {
  dbs_session *s = dbs_find_session(session_id);
  if (!s) {
    TraceCall(("RSFetch::Attach() failed (SessionId=" + std::to_string(session_id) + ")").c_str());
    throw SQLException("QP999", 518, ("Invalid session id " + std::to_string(session_id)).c_str());
  }
  session_ = s;
}

// The binding lists and `copy_` survive, as `columns_prepared_` stays 1; the next DoExec therefore
// prints and prepares again without collecting parameters twice.
void SQLRSNatFetch::DetachStmt() {
  statement_.reset();
  needs_prepare_ = 1;
}

// The states are 4 for not yet known, 1 for none and 2 for at least one. Printing is what finds
// the parameters; constants bound as parameters change neither state.
void SQLRSNatFetch::Classify() {
  Printed run(*subquery_);
  outer_state_ = statement_state_ = 1;
  for (const SQLRSNatParameter *p : run.context.Parameters()) {
    if (p->IsStatementParameter()) statement_state_ = 2;
    else if (p->IsOuterReference()) outer_state_ = 2;
  }
}

bool SQLRSNatFetch::IsVariableAtDepth(int32_t) {
  if (outer_state_ == 4) Classify();
  return outer_state_ == 2;
}

// A tree whose only parameter belongs to the statement gives states 1 and 2: it is not variable,
// but not constant either.
bool SQLRSNatFetch::IsConstantAtDepth(int32_t) {
  if (outer_state_ == 4 || statement_state_ == 4) Classify();
  return outer_state_ != 2 && statement_state_ != 2;
}

// Appends to its lists without clearing them, so it may run only once; DoExec guards this with
// `columns_prepared_`. `own_`, `sources_` and `pads_` share one index, whereas `bind_list_` also
// holds the statement's parameters that are bound directly.
void SQLRSNatFetch::PrepareBindings() {
  Printed run(*subquery_);
  outer_state_ = statement_state_ = 1;
  for (const SQLRSNatParameter *p : run.context.Parameters()) {
    if (p->IsStatementParameter()) statement_state_ = 2;
    if (p->IsStatementParameter() && p->pad_to == 0) {
      bind_list_.push_back(p->statement);
      continue;
    }
    auto own = std::make_unique<SQLParameter>();
    const SQLValueStore *source;
    if (p->IsStatementParameter()) {
      // Padded on its way to the statement: an own parameter taking the statement's value.
      source = p->statement->GetValueStore();
      own->Describe(p->statement->GetDeclaredType(), p->statement->GetLength(), p->statement->GetArrayCount());
    } else if (p->IsConstant()) {
      // This address stays in `sources_` after the printing run ends, so the parameter node has to
      // live as long as the bindings.
      source = &p->value;
      own->Describe(p->value.GetType(), 0, 1);
    } else {
      // Level -1 is the top of the enclosing levels the fetch was prepared under.
      int32_t offset = p->level + 1;
      // With ValuesTop() 1, levels -1 and -2 give 1 and 0 and pass, while level -3 gives -1 and
      // throws.
      if (!outer_ || outer_->ValuesTop() + offset < 0)
        throw SQLException("QP000", 215, "An outer reference of the native statement lies outside its levels");
      source = outer_->ValueStore(offset, p->column);
      SQLRowSource *rs = outer_->RowSource(offset);
      const ColumnDescriptor *d = rs ? rs->GetColumnDescriptor(p->column) : &p->descriptor;
      own->Describe(d->type, d->length, d->depth);
      outer_state_ = 2;
    }
    sources_.push_back(source);
    pads_.push_back(p->pad_to);
    // The raw pointer stays valid after the move below, which transfers ownership but leaves the
    // parameter where it is.
    bind_list_.push_back(own.get());
    own_.push_back(std::move(own));
  }
  std::vector<SQLRSNatRowCopy::Item> items;
  size_t i = 0;
  for (const SQLRSNatSelectItem &item : subquery_->SelectList()) {
    SQLRSNatRowCopy::Item it;
    // `i` advances for every select item, keeping descriptors and items in step.
    it.descriptor = subquery_->Descriptors()[i++];
    if (item->IsSplitOrCompressed() || (item->IsMLOneLang() && item->GetNumColumns() > 1)) {
      it.kind = SQLRSNatRowCopy::EXPANDED;
      it.first = item->GetDDColumn();
    } else if (item->IsMLFColumnRef()) {
      it.kind = SQLRSNatRowCopy::MULTI_LANGUAGE;
      it.first = item->expression->GetDDColumn();
    }
    if (it.kind != SQLRSNatRowCopy::PLAIN && !it.first)
      throw SQLExUnsupported("A column stored in parts without its definition");
    items.push_back(it);
  }
  // Takes the address of the output stores, which DoExec has sized before calling here.
  copy_ = std::make_unique<SQLRSNatRowCopy>(items, outputs_.data());
  columns_prepared_ = 1;
}

std::string SQLRSNatFetch::Text() const {
  Printed run(*subquery_);
  return run.printer.Text();
}

void SQLRSNatFetch::PrintAndPrepare(bool log) {
  Printed run(*subquery_);
  // The text lies in the buffer of `run`, which must therefore outlive the Prepare call.
  const char *text = run.printer.CString();
  if (log && (uint32_t(dbs_log_sections) & DBS_LOG_SQL)) dbs_log_printf("\nSQL> %s", text);
  if (!statement_) statement_ = sql_nat_factory().CreateStmt(session_);
  statement_->Prepare(text);
  ++g_prepares;
}

void SQLRSNatFetch::DoExec() {
  if (!session_) throw SQLException("QP999", 518, "Invalid session id 0");
  if (dbs_session_ensure_transaction(session_->id) != 0) throw SQLExVDBError(dbs_errno);
  // Past its time limit the statement is not executed, as the framework's cursors are not.
  if (timeout_ > 0 && int64_t(std::time(nullptr)) >= timeout_) throw SQLExVDBError(DBS_E_TIME_LIMIT);
  if (outputs_.empty()) outputs_.resize(subquery_->Descriptors().size());
  if (needs_prepare_) {
    if (!columns_prepared_) PrepareBindings();
    PrintAndPrepare(true);
    // Cleared only after the prepare has succeeded, so a statement that failed to prepare is
    // prepared again at the next execution.
    needs_prepare_ = 0;
  }
  if (!bind_list_.empty()) {
    for (size_t i = 0; i < own_.size(); ++i) {
      // Values are taken again at each execution, so a rescan sees the current outer row.
      own_[i]->SetValue(*sources_[i]);
      SQLValueStore &v = *own_[i]->GetValueStore();
      // Padding to 10 adds seven blanks to a text of length 3; NULLs, other types and texts
      // already long enough stay as they are.
      if (pads_[i] > 0 && !v.IsNull() && v.GetType() == SQL_STRING && v.GetLength() < uint32_t(pads_[i]))
        v.AppendBlanks(uint32_t(pads_[i]) - v.GetLength());
    }
    statement_->BindParameters(bind_list_);
  }
  statement_->BindColumns(copy_->Columns(), copy_->Stores());
  try {
    statement_->Execute();
  } catch (const SQLExReprepareRequested &) {
    // The same text is prepared once more, unlogged. A second request leaves DoExec, since the
    // handler does not cover its own body: there is one retry at most.
    PrintAndPrepare(false);
    statement_->BindParameters(bind_list_);
    statement_->Execute();
  }
}

int32_t SQLRSNatFetch::DoFetch() {
  TraceCall("RSFetch::Fetch()");
  if (!statement_) return 0;
  int32_t r = statement_->Fetch();
  // Only the answer 1 stands for a row; for other answers the output stores keep their former
  // values.
  if (r == 1) copy_->Copy();
  return r;
}

// Up to `count` rows fetched and dropped; the number dropped.
int32_t SQLRSNatFetch::DoSkipRows(int32_t count) {
  // Skipped rows are not copied, so the output stores still show the last row DoFetch delivered.
  int32_t skipped = 0;
  while (skipped < count && statement_ && statement_->Fetch() == 1) ++skipped;
  return skipped;
}

void SQLRSNatFetch::DoBreak() {
  if (!needs_prepare_ && statement_) statement_->Break();
}

void SQLRSNatFetch::Dump() {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "SQLRSNatFetch(";
  trace.Indent();
  trace.EndLine();
  trace << "statement: \"";
  LoggerPrinter logger;
  SQLRSNatPrintContext context(&sql_nat_factory(), Caps());
  // Has to come before the parameter list below, which this print fills in the context.
  subquery_->Print(logger, context);
  trace << "\"";
  trace.EndLine();
  trace << "parameters:";
  trace.Indent();
  int n = 0;
  for (const SQLRSNatParameter *p : context.Parameters()) {
    trace.EndLine();
    trace << ++n << ": ";
    if (p->IsStatementParameter()) {
      trace << "Parameter " << p->statement->GetId();
    } else if (p->IsConstant()) {
      trace << "Constant: ";
      p->value.Log();
    } else {
      trace << "Outer reference: (" << p->level << "," << p->column << ")";
    }
  }
  trace.Unindent();
  trace.EndLine();
  trace << "column descriptors:";
  trace.Indent();
  for (const ColumnDescriptor &d : subquery_->Descriptors()) {
    trace.EndLine();
    d.Log();
  }
  trace.Unindent();
  // Ends the indentation begun after the opening bracket; the call before it ended that of the
  // descriptors.
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

// A leaf has no children, so it pushes just itself.
int32_t SQLRSNatFetch::AcceptChildren(SQLVisitor &visitor) {
  visitor.Push(this);
  return 0;
}
