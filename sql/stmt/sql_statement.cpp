// The statement object: its checks and refusals, preparation through the statement cache,
// binding, execution through the entry's execution-tree cache, the cursor calls, the retry
// clause, soft close and the per-session statement table.
#include "sql/stmt/sql_statement.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/al_datalang.h"
#include "base/al_date.h"
#include "base/al_fs.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_vlat.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/stmt/sql_lookup_col_descs.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_table.h"

namespace {

// Each constructed statement takes the next number, beginning at 1. The number is its key in the
// session table and the tag in brackets on its trace lines.
int32_t next_statement_id = 1;

// Session id -> statement id -> statement; the tables do not own the statements.
std::map<int32_t, std::map<int32_t, SQLStatement *>> &Sessions() {
  // Made on the first call, so a statement used during start-up doesn't depend on the order in
  // which static objects are constructed.
  static std::map<int32_t, std::map<int32_t, SQLStatement *>> sessions;
  return sessions;
}

// DELETE_VTREE=1: the validated tree is dropped once an execution tree is built (read once).
bool DeleteValidatedTree() {
  static const bool on = [] {
    const char *v = std::getenv("DELETE_VTREE");
    // The value must be exactly "1". An unset variable or a text such as "01" keeps the validated
    // tree.
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

// The default branch has no value to return, so it relies on SQLInternalError not coming back. A
// new statement type needs its case here before GetStatementType can report it.
const char *StatementTypeText(int32_t type) {
  switch (type) {
    case SQLStatementContext::SELECT:
      return "Select";
    case SQLStatementContext::UPDATE:
      return "Update";
    case SQLStatementContext::DELETE:
      return "Delete";
    default:
      SQLInternalError("Statement\\SQLStatement", __LINE__, "Unexpected statement type %d", type);
  }
}

// The flags of the name resolution from the mode bits.
int32_t ValidationFlags(int32_t mode) {
  int32_t flags = 1;
  if (mode & 0x20) flags |= 4;
  if (mode & 0x10) flags |= 0x10;
  if (mode & 0x40) flags |= 8;
  if (mode & 0x80) flags |= 0x100;
  // This bit works the other way round: 0x200 in the mode takes the flag away. Mode 0 therefore
  // gives 0x201, while mode 0x220 gives 5 (1 and 4).
  if (!(mode & 0x200)) flags |= 0x200;
  return flags;
}

// Writes two upper-case digits for each byte, high half first, so the byte 0xA7 becomes "A7". Null
// bytes or a length of 0 or less give an empty text.
std::string Hex(const void *bytes, int32_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  const auto *b = static_cast<const unsigned char *>(bytes);
  for (int32_t i = 0; bytes && i < length; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

}  // namespace

namespace {
// Held on the heap between Create and Destroy, so that reporting a failed allocation doesn't begin
// by allocating this text.
SQLString *no_more_memory = nullptr;
}  // namespace

// A second call leaves the existing text alone, so references already handed out by
// SQLNoMoreMemoryText stay good.
void SQLNoMoreMemoryTextCreate() {
  if (!no_more_memory) no_more_memory = new SQLString("No more memory");
}
// References to the heap text end here. The pointer goes back to null so that later callers get
// the fallback, and Create can make the text again.
void SQLNoMoreMemoryTextDestroy() {
  delete no_more_memory;
  no_more_memory = nullptr;
}
bool SQLNoMoreMemoryTextMade() { return no_more_memory != nullptr; }
const SQLString &SQLNoMoreMemoryText() {
  // Without the engine's start-up (a test, a tool) the text is one that needs no memory now.
  static const SQLString fallback("No more memory");
  return no_more_memory ? *no_more_memory : fallback;
}

// ---- Checks and records ---------------------------------------------------------------------------

void SQLStatement::Add(const char *state, int32_t native, const std::string &text, int32_t line) {
  diag_.Add(state, native, SQLString(text), line);
}

// The caller passes the blank that separates the method name from "called". The result is -1 in
// every case, so a caller can return it directly.
int SQLStatement::OutOfSequence(const char *method, const char *blank) {
  Add("HY010", 0, std::string("Function sequence error - ") + method + blank + "called out of sequence");
  return -1;
}

// Like the other Require checks it gives 0 when the condition holds, and otherwise adds a record
// and gives -1. Callers join the checks with ||, so the first refusal stops the chain and leaves
// one record.
int SQLStatement::RequireCursor() {
  if (cursor_open_) return 0;
  Add("24000", 0, "There is no open cursor associated with the current statement");
  return -1;
}

// Parameters count from 0 here: with three slots, 0 to 2 pass and 3 is refused. Methods that index
// slots_ by a caller's number run this check first.
int SQLStatement::RequireParameter(int32_t n) {
  if (n >= 0 && n < static_cast<int32_t>(slots_.size())) return 0;
  Add("HYS02", 0, "Invalid parameter number " + std::to_string(n));
  return -1;
}

int SQLStatement::RequireSelect(const char *call) {
  // The entry is tested first because a soft-closed statement has none. It is then refused here
  // instead of being read through a null pointer.
  if (entry_ && entry_->parse_result->type == SQLStatementContext::SELECT) return 0;
  Add("07005", 0, std::string("Prepared statement is not a cursor specification - invalid call to ") + call);
  return -1;
}

// Turns whatever the body throws into a diagnostic record and -1, and passes the body's own result
// through otherwise. Handlers are tried in order, so the narrower ones stand first: the syntax
// error keeps its position, and bad_alloc has to precede std::exception, its base.
template <class F> int SQLStatement::Guarded(F body) {
  try {
    return body();
  } catch (const SQLExSyntaxError &e) {
    Add(e.SqlState(), e.Native(), e.Message().c_str(), e.Position());
  } catch (const SQLException &e) {
    Add(e.SqlState(), e.Native(), e.Message().c_str());
  } catch (const std::bad_alloc &) {
    Add("QP501", 501, SQLNoMoreMemoryText().c_str());
  } catch (const std::exception &e) {
    // Any other failure still leaves a record: a -1 without one reads as an error without text.
    Add("QP999", 215, e.what());
  } catch (...) {
    Add("QP999", 215, "Unexpected exception");
  }
  return -1;
}

namespace {

// The arguments' text of an entry line: a text as it is, or what a function makes of them.
std::string ArgumentText(const char *text) { return text; }
// Chosen for anything that isn't a plain text. The callable runs at this point and not when the
// call was made, so callers can pass a lambda that formats its arguments.
template <class A> std::string ArgumentText(const A &make) { return make(); }

}  // namespace

// The frame of a call: its entry line, the area cleared, the body guarded, its exit line.
template <class A, class F> int SQLStatement::Call(const char *method, A arguments, F body) {
  // The arguments are turned into text inside this test, so without tracing a formatting lambda is
  // not run at all.
  if (Tracing()) TraceEntry(std::string("SQLStatement::") + method + "(" + ArgumentText(arguments) + ")");
  // Cleared before the body runs, so the records found after the call belong to this call and not
  // to an earlier one.
  diag_.Clear();
  const int rc = Guarded(body);
  if (Tracing()) TraceExit(method, rc);
  return rc;
}

// ---- Tracing --------------------------------------------------------------------------------------

bool SQLStatement::Tracing() const { return SQLTrace::Instance().IsSet(SQL_TRACE_INTERFACE | SQL_TRACE_STATEMENT); }
bool SQLStatement::TracingDescribe() const { return SQLTrace::Instance().IsSet(SQL_TRACE_STATEMENT); }

// The statement number leads the line, which keeps the lines of several statements apart when
// their calls alternate in one trace.
void SQLStatement::TraceEntry(const std::string &line) {
  SQLTrace &t = SQLTrace::Instance();
  (t << "[" << id_ << "] " << line.c_str()).EndLine();
}

void SQLStatement::TraceExit(const char *method, int rc, const std::string &extra) {
  SQLTrace &t = SQLTrace::Instance();
  (t << "[" << id_ << "] SQLStatement::" << method << "() returns " << rc << extra.c_str()).EndLine();
}

// ---- Life -----------------------------------------------------------------------------------------

SQLStatement::SQLStatement() : id_(next_statement_id++) {
  if (Tracing()) TraceEntry("SQLStatement::Constructor");
}

SQLStatement::~SQLStatement() {
  if (Tracing()) TraceEntry("SQLStatement::Destructor");
  // An exception leaving a destructor would end the process. Release takes the statement out of
  // the session table before it touches the tree, so even after a failure here the table holds no
  // pointer to the dead object.
  try {
    Release(false);
  } catch (...) {
    // A tree that fails to close at the end of its statement has nobody left to tell.
  }
  vlat_statement_gone(id_);
}

void SQLStatement::RegisterInSession() { Sessions()[session_][id_] = this; }

void SQLStatement::UnregisterFromSession() {
  // Session 0 marks a statement that is in no session, which makes a second call harmless. A real
  // session therefore needs another number.
  if (session_ == 0) return;
  auto s = Sessions().find(session_);
  if (s != Sessions().end()) s->second.erase(id_);
  session_ = 0;
}

// Takes the statement apart: the execution tree goes back to its entry's tree cache, and the entry
// goes to the statement cache under its text. With keep_text the text, the slots with their bound
// values, the buffer size and the session registration stay, which is what a later Exec needs to
// prepare the statement again.
void SQLStatement::Release(bool keep_text) {
  if (!keep_text) UnregisterFromSession();
  if (entry_) {
    if (tree_) {
      if (state_ == EXECUTED && cursor_open_) {
        // The tree is held in a local while its cursor is broken off, and the state is set
        // beforehand. If Break throws, the tree is destroyed with the local and the statement
        // doesn't keep a tree with a half-ended cursor.
        std::unique_ptr<SQLExecTree> tree = std::move(tree_);
        cursor_open_ = 0;
        state_ = PREPARED;
        tree->Break();
        tree_ = std::move(tree);
      }
      // A tree is closed before it enters the cache, so trees taken from there start detached.
      // GetExecTree counts on this when it sets attached_ to 0 and attaches the tree to its own
      // session.
      if (attached_) tree_->Close();
      attached_ = 0;
      // The key travels with its tree, because it records the companies and language the tree was
      // built for.
      entry_->trees.Insert(std::move(key_), std::move(tree_));
    }
    // The text is copied for the cache key and must still be there, so this comes before
    // saved_text_ is cleared below. Without a cache the entry is destroyed by the reset that
    // follows.
    if (SQLStmtCache *cache = SQLStmtCacheGet())
      cache->Insert(std::make_unique<std::string>(saved_text_), std::move(entry_));
    entry_.reset();
  }
  tree_.reset();
  key_.reset();
  cursor_open_ = 0;
  if (!keep_text) {
    // Dropping the slots loses the bound values, so the next Prepare creates new slots and each
    // parameter has to be bound again.
    saved_text_.clear();
    has_text_ = false;
    slots_.clear();
    select_targets_.reset();
    select_star_tables_.reset();
    buffer_size_ = -1;
  }
  state_ = ALLOCATED;
  attached_ = 0;
}

// Gives up the entry and tree but stays ready to run: the next Exec prepares again from the saved
// text with the values already bound. Release ends in ALLOCATED, so the state is set after it.
int SQLStatement::SoftClose() {
  if (Tracing()) TraceEntry("SQLStatement::SoftClose()");
  Release(true);
  state_ = SOFT_CLOSED;
  if (Tracing()) TraceExit("SoftClose", 0);
  return 0;
}

// ---- Preparation ----------------------------------------------------------------------------------

int SQLStatement::Prepare(const char *text, int32_t session, int32_t mode) {
  return DoPrepare(text, session, mode, false);
}
int SQLStatement::SoftPrepare(const char *text, int32_t session, int32_t mode) {
  return DoPrepare(text, session, mode, true);
}

// Takes a prepared entry for the text from the statement cache or makes one, ties the parameter
// slots to the entry's parameters and registers the statement in the session. A soft preparation
// of a soft-closed statement keeps the slots and their values, and any other preparation starts
// with new ones.
int SQLStatement::DoPrepare(const char *text, int32_t session, int32_t mode, bool soft) {
  const char *method = soft ? "SoftPrepare" : "Prepare";
  if (Tracing()) {
    TraceEntry(std::string("SQLStatement::") + method + "( SessionId=" + std::to_string(session) +
               " Mode=" + std::to_string(mode) + " )");
    SQLTrace &t = SQLTrace::Instance();
    (t << "StatementText:").EndLine();
    (t << (text ? text : "")).EndLine();
  }
  VlatCall timing(id_, 1);
  SQLSoftCloseInit();
  diag_.Clear();
  if (cursor_open_) {
    Add("24000", 0, "An open cursor is associated with the current statement");
    if (Tracing()) TraceExit(method, -1);
    return -1;
  }
  // Worked out before anything changes the state, because the failure path at the end needs it
  // too.
  const bool from_soft_close = soft && state_ == SOFT_CLOSED;
  // Copied before Release can clear saved_text_, and a null text becomes an empty one.
  const std::string copy(text ? text : "");
  int rc = Guarded([&] {
    // A soft-closed statement merely leaves its session here, since a full Release would throw
    // away the bound values. session_ becomes 0 in both cases, and the session argument supplies
    // it again further down.
    if (from_soft_close)
      UnregisterFromSession();
    else if (state_ != ALLOCATED)
      Release(false);
    // Usually null. When BuildExecTree asks for a new preparation the statement still holds its
    // entry, whose validated tree was dropped, and that same entry is filled again without a look
    // in the cache.
    std::unique_ptr<SQLStmtCacheEntry> entry = std::move(entry_);
    bool fresh = false;
    if (!entry) {
      if (SQLStmtCache *cache = SQLStmtCacheGet()) {
        // The entry leaves the cache and belongs to this statement until Release puts it back. Two
        // statements with the same text open at once therefore work on separate entries.
        entry = cache->TryTake(copy);
        // The mode decides the name-resolution flags and the ANSI check, so an entry prepared
        // under another mode can't stand in. It is destroyed, not put back.
        if (entry && entry->mode != mode) entry.reset();
      } else {
        // A cache made just now has nothing to offer, so this preparation goes on with a new
        // entry, which reaches the cache when the statement is released.
        SQLStmtCacheCreate();
      }
    }
    if (!entry) {
      entry = std::make_unique<SQLStmtCacheEntry>(id_, mode);
      fresh = true;
    }
    try {
      // An entry that still has its validated tree is used as it is, with no parsing or checking.
      // This is what the cache saves.
      if (fresh || !entry->tree) PrepareEntry(*entry, fresh, copy.c_str(), mode);
    } catch (...) {
      // A half-prepared entry must not be found by a later statement. It goes here, before entry_
      // is set, so Release has nothing to insert.
      entry.reset();
      throw;
    }
    SQLStatementContext &ctx = *entry->parse_result;
    select_targets_ = ctx.select_targets;
    select_star_tables_ = ctx.select_star_tables;
    saved_text_ = copy;
    has_text_ = true;
    ctx.LanguageParameter();
    result_columns_ = ctx.type == SQLStatementContext::SELECT ? static_cast<int32_t>(entry->columns.size()) : 0;
    const auto &described = ctx.DescribedParameters();
    // Slots are made when there are none, that is for a new statement or after a full release.
    // After a soft close they are still here with their values and bound marks.
    if (slots_.empty()) {
      for (size_t i = 0; i < described.size(); ++i) slots_.push_back(std::make_unique<Slot>());
    }
    for (size_t i = 0; i < described.size() && i < slots_.size(); ++i) {
      Slot &slot = *slots_[i];
      SQLParameter *p = described[i].parameter;
      // A null tree_parameter marks a new slot, which takes its type, length and array size from
      // the parsed parameter. An older slot is just pointed at the new parameter, because
      // describing it again could disturb a bound value.
      if (slot.tree_parameter == nullptr)
        slot.value.Describe(p->GetDeclaredType(), p->GetLength(), p->GetArrayCount());
      slot.tree_parameter = p;
      std::string name = described[i].name ? std::string(described[i].name->c_str()) : std::string();
      if (slot.name != name || slot.named != described[i].name.has_value()) {
        slot.name = name;
        // Kept apart from the name, so that a parameter without a name is reported as null by
        // GetParameterName and by its number in messages.
        slot.named = described[i].name.has_value();
      }
    }
    entry_ = std::move(entry);
    // Must be set before RegisterInSession, which uses it as the key of the session table.
    session_ = session;
    RegisterInSession();
    mode_ = mode;
    state_ = PREPARED;
    // -2 says that no Break has happened since an ordinary preparation. ApplyBreakRule soft-closes
    // such a statement at its first Break, and the preparation inside Exec leaves the mark as it
    // is.
    if (!soft) idle_since_ = -2;
    vlat_set_statement(id_, session_, saved_text_.c_str());
    return 0;
  });
  if (rc != 0) {
    // The preparation failed: released, with no entry and no session. A soft preparation of a
    // soft-closed statement (inside Exec) stays soft-closed, without its text.
    tree_.reset();
    key_.reset();
    entry_.reset();
    // The entry is already gone, so nothing of the failed preparation reaches the cache. This also
    // clears the text, and a statement put back to SOFT_CLOSED without text is refused by the next
    // Exec.
    Release(false);
    if (from_soft_close) state_ = SOFT_CLOSED;
  }
  timing.end();
  if (Tracing()) TraceExit(method, rc);
  return rc;
}

// Parses the text into the entry (a fresh context when the entry lost its tree: the trees it kept
// read the old one), resolves the names, runs the checks and for a new query describes its columns.
void SQLStatement::PrepareEntry(SQLStmtCacheEntry &entry, bool fresh, const char *text, int32_t mode) {
  SQLTrace &t = SQLTrace::Instance();
  if (!fresh) {
    entry.trees.Clear();
    entry.tree.reset();
    entry.parse_result = std::make_unique<SQLStatementContext>();
  }
  SQLStatementContext &ctx = *entry.parse_result;
  std::unique_ptr<SQLVTObject> parsed = sql_parse_text(text, mode, ctx);
  SQLVTNodePtr node(dynamic_cast<SQLVTNode *>(parsed.get()));
  if (!node) throw SQLException("QP000", 215, SQLString("The statement is no query, UPDATE or DELETE"));
  // Up to here parsed owns the object, so it is freed when the cast fails and the exception is
  // thrown. From here node is the one owner.
  parsed.release();
  if (t.IsSet(SQL_TRACE_TREES)) {
    (t << "SQL validated tree after parse:").EndLine();
    node->Dump();
  }
  {
    // The scope frees the levels left on it however the resolution ends.
    SQLVTScope scope;
    node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, ValidationFlags(mode),
                         nullptr, where_used_);
  }
  // Read after the names are resolved, and later part of each execution tree's key as 2 (language
  // dependent) or 1.
  entry.language_after_prepare = ctx.LanguageDependent();
  for (SQLVTTable *table : ctx.tables) table->CheckCompnrRestrictions();
  if (mode & MODE_ANSI) sql_check_ansi_restrictions(ctx);
  if (t.IsSet(SQL_TRACE_TREES)) {
    (t << "SQL validated tree after resolving column names:").EndLine();
    node->Dump();
    (t << "SQL Select targets:").EndLine();
    if (ctx.select_targets) ctx.select_targets->Dump();
    (t << "SQL Select star tables:").EndLine();
    if (ctx.select_star_tables)
      for (const SQLSelectStarTable &s : *ctx.select_star_tables)
        (t << " ForUpdate: " << s.for_update << " Name: " << s.name).EndLine();
  }
  node->CheckSemantics();
  // An entry prepared again keeps its first descriptors. GetColumnDescriptor hands out pointers
  // into this vector, and refilling it would leave callers holding dead ones. The descriptors are
  // copies, so they outlive the validated tree.
  if (fresh && ctx.type == SQLStatementContext::SELECT) {
    entry.columns.clear();
    const int32_t n = node->GetNumCols();
    for (int32_t i = 0; i < n; ++i) entry.columns.push_back(*node->GetColumnDescriptor(i));
  }
  // Set last, so an entry whose checks failed has no tree and can't pass for a prepared one.
  entry.tree = std::move(node);
}

// ---- Binding --------------------------------------------------------------------------------------

void SQLStatement::ReportBindTypeError(int32_t n, int32_t given_type) {
  const Slot &slot = *slots_[static_cast<size_t>(n)];
  // Messages count parameters from 1 while slots count from 0: the unnamed slot 0 is reported as
  // "number 1".
  std::string designation = slot.named ? "'" + slot.name + "'" : "number " + std::to_string(n + 1);
  const int32_t derived = slot.value.GetDeclaredType();
  if (derived == SQL_UNDEFINED)
    Add("QP010", 312, "No appropriate type could be derived for parameter " + designation);
  else
    Add("QP010", 312,
        "Parameter " + designation + " should be of type " + SQLTypeToString(derived) + " instead of type " +
            SQLTypeToString(given_type));
}

// The common path of the Bind calls. `value` is the text for the trace line or a function that
// makes it, and `set` stores the value in the slot, returning non-zero when it has refused the
// value and added its own record.
template <class V, class F>
int SQLStatement::Bind(const char *what, int32_t n, V value, int32_t given_type, F set) {
  return Call(what, [&] { return " ParameterNumber=" + std::to_string(n) + ArgumentText(value); }, [&] {
    // A soft-closed statement may be bound as well, since its slots are kept. Binding doesn't
    // prepare it again; that waits for Exec.
    if (RequireState({PREPARED, EXECUTED, SOFT_CLOSED}, what) || RequireParameter(n)) return -1;
    Slot &slot = *slots_[static_cast<size_t>(n)];
    try {
      if (int r = set(slot.value)) return r;
    } catch (const SQLExInvalidParameterType &) {
      // Caught here and not in Guarded, because this is where the parameter's name, its derived
      // type and the type offered are known.
      ReportBindTypeError(n, given_type);
      return -1;
    }
    // Reached when the value was accepted. The mark stays over executions and soft closes, so a
    // value bound once serves each later Exec until it is bound anew.
    slot.bound = 1;
    return 0;
  });
}

int SQLStatement::BindNull(int32_t n) {
  return Bind("BindNull", n, " ", SQL_UNDEFINED, [](SQLParameter &p) {
    p.SetNull();
    return 0;
  });
}
int SQLStatement::BindDate(int32_t n, int32_t date) {
  return Bind("BindDate", n, [&] { return " Date=" + std::to_string(date) + " "; }, SQL_DATE, [&](SQLParameter &p) {
    p.SetDate(date);
    return 0;
  });
}
int SQLStatement::BindInteger(int32_t n, int32_t v) {
  return Bind("BindInteger", n, [&] { return " Integer=" + std::to_string(v) + " "; }, SQL_INTEGER, [&](SQLParameter &p) {
    p.SetInteger(v);
    return 0;
  });
}
int SQLStatement::BindRaw(int32_t n, const void *bytes, int32_t length) {
  return Bind("BindRaw", n, [&] { return " Raw=X'" + Hex(bytes, length) + "' Length=" + std::to_string(length); },
              SQL_RAW,
              [&](SQLParameter &p) {
                p.SetRaw(length, bytes);
                return 0;
              });
}
int SQLStatement::BindReal(int32_t n, double v) {
  // The trace shows six decimals, so 0.0000001 appears as 0.000000. The parameter itself gets the
  // full value.
  return Bind("BindReal", n, [&] { return " Real=" + std::to_string(v) + " "; }, SQL_REAL, [&](SQLParameter &p) {
    p.SetReal(v);
    return 0;
  });
}
int SQLStatement::BindString(int32_t n, const char *bytes, int32_t length) {
  auto shown = [&] {
    // Exactly `length` bytes are shown, so the string needs no terminating zero. A null pointer or
    // a length of 0 or less shows as an empty text.
    return " Str='" + std::string(bytes ? bytes : "", bytes && length > 0 ? size_t(length) : 0) +
           "' Length=" + std::to_string(length);
  };
  return Bind("BindString", n, shown, SQL_STRING,
              [&](SQLParameter &p) {
                p.SetString(length, bytes);
                return 0;
              });
}
int SQLStatement::BindTimestamp(int32_t n, int64_t t) {
  return Bind("BindTimestamp", n, [&] { return " Timestamp=" + std::to_string(t) + " "; }, SQL_TIMESTAMP, [&](SQLParameter &p) {
    // Tested before the parameter is touched, so a refused timestamp leaves an earlier value in
    // place. 0 is the lowest value accepted.
    if (t < 0) {
      Add("22501", 0, "Timestamp " + std::to_string(t) + " is out of range. It should be at least 0");
      return -1;
    }
    p.SetTimestamp(t);
    return 0;
  });
}

// ---- Settings -------------------------------------------------------------------------------------

int SQLStatement::SetBufferSize(int32_t rows) {
  return Call("SetBufferSize", [&] { return " BufferSize = " + std::to_string(rows) + " "; }, [&] {
    if (RequireState({PREPARED}, "SetBufferSize") || RequireSelect("SetBufferSize")) return -1;
    if (rows < 0) {
      Add("HYS04", 0, "Invalid buffer size " + std::to_string(rows));
      return -1;
    }
    // Takes effect at the next execution of the query, when GetExecTree passes it to the tree. It
    // survives a soft close, and a full release puts it back to -1, which means not set.
    buffer_size_ = rows;
    return 0;
  });
}

// Allowed in any state, and kept over Close and Prepare because Release doesn't reset it. Negative
// values are refused since GetExecTree reads a negative time_out_ as "use the transaction's".
int SQLStatement::SetTimeOut(int32_t seconds) {
  return Call("SetTimeOut", [&] { return " TimeOut = " + std::to_string(seconds) + " "; }, [&] {
    if (seconds < 0) {
      Add("HYS04", 0, "Invalid time out value " + std::to_string(seconds));
      return -1;
    }
    time_out_ = seconds;
    return 0;
  });
}

// ---- Execution ------------------------------------------------------------------------------------

int SQLStatement::Exec(int32_t compnr, int32_t *rows) {
  if (Tracing()) TraceEntry("SQLStatement::Exec( Compnr=" + std::to_string(compnr) + " )");
  VlatCall timing(id_, 2);
  // Comes before the execution and may soft-close this very statement if it has been idle too
  // long. DoExec then finds it soft-closed and prepares it again.
  Sweep();
  diag_.Clear();
  // Counted in a local, so the caller's variable is written even when the execution fails, and
  // holds 0 when it failed before rows were counted.
  int32_t count = 0;
  int rc = DoExec(compnr, &count);
  if (rows) *rows = count;
  timing.end();
  if (Tracing()) TraceExit("Exec", rc, " nrows " + std::to_string(count));
  return rc;
}

int SQLStatement::DoExec(int32_t compnr, int32_t *rows) {
  if (state_ == ALLOCATED || (state_ == SOFT_CLOSED && !has_text_))
    return RequireState({}, "Exec");
  if (state_ == SOFT_CLOSED) {
    // The text is moved out first, so a failed preparation leaves the statement without text and
    // the next Exec is refused. A successful one stores the text again.
    std::string text = std::move(saved_text_);
    saved_text_.clear();
    has_text_ = false;
    if (int rc = SoftPrepare(text.c_str(), session_, mode_)) return rc;
  }
  if (cursor_open_) {
    Add("24000", 0, "An open cursor is associated with the current statement");
    return -1;
  }
  // Goes through all the slots before giving up, so that each unbound parameter gets its own
  // record.
  int missing = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot &slot = *slots_[i];
    if (slot.bound) continue;
    ++missing;
    if (slot.named)
      Add("HYS05", 0, "Parameter '" + slot.name + "' not bound before exec");
    else
      Add("HYS05", 0, "Parameter number " + std::to_string(i + 1) + " not bound before exec");
  }
  if (missing) return -1;
  // Kept in the object because LoadValues runs a second time when BuildExecTree has to prepare the
  // statement again.
  exec_compnr_ = compnr;
  return Guarded([&] {
    if (int rc = LoadValues()) return rc;
    cursor_position_ = BEFORE_FIRST;
    // The retry point is 1 when nothing is saved, 2 when key values are saved and 3 when it lies
    // after the last row. A new Exec forgets the old point; Retry calls GetExecTree directly and
    // so keeps it.
    retry_point_ = 1;
    try {
      return GetExecTree(1, rows);
    } catch (...) {
      cursor_position_ = BEFORE_FIRST;
      throw;
    }
  });
}

// The bound values into the tree's parameters, the company numbers checked, the statement's
// special parameters filled.
int SQLStatement::LoadValues() {
  // Must run before MakeExecTreeKey, which reads the company numbers from the parameters filled
  // here. The slots hold the caller's values and the tree's parameters receive copies, so a
  // replaced entry can be filled again.
  SQLStatementContext &ctx = *entry_->parse_result;
  SQLTrace &t = SQLTrace::Instance();
  const auto &described = ctx.DescribedParameters();
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot &slot = *slots_[i];
    // Pointed anew at each execution, because preparing the entry again replaces the context that
    // owns the parameters.
    if (i < described.size()) slot.tree_parameter = described[i].parameter;
    slot.tree_parameter->SetValue(*slot.value.GetValueStore());
    if (t.IsSet(SQL_TRACE_STATEMENT)) {
      t << "   Parameter[" << static_cast<int>(i) << "]: ";
      slot.value.GetValueStore()->Log();
      t.EndLine();
    }
  }
  auto invalid = [&](int32_t n) {
    Add("HYS00", 0, "Invalid company number " + std::to_string(n));
    return -1;
  };
  // Company numbers run from 0 to 999, so 1000 is refused. The check comes before the
  // current-company parameter is filled with the number.
  if (exec_compnr_ < 0 || exec_compnr_ > 999) return invalid(exec_compnr_);
  for (SQLParameter *p : ctx.Parameters())
    if (p->GetInteger() < 0 || p->GetInteger() > 999) return invalid(p->GetInteger());
  if (SQLParameter *p = ctx.CurrentCompnrParameter()) p->SetInteger(exec_compnr_);
  ctx.LanguageParameter()->SetInteger(al_data_lang_index());
  if (SQLParameter *p = ctx.MadeDateParameter()) p->SetDate(al_today());
  if (SQLParameter *p = ctx.MadeTimestampParameter()) p->SetTimestamp(static_cast<int64_t>(SQLStmtNow()));
  if (SQLParameter *p = ctx.MadeRcdUtcParameter()) {
    time_t stamp = 0;
    // Unlike the timestamp above, this one comes from the session's transaction and not from the
    // clock. It starts at 0 in case the call leaves it unset.
    vdb_transaction_stamp(session_, &stamp);
    p->SetTimestamp(static_cast<int64_t>(stamp));
  }
  return 0;
}

// Describes the tree an execution needs. Kind 1 is the plain execution and 2 the retry from saved
// values; the two need separate trees because the retry filter is active in one of them.
ExecTreeKey SQLStatement::MakeExecTreeKey(int32_t kind) const {
  const SQLStatementContext &ctx = *entry_->parse_result;
  ExecTreeKey key;
  key.retry = kind == 2 ? 1 : 0;
  // -1 lies outside the valid range 0 to 999, so it can't be mistaken for a company. A statement
  // that doesn't use the current company can then share one tree among all companies.
  key.compnr = ctx.CurrentCompnrParameter() ? ctx.CurrentCompnrParameter()->GetInteger() : -1;
  for (SQLParameter *p : ctx.Parameters()) key.compnrs.push_back(p->GetInteger());
  key.language = al_data_lang_index();
  key.language_at_prepare = entry_->language_after_prepare ? 2 : 1;
  // A key used for searching carries 4 here. The key of a built tree carries 2 or 1, set by
  // BuildExecTree.
  key.tree_language = 4;
  return key;
}

// Makes a tree ready to attach from the validated one: create, look up the columns, optimize,
// prepare. key_ must already be set, as its tree language is filled in here. A null result means
// failure, with the return code in `reprepared`.
std::unique_ptr<SQLExecTree> SQLStatement::BuildExecTree(int32_t kind, int32_t &reprepared) {
  SQLTrace &t = SQLTrace::Instance();
  if (!entry_->tree) {
    // The validated tree was dropped: prepare again from the text, the values loaded anew.
    state_ = SOFT_CLOSED;
    // The state SOFT_CLOSED makes DoPrepare keep the slots with their bound values. The text is
    // copied because a failed preparation clears saved_text_.
    std::string text = saved_text_;
    reprepared = SoftPrepare(text.c_str(), session_, mode_);
    if (reprepared != 0) return nullptr;
    if (int rc = LoadValues()) {
      reprepared = rc;
      return nullptr;
    }
  }
  SQLStatementContext &ctx = *entry_->parse_result;
  // One validated tree serves both kinds of execution, so the filter has to be switched before
  // each execution tree is made from it.
  if (ctx.retry_filter) ctx.retry_filter->active = kind == 2 ? 1 : 0;
  // Cleared just before the tree is made and read just after, so the answer in the key tells
  // whether building this particular tree used the language.
  ctx.ClearLanguageUsed();
  std::unique_ptr<SQLExecTree> tree = entry_->tree->CreateExecTree();
  key_->tree_language = ctx.LanguageDependent() ? 2 : 1;
  SQLRSLookupColDescsVisitor lookup;
  tree->Accept(lookup);
  if (DeleteValidatedTree()) entry_->tree.reset();
  // Both bits have to be set. Flags of 0x100 alone leave 0x100 after the mask, which isn't 0x102,
  // and nothing is dumped.
  const bool dumps = (t.Flags() & 0x102) == 0x102;
  if (dumps) {
    (t << "SQL execution tree before optimization:").EndLine();
    tree->DumpColumnDescriptors();
  }
  // The tree is handed over to its own optimization. What comes back may have another root, and it
  // is the one to prepare and run.
  tree = tree->Optimize(std::move(tree));
  if (dumps) {
    (t << "SQL execution tree after optimization:").EndLine();
    tree->DumpColumnDescriptors();
  }
  SQLPrepareContext prepare((entry_->mode & MODE_ANSI) ? 16 : 0);
  tree->Prepare(prepare);
  return tree;
}

// Finds a tree for the wanted key, trying the statement's current one, then the entry's cache,
// then a new build. It then attaches the tree, sets its limits and runs it. Exec and Retry both
// end here.
int SQLStatement::GetExecTree(int32_t kind, int32_t *rows) {
  SQLTrace &t = SQLTrace::Instance();
  const bool trace = t.IsSet(SQL_TRACE_CACHE);
  ExecTreeKey wanted = MakeExecTreeKey(kind);
  if (tree_) {
    if (key_ && ExecTreeKeyEquals(*key_, wanted)) {
      if (trace) (t << "Reuse current execution tree.").EndLine();
    } else {
      if (trace) (t << "Cannot reuse current execution tree.").EndLine();
      std::unique_ptr<SQLExecTree> tree = std::move(tree_);
      if (attached_) {
        // Cleared before Close, so the flag is right even if Close throws and the tree is
        // destroyed with its local.
        attached_ = 0;
        tree->Close();
      }
      entry_->trees.Insert(std::move(key_), std::move(tree));
    }
  }
  int32_t reprepared = 0;
  if (!tree_) {
    std::unique_ptr<ExecTreeKey> stored;
    tree_ = entry_->trees.TryTake(wanted, &stored);
    if (tree_) {
      if (trace) (t << "Execution tree from cache.").EndLine();
      attached_ = 0;
      // The stored key's tree language stays with the tree: a tree that read the language when it
      // was built is not reused for another.
      key_ = std::make_unique<ExecTreeKey>(wanted);
      key_->tree_language = stored->tree_language;
    } else {
      if (trace) (t << "No matching execution tree in cache.").EndLine();
      key_ = std::make_unique<ExecTreeKey>(wanted);
      std::unique_ptr<SQLExecTree> tree = BuildExecTree(kind, reprepared);
      // The new preparation or the loading of values failed and has left its records, so the code
      // is passed on without running anything.
      if (!tree) return reprepared;
      tree_ = std::move(tree);
      attached_ = 0;
    }
  }
  // A tree used again by the same statement is still attached from its last run, so this happens
  // for trees new to the statement or back from the cache.
  if (!attached_) {
    tree_->Attach(session_);
    attached_ = 1;
  }
  SQLStatementContext &ctx = *entry_->parse_result;
  const bool select = ctx.type == SQLStatementContext::SELECT;
  if (select) {
    const SQLSetSize &size = ctx.set_size;
    // A count of 0 that doesn't come from a parameter means that no limit was given. A parameter
    // is checked whatever it holds, so one holding 0 is refused as an invalid maximum.
    if (size.kind == SQLSetSize::PARAMETER || size.count != 0) {
      const int32_t n = size.Value();
      if (n <= 0) {
        Add("QP050", 0, "Invalid maximum rows value " + std::to_string(n));
        return -1;
      }
      tree_->SetMaxRows(n);
    }
    if (reprepared != 0) return reprepared;
    if (buffer_size_ >= 0) tree_->SetBufferSize(buffer_size_);
  }
  int32_t time_out = time_out_;
  if (time_out < 0) {
    vdb_transaction *tr = vdb_get_transaction(session_);
    // The statement's own time-out wins, then a positive one from the transaction. With neither
    // the value stays -1 and the tree's time-out isn't touched.
    time_out = tr && tr->user_value > 0 ? tr->user_value : -1;
  }
  if (time_out >= 0) {
    int64_t deadline = 0;
    if (time_out > 0) {
      struct timespec now {};
      // The tree takes a point in time and not a duration: 30 seconds at time 1000 become 1030. A
      // time-out of 0, or a clock that can't be read, gives 0.
      deadline = al_gettimeofday(&now) == 0 ? static_cast<int64_t>(now.tv_sec) + time_out : 0;
    }
    tree_->SetTimeOut(deadline);
  }
  const int32_t count = tree_->Exec();
  if (rows) *rows = count;
  int rc = 0;
  if (select) {
    cursor_open_ = 1;
    // These addresses point into the tree just run, so they are collected again after each
    // execution of a query with a retry clause. SaveRetryValues reads the current row through
    // them.
    retry_columns_.clear();
    if (ctx.retry_mode != 0 && ctx.retry_keys)
      for (int32_t i = 0; i < ctx.retry_keys->Count(); ++i)
        retry_columns_.push_back(tree_->GetValueStoreAddr(ctx.retry_keys->At(i).output_column));
  } else if (count == 0) {
    // An UPDATE or DELETE that touched no row returns 100, the code Fetch uses for the end of the
    // rows.
    rc = 100;
  }
  state_ = EXECUTED;
  // When the retry point lies after the last row the position stays there, so the first Fetch
  // after the Retry reports the end without reading rows again.
  if (retry_point_ != 3) cursor_position_ = BEFORE_FIRST;
  return rc;
}

// ---- The cursor -----------------------------------------------------------------------------------

int SQLStatement::Fetch() {
  return Call("Fetch", "", [&] {
    if (RequireState({EXECUTED}, "Fetch") || RequireCursor()) return -1;
    // Once the end was reached the tree isn't asked again, so further calls keep returning 100.
    if (cursor_position_ == AFTER_LAST) return 100;
    if (tree_->Fetch() == 0) {
      cursor_position_ = AFTER_LAST;
      return 100;
    }
    cursor_position_ = ON_ROW;
    SQLTrace &t = SQLTrace::Instance();
    if (Tracing()) {
      t.Indent();
      for (int32_t i = 0; i < result_columns_; ++i) {
        t << "[" << i << "] ";
        if (SQLValueStore *v = tree_->GetValueStoreAddr(i)) v->Log();
        t.EndLine();
      }
      t.Unindent();
    }
    return 0;
  });
}

int SQLStatement::SkipRows(int32_t n, int32_t *skipped) {
  // Set before the checks, so a refused call reports 0 rows skipped.
  if (skipped) *skipped = 0;
  return Call("SkipRows", [&] { return " NumRows=" + std::to_string(n) + " "; }, [&] {
    if (RequireState({EXECUTED}, "SkipRows") || RequireCursor()) return -1;
    if (cursor_position_ == AFTER_LAST) return 100;
    const int32_t count = tree_->SkipRows(n);
    if (skipped) *skipped = count;
    if (Tracing()) (SQLTrace::Instance() << "Skipped " << count << " rows ").EndLine();
    // Fewer rows than asked for means the end: asking for 10 with 7 left returns 100 and reports
    // 7. With exactly 10 left the result is 0, and the next Fetch finds the end.
    if (count < n) {
      cursor_position_ = AFTER_LAST;
      return 100;
    }
    cursor_position_ = ON_ROW;
    return 0;
  });
}

// Decides what happens to a statement whose cursor was just closed. With a delay of 0 it is
// soft-closed at each Break. With a longer delay the first Break after an ordinary preparation
// still soft-closes it at once, and later ones note the time and leave the rest to Sweep.
void SQLStatement::ApplyBreakRule() {
  SQLSoftCloseSettings &s = SQLSoftClose();
  if (s.enabled != 1) return;
  if (s.delay == 0) {
    SoftClose();
  } else if (idle_since_ == -2) {
    SoftClose();
    // Replaces the -2, so the next Break takes the branch below. Being negative, it also tells
    // Sweep that no idle time is running.
    idle_since_ = -1;
  } else {
    const int32_t now = static_cast<int32_t>(SQLStmtNow());
    idle_since_ = now;
    // Keeps the earliest idle time of all statements, with -1 for none, so Sweep can tell from one
    // number whether a search is worthwhile. A time at or after now is replaced too, which covers
    // a clock that was set back.
    if (s.oldest_idle == -1 || s.oldest_idle >= now) s.oldest_idle = now;
  }
}

int SQLStatement::Break() {
  return Call("Break", "", [&] {
    if (RequireState({EXECUTED}, "Break") || RequireCursor()) return -1;
    // Set before the tree is called, so a failure there leaves the statement prepared with no
    // cursor. The break rule comes last because it may give the tree away and change the state to
    // SOFT_CLOSED.
    cursor_open_ = 0;
    state_ = PREPARED;
    tree_->Break();
    ApplyBreakRule();
    return 0;
  });
}

// Ends in ALLOCATED, which isn't among the states accepted here, so a second Close is refused as
// out of sequence.
int SQLStatement::Close() {
  return Call("Close", "", [&] {
    if (RequireState({PREPARED, EXECUTED, SOFT_CLOSED}, "Close")) return -1;
    try {
      Release(false);
    } catch (...) {
      // A tree that failed to close still leaves the statement released.
      tree_.reset();
      key_.reset();
      entry_.reset();
      Release(false);
      // The pieces that could fail are gone and the second Release has finished the clean-up. The
      // first failure now goes on to Guarded, which records it.
      throw;
    }
    return 0;
  });
}

// ---- The retry clause -----------------------------------------------------------------------------

int SQLStatement::SaveRetryValues() {
  // Remembers the key values of the current row, so that Retry can run the query again from there.
  // Before the first row it changes nothing: a point saved earlier stays valid when Retry was
  // called and no row has been fetched since.
  return Call("SaveRetryValues", "", [&] {
    if (RequireState({EXECUTED}, "SaveRetryValues") || RequireCursor()) return -1;
    SQLStatementContext &ctx = *entry_->parse_result;
    if (ctx.retry_mode == 0 || !ctx.retry_keys) {
      Add("HYS03", 0, "SaveRetryValues called on a statement without retry clause");
      return -1;
    }
    SQLTrace &t = SQLTrace::Instance();
    if (cursor_position_ == ON_ROW) {
      for (int32_t i = 0; i < ctx.retry_keys->Count() && size_t(i) < retry_columns_.size(); ++i) {
        SQLRetrySpec &spec = ctx.retry_keys->At(i);
        // Made at the first save and overwritten by later ones. The store belongs to the retry key
        // and holds a copy, so it isn't affected when the tree moves on to another row.
        if (!spec.store) spec.store = std::make_unique<SQLValueStore>();
        const SQLValueStore *column = retry_columns_[size_t(i)];
        if (!column) continue;
        if (column->GetType() == SQL_ARRAY) {
          // A multi-language column holds one element for each language, and the element of the
          // user's current data language is the one kept.
          const SQLValueStore &element = column->Element(uint32_t(al_data_lang_index()));
          spec.store->Assign(element);
        } else {
          spec.store->Assign(*column);
        }
        if (Tracing()) {
          t << "Parameter ";
          spec.store->Log();
          t.EndLine();
        }
      }
      retry_point_ = 2;
    } else if (cursor_position_ == AFTER_LAST) {
      retry_point_ = 3;
      if (Tracing()) (t << "RetryPoint set after last row").EndLine();
    } else if (Tracing()) {
      (t << (retry_point_ == 2 ? "Retry values unchanged since last SaveRetryValues" : "RetryPoint set before first row"))
          .EndLine();
    }
    return 0;
  });
}

// Runs the query again from the saved point. A soft-closed statement has no entry and so gets the
// retry-clause message, not the one about the call sequence.
int SQLStatement::Retry() {
  VlatCall timing(id_, 9);
  return Call("Retry", "", [&] {
    const SQLStatementContext *ctx = entry_ ? entry_->parse_result.get() : nullptr;
    if (!ctx || ctx->retry_mode == 0 || !ctx->retry_keys) {
      Add("HYS03", 0, "Retry called on a statement without retry clause");
      return -1;
    }
    if (RequireState({EXECUTED}, "Retry")) return -1;
    // Nothing was fetched since the last execution, so the open cursor already stands where a new
    // run would put it.
    if (cursor_position_ == BEFORE_FIRST) return 0;
    cursor_open_ = 0;
    state_ = PREPARED;
    // The break rule isn't applied as in Break, because a soft close would take away the entry and
    // tree that are needed again right below.
    tree_->Break();
    int32_t rows = 0;
    if (retry_point_ == 2) {
      for (int32_t i = 0; i < ctx->retry_keys->Count(); ++i) {
        SQLRetrySpec &spec = ctx->retry_keys->At(i);
        if (spec.parameter && spec.store) spec.parameter->SetValue(*spec.store);
      }
      // The retry kind changes the key, so the first such Retry puts the plain tree in the cache
      // and takes or builds one with the filter active. Further retries with the same key reuse
      // that tree.
      return GetExecTree(2, &rows);
    }
    // Reached for points 1 and 3. With 1 the rows come again from the beginning; with 3 the
    // position stays after the last row.
    return GetExecTree(1, &rows);
  });
}

// ---- Describing -----------------------------------------------------------------------------------

int SQLStatement::GetColumnDescriptor(int32_t column, const ColumnDescriptor **descriptor) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "GetColumnDescriptor") || RequireSelect("GetColumnDescriptor")) return -1;
  if (column < 0 || column >= static_cast<int32_t>(entry_->columns.size())) {
    Add("HYS01", 0, "Invalid column numnber " + std::to_string(column));
    return -1;
  }
  // Points into the entry's own list, which the caller must not free or use once the statement has
  // given up its entry.
  if (descriptor) *descriptor = &entry_->columns[size_t(column)];
  if (TracingDescribe()) TraceExit("GetColumnDescriptor", 0);
  return 0;
}

