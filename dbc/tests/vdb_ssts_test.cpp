// Single-table statements without the SQL interface: the statement texts per slot, the key
// limits, the column hooks, the refusals with their log texts, and the layer's walks over a
// stand-in interface that answers each statement from a list of rows by its own reading of the
// text (condition, OR branch, order, set size), so that the slots, the sets, the position key
// and the error mappings show without a driver's views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_ssts.h"
#include "tests/test_util.h"

namespace {

using layer_test::LayerTest;

// Key 1 is unique and key 2 is not, so a walk on key 2 needs the name to tell equal rows apart.
// Key 3 is a unique key with a one-byte part, and key 4 has a raw part, for which no limits can be
// built.
const char kDict[] =
    "domain tsname s clen=8\n"
    "domain tsnum l\n"
    "domain tssmall b\n"
    "domain tsraw r clen=2\n"
    "table tssst001\n"
    "  column name domain=tsname\n"
    "  column num domain=tsnum\n"
    "  column sub domain=tssmall\n"
    "  column raw domain=tsraw\n"
    "  column Refcntd domain=tsnum\n"
    "  column Refcntu domain=tsnum\n"
    "  key 1 parts=name\n"
    "  key 2 parts=num,sub dup\n"
    "  key 3 parts=sub\n"
    "  key 4 parts=raw dup\n";

// --- texts ---------------------------------------------------------------------------------------------
class Texts : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd_test::Describe(kDict);
    t_ = get_dd_table("tssst001");
    ASSERT_TRUE(t_);
  }
  const dd_table *t_ = nullptr;
};

// The _DUP slots carry on inside a run. After (1, 7, "f") the first condition takes larger (num,
// sub) pairs, and the OR branch takes the rows of (1, 7) with a name past "f". SSTS_NEXT has no
// such branch and skips the rest of the run.
TEST_F(Texts, EverySlotOnKeysWithAndWithoutDuplicates) {
  const std::string sel = "SELECT tssst001.* FROM tssst001 ";
  struct Case {
    int key, slot;
    const char *text;  // after the SELECT
  } cases[] = {
      // Key 2 (num, sub) with duplicates: the walks restart inside a run by key 1.
      {2, SSTS_NEXT_DUP,
       "WHERE tssst001._index2 > { :1, :2 } OR ( tssst001._index2 = { :3, :4 } AND tssst001._index1 > {:5 } ) "
       "ORDER BY  num ASC,  sub ASC,  name ASC AS SET WITH 3 ROWS"},
      {2, SSTS_PREV_DUP,
       "WHERE tssst001._index2 < { :1, :2 } OR ( tssst001._index2 = { :3, :4 } AND tssst001._index1 < {:5 } ) "
       "ORDER BY  num DESC,  sub DESC,  name DESC AS SET WITH 3 ROWS"},
      {2, SSTS_CURR,
       "WHERE tssst001._index2 = { :1, :2 } AND tssst001._index1 = { :3 } ORDER BY  num ASC,  sub ASC,  name ASC AS "
       "SET WITH 3 ROWS"},
      {2, SSTS_EQ, "WHERE tssst001._index2 = { :1, :2 } ORDER BY  num ASC,  sub ASC,  name ASC AS SET WITH 3 ROWS"},
      {2, SSTS_FIRST, "WHERE tssst001._index2 >= { :1, :2 } ORDER BY  num ASC,  sub ASC,  name ASC AS SET WITH 3 ROWS"},
      {2, SSTS_LAST, "WHERE tssst001._index2 <= { :1, :2 } ORDER BY  num DESC,  sub DESC,  name DESC AS SET WITH 3 ROWS"},
      {2, SSTS_NEXT, "WHERE tssst001._index2 > { :1, :2 } ORDER BY  num ASC,  sub ASC,  name ASC AS SET WITH 3 ROWS"},
      // Key 3 without duplicates, and key 1: no key 1 part, no order for the reads by value.
      {3, SSTS_EQ, "WHERE tssst001._index3 = { :1 }  AS SET WITH 3 ROWS"},
      {3, SSTS_CURR, "WHERE tssst001._index3 = { :1 }  AS SET WITH 3 ROWS"},
      {3, SSTS_PREV, "WHERE tssst001._index3 < { :1 } ORDER BY  sub DESC AS SET WITH 3 ROWS"},
      {1, SSTS_NEXT, "WHERE tssst001._index1 > { :1 } ORDER BY  name ASC AS SET WITH 3 ROWS"},
      {1, SSTS_FIRST, "WHERE tssst001._index1 >= { :1 } ORDER BY  name ASC AS SET WITH 3 ROWS"},
  };
  for (const Case &c : cases) {
    SstsText s = ssts_statement_text(t_, c.key, c.slot, 3);
    EXPECT_EQ(s.text, sel + c.text) << c.key << "/" << c.slot;
  }
  // The parameters in the order of their numbers.
  SstsText next = ssts_statement_text(t_, 2, SSTS_NEXT_DUP, 7);
  // Key 2 is bound twice, as :1, :2 for the range and :3, :4 for the equality, and key 1 follows
  // as :5. Three columns thus give five parameters.
  std::vector<std::string> names;
  for (const dd_column *c : next.params) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"tssst001.num", "tssst001.sub", "tssst001.num", "tssst001.sub",
                                             "tssst001.name"}));
  EXPECT_NE(next.text.find("AS SET WITH 7 ROWS"), std::string::npos);
  // The table has keys 1 to 4, so key 9 yields an empty text and error 215.
  vdb_errno = 0;
  EXPECT_EQ(ssts_statement_text(t_, 9, SSTS_NEXT, 3).text, "");
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_TRUE(ntv_test::LogHolds("Get key desription failed"));
}

