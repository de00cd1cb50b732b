// The statement layer's caches: the Recycler's order, duplicates and counts, the execution-tree
// key's asymmetric equality and its hash (against zlib's CRC-32), the statement cache with small
// capacities, the five trees of an entry, soft close at Break and by the sweep, and the end of a
// session's statements.
#include <zlib.h>

#include "base/al_hash.h"
#include "sql/core/sql_trace.h"
#include "sql/core/tests/sql_trace_output.h"
#include "sql/stmt/tests/sql_statement_fixture.h"

namespace stmt_test {
namespace {

// A value that counts its destructions.
struct Counted {
  explicit Counted(int v, int *gone) : v(v), gone(gone) {}
  ~Counted() { ++*gone; }
  int v;
  int *gone;
};
struct IntKey {
  static bool Equals(const int &a, const int &b) { return a == b; }
  static uint32_t Hash(const int &k) { return uint32_t(k) % 2; }  // collisions on purpose
};

TEST(Recycler, LeastRecentlyUsedFirstOutDuplicatesNewestFirst) {
  int gone = 0;
  {
    Recycler<int, Counted, IntKey> r(3, int32_t(al_hash_prime_at_least(6)));
    EXPECT_EQ(r.Buckets(), 13);
    for (int k : {1, 2, 3}) r.Insert(std::make_unique<int>(k), std::make_unique<Counted>(k * 10, &gone));
    // Equal keys held at once: the newer is found first.
    r.Insert(std::make_unique<int>(2), std::make_unique<Counted>(21, &gone));
    EXPECT_EQ(gone, 1);  // 1 was least recently used: destroyed with its key
    EXPECT_EQ(r.Count(), 3);
    EXPECT_EQ(r.TryTake(1), nullptr);
    EXPECT_EQ(r.Take(2)->v, 21);
    EXPECT_EQ(r.Take(2)->v, 20);
    EXPECT_THROW(r.Take(2), RecyclerExNotExists);
    EXPECT_EQ(r.Lookups(), 4);
    EXPECT_EQ(r.Hits(), 2);
    EXPECT_EQ(gone, 3);  // the two taken values, released by the caller
    // Taking and inserting again makes an entry the most recently used.
    r.Insert(std::make_unique<int>(4), std::make_unique<Counted>(40, &gone));
    r.Insert(std::make_unique<int>(3), r.Take(3));
    r.Insert(std::make_unique<int>(5), std::make_unique<Counted>(50, &gone));
    r.Insert(std::make_unique<int>(6), std::make_unique<Counted>(60, &gone));
    EXPECT_EQ(r.TryTake(4), nullptr);
    EXPECT_EQ(gone, 4);
  }
  EXPECT_EQ(gone, 7);  // the three left, at the end
  // A take can hand over the key the value was held under (a tree's key keeps what the lookup
  // key does not know, its tree language).
  Recycler<ExecTreeKey, Counted, ExecTreeKeyTraits> trees(5, 11);
  auto stored = std::make_unique<ExecTreeKey>();
  stored->language = 3;
  stored->tree_language = 2;
  trees.Insert(std::move(stored), std::make_unique<Counted>(1, &gone));
  ExecTreeKey wanted;
  wanted.language = 3;
  std::unique_ptr<ExecTreeKey> held;
  EXPECT_NE(trees.TryTake(wanted, &held), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->tree_language, 2);
  EXPECT_EQ(al_hash_prime_at_least(660), 769u);
  EXPECT_EQ(al_hash_prime_at_least(805306358), 805306357u);
}

// Keys differing only in language: equal unless the entry or the stored tree depends on it.
TEST(ExecTreeKey, LanguageMattersOnlyWhereATreeDependsOnIt) {
  auto key = [](int32_t language, int32_t at_prepare, int32_t tree) {
    ExecTreeKey k;
    k.compnr = 100;
    k.compnrs = {101, 102};
    k.language = language;
    k.language_at_prepare = at_prepare;
    k.tree_language = tree;
    return k;
  };
  const struct {
    ExecTreeKey a, b;
    bool equal;
  } cases[] = {
      {key(1, 1, 4), key(2, 1, 1), true},   // lookup against a tree that ignores the language
      {key(1, 1, 4), key(2, 1, 2), false},  // against one that reads it
      {key(1, 1, 4), key(1, 1, 2), true},
      {key(1, 2, 4), key(2, 2, 1), false},  // the entry depends on it
      {key(1, 1, 1), key(2, 1, 2), false},
      {key(1, 1, 2), key(2, 1, 1), false},
      {key(1, 1, 1), key(2, 1, 1), true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ExecTreeKeyEquals(c.a, c.b), c.equal) << c.a.language << c.a.tree_language << c.b.tree_language;
    if (c.a.language_at_prepare == 1) {
      EXPECT_EQ(ExecTreeKeyHash(c.a), ExecTreeKeyHash(c.b));
    }
  }
  // Fewer company numbers in the starting key compare only those; retry and company differ.
  ExecTreeKey shorter = key(1, 1, 4);
  shorter.compnrs = {101};
  EXPECT_TRUE(ExecTreeKeyEquals(shorter, key(1, 1, 1)));
  EXPECT_FALSE(ExecTreeKeyEquals(key(1, 1, 1), shorter));
  ExecTreeKey retry = key(1, 1, 4);
  retry.retry = 1;
  EXPECT_FALSE(ExecTreeKeyEquals(retry, key(1, 1, 1)));
  // zlib's crc32 over the little-endian words in order: retry, company, the list.
  uLong crc = 0;
  for (int32_t v : {0, 100, 101, 102}) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    crc = crc32(crc, b, 4);
  }
  EXPECT_EQ(ExecTreeKeyHash(key(1, 1, 4)), uint32_t(crc));
  EXPECT_NE(ExecTreeKeyHash(key(1, 2, 4)), uint32_t(crc));  // with the language
  const char text[] = "SELECT 1";
  EXPECT_EQ(SQLTextKeyTraits::Hash(text), uint32_t(crc32(0, reinterpret_cast<const Bytef *>(text), 8)));
}

class StatementCache : public StatementTest {
 protected:
  int32_t Creator(SQLStatement &s) { return s.Entry() ? s.Entry()->creator : -1; }
};

TEST_P(StatementCache, DisabledCacheParsesEveryPrepare) {
  vesk_sql_stmt_cache_size = 0;
  SQLStatement a, b;
  const std::string err = sql_test::TraceOutput(SQL_TRACE_CACHE, [&] {
    for (SQLStatement *s : {&a, &b, &a}) {
      ASSERT_EQ(s->Prepare("SELECT name FROM tcitm001", trans_, 0), 0) << Diag(*s);
      EXPECT_EQ(Creator(*s), s->Id());
      ASSERT_EQ(s->Close(), 0);
    }
  });
  EXPECT_EQ(SQLStmtCacheGet(), nullptr);
  size_t first = err.find("SQL Statement cache disabled");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("SQL Statement cache disabled", first + 1), std::string::npos) << err;
}