int SQLStatement::GetDiagRec(char *state, int32_t *native, char *message, int16_t *length, int32_t *line) {
  if (Tracing())
    TraceEntry("SQLStatement::GetDiagRec( RecNumber=1 BufferLength=" + std::to_string(pSQLDiagRecList::kMessageBuffer) +
               " )");
  // The records aren't cleared first, unlike in the other describing calls, because they are what
  // the caller is asking for. Just the first one is delivered, even when an Exec left one for each
  // unbound parameter.
  const int rc = diag_.GetFirst(state, native, message, length, line);
  if (Tracing()) TraceExit("GetDiagRec", rc);
  return rc;
}

int SQLStatement::GetParameterName(int32_t n, const char **name, int32_t *type) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED, SOFT_CLOSED}, "GetParameterName") || RequireParameter(n)) return -1;
  const Slot &slot = *slots_[size_t(n)];
  // The name and type come from the slot and not from the entry, which is why the call also works
  // on a soft-closed statement. The text belongs to the slot and ends with it.
  if (name) *name = slot.named ? slot.name.c_str() : nullptr;
  if (type) *type = slot.value.GetDeclaredType();
  if (TracingDescribe()) TraceExit("GetParameterName", 0);
  return 0;
}

int SQLStatement::GetStatementType(int32_t *type) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "GetStatementType")) return -1;
  const int32_t t = entry_->parse_result->type;
  // Looked up even without tracing, so an unexpected type meets the default branch before the
  // caller's variable is written.
  const char *text = StatementTypeText(t);
  if (type) *type = t;
  if (TracingDescribe())
    (SQLTrace::Instance() << "[" << id_ << "] SQLStatement::GetStatementType(StmtType='" << text << "') returns 0")
        .EndLine();
  return 0;
}

