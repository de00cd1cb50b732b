// SL, the sorted array: order over many inserts, duplicates refused or placed where the search
// stops (the order of equal rows in sorted results), Find, and the default byte comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "sql/core/sql_sorted_array.h"

namespace {

using Array = SL<int64_t, int64_t>;

int Numeric(const int64_t &key, const Array::Entry &e, void *) { return key < e.key ? -1 : key > e.key ? 1 : 0; }

std::vector<int64_t> Values(Array &a) {
  std::vector<int64_t> v;
  for (bool on = a.First(); on; on = a.Next()) v.push_back(a.CurrentValue());
  return v;
}

std::vector<int64_t> Keys(Array &a) {
  std::vector<int64_t> k;
  for (int32_t i = 0; i < a.Count(); ++i) k.push_back(a.At(i).key);
  return k;
}

// The insert position of the engine's search, written out over a plain vector of keys: the
// middle of [low, high) until an equal key is met or the range is empty.
size_t ModelPosition(const std::vector<std::pair<int64_t, int64_t>> &entries, int64_t key) {
  size_t low = 0, high = entries.size(), middle = high / 2;
  while (low < high) {
    if (key == entries[middle].first) return middle;
    if (key < entries[middle].first)
      high = middle;
    else
      low = middle + 1;
    middle = (low + high) / 2;
  }
  return middle;
}

TEST(SqlSortedArray, ManyInsertsKeepTheOrder) {
  Array a(Numeric, nullptr);
  std::mt19937 random(3);
  std::vector<int64_t> keys;
  for (int i = 0; i < 1001; ++i) {
    int64_t k = int64_t(random() % 100000) * 1001 + i;  // distinct
    keys.push_back(k);
    a.Insert(k, i);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(Keys(a), keys);
  EXPECT_EQ(a.Count(), 1001);
}

TEST(SqlSortedArray, ADuplicateWithoutTheFlagIsRefusedAndChangesNothing) {
  Array a(Numeric, nullptr);
  for (int64_t k : {5, 1, 9}) a.Insert(k, k * 10);
  EXPECT_THROW(a.Insert(5, 99), SLExDuplicate);
  EXPECT_THROW(a.Insert(9, 99), SLException);
  EXPECT_EQ(Keys(a), (std::vector<int64_t>{1, 5, 9}));
  EXPECT_EQ(Values(a), (std::vector<int64_t>{10, 50, 90}));
}

TEST(SqlSortedArray, EqualKeysGoWhereTheSearchStops) {
  struct Case {
    std::vector<int64_t> keys;    // inserted in this order; the value is the insertion index
    std::vector<int64_t> values;  // the order afterwards
  } cases[] = {
      {{5, 5, 5}, {1, 2, 0}},
      {{5, 5, 5, 5}, {1, 3, 2, 0}},
      {{1, 2, 2}, {0, 2, 1}},
      {{2, 2, 1, 2}, {2, 3, 1, 0}},
      {{3, 1, 3, 2, 3}, {1, 3, 4, 2, 0}},
  };
  for (const Case &c : cases) {
    Array a(Numeric, nullptr);
    a.AllowDuplicates();
    for (size_t i = 0; i < c.keys.size(); ++i) a.Insert(c.keys[i], int64_t(i));
    EXPECT_EQ(Values(a), c.values);
  }
  // Random runs with few distinct keys against the search written out.
  // The last runs are long enough to split the array's storage blocks several times.
  std::mt19937 random(11);
  for (int run = 0; run < 203; ++run) {
    Array a(Numeric, nullptr);
    a.AllowDuplicates();
    std::vector<std::pair<int64_t, int64_t>> model;
    bool long_run = run >= 200;
    int n = long_run ? 5000 + int(random() % 3000) : 1 + int(random() % 60);
    for (int i = 0; i < n; ++i) {
      int64_t k = random() % (long_run ? 40 : 4);
      a.Insert(k, i);
      model.insert(model.begin() + std::ptrdiff_t(ModelPosition(model, k)), {k, i});
    }
    std::vector<int64_t> want;
    for (auto &e : model) want.push_back(e.second);
    ASSERT_EQ(Values(a), want) << "run " << run;
  }
}

TEST(SqlSortedArray, Find) {
  Array a(Numeric, nullptr);
  EXPECT_THROW(a.Find(1), SLExNotExists);
  a.AllowDuplicates();
  for (int64_t i = 0; i < 4; ++i) a.Insert(5, i);  // values 1 3 2 0
  a.Insert(7, 70);
  EXPECT_EQ(*a.Find(5), 2) << "the first equal entry the search meets: the middle of five";
  EXPECT_EQ(*a.Find(7), 70);
  EXPECT_THROW(a.Find(6), SLExNotExists);
  EXPECT_THROW(a.Find(8), SLException);
  *a.Find(7) = 71;
  EXPECT_EQ(a.At(a.Count() - 1).value, 71);
  a.Clear();
  EXPECT_FALSE(a.First());
}

TEST(SqlSortedArray, TheDefaultComparisonIsByBytesInMemoryOrder) {
  SL<uint64_t, int> a;
  a.Insert(1, 1);
  a.Insert(256, 256);
  a.Insert(0x0100000000000000u, 2);
  // Little-endian: 256 is 00 01 ..., 1 is 01 00 ...
  std::vector<int> order;
  for (bool on = a.First(); on; on = a.Next()) order.push_back(a.CurrentValue());
  EXPECT_EQ(order, (std::vector<int>{2, 256, 1}));
}

}  // namespace
