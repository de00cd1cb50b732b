// The statement cache, the execution-tree keys and the soft-close settings.
#include "sql/stmt/sql_stmt_cache.h"

#include <cstring>

#include "base/al_clock.h"
#include "base/al_hash.h"
#include "dbc/vdb_config.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_node.h"

namespace {

// Null before the first creation, while configured_size is 0 and after the cache is destroyed, so
// users of SQLStmtCacheGet must expect null.
SQLStmtCache *stmt_cache = nullptr;
int32_t configured_size = -1;  // -1 until read; then the capacity, 0 disabled
SQLStmtClock stmt_clock = nullptr;

// Lays the value out low byte first, so the hash doesn't depend on the host's byte order: 258 goes
// in as 2, 1, 0, 0.
uint32_t CrcOfInt(uint32_t crc, int32_t v) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return al_crc32(crc, bytes, sizeof bytes);
}

}  // namespace

bool ExecTreeKeyEquals(const ExecTreeKey &a, const ExecTreeKey &b) {
  if (a.retry != b.retry || a.compnr != b.compnr) return false;
  if (a.language_at_prepare == 2 && a.language != b.language) return false;
  for (size_t i = 0; i < a.compnrs.size(); ++i)
    if (i >= b.compnrs.size() || a.compnrs[i] != b.compnrs[i]) return false;
  // The language counts only where a tree was built with it. A lookup key (4) with language 1
  // matches a stored tree marked 1 whatever its language, but a stored tree marked 2 only if that
  // tree's language is also 1.
  switch (a.tree_language) {
    case 1:
      return !(b.tree_language == 2 && a.language != b.language);
    case 2:
      return a.language == b.language;
    case 4:
      return b.tree_language == 2 ? a.language == b.language : true;
    default:
      return true;
  }
}

// Language enters the hash only when the entry depends on it after preparation. Otherwise
// ExecTreeKeyEquals can match keys of different languages, and hashing the language would put such
// matches under different hashes.
uint32_t ExecTreeKeyHash(const ExecTreeKey &key) {
  uint32_t crc = CrcOfInt(0, key.retry);
  crc = CrcOfInt(crc, key.compnr);
  if (key.language_at_prepare == 2) crc = CrcOfInt(crc, key.language);
  for (int32_t c : key.compnrs) crc = CrcOfInt(crc, c);
  return crc;
}

SQLStmtCacheEntry::SQLStmtCacheEntry(int32_t creator, int32_t mode)
    : creator(creator),
      mode(mode),
      parse_result(std::make_unique<SQLStatementContext>()),
      trees(TREES, int32_t(al_hash_prime_at_least(uint32_t(10)))) {}

// The members go in reverse order: the trees first (their row sources read the context's
// parameters), then the validated tree, then the context.
SQLStmtCacheEntry::~SQLStmtCacheEntry() = default;

bool SQLTextKeyTraits::Equals(const std::string &a, const std::string &b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}
// Stops at the first NUL as Equals does; hashing the full size could give equal keys different
// hashes.
uint32_t SQLTextKeyTraits::Hash(const std::string &k) { return al_crc32(0, k.c_str(), std::strlen(k.c_str())); }

SQLStmtCache *SQLStmtCacheGet() { return stmt_cache; }

SQLStmtCache *SQLStmtCacheCreate() {
  // A size of 0 is remembered, so a disabled cache is neither configured nor traced again. After
  // SQLStmtCacheLogEfficiency a positive size doesn't stop creation: the next call reads the
  // setting again and makes an empty cache.
  if (stmt_cache || configured_size == 0) return stmt_cache;
  SQLTrace &t = SQLTrace::Instance();
  configured_size = vesk_sql_stmt_cache_size < 0 ? 330 : vesk_sql_stmt_cache_size;
  if (configured_size == 0) {
    if (t.IsSet(SQL_TRACE_CACHE)) (t << "SQL Statement cache disabled").EndLine();
    return nullptr;
  }
  stmt_cache = new SQLStmtCache(configured_size, int32_t(al_hash_prime_at_least(uint32_t(2 * configured_size))));
  if (t.IsSet(SQL_TRACE_CACHE)) (t << "SQL Statement cache size: " << configured_size).EndLine();
  return stmt_cache;
}

void SQLStmtCacheLogEfficiency() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.IsSet(SQL_TRACE_CACHE)) {
    double rate = 0;
    // Without lookups the rate stays 0, avoiding a division by zero; the cast keeps the fraction,
    // so 3 hits in 4 lookups give 0.75.
    if (stmt_cache && stmt_cache->Lookups() > 0) rate = double(stmt_cache->Hits()) / stmt_cache->Lookups();
    (t << "SQL Statement cache efficiency: " << rate).EndLine();
  }
  delete stmt_cache;
  stmt_cache = nullptr;
}

SQLSoftCloseSettings &SQLSoftClose() {
  static SQLSoftCloseSettings settings;
  return settings;
}

void SQLSoftCloseInit() {
  SQLSoftCloseSettings &s = SQLSoftClose();
  // Only the first call reads the setting. A delay of -1 turns soft close off, while -5 turns it
  // on with delay 0.
  if (s.enabled != -1) return;
  if (vesk_sql_soft_close_delay == -1) {
    s.enabled = 0;
    s.delay = -1;
  } else {
    s.enabled = 1;
    s.delay = vesk_sql_soft_close_delay > 0 ? vesk_sql_soft_close_delay : 0;
  }
  s.oldest_idle = -1;
}

time_t SQLStmtNow() { return stmt_clock ? stmt_clock() : al_time_now(); }
void SQLStmtSetClock(SQLStmtClock clock) { stmt_clock = clock; }

void SQLStmtCacheResetForTest() {
  delete stmt_cache;
  stmt_cache = nullptr;
  configured_size = -1;
  // Assigned in place, so references from SQLSoftClose stay valid; enabled is -1 again, which lets
  // SQLSoftCloseInit reread the delay. The clock set by SQLStmtSetClock is kept.
  SQLSoftClose() = SQLSoftCloseSettings{};
}