int SQLStatement::GetResultColParameterName(int32_t column, const char **name, int32_t *derived) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "GetResultColParameterName") || RequireSelect("DescribeResultCol"))
    return -1;
  if (!select_targets_ || column < 0 || column >= select_targets_->Count()) {
    Add("HYS01", 0, "Invalid column number " + std::to_string(column));
    return -1;
  }
  const SQLSelectTarget &target = select_targets_->At(column);
  if (name) *name = target.name;
  if (derived) *derived = target.derived;
  if (TracingDescribe())
    (SQLTrace::Instance() << "[" << id_ << "] SQLStatement::GetSelectTarget( ParameterName='"
                          << (target.name ? target.name : "") << "' ) returns 0")
        .EndLine();
  return 0;
}

int SQLStatement::GetSelectStarTables(const std::list<SQLSelectStarTable> **tables) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "GetSelectStarTables", "  ")) return -1;
  // An empty list is delivered as null, so a caller has one case to test.
  if (tables) *tables = select_star_tables_ && !select_star_tables_->empty() ? select_star_tables_.get() : nullptr;
  if (TracingDescribe()) TraceExit("GetSelectStarTables", 0);
  return 0;
}

int SQLStatement::GetValueStoreAddr(int32_t column, SQLValueStore **store) {
  diag_.Clear();
  if (RequireState({EXECUTED}, "GetValueStoreAddr") || RequireSelect("GetValueStoreAddr")) return -1;
  if (column < 0 || column >= result_columns_ || !tree_) {
    Add("HYS01", 0, "Invalid column numnber " + std::to_string(column));
    return -1;
  }
  // The store belongs to the execution tree, not to the caller. EXECUTED is required above because
  // after Break the tree may have gone to the cache.
  if (store) *store = tree_->GetValueStoreAddr(column);
  if (TracingDescribe()) TraceExit("GetValueStoreAddr", 0);
  return 0;
}

