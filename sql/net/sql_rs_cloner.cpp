// The cloner (sql/net/sql_rs_cloner.h): the key of an execution, the cache of copies, the copy's
// optimization, prepare and attach, and its rows handed on.
#include "sql/net/sql_rs_cloner.h"

#include <utility>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_clone_context.h"

#define CLONER_MODULE "RowSource\\SQLRSCloner"

SQLRSCloner::SQLRSCloner(SQLRowSourcePtr templ, pSQLParameterList parameters, SQLParameter *further)
    : template_(std::move(templ)), parameters_(std::move(parameters)), further_(further) {}

SQLRSCloner::~SQLRSCloner() = default;

// The line reported is this one for every caller, so only the message tells which operation was
// refused.
void SQLRSCloner::Stop(const char *message) {
  SQLRowSource::Unexpected(CLONER_MODULE, __LINE__, "SQLRSCloner", message);
}

// Only the template may be replaced; the cloner itself stays the node its parent holds.
SQLRowSourcePtr SQLRSCloner::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSCloner: SQLRSSimplifyInfo (", info, ") (in)");
  template_ = SQLRSSend(std::move(template_), &SQLRowSource::SimplifyTree, info);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSCloner: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

void SQLRSCloner::PushHints(const SQLHints &hints) {
  template_ = std::make_unique<SQLRSHints>(hints, std::move(template_));
}

// Emptying rest tells the caller that no part of the condition is left to apply. The new template
// reaches only copies made afterwards, not those already cached.
SQLRowSourcePtr SQLRSCloner::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                        SQLRSSCSearchCondPtr &rest) {
  template_ = std::make_unique<SQLRSFilter>(std::move(template_), std::move(condition));
  rest.reset();
  return self;
}

SQLRowSourcePtr SQLRSCloner::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  template_ = std::make_unique<SQLRSProject>(std::move(template_), list, distinct);
  return self;
}

// The id is stored as well as passed on, because MakeClone attaches later copies with it.
void SQLRSCloner::KeepSessionId(int32_t session_id) {
  session_id_ = session_id;
  for (auto &entry : cache_) entry.second->Attach(session_id);
}

void SQLRSCloner::DetachClones() {
  for (auto &entry : cache_) entry.second->Close();
}

// The new cloner shares the parameter pointers but starts with an empty cache and no saved
// context, so it needs its own Prepare.
SQLRowSourcePtr SQLRSCloner::DoClone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSCloner>(template_->Clone(ctx), parameters_, further_);
}

// Copies are prepared during Exec, so the context is cloned for that later use. The parent reads
// out_, whose addresses stay the same when current_ moves to another copy.
void SQLRSCloner::DoPrepare(SQLPrepareContext &ctx) {
  saved_ = ctx.Clone();
  out_.assign(size_t(template_->GetNumCols()), SQLValueStore());
}

// Needs the context saved by DoPrepare. Each copy is prepared with a fresh clone of it, so one
// copy's preparation starts from the same state as the next.
SQLRowSourcePtr SQLRSCloner::MakeClone() {
  SQLCloneContext context(parameters_);
  SQLRowSourcePtr clone = template_->Clone(&context);
  SQLTrace &t = SQLTrace::Instance();
  bool traced = t.IsSet(0x2) || t.IsSet(0x100);
  if (traced) {
    t << "Clone: ";
    clone->DumpTree();
    t.EndLine();
  }
  clone = SQLRowSource::OptimizeSubtree(std::move(clone));
  if (traced) {
    t << "Clone (opt): ";
    clone->DumpTree();
    t.EndLine();
  }
  std::unique_ptr<SQLPrepareContext> ctx = saved_->Clone();
  clone->Prepare(*ctx);
  clone->Attach(session_id_);
  return clone;
}

// Parameters 3 and 7 with a further value of 12 give the key {3, 7, 12}. A NULL returns before
// current_ is touched, so a later Exec with the previous key still reuses that copy.
void SQLRSCloner::DoExec() {
  no_rows_ = false;
  std::vector<int32_t> key;
  for (SQLParameter *p : parameters_) {
    if (p->IsNull()) {
      no_rows_ = true;
      return;
    }
    key.push_back(p->GetInteger());
  }
  if (further_) {
    // A NULL further parameter selects no company either.
    if (further_->IsNull()) {
      no_rows_ = true;
      return;
    }
    key.push_back(further_->GetInteger());
  }
  if (!current_ || key != current_key_) {
    // If MakeClone throws, current_ stays null while current_key_ holds the old key; the null test
    // above then forces a new lookup on the next Exec. Nothing is cached for the failed key.
    current_ = nullptr;
    auto found = cache_.find(key);
    if (found == cache_.end()) found = cache_.emplace(key, MakeClone()).first;
    // The map owns the copy through a pointer, so current_ stays valid as further entries are
    // added.
    current_ = found->second.get();
    current_key_ = std::move(key);
  }
  current_->Exec();
}

int32_t SQLRSCloner::DoFetch() {
  if (no_rows_ || !current_) return 0;
  int32_t r = current_->Fetch();
  // At the end of the rows out_ keeps the values of the last row fetched.
  if (r > 0)
    for (size_t i = 0; i < out_.size(); ++i) out_[i].Assign(*current_->GetValueStoreAddr(int32_t(i)));
  return r;
}

void SQLRSCloner::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSCloner(";
  t.Indent();
  t.EndLine();
  t << "CompnrParameters: ";
  for (size_t i = 0; i < parameters_.size(); ++i) {
    if (i) t << ",";
    parameters_[i]->Log();
  }
  t.EndLine();
  // Only the template's columns are traced here; MakeClone traces each copy's tree when it is
  // made.
  template_->DumpColumnDescriptors();
  t.Unindent();
  t.EndLine();
  t << ")";
}

int32_t SQLRSCloner::AcceptChildren(SQLVisitor &visitor) {
  visitor.Visit(this);
  visitor.Push(this);
  return 0;
}