TEST_F(Texts, CommandsToSlots) {
  // In these cases the duplicates flag matters for the next and prev commands: DB_NEXT moves from
  // SSTS_NEXT to SSTS_NEXT_DUP. DB_GT keeps SSTS_NEXT even with duplicates, since a read past a
  // value leaves the whole run behind.
  struct Case {
    int command;
    bool duplicates;
    int slot;
    uint8_t mode;
  } cases[] = {
      {DB_FIRST, false, SSTS_FIRST, SSTS_PLAIN},   {DB_FIRST_LOCKED, false, SSTS_FIRST, SSTS_LOCKED},
      {DB_GE, false, SSTS_FIRST, SSTS_PLAIN},      {DB_LAST, false, SSTS_LAST, SSTS_PLAIN},
      {DB_LE_LOCKED, false, SSTS_LAST, SSTS_LOCKED}, {DB_NEXT, false, SSTS_NEXT, SSTS_PLAIN},
      {DB_NEXT, true, SSTS_NEXT_DUP, SSTS_PLAIN},  {DB_GT, true, SSTS_NEXT, SSTS_PLAIN},
      {DB_PREV_LOCKED, true, SSTS_PREV_DUP, SSTS_LOCKED}, {DB_LT, true, SSTS_PREV, SSTS_PLAIN},
      {DB_EQ, true, SSTS_EQ, SSTS_PLAIN},          {DB_CURR, true, SSTS_CURR, SSTS_PLAIN},
      {33, true, SSTS_NEXT_DUP, SSTS_DELAYED},     {DB_CURR_DELAYED, false, SSTS_CURR, SSTS_DELAYED},
      {54, true, SSTS_PREV_DUP, SSTS_PLAIN},       {60, false, SSTS_LAST, SSTS_PLAIN},
  };
  for (const Case &c : cases) {
    uint8_t mode = 0;
    EXPECT_EQ(ssts_decode(c.command, c.duplicates, &mode), c.slot) << c.command;
    EXPECT_EQ(mode, c.mode) << c.command;
  }
  // Commands without a slot give -1, here with a null mode pointer. The log shows the command in
  // decimal and octal: 41 is 5 * 8 + 1, hence 51.
  for (int bad : {0, 21, 30, 41, 61}) {
    vdb_errno = 0;
    EXPECT_EQ(ssts_decode(bad, false, nullptr), -1) << bad;
    EXPECT_EQ(vdb_errno, 215);
  }
  EXPECT_TRUE(ntv_test::LogHolds("Qtype (d) 41 (o) 51"));
}

