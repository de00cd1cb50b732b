// Reads in the order of an index on SQLite and PostgreSQL: the row commands 1 to 20 of the
// layers' row-action slot on the cursor's current index (change_order), checked against a model
// of the rows sorted by the index and then key 1 (text bytewise, a byte as 0..255), locking reads
// against a second writer, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_rowact.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_search_rows.h"

using namespace engine_test;
using namespace search_rows;

namespace {

// The part of the sort key the index itself covers (what db_gt ... db_le compare).
SortKey IndexPart(const SrcRow &r, int key) {
  SortKey k = RowOrder(r, key);
  if (key == 2) std::get<3>(k) = "", std::get<4>(k) = 0;
  if (key == 3) std::get<3>(k) = "", std::get<4>(k) = 0;
  return k;
}

class ReadEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Define("tssrc100", 100, "search.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tssrc100").code, 0);
    dd_ = Dd("tssrc100");
    ASSERT_NE(dd_, nullptr);
    dbs_retry_set_sleep_for_test([](int) {});
  }
  void TearDown() override {
    dbs_retry_set_sleep_for_test(nullptr);
    EngineTest::TearDown();
  }

  int32_t Define(const std::string &table, int company, const std::string &dict) {
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info(table, company, dict);
    r.dd_info.session = session_;
    return dbs_test::Exchange(r).code.code;
  }

  // The rows through the engine's own client.
  void Insert(const std::vector<SrcRow> &rows) { ASSERT_EQ(Cli(InsertSql(rows)), ""); }

  int32_t Cursor(int32_t session = 0) {
    int32_t id = 0;
    EXPECT_EQ(dbs_attach_cursor(session ? session : session_, &id, "tssrc100", 100, DBS_CURSOR_NORMAL), 0);
    return id;
  }
  int Order(int32_t cursor, int32_t key) { return dbs_cursor_table_action(cursor, DBS_T_CHANGE_ORDER, &key); }

  std::vector<uint8_t> Buffer(const SrcRow &r) const {
    std::vector<uint8_t> row(size_t(dd_->row_len), 0);
    Put(row, "code", Pad(r.code, 4));
    row[size_t(Col("grade")->offset)] = uint8_t(r.grade);
    row[size_t(Col("qty")->offset)] = uint8_t(uint16_t(r.qty) >> 8);
    row[size_t(Col("qty")->offset) + 1] = uint8_t(r.qty);
    Put(row, "name", Pad(r.name, 8));
    return row;
  }
  SrcRow Decode(const std::vector<uint8_t> &row) const {
    const uint8_t *q = &row[size_t(Col("qty")->offset)];
    return {Get(row, "code"), row[size_t(Col("grade")->offset)], int16_t(uint16_t(q[0] << 8 | q[1])), Get(row, "name")};
  }

  // One read: 0 with the row read, or the error number.
  int Read(int32_t cursor, int command, SrcRow *row) {
    std::vector<uint8_t> buffer = Buffer(*row);
    if (dbs_exec_row(cursor, uint32_t(command), buffer.data(), int(buffer.size())) != 0) return dbs_errno;
    *row = Decode(buffer);
    return 0;
  }

  const dbs_column *Col(const char *name) const { return dbs_dict_find_column(dd_, name); }
  void Put(std::vector<uint8_t> &row, const char *column, const std::string &text) const {
    std::memcpy(&row[size_t(Col(column)->offset)], text.data(), text.size());
  }
  std::string Get(const std::vector<uint8_t> &row, const char *column) const {
    const dbs_column *c = Col(column);
    return std::string(reinterpret_cast<const char *>(&row[size_t(c->offset)]), size_t(c->size));
  }

  dbs_dd *dd_ = nullptr;
};

std::vector<SrcRow> RandomRows(unsigned seed, int n) {
  std::mt19937 random(seed);
  const char letters[] = "AaBbZz09";
  std::vector<SrcRow> rows;
  while (int(rows.size()) < n) {
    SrcRow r;
    for (int i = 0; i < 2; i++) r.code += letters[random() % 8];
    r.code = Pad(r.code, 4);
    r.grade = int(random() % 4) * 85;  // 0, 85, 170 and 255
    r.qty = int(random() % 7) * 1000 - 3000;
    r.name = Pad(std::string(1, letters[random() % 8]), 8);
    bool taken = false;
    for (const SrcRow &o : rows) taken |= RowOrder(o, 1) == RowOrder(r, 1);
    if (!taken) rows.push_back(r);
  }
  return rows;
}