int SQLStatement::NumParameters(int32_t *count) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "NumParameters")) return -1;
  if (count) *count = static_cast<int32_t>(slots_.size());
  if (TracingDescribe()) TraceExit("NumParameters", 0);
  return 0;
}

int SQLStatement::NumResultCols(int32_t *count) {
  diag_.Clear();
  if (RequireState({PREPARED, EXECUTED}, "NumResultCols")) return -1;
  // 0 for an UPDATE or DELETE, where DoPrepare sets no columns.
  if (count) *count = result_columns_;
  if (TracingDescribe()) TraceExit("NumResultCols", 0);
  return 0;
}

// ---- Sessions and the sweep -----------------------------------------------------------------------

void SQLStatement::CloseSessionStatements(int32_t session) {
  auto &sessions = Sessions();
  auto s = sessions.find(session);
  if (s == sessions.end()) return;
  // The first statement is looked up anew in each round, because Close removes it from this map
  // and an iterator kept across the call would be dead.
  while (!s->second.empty()) {
    SQLStatement *statement = s->second.begin()->second;
    const int32_t id = s->second.begin()->first;
    statement->Close();
    // Makes sure the loop moves on even if Close refuses the statement and leaves it in the map.
    s->second.erase(id);  // already gone when Close took it out
  }
  sessions.erase(s);
}