TEST_F(Texts, KeyLimits) {
  // The filler 0xAA matches none of the expected limits, so a checked key byte left unwritten
  // fails the comparison. The third argument picks the side: 3 gives the low limit, 4 the high
  // one.
  std::vector<unsigned char> low(size_t(t_->int_len), 0xAA), high(size_t(t_->int_len), 0xAA);
  ASSERT_EQ(ssts_key_limits(t_, 2, 3, low.data()), 0);
  ASSERT_EQ(ssts_key_limits(t_, 2, 4, high.data()), 0);
  const dd_column *num = find_dd_column(t_, "num"), *sub = find_dd_column(t_, "sub");
  ASSERT_TRUE(num && sub);
  // Row buffers hold longs with the high byte first: 80 00 00 00 is -2147483648 and 7F FF FF FF is
  // 2147483647.
  EXPECT_EQ(std::vector<unsigned char>(low.begin() + num->offset, low.begin() + num->offset + 4),
            (std::vector<unsigned char>{0x80, 0, 0, 0}));
  EXPECT_EQ(std::vector<unsigned char>(high.begin() + num->offset, high.begin() + num->offset + 4),
            (std::vector<unsigned char>{0x7F, 0xFF, 0xFF, 0xFF}));
  // A one-byte key part reaches 255, so that db_last and db_le see rows above 127.
  EXPECT_EQ(low[sub->offset], 0);
  EXPECT_EQ(high[sub->offset], 255);
  // A raw key part has no limits.
  vdb_errno = 0;
  EXPECT_EQ(ssts_key_limits(t_, 4, 3, low.data()), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_TRUE(ntv_test::LogHolds("Illegal column type 15 specified for tssst001.raw"));
}

TEST_F(Texts, ColumnHooks) {
  std::vector<unsigned char> row(size_t(t_->int_len), 0);
  // The hooks take no row argument, so the table and buffer set here decide what the later lookups
  // and stores refer to. This has to come before the first ssts_column_by_name.
  ssts_hook_target(t_, row.data());
  const dd_column *num = find_dd_column(t_, "num"), *sub = find_dd_column(t_, "sub"),
                  *name = find_dd_column(t_, "name");
  EXPECT_EQ(ssts_column_by_name("num", 1, nullptr, 0, 0), num);
  EXPECT_EQ(ssts_column_by_name("tssst001.sub", 1, nullptr, 0, 0), sub);
  EXPECT_EQ(ssts_column_by_name("nosuch", 1, nullptr, 0, 0), nullptr);
  // The bare table name and a lookup of kind 2 give a non-null result too, and ssts_store_value
  // must accept both and leave the row alone. A null result is what an unknown column gives.
  void *whole = ssts_column_by_name("tssst001", 1, nullptr, 0, 0);
  void *other = ssts_column_by_name("num", 2, nullptr, 0, 0);
  ASSERT_TRUE(whole && other);
  EXPECT_NE(whole, static_cast<const void *>(num));
  // As signed values, FF FE is -2 and widens to FF FF FF FE, and the byte C8 is -56 and widens to
  // FF FF FF C8. 0x12345678 is beyond one byte, while 0x78 (120) fits.
  const unsigned char be_long[4] = {0x12, 0x34, 0x56, 0x78}, be_short[2] = {0xFF, 0xFE}, byte[1] = {0xC8};
  struct Case {
    const char *what;
    void *column;
    const void *value;
    int type;
    int32_t length;
    const dd_column *at;
    std::vector<unsigned char> expect;
  } cases[] = {
      {"a long to a long", ssts_column_by_name("num", 1, nullptr, 0, 0), be_long, 3, 4, num, {0x12, 0x34, 0x56, 0x78}},
      {"a short widened with its sign", ssts_column_by_name("num", 1, nullptr, 0, 0), be_short, 2, 2, num,
       {0xFF, 0xFF, 0xFF, 0xFE}},
      {"a long into a byte when it fits", ssts_column_by_name("sub", 1, nullptr, 0, 0), "\0\0\0\x78", 3, 4, sub, {0x78}},
      {"a long that does not fit a byte writes nothing", ssts_column_by_name("sub", 1, nullptr, 0, 0), be_long, 3, 4, sub,
       {0}},
      {"a byte into a long", ssts_column_by_name("num", 1, nullptr, 0, 0), byte, 1, 1, num, {0xFF, 0xFF, 0xFF, 0xC8}},
      {"a text clamped to the column", ssts_column_by_name("name", 1, nullptr, 0, 0), "abcdefghijkl", 6, 12, name,
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"type 0 writes nothing", ssts_column_by_name("num", 1, nullptr, 0, 0), be_short, 0, 2, num, {0, 0, 0, 0}},
      {"the bare table name writes nothing", whole, be_long, 3, 4, num, {0, 0, 0, 0}},
      {"another kind writes nothing", other, be_long, 3, 4, num, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // Each case starts from a zeroed row, so the cases that must write nothing can be checked as
    // zeros.
    std::fill(row.begin(), row.end(), 0);
    ssts_store_value(c.column, c.value, c.type, c.length, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(row.begin() + c.at->offset, row.begin() + c.at->offset + c.expect.size()),
              c.expect)
        << c.what;
  }
  // The target is cleared because row is local to this test and the hooks would otherwise keep a
  // pointer to freed memory.
  ssts_hook_target(nullptr, nullptr);
}

TEST_F(Texts, RowsPerSet) {
  ntv_test::Saved<int32_t> saved(ssts_set_rows, 0);
  // The call returns the size in force and takes its argument for the next call. This first call
  // drops a size left from before; with 0 here and in ssts_set_rows the default of 3 applies.
  ssts_set_rows_current(0);
  EXPECT_EQ(ssts_set_rows_current(0), 3);
  ssts_set_rows = 5;
  // The 8 does not affect this call, which still returns 5 from ssts_set_rows. It shows in the
  // next call, where it goes before the 5.
  EXPECT_EQ(ssts_set_rows_current(8), 5);
  EXPECT_EQ(ssts_set_rows_current(0), 8);
}

// --- walks over the stand-in interface --------------------------------------------------------------------
// The rows of the stand-in: (name, num, sub), answered by its own reading of each statement.
struct Row {
  // At most 8 characters: S_exec and S_fetch pad with 8 - size() blanks, and that unsigned
  // difference would wrap for a longer name.
  std::string name;
  int32_t num;
  uint8_t sub;
};

// State behind the S_ functions, which are plain function pointers and so reach it through the
// global standin. A handle is the index in stmts plus 1. Closing only adjusts the counters and
// never erases an entry, so the other handles stay valid.
struct Standin {
  std::vector<Row> rows;
  std::vector<std::string> texts;  // every parse
  int execs = 0, closes = 0, open = 0;
  struct Stmt {
    std::string text;
    std::vector<std::string> values;  // by parameter number - 1
    std::vector<Row> result;
    size_t next = 0;
  };
  std::vector<Stmt> stmts;
  // The column lookup and the value store installed through S_init. S_fetch calls both without a
  // check, so they must be set before the first fetch.
  void *(*crt)(const char *, int, void *, int, int) = nullptr;
  void (*put)(void *, const void *, int, int32_t, const int32_t *) = nullptr;
};
Standin *standin = nullptr;

int32_t S_parse(char *text, int32_t, int flags) {
  EXPECT_EQ(flags, 0x41);
  standin->texts.push_back(text);
  standin->stmts.push_back({text, {}, {}, 0});
  standin->open++;
  return int32_t(standin->stmts.size());
}
// The name is the parameter number as text, so "5" fills values[4]. Longs arrive in host byte
// order and are kept as decimal text, which S_exec turns back into numbers; num and sub must
// therefore be bound as type 3. Other types keep their bytes, blanks included.
int S_bind(const void *value, int32_t h, const char *name, int type, int32_t length) {
  auto &s = standin->stmts[size_t(h - 1)];
  size_t n = size_t(std::stoi(name));
  if (s.values.size() < n) s.values.resize(n);
  if (type == 3) {
    int32_t v;
    std::memcpy(&v, value, 4);
    s.values[n - 1] = std::to_string(v);
  } else {
    s.values[n - 1] = std::string(static_cast<const char *>(value), size_t(length));
  }
  return 0;
}
// The sort key of a row on key 2 then key 1, and a bound tuple of key 2 and of key 1.
using K2 = std::tuple<int32_t, int>;
K2 k2(const Row &r) { return {r.num, r.sub}; }
int cmp(const K2 &a, const K2 &b) { return a < b ? -1 : b < a ? 1 : 0; }
int cmp(const std::string &a, const std::string &b) { return a < b ? -1 : b < a ? 1 : 0; }
// An operator that is none of the four tested counts as "<=".
bool holds(int c, const std::string &op) {
  return op == "=" ? c == 0 : op == ">" ? c > 0 : op == "<" ? c < 0 : op == ">=" ? c >= 0 : c <= 0;
}
// Evaluates the statement afresh on each call, so a statement kept open can be executed again with
// new binds. The operator is taken from the first _index2 condition, so only statements on key 2
// can be answered.
int S_exec(int32_t h, int16_t) {
  standin->execs++;
  auto &s = standin->stmts[size_t(h - 1)];
  std::smatch m;
  EXPECT_TRUE(std::regex_search(s.text, m, std::regex("_index2 (\\S+) \\{")));
  std::string op = m[1];
  bool with_or = s.text.find(" OR ( ") != std::string::npos;
  bool desc = s.text.find("DESC") != std::string::npos;
  std::smatch r;
  std::regex_search(s.text, r, std::regex("WITH (\\d+) ROWS"));
  size_t limit = size_t(std::stoi(r[1]));
  K2 at{std::stoi(s.values[0]), std::stoi(s.values[1])};
  s.result.clear();
  for (const Row &row : standin->rows) {
    bool ok = holds(cmp(k2(row), at), op);
    std::string padded = row.name + std::string(8 - row.name.size(), ' ');
    // The OR branch compares with :1 and :2 again instead of reading :3 and :4, and uses the same
    // operator for the name. After (1, 7, "f") it adds k, q and z. The name is padded first,
    // because "f" followed by blanks would compare greater than a bare "f" and return the same row
    // again.
    if (with_or && !ok) ok = cmp(k2(row), at) == 0 && holds(cmp(padded, s.values[4]), op);
    if (ok) s.result.push_back(row);
  }
  std::sort(s.result.begin(), s.result.end(), [&](const Row &a, const Row &b) {
    // The name makes the order total, as names are unique. Descending order swaps the operands.
    auto ka = std::make_tuple(a.num, a.sub, a.name), kb = std::make_tuple(b.num, b.sub, b.name);
    return desc ? kb < ka : ka < kb;
  });
  // The cut comes after the sort, so the set holds the rows nearest to the start position and not
  // the first ones in storage order.
  if (s.result.size() > limit) s.result.resize(limit);
  s.next = 0;
  return 0;
}
int S_fetch(int32_t h) {
  auto &s = standin->stmts[size_t(h - 1)];
  if (s.next >= s.result.size()) {
    // 110 means the set ran out after at least one row, 111 that it had no row at all.
    vdb_errno = s.next ? 110 : 111;
    return -1;
  }
  const Row &row = s.result[s.next++];
  // As the older processor delivers a table selected whole: each column's bytes with its type.
  unsigned char num[4] = {uint8_t(row.num >> 24), uint8_t(row.num >> 16), uint8_t(row.num >> 8), uint8_t(row.num)};
  std::string name = row.name + std::string(8 - row.name.size(), ' ');
  standin->put(standin->crt("name", 1, nullptr, 0, 0), name.data(), 6, 8, nullptr);
  standin->put(standin->crt("num", 1, nullptr, 0, 0), num, 3, 4, nullptr);
  standin->put(standin->crt("sub", 1, nullptr, 0, 0), &row.sub, 1, 1, nullptr);
  // The table name comes as one more column with a null value and type 0, which the store hook has
  // to ignore.
  standin->put(standin->crt("tssst001", 1, nullptr, 0, 0), nullptr, 0, 0, nullptr);
  return 0;
}
int S_close(int32_t) {
  standin->closes++;
  standin->open--;
  return 0;
}
// Swaps in a hook and returns the one it replaces, so that a caller can put it back. Codes other
// than 5 and 7 change nothing and return null. The casts are valid because each pointer is cast
// back to its real type before it is called.
void (*S_init(int code, void (*f)()))() {
  void (*previous)() = nullptr;
  if (code == 5) {
    previous = reinterpret_cast<void (*)()>(standin->crt);
    standin->crt = reinterpret_cast<void *(*)(const char *, int, void *, int, int)>(f);
  } else if (code == 7) {
    previous = reinterpret_cast<void (*)()>(standin->put);
    standin->put = reinterpret_cast<void (*)(void *, const void *, int, int32_t, const int32_t *)>(f);
  }
  return previous;
}

class Walks : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kDict);
    Tabledef("*::sqlite\n");
    standin = &standin_;
    vdb_classic_sql = VdbClassicSql{S_parse, S_bind, S_exec, S_fetch, S_close, S_init};
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tssst001", 100, 3, 1), 0);
    // Runs of equal (num, sub) longer than a set of 3, in a mixed order.
    const char *names[] = {"m", "c", "x", "a", "q", "b", "k", "d", "z", "e", "f"};
    // With sub always 7, num alone forms the runs: six rows of 1, four of 2 and one of 3. The run
    // of 1 fills two sets of 3 and the run of 2 spans two sets, so a walk has to restart inside a
    // run.
    const int32_t nums[] = {2, 1, 2, 1, 1, 2, 1, 3, 1, 2, 1};
    for (int i = 0; i < 11; i++) standin_.rows.push_back({names[i], nums[i], 7});
    for (const Row &r : standin_.rows) expect_.push_back(r);
    std::sort(expect_.begin(), expect_.end(),
              [](const Row &a, const Row &b) { return std::tie(a.num, a.sub, a.name) < std::tie(b.num, b.sub, b.name); });
  }
  void TearDown() override {
    // The close must come first: it releases the statements through S_close, which still needs
    // standin and the installed interface, and only then can the open count be 0.
    if (h_) vdb_close(h_);
    EXPECT_EQ(standin_.open, 0);  // every statement closed with its cursor
    vdb_classic_sql_reset();
    standin = nullptr;
    LayerTest::TearDown();
  }
  void Order(int key) {
    int32_t k = key;
    ASSERT_EQ(vdb_table_action(&k, 100, h_, TBL_CHANGE_ORDER), 0);
  }
  int Act(int command) { return vdb_row_action(h_, 0, 100, command); }
  // name_ has no terminator when all 8 bytes are used, so the length is bounded. The text ends at
  // the first blank; without one, find gives npos and substr keeps everything.
  std::string Name() const { return std::string(name_, strnlen(name_, sizeof name_)).substr(0, std::string(name_, 8).find(' ')); }
  // Every row visited from a start command on, by the walk command.
  std::vector<std::string> Walk(int start, int step) {
    std::vector<std::string> out;
    for (int rc = Act(start); rc == 0; rc = Act(step)) out.push_back(Name());
    // Saved at once, since later calls may overwrite vdb_errno.
    last_error_ = vdb_errno;
    return out;
  }
  std::vector<std::string> Names(bool reverse) {
    std::vector<std::string> out;
    for (const Row &r : expect_) out.push_back(r.name);
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
  }
  Standin standin_;
  std::vector<Row> expect_;
  int last_error_ = 0;
  vdb_table *h_ = nullptr;
  // These buffers receive the columns of a read and also supply the key values for commands such
  // as DB_GE. The one-byte sub is requested as a long, so it takes 4 bytes here.
  char name_[8] = {}, num_[4] = {}, sub_[4] = {};
  vdb_column_request requests_[3] = {{name_, sizeof name_, 1, "tssst001.name", DD_STRING},
                                     {num_, sizeof num_, 1, "tssst001.num", DD_LONG},
                                     {sub_, sizeof sub_, 1, "tssst001.sub", DD_LONG}};
};

