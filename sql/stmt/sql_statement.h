// SQLStatement: one statement text prepared for one database session, in the style of the SQL
// call-level interface: every call answers 0 (success), -1 (error, described by the diagnostics
// area) or 100 (no data). States: 1 allocated, 2 prepared, 3 executed, 4 soft-closed. The parse
// result and the execution trees come from and go back to the caches of sql/stmt/sql_stmt_cache.h;
// the statements of a session are found through its statement table (CloseSessionStatements).
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_diag.h"
#include "sql/core/sql_parameter.h"
#include "sql/stmt/sql_stmt_cache.h"

class SQL_WHERE_USED;
class SQLRetrySpecList;
class SQLPrepareContext;

class SQLStatement {
 public:
  enum : int32_t { ALLOCATED = 1, PREPARED = 2, EXECUTED = 3, SOFT_CLOSED = 4 };
  // Cursor positions.
  enum : int32_t { NO_CURSOR = 0, BEFORE_FIRST = 1, ON_ROW = 2, AFTER_LAST = 3 };
  // Mode bits of Prepare the statement reads itself (the others go to the parser).
  enum : int32_t { MODE_ANSI = 0x10 };

  SQLStatement();
  ~SQLStatement();
  SQLStatement(const SQLStatement &) = delete;
  SQLStatement &operator=(const SQLStatement &) = delete;

  int Prepare(const char *text, int32_t session, int32_t mode);
  int SoftPrepare(const char *text, int32_t session, int32_t mode);
  int BindNull(int32_t n);
  int BindDate(int32_t n, int32_t date);
  int BindInteger(int32_t n, int32_t v);
  int BindRaw(int32_t n, const void *bytes, int32_t length);
  int BindReal(int32_t n, double v);
  int BindString(int32_t n, const char *bytes, int32_t length);
  int BindTimestamp(int32_t n, int64_t t);
  int SetBufferSize(int32_t rows);
  int SetTimeOut(int32_t seconds);
  int Exec(int32_t compnr, int32_t *rows);
  int Fetch();
  int SkipRows(int32_t n, int32_t *skipped);
  int Break();
  int Close();
  int SaveRetryValues();
  int Retry();
  int GetColumnDescriptor(int32_t column, const ColumnDescriptor **descriptor);
  // The first record of the diagnostics area into a buffer of 1024 bytes; 100 when empty.
  int GetDiagRec(char *state, int32_t *native, char *message, int16_t *length, int32_t *line);
  int GetParameterName(int32_t n, const char **name, int32_t *type);
  int GetStatementType(int32_t *type);
  int GetResultColParameterName(int32_t column, const char **name, int32_t *derived);
  int GetSelectStarTables(const std::list<SQLSelectStarTable> **tables);
  int GetValueStoreAddr(int32_t column, SQLValueStore **store);
  int NumParameters(int32_t *count);
  int NumResultCols(int32_t *count);
  // Gives the tree and the parse result back to the caches, keeps the text: state 4; 0.
  int SoftClose();

  // At the start of every Exec: soft-closes the prepared statements idle longer than the delay.
  static void Sweep();
  // A database session ends: its statements closed (they stay allocated for their owners).
  static void CloseSessionStatements(int32_t session);
  static bool SessionHasStatements(int32_t session);
  // At process exit: the cache's efficiency under trace flag 0x40, then the cache destroyed.
  static void LogCacheEfficiency();

  // The name resolution's listener of column uses (none unless set).
  void SetWhereUsed(SQL_WHERE_USED *listener) { where_used_ = listener; }

  int32_t Id() const { return id_; }
  int32_t State() const { return state_; }
  int32_t CursorPosition() const { return cursor_position_; }
  bool CursorOpen() const { return cursor_open_ != 0; }
  int32_t IdleSince() const { return idle_since_; }
  int32_t SessionId() const { return session_; }
  const char *SavedText() const { return has_text_ ? saved_text_.c_str() : nullptr; }
  bool HasEntry() const { return entry_ != nullptr; }
  const SQLStmtCacheEntry *Entry() const { return entry_.get(); }
  const SQLExecTree *ExecTree() const { return tree_.get(); }
  const pSQLDiagRecList &Diagnostics() const { return diag_; }

