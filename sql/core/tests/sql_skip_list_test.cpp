// SkipList against std::multimap over random runs (inserts under each flag set, Find, Split,
// Apply, Append), the handles that follow their elements between lists, and its edge cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "sql/core/sql_skip_list.h"

namespace {

// Only `id` tells records apart in these tests; `spare` is zeroed by every `Record{id, {}}` and
// just brings the element to 16 bytes.
struct Record {
  int32_t id;
  int32_t spare[3];
};
static_assert(sizeof(Record) == 16);
using List = SkipList<Record>;
using Model = std::multimap<int32_t, int32_t>;  // key -> id, equal keys in insertion order
using Contents = std::vector<std::pair<int32_t, int32_t>>;

// Returns a negative value when the searched key sorts first. It compares instead of subtracting,
// so distant keys cannot overflow; the context pointer goes unused.
int Numeric(int32_t key, int32_t element_key, void *) { return key < element_key ? -1 : key > element_key ? 1 : 0; }

// Reads key and id in iteration order, so one comparison with the model checks order, length and
// values together.
Contents Of(List &l) {
  Contents c;
  for (auto it = l.begin(); it != l.end(); ++it) c.emplace_back(List::KeyOf(it), it->second.id);
  return c;
}
Contents Of(const Model &m) { return Contents(m.begin(), m.end()); }

// A handle and the address of the element it was put on (null: none).
struct Tracked {
  // The list is given the handle's raw address, so the handle lives on the heap: moving a Tracked
  // into the vector, or growing the vector, leaves that address as it was.
  std::unique_ptr<List::Handle> handle = std::make_unique<List::Handle>();
  const void *element = nullptr;
};

// Looks for the address, not the key, because several elements may share a key.
bool Holds(List &l, const void *element) {
  for (auto it = l.begin(); it != l.end(); ++it)
    if (&*it == element) return true;
  return false;
}

void ExpectHandles(const std::vector<Tracked> &handles, List &left, List *right, const std::string &where) {
  for (const Tracked &t : handles) {
    // A handle at the end has no element to search for, so it is checked against end() of
    // whichever list it names as owner.
    if (!t.element) {
      EXPECT_EQ(t.handle->element, t.handle->owner->end()) << where;
      continue;
    }
    // `right` is null while nothing is split off. An element found in neither list fails the
    // assertion below, which leaves this helper but not the calling test.
    List *holder = Holds(left, t.element) ? &left : right && Holds(*right, t.element) ? right : nullptr;
    ASSERT_NE(holder, nullptr) << where;
    EXPECT_EQ(t.handle->owner, holder) << where;
    EXPECT_EQ(&*t.handle->element, t.element) << where;
  }
}

TEST(SqlSkipList, RandomRunsAgainstMultimap) {
  // The fixed seed repeats the same operations on each execution; the generator runs on across
  // flag sets and runs, so these differ from one another.
  std::mt19937 random(5);
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    for (int run = 0; run < 20; ++run) {
      List left(flags, Numeric);
      Model left_model, right_model;
      std::unique_ptr<List> right;
      // Declared after both lists, so the handles are destroyed before the lists they were
      // registered with.
      std::vector<Tracked> handles;
      int32_t next_id = 0;
      for (int step = 0; step < 300; ++step) {
        std::string where = "flags " + std::to_string(flags) + " run " + std::to_string(run) + " step " +
                            std::to_string(step);
        int op = int(random() % 10);
        // Keys lie between -2 and 21, few enough that 300 steps meet many equal ones.
        int32_t key = int32_t(random() % 24) - 2;
        if (op < 5 && right) op = 5;  // while a part is split off, the keys left stay below it
        if (op < 5) {  // insert
          int32_t id = next_id++;
          // upper_bound points behind the last equal key, so its predecessor tells whether the key
          // is there. With 1 4 4 7 and key 4 it points at 7, and the predecessor is 4. The begin()
          // test keeps std::prev inside the map.
          auto equal = left_model.upper_bound(key);
          bool there = equal != left_model.begin() && std::prev(equal)->first == key;
          if (!(flags & List::kEqualKeys) && there) {
            if (flags & List::kReplace) {
              // The replaced value has to stay in an element at the same address, because
              // ExpectHandles still searches for the addresses recorded earlier.
              left.Insert(key, Record{id, {}});
              std::prev(equal)->second = id;
            } else {
              EXPECT_THROW(left.Insert(key, Record{id, {}}), SkipListExDuplicate) << where;
            }
          } else {
            left.Insert(key, Record{id, {}});
            // The hint puts the new entry behind its equals, which keeps the model in insertion
            // order.
            left_model.emplace_hint(equal, key, id);
          }
        } else if (op == 5) {  // find
          // lower_bound is the first of the equal entries, so Find must return the one inserted
          // earliest.
          auto it = left_model.lower_bound(key);
          if (it != left_model.end() && it->first == key) {
            EXPECT_EQ(left.Find(key)->id, it->second) << where;
          } else {
            EXPECT_THROW(left.Find(key), SkipListExNotExists) << where;
          }
        } else if (op == 6 && !right) {  // split, sometimes below every key
          // -100 is below any key a run can produce, so the split empties `left`.
          if (random() % 4 == 0) key = -100;
          // Keys equal to the split key move too: 1 4 4 7 split at 4 leaves 1 and returns 4 4 7.
          right = left.Split(key);
          right_model.insert(left_model.lower_bound(key), left_model.end());
          left_model.erase(left_model.lower_bound(key), left_model.end());
          EXPECT_EQ(right->Flags(), flags);
        } else if (op == 7 && right) {  // renumber the split-off part, keeping it above the rest
          int32_t by = int32_t(random() % 5);
          right->Apply([by](int32_t k) { return k + by; });
          Model moved;
          // Map keys are const, so the shifted model is built anew; inserting at the end keeps
          // equal keys in order.
          for (auto &[k, id] : right_model) moved.emplace_hint(moved.end(), k + by, id);
          right_model.swap(moved);
        } else if (op == 8 && right) {  // append it back
          left.Append(std::move(right));
          for (auto &e : right_model) left_model.emplace_hint(left_model.end(), e);
          right_model.clear();
        } else if (op == 9 && !left.Empty()) {  // a handle on some element, or at the end
          Tracked t;
          left.Register(t.handle.get());
          bool on = left.First(t.handle.get());
          // At most Size() - 1 steps, so the handle stops on an element. The Empty() test above
          // also prevents a modulo by zero.
          for (int n = int(random() % left.Size()); on && n > 0; --n) on = left.Next(t.handle.get());
          if (random() % 5 == 0)  // at the end
            while (left.Next(t.handle.get())) continue;
          t.element = t.handle->element != left.end() ? &*t.handle->element : nullptr;
          handles.push_back(std::move(t));
        }
        ASSERT_EQ(Of(left), Of(left_model)) << where;
        if (right) {
          ASSERT_EQ(Of(*right), Of(right_model)) << where;
        }
        ExpectHandles(handles, left, right.get(), where);
      }
    }
  }
}