TEST_F(Walks, NextAndPrevVisitEveryRowOfTheRunsOnce) {
  Order(2);
  EXPECT_EQ(Walk(DB_FIRST, DB_NEXT), Names(false));
  EXPECT_EQ(last_error_, 110);
  EXPECT_EQ(Walk(DB_LAST, DB_PREV), Names(true));
  EXPECT_EQ(last_error_, 110);
  // Sets of 3: the walk forward ran one statement per set, re-executed from the position key.
  int next_parses = 0;
  // The blank after ">" keeps the ">=" texts of the start read out of the count.
  for (const std::string &t : standin_.texts) next_parses += t.find("_index2 > ") != std::string::npos;
  EXPECT_EQ(next_parses, 1);  // parsed once, kept open
  // Eleven rows in sets of 3 need 11 / 3 + 1 = 4 executions in each direction, so at least 8 for
  // both walks.
  EXPECT_GE(standin_.execs, 2 * (11 / 3 + 1));
}

TEST_F(Walks, SetSizeFromTheResourceAndARunFromGe) {
  ntv_test::Saved<int32_t> saved(ssts_set_rows, 0);
  ssts_set_rows_current(0);
  Order(2);
  // db_ge on (2, 7) and db_next return the run of num 2, then the rest.
  std::memcpy(num_, "\0\0\0\0", 4);
  // Key values are given in host order, and both parts of key 2 have to be set. From (2, 7) the
  // first set is b, e, m and the next one x, d, so the walk leaves the run of 2 without a gap.
  int32_t two = 2, seven = 7;
  std::memcpy(num_, &two, 4);
  std::memcpy(sub_, &seven, 4);
  std::vector<std::string> run = Walk(DB_GE, DB_NEXT);
  EXPECT_EQ(run, (std::vector<std::string>{"b", "e", "m", "x", "d"}));
  for (const std::string &t : standin_.texts) EXPECT_NE(t.find("WITH 3 ROWS"), std::string::npos) << t;
}