 private:
  struct Slot {
    SQLParameter *tree_parameter = nullptr;
    SQLParameter value;
    std::string name;  // empty for a parameter given by number
    bool named = false;
    int32_t bound = 0;
  };

  int DoPrepare(const char *text, int32_t session, int32_t mode, bool soft);
  void PrepareEntry(SQLStmtCacheEntry &entry, bool fresh, const char *text, int32_t mode);
  int DoExec(int32_t compnr, int32_t *rows);
  int LoadValues();
  int GetExecTree(int32_t kind, int32_t *rows);
  std::unique_ptr<SQLExecTree> BuildExecTree(int32_t kind, int32_t &reprepared);
  ExecTreeKey MakeExecTreeKey(int32_t kind) const;
  void Release(bool keep_text);
  void ApplyBreakRule();
  void RegisterInSession();
  void UnregisterFromSession();

  // The checks of the calls: 0 when passed, else -1 with the record added.
  int RequireState(std::initializer_list<int32_t> states, const char *method, const char *blank = " ") {
    for (int32_t s : states)
      if (s == state_) return 0;
    return OutOfSequence(method, blank);
  }
  int OutOfSequence(const char *method, const char *blank);
  int RequireCursor();
  int RequireParameter(int32_t n);
  int RequireSelect(const char *call);
  // A Bind call: `value` makes the entry line's text after the parameter number.
  template <class V, class F> int Bind(const char *what, int32_t n, V value, int32_t given_type, F set);
  // A call's frame; `arguments` is the entry line's text of its arguments, or a function that
  // makes it (called only when the line is written).
  template <class A, class F> int Call(const char *method, A arguments, F body);
  void ReportBindTypeError(int32_t n, int32_t given_type);
  // Runs a body, turning every exception into a record and -1.
  template <class F> int Guarded(F body);
  void Add(const char *state, int32_t native, const std::string &text, int32_t line = 0);

  bool Tracing() const;
  bool TracingDescribe() const;
  void TraceEntry(const std::string &line);
  void TraceExit(const char *method, int rc, const std::string &extra = "");

  int32_t cursor_position_ = NO_CURSOR;
  int32_t id_;
  int32_t state_ = ALLOCATED;
  int32_t idle_since_ = -2;
  std::string saved_text_;
  bool has_text_ = false;
  std::unique_ptr<SQLStmtCacheEntry> entry_;
  int32_t cursor_open_ = 0;
  int32_t session_ = 0;
  int32_t mode_ = 0;
  pSQLDiagRecList diag_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::shared_ptr<SQLSelectTargetList> select_targets_;
  std::shared_ptr<std::list<SQLSelectStarTable>> select_star_tables_;
  int32_t result_columns_ = 0;
  std::unique_ptr<ExecTreeKey> key_;
  int32_t buffer_size_ = -1;
  int32_t time_out_ = -1;
  std::unique_ptr<SQLExecTree> tree_;
  int32_t attached_ = 0;
  SQL_WHERE_USED *where_used_ = nullptr;
  int32_t retry_point_ = 1;
  // The columns' value stores of the retry keys, in the keys' order, after an execution.
  std::vector<SQLValueStore *> retry_columns_;
  int32_t exec_compnr_ = 0;
};

// The process's text of every out-of-memory record ("No more memory"), made at the engine's
// start-up (on first use without one) and freed at its shutdown.
const SQLString &SQLNoMoreMemoryText();
void SQLNoMoreMemoryTextCreate();
void SQLNoMoreMemoryTextDestroy();
bool SQLNoMoreMemoryTextMade();