// A cache of three: the fourth distinct text evicts the least recently released, with its trees;
// an entry taken again serves the other statement; a different mode parses anew.
TEST_P(StatementCache, FullCacheEvictsTheLeastRecentlyReleased) {
  vesk_sql_stmt_cache_size = 3;
  const std::string texts[] = {"SELECT name FROM tcitm001", "SELECT num FROM tcitm001",
                               "SELECT name, num FROM tcitm001", "SELECT num, name FROM tcitm001"};
  std::vector<int32_t> creators;
  for (const std::string &t : texts) {
    SQLStatement s;
    Run(s, t);
    creators.push_back(s.Id());
  }
  SQLStmtCache *cache = SQLStmtCacheGet();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Capacity(), 3);
  EXPECT_EQ(cache->Buckets(), 13);
  EXPECT_EQ(cache->Count(), 3);
  // Each released entry took its tree with it.
  cache->ForEachNewestFirst([](const std::string &, const SQLStmtCacheEntry &e) { EXPECT_EQ(e.trees.Count(), 1); });
  SQLStatement again;
  ASSERT_EQ(again.Prepare(texts[1].c_str(), trans_, 0), 0);
  EXPECT_EQ(Creator(again), creators[1]);
  ASSERT_EQ(again.Prepare(texts[0].c_str(), trans_, 0), 0);
  EXPECT_EQ(Creator(again), again.Id());  // evicted: parsed again
  ASSERT_EQ(again.Prepare(texts[2].c_str(), trans_, 0x20), 0);
  EXPECT_EQ(Creator(again), again.Id());  // another mode
  SQLStmtCacheResetForTest();
  vesk_sql_stmt_cache_size = -1;
  SQLStatement d;
  ASSERT_EQ(d.Prepare(texts[0].c_str(), trans_, 0), 0);
  ASSERT_NE(SQLStmtCacheGet(), nullptr);
  EXPECT_EQ(SQLStmtCacheGet()->Capacity(), 330);
  EXPECT_EQ(SQLStmtCacheGet()->Buckets(), 769);
}