TEST_F(Walks, EndsAndMissesMapped) {
  Order(2);
  // With no rows S_fetch reports 111 each time. The layer turns that into 110 for DB_FIRST and
  // DB_LAST and leaves 111 for DB_GT.
  standin_.rows.clear();
  EXPECT_EQ(Act(DB_LAST), -1);
  EXPECT_EQ(vdb_errno, 110);
  EXPECT_EQ(Act(DB_FIRST), -1);
  EXPECT_EQ(vdb_errno, 110);
  EXPECT_EQ(Act(DB_GT), -1);
  EXPECT_EQ(vdb_errno, 111);
}

TEST_F(Walks, WithoutTheInterfaceTheReadIsRefused) {
  vdb_classic_sql_reset();
  Order(2);
  EXPECT_EQ(Act(DB_FIRST), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_TRUE(ntv_test::LogHolds("The single-table statements need the classic SQL interface"));
  // Put back so that TearDown closes the table with the same interface it was opened under.
  vdb_classic_sql = VdbClassicSql{S_parse, S_bind, S_exec, S_fetch, S_close, S_init};
}

// A column of a type the binds do not know, as a damaged dictionary could give it.
TEST_F(Walks, UnknownTypeInTheBinds) {
  Order(2);
  // This is the table's own column description, not a copy, so the type is restored right after
  // the read, before TearDown closes the table. TearDown also checks that the refused bind left no
  // statement open.
  dd_column *num = find_dd_column(h_->table, "num");
  ASSERT_TRUE(num);
  uint8_t type = num->type;
  num->type = 16;
  EXPECT_EQ(Act(DB_GE), -1);
  num->type = type;
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_TRUE(ntv_test::LogHolds("Unimplemented type 16 in ssts_bind"));
}

}  // namespace