bool SQLStatement::SessionHasStatements(int32_t session) {
  auto s = Sessions().find(session);
  // Unregistering leaves an empty inner map behind, so a session that is found may still have no
  // statements.
  return s != Sessions().end() && !s->second.empty();
}

// Soft-closes the statements that have been idle longer than the delay. It has no timer and runs
// at each Exec, so with a delay of 60 a statement idle since 1000 is closed by the first Exec at
// 1061 or later, not at 1060.
void SQLStatement::Sweep() {
  SQLTrace &t = SQLTrace::Instance();
  const bool trace = t.IsSet(SQL_TRACE_CACHE);
  if (trace) (t << "[*] SQLStatement::Sweep()").EndLine();
  SQLSoftCloseSettings &s = SQLSoftClose();
  const int32_t now = static_cast<int32_t>(SQLStmtNow());
  // Tests the one earliest time first, so most calls end without walking through the sessions.
  if (s.enabled == 1 && s.delay > 0 && s.oldest_idle >= 0 && now - s.oldest_idle > s.delay) {
    int32_t oldest = -1;
    for (auto &[session, statements] : Sessions())
      for (auto &[id, statement] : statements) {
        // Statements with an open cursor are left alone, as are those marked -1 or -2, which have
        // no idle time running.
        if (statement->state_ != PREPARED || statement->idle_since_ < 0) continue;
        if (now - statement->idle_since_ > s.delay) {
          if (trace) (t << "Statement " << id << " timed out").EndLine();
          // A soft close keeps the statement registered, so the maps don't change under these
          // loops. A full Release would remove the current element.
          statement->SoftClose();
        } else if (oldest == -1 || statement->idle_since_ < oldest) {
          oldest = statement->idle_since_;
        }
      }
    // The earliest time among those that stay: at 1100 with a delay of 60, statements idle since
    // 1000, 1050 and 1080 leave 1050. With none left it becomes -1, and the search is off until a
    // Break notes a time again.
    s.oldest_idle = oldest;
  }
  if (trace) (t << "[*] SQLStatement::Sweep() done").EndLine();
}

void SQLStatement::LogCacheEfficiency() { SQLStmtCacheLogEfficiency(); }