// Six company numbers: five trees stay in the entry, the first is rebuilt when it returns.
TEST_P(StatementCache, FiveTreesPerEntry) {
  for (int32_t c = 102; c <= 105; ++c) Create("tcitm001", c);
  ASSERT_EQ(Engine("INSERT INTO tcitm001_105 (name, num) VALUES ('v       ', 2);"), "");
  SQLStatement s;
  ASSERT_EQ(s.Prepare("SELECT name FROM tcitm001", trans_, 0), 0) << Diag(s);
  auto exec = [&](int32_t compnr) {
    int32_t rows = 0;
    const std::string err =
        sql_test::TraceOutput(SQL_TRACE_CACHE, [&] { EXPECT_EQ(s.Exec(compnr, &rows), 0) << Diag(s); });
    std::vector<std::string> rows_read = FetchAll(s);
    EXPECT_EQ(s.Break(), 0);
    if (compnr == 105) {
      EXPECT_EQ(rows_read, std::vector<std::string>{"v"});
    }
    if (compnr == 101) {
      EXPECT_EQ(rows_read, std::vector<std::string>{"x"});
    }
    return err;
  };
  for (int32_t c = 100; c <= 105; ++c) EXPECT_NE(exec(c).find("No matching execution tree in cache."), std::string::npos);
  EXPECT_EQ(s.Entry()->trees.Count(), 5);
  EXPECT_NE(exec(105).find("Reuse current execution tree."), std::string::npos);
  // 100 was the least recently used: gone, built again, and 101 goes the same way to make room.
  EXPECT_NE(exec(100).find("No matching execution tree in cache."), std::string::npos);
  EXPECT_NE(exec(102).find("Execution tree from cache."), std::string::npos);
  EXPECT_EQ(s.Entry()->trees.Count(), 4);  // and the statement's own
}

// Delay 0: every Break soft-closes and the next Exec prepares from the cache.
TEST_P(StatementCache, SoftCloseAtEveryBreakWithDelayZero) {
  vesk_sql_soft_close_delay = 0;
  SQLStatement s;
  const std::vector<std::string> rows = Run(s, "SELECT name FROM tcitm001 WHERE num > 4");
  EXPECT_EQ(rows, (std::vector<std::string>{"b", "e"}));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s.Break(), 0);
    EXPECT_EQ(s.State(), SQLStatement::SOFT_CLOSED);
    EXPECT_FALSE(s.HasEntry());
    EXPECT_EQ(SQLStmtCacheGet()->Count(), 1);
    const int32_t hits = SQLStmtCacheGet()->Hits();
    int32_t n = 0;
    ASSERT_EQ(s.Exec(100, &n), 0) << Diag(s);
    EXPECT_EQ(SQLStmtCacheGet()->Hits(), hits + 1);
    EXPECT_EQ(s.Entry()->creator, s.Id());
    EXPECT_EQ(FetchAll(s), rows);
  }
}

