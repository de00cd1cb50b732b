// The statement layer's caches: the parse result of a statement text (SQLStmtCacheEntry) kept by
// text in the process's statement cache, and in each entry up to five execution trees kept by the
// key of the parameter values that shape a tree (ExecTreeKey). Both are Recyclers
// (sql/stmt/sql_recycler.h). The statement object (sql/stmt/sql_statement.h) moves entries and
// trees between itself and the caches.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/stmt/sql_recycler.h"
#include "sql/vt/sql_statement_context.h"

class SQLVTNode;

struct ExecTreeKey {
  int32_t retry = 0;
  int32_t compnr = -1;
  std::vector<int32_t> compnrs;
  int32_t language = 0;
  // 2 when the entry depends on the language after preparation, else 1.
  int32_t language_at_prepare = 1;
  // 4 in a key built for a lookup; with a stored tree 2 when building it used the language, else 1.
  int32_t tree_language = 4;
};
// `a` is the key the comparison starts from (the statement's current key, or the lookup key).
bool ExecTreeKeyEquals(const ExecTreeKey &a, const ExecTreeKey &b);
uint32_t ExecTreeKeyHash(const ExecTreeKey &key);

struct ExecTreeKeyTraits {
  static bool Equals(const ExecTreeKey &a, const ExecTreeKey &b) { return ExecTreeKeyEquals(a, b); }
  static uint32_t Hash(const ExecTreeKey &k) { return ExecTreeKeyHash(k); }
};
using SQLExecTreeCache = Recycler<ExecTreeKey, SQLExecTree, ExecTreeKeyTraits>;

// The parse result of one text in one mode: the statement's context as the parser filled it, the
// validated tree (null once dropped), the result columns of a query and the entry's trees.
class SQLStmtCacheEntry {
 public:
  enum : int32_t { TREES = 5 };
  SQLStmtCacheEntry(int32_t creator, int32_t mode);
  ~SQLStmtCacheEntry();
  SQLStmtCacheEntry(const SQLStmtCacheEntry &) = delete;
  SQLStmtCacheEntry &operator=(const SQLStmtCacheEntry &) = delete;

  int32_t creator;
  int32_t mode;
  // The context lives at a fixed address: the trees' nodes refer to it.
  std::unique_ptr<SQLStatementContext> parse_result;
  std::unique_ptr<SQLVTNode> tree;
  int32_t language_after_prepare = 0;
  ColumnDescriptorArray columns;
  SQLExecTreeCache trees;
};

// The text-keyed cache: texts compared byte-wise up to their NUL, hashed by their CRC-32.
struct SQLTextKeyTraits {
  static bool Equals(const std::string &a, const std::string &b);
  static uint32_t Hash(const std::string &k);
};
using SQLStmtCache = Recycler<std::string, SQLStmtCacheEntry, SQLTextKeyTraits>;

// The statement cache: null until the first preparation and when disabled (size 0). Creating it
// reads vesk_sql_stmt_cache_size once (below 0: 330) and traces its size or that it is disabled.
SQLStmtCache *SQLStmtCacheGet();
SQLStmtCache *SQLStmtCacheCreate();
// Under trace flag 0x40 "SQL Statement cache efficiency: " and hits / lookups; then the cache
// is destroyed and forgotten.
void SQLStmtCacheLogEfficiency();

// The soft-close settings, read from vesk_sql_soft_close_delay on the first preparation: -1 off,
// else the delay in seconds (negative values count as 0).
struct SQLSoftCloseSettings {
  int32_t enabled = -1;  // -1 until read
  int32_t delay = -1;
  int32_t oldest_idle = -1;
};
SQLSoftCloseSettings &SQLSoftClose();
void SQLSoftCloseInit();

// The clock of soft close and the sweep (al_time_now), replaceable by the tests.
using SQLStmtClock = time_t (*)();
time_t SQLStmtNow();
void SQLStmtSetClock(SQLStmtClock clock);

// The statement layer back to its first-use state: cache destroyed, resources to be read again,
// soft close settings unread (tests that change the resources).
void SQLStmtCacheResetForTest();