// A refused insert must leave the first record in place, and kEqualKeys wins when both flags are
// set.
TEST(SqlSkipList, InsertOfAKeyThatIsThere) {
  List replace(List::kReplace, Numeric);
  replace.Insert(4, Record{1, {}});
  replace.Insert(4, Record{2, {}});
  EXPECT_EQ(replace.Size(), 1u);
  EXPECT_EQ(replace.Find(4)->id, 2);
  List plain(0, Numeric);
  plain.Insert(4, Record{1, {}});
  EXPECT_THROW(plain.Insert(4, Record{2, {}}), SkipListExDuplicate);
  EXPECT_THROW(plain.Insert(4, Record{2, {}}), SkipListException);
  EXPECT_EQ(plain.Find(4)->id, 1);
  List equal(List::kEqualKeys | List::kReplace, Numeric);  // equal keys allowed: every insert adds
  equal.Insert(4, Record{1, {}});
  equal.Insert(4, Record{2, {}});
  EXPECT_EQ(Of(equal), (Contents{{4, 1}, {4, 2}}));
  EXPECT_EQ(equal.Find(4)->id, 1);
}

TEST(SqlSkipList, SplitBelowEveryKeyMovesAll) {
  List l(0, Numeric);
  for (int32_t k : {3, 1, 2}) l.Insert(k, Record{k, {}});
  List::Handle h;
  l.Register(&h);
  l.First(&h);
  // The handle sits on key 1 and has to follow it into `rest`, where Next must go on to 2.
  std::unique_ptr<List> rest = l.Split(-5);
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(Of(*rest), (Contents{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(h.owner, rest.get());
  EXPECT_EQ(h.element, rest->begin());
  EXPECT_TRUE(rest->Next(&h));
  EXPECT_EQ(List::KeyOf(h.element), 2);
  // Above every key: nothing moves.
  std::unique_ptr<List> none = rest->Split(10);
  EXPECT_TRUE(none->Empty());
  EXPECT_EQ(h.owner, rest.get());
  rest->Append(std::move(none));
  EXPECT_EQ(rest->Size(), 3u);
}

// Covers an empty list, a key below the only element and one above it.
TEST(SqlSkipList, FindOfAMissingKeyThrows) {
  List l(0, Numeric);
  EXPECT_THROW(l.Find(1), SkipListExNotExists);
  l.Insert(2, Record{2, {}});
  EXPECT_THROW(l.Find(1), SkipListExNotExists);
  EXPECT_THROW(l.Find(3), SkipListException);
}

TEST(SqlSkipList, TheDefaultComparisonIsByBytesInMemoryOrder) {
  // Numeric order goes in and the reverse comes out; the expectation holds on a little-endian
  // machine.
  List l;
  l.Insert(1, Record{1, {}});
  l.Insert(256, Record{256, {}});
  // Little-endian: 256 is 00 01 00 00, 1 is 01 00 00 00.
  EXPECT_EQ(Of(l), (Contents{{256, 256}, {1, 1}}));
}

}  // namespace