// db_first and db_next walk every row in the order of the index and then key 1, db_last and
// db_prev the same backwards, on each of the three indexes.
TEST_P(ReadEngine, FirstNextLastAndPrevWalkTheIndexOrder) {
  std::vector<SrcRow> rows = RandomRows(7, 40);
  Insert(rows);
  int32_t cursor = Cursor();
  for (int key : {1, 2, 3}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Order(cursor, key), 0);
    std::vector<SrcRow> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [&](const SrcRow &a, const SrcRow &b) { return RowOrder(a, key) < RowOrder(b, key); });
    std::vector<SrcRow> forwards, backwards;
    SrcRow r{};
    for (int rc = Read(cursor, 1, &r); rc == 0; rc = Read(cursor, 5, &r)) forwards.push_back(r);
    EXPECT_EQ(Read(cursor, 5, &r), 110) << "past the last row";
    for (int rc = Read(cursor, 3, &r); rc == 0; rc = Read(cursor, 7, &r)) backwards.push_back(r);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(forwards, sorted);
    EXPECT_EQ(backwards, sorted);
  }
}

// A walk longer than the first batches of rows an engine may ask for at a time (PostgreSQL: 16,
// then 64, 256 and 1024) gives every row in the order of its index, and a second walk on the same
// statements does so again.
TEST_P(ReadEngine, ALongWalkGivesEveryRowAcrossItsBatches) {
  std::vector<SrcRow> rows = RandomRows(3, 400);
  Insert(rows);
  int32_t cursor = Cursor();
  for (int key : {1, 2}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Order(cursor, key), 0);
    std::vector<SrcRow> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [&](const SrcRow &a, const SrcRow &b) { return RowOrder(a, key) < RowOrder(b, key); });
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      std::vector<SrcRow> walked;
      SrcRow r{};
      for (int rc = Read(cursor, 1, &r); rc == 0; rc = Read(cursor, 5, &r)) walked.push_back(r);
      EXPECT_EQ(walked, sorted);
    }
  }
}

// A walk's reads in one request, with rows inserted ahead of it and deleted under it through
// another cursor of the session between them, and another read of its own cursor: each read
// gives what it would give on its own.
TEST_P(ReadEngine, AWalkSeesTheChangesMadeBetweenItsReads) {
  std::vector<SrcRow> rows = RandomRows(5, 40);
  Insert(rows);
  int32_t cursor = Cursor(), other = Cursor();
  for (int key : {1, 2}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Order(cursor, key), 0);
    SrcRow added{Pad("zz" + std::to_string(key), 4), 0, int16_t(key), Pad("added", 8)};
    std::vector<SrcRow> model = rows;
    auto sort = [&] {
      std::sort(model.begin(), model.end(), [&](const SrcRow &a, const SrcRow &b) { return RowOrder(a, key) < RowOrder(b, key); });
    };
    sort();
    std::vector<SrcRow> walked;
    SrcRow r{};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(Read(cursor, i ? 5 : 1, &r), 0);
      walked.push_back(r);
    }
    // An insert ahead and a delete of a row ahead, between two reads of the walk.
    SrcRow insert = added;
    ASSERT_EQ(Read(other, 22, &insert), 0);
    SrcRow gone = model[20];
    ASSERT_EQ(Read(other, 21, &gone), 0);
    model.push_back(added);
    model.erase(std::find(model.begin(), model.end(), model[20]));
    sort();
    for (int rc = Read(cursor, 5, &r); rc == 0; rc = Read(cursor, 5, &r)) walked.push_back(r);
    EXPECT_EQ(walked, std::vector<SrcRow>(model.begin(), model.end())) << "with the row added, without the row gone";
    // db_eq on its own cursor in the middle of a walk: db_next goes on from the row it read.
    SrcRow at = model[10];
    ASSERT_EQ(Read(cursor, 1, &r), 0);
    ASSERT_EQ(Read(cursor, 5, &r), 0);
    ASSERT_EQ(Read(cursor, 13, &at), 0);
    ASSERT_EQ(Read(cursor, 5, &at), 0);
    size_t after = size_t(std::find(model.begin(), model.end(), at) - model.begin());
    ASSERT_LT(after, model.size());
    ASSERT_EQ(Read(cursor, 7, &at), 0);
    EXPECT_EQ(at, model[after - 1]) << "db_prev turns back";
    rows = model;  // the next key walks the table as it is now
  }
}