// Delay 60: the first Break soft-closes at once; after the next the statement waits until an
// Exec (of any statement) finds it idle for more than 60 seconds.
TEST_P(StatementCache, SweepAfterTheDelay) {
  vesk_sql_soft_close_delay = 60;
  SQLStatement s, other;
  Run(s, "SELECT name FROM tcitm001");
  ASSERT_EQ(s.Break(), 0);
  EXPECT_EQ(s.State(), SQLStatement::SOFT_CLOSED);
  int32_t n = 0;
  ASSERT_EQ(s.Exec(100, &n), 0) << Diag(s);
  ASSERT_EQ(s.Break(), 0);
  EXPECT_EQ(s.State(), SQLStatement::PREPARED);
  EXPECT_EQ(s.IdleSince(), int32_t(test_now));
  ASSERT_EQ(other.Prepare("SELECT num FROM tcitm001", trans_, 0), 0);
  test_now += 60;
  ASSERT_EQ(other.Exec(100, &n), 0);
  EXPECT_EQ(s.State(), SQLStatement::PREPARED);
  test_now += 1;
  const std::string err = sql_test::TraceOutput(SQL_TRACE_CACHE, [&] {
    ASSERT_EQ(other.Break(), 0);
    ASSERT_EQ(other.Exec(100, &n), 0);
  });
  EXPECT_EQ(s.State(), SQLStatement::SOFT_CLOSED);
  EXPECT_NE(err.find("Statement " + std::to_string(s.Id()) + " timed out"), std::string::npos) << err;
  EXPECT_NE(err.find("[*] SQLStatement::Sweep() done"), std::string::npos);
  ASSERT_EQ(s.Exec(100, &n), 0) << Diag(s);
  EXPECT_EQ(FetchAll(s).size(), 5u);
}

// A soft preparation that fails inside Exec (the table gone from the dictionary, the entry gone
// with the disabled cache) leaves the statement soft-closed without its text: the next Exec is
// out of sequence, a Prepare starts it again.
TEST_P(StatementCache, FailedSoftPreparationInsideExec) {
  vesk_sql_stmt_cache_size = 0;
  SQLStatement s;
  Run(s, "SELECT name FROM tcitm001");
  ASSERT_EQ(s.Break(), 0);
  ASSERT_EQ(s.SoftClose(), 0);
  dd_test::Objects().clear();
  dd_test::Describe("domain tcnum l\ntable tczzz001\n  column a domain=tcnum\n  key 1 parts=a\n");
  dd_init();
  SQLSchema::ForgetAllForTest();
  int32_t n = 0;
  EXPECT_EQ(s.Exec(100, &n), -1);
  EXPECT_EQ(Diag(s), "42I04 302 Table 'tcitm001' does not exist");
  EXPECT_EQ(s.State(), SQLStatement::SOFT_CLOSED);
  EXPECT_EQ(s.SavedText(), nullptr);
  EXPECT_EQ(s.Exec(100, &n), -1);
  EXPECT_EQ(Diag(s), "HY010 0 Function sequence error - Exec called out of sequence");
  EXPECT_EQ(s.Prepare("SELECT a FROM tczzz001", trans_, 0), 0) << Diag(s);
}

// The end of a session closes its statements once; they stay allocated for their owners.
TEST_P(StatementCache, ClosingASessionsStatementsTwice) {
  SQLStatement a, b, c;
  Run(a, "SELECT name FROM tcitm001");
  ASSERT_EQ(b.Prepare("SELECT num FROM tcitm001", trans_, 0), 0);
  ASSERT_EQ(c.Prepare("SELECT num FROM tcitm001", trans_, 0), 0);
  ASSERT_EQ(c.SoftClose(), 0);
  EXPECT_TRUE(SQLStatement::SessionHasStatements(trans_));
  SQLStatement::CloseSessionStatements(trans_);
  for (SQLStatement *s : {&a, &b, &c}) {
    EXPECT_EQ(s->State(), SQLStatement::ALLOCATED);
    EXPECT_EQ(s->SessionId(), 0);
  }
  EXPECT_FALSE(SQLStatement::SessionHasStatements(trans_));
  const int32_t entries = SQLStmtCacheGet()->Count();
  SQLStatement::CloseSessionStatements(trans_);
  SQLStatement::CloseSessionStatements(trans_ + 77);
  EXPECT_EQ(SQLStmtCacheGet()->Count(), entries);
  EXPECT_EQ(a.Prepare("SELECT name FROM tcitm001", trans_, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Driver, StatementCache, ::testing::Values("sqlitelib"));

}  // namespace
}  // namespace stmt_test