// db_gt to db_le take the first row (forwards for >, >=, =; backwards for <, <=) whose index
// columns compare so with the buffer's; duplicates of index 2 and 3 are one run of equal keys.
TEST_P(ReadEngine, RangeReadsCompareTheIndexColumnsAsOneValue) {
  std::vector<SrcRow> rows = RandomRows(11, 30);
  Insert(rows);
  int32_t cursor = Cursor();
  std::vector<SrcRow> probes = rows;
  probes.push_back({"A   ", 0, -3000, "A       "});
  probes.push_back({"zzzz", 255, 32767, "zzzzzzzz"});
  probes.push_back({"Ba  ", 100, 1, "a       "});
  struct Command {
    int code;
    bool (*holds)(const SortKey &, const SortKey &);
    bool forwards;
  };
  const Command commands[] = {
      {9, [](const SortKey &a, const SortKey &b) { return a > b; }, true},
      {11, [](const SortKey &a, const SortKey &b) { return a >= b; }, true},
      {13, [](const SortKey &a, const SortKey &b) { return a == b; }, true},
      {17, [](const SortKey &a, const SortKey &b) { return a < b; }, false},
      {19, [](const SortKey &a, const SortKey &b) { return a <= b; }, false},
  };
  for (int key : {1, 2, 3}) {
    ASSERT_EQ(Order(cursor, key), 0);
    std::vector<SrcRow> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [&](const SrcRow &a, const SrcRow &b) { return RowOrder(a, key) < RowOrder(b, key); });
    for (const Command &c : commands)
      for (const SrcRow &probe : probes) {
        SCOPED_TRACE(::testing::Message() << "key " << key << " command " << c.code << " probe " << probe.code << "|"
                                          << probe.grade << "|" << probe.qty << "|" << probe.name);
        const SrcRow *expected = nullptr;
        if (c.forwards) {
          for (const SrcRow &r : sorted)
            if (c.holds(IndexPart(r, key), IndexPart(probe, key))) {
              expected = &r;
              break;
            }
        } else {
          for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
            if (c.holds(IndexPart(*it, key), IndexPart(probe, key))) {
              expected = &*it;
              break;
            }
        }
        SrcRow r = probe;
        int rc = Read(cursor, c.code, &r);
        if (expected) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(r, *expected);
        } else {
          EXPECT_EQ(rc, c.code == 13 ? DBS_E_NO_RECORD : 110);
        }
      }
  }
}

// The even commands lock the row: a second writer gets "Record is locked" (SQLite already at the
// start of its transaction) until the first one ends; a read-only transaction refuses them.
TEST_P(ReadEngine, LockingReadsKeepASecondWriterOut) {
  Insert({{"a", 1, 1, "x"}, {"b", 2, 2, "y"}});
  int32_t mine = Cursor();
  SrcRow r{"a", 1, 1, "x"};
  ASSERT_EQ(Read(mine, 14, &r), 0);
  int32_t other = Session("other");
  int32_t theirs = Cursor(other);
  SrcRow s{"a", 1, 1, ""};
  EXPECT_EQ(Read(theirs, 14, &s), 107);
  EXPECT_EQ(Read(theirs, 2, &s), 107) << "db_first(locked) meets the same row";
  EXPECT_EQ(Db(DBS_D_ABORT), 0);
  EXPECT_EQ(Read(theirs, 2, &s), 0);
  EXPECT_EQ(s, (SrcRow{"a   ", 1, 1, "x       "}));
  EXPECT_EQ(Db(DBS_D_ABORT, other), 0);

  ASSERT_EQ(Db(DBS_D_READ_ONLY), 0);
  EXPECT_EQ(Read(mine, 6, &r), DBS_E_READ_ONLY);
  EXPECT_EQ(Read(mine, 5, &r), 0) << "a plain read goes on";
  EXPECT_EQ(r, (SrcRow{"b   ", 2, 2, "y       "}));
  EXPECT_EQ(Db(DBS_D_ABORT), 0);
}

TEST_P(ReadEngine, AnEmptyTableAndAnUnknownIndex) {
  int32_t cursor = Cursor();
  SrcRow r{"a", 0, 0, ""};
  for (int command : {1, 3, 5, 7, 9, 11, 17, 19}) EXPECT_EQ(Read(cursor, command, &r), 110) << command;
  EXPECT_EQ(Read(cursor, 13, &r), DBS_E_NO_RECORD);
  ASSERT_EQ(Order(cursor, 2), 0);
  EXPECT_EQ(Read(cursor, 13, &r), DBS_E_NO_RECORD) << "db_eq on another index";
  EXPECT_EQ(Order(cursor, 4), -1);
  EXPECT_EQ(dbs_errno, 103);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadEngine, kEngines, EngineName);

}  // namespace
