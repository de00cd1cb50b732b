// The intrusive hash table and list: which of two equal keys a lookup finds, the lookup cache
// after a removal, walks that remove the record they are given, and a list destroyed without a
// release function.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ui/ihash.h"

namespace {

struct Rec {
  int32_t key = 0;
  Rec *hnext = nullptr, *hprev = nullptr;  // in the hash
  Rec *lnext = nullptr, *lprev = nullptr;  // in the list
  char tag[4] = {};
  int seen = 0;
};

using Hash = ui::IHash<Rec, &Rec::key, &Rec::hnext, &Rec::hprev>;
using List = ui::IList<Rec, &Rec::lnext, &Rec::lprev>;

TEST(IHash, TwoEqualKeysFindTheLastInserted) {
  Rec a{7}, b{7}, c{107};
  Hash h(100);
  h.Insert(&a);
  h.Insert(&c);
  h.Insert(&b);
  EXPECT_EQ(h.Lookup(7), &b);
  EXPECT_EQ(h.Lookup(107), &c);
  EXPECT_EQ(h.Lookup(8), nullptr);
  EXPECT_EQ(h.Count(), 3u);
}

TEST(IHash, RemovedCachedRecordIsNotFound) {
  Rec a{42}, b{-1};
  Hash h(10);
  h.Insert(&a);
  h.Insert(&b);
  ASSERT_EQ(h.Lookup(42), &a);  // now cached
  h.Remove(&a);
  EXPECT_EQ(h.Lookup(42), nullptr);
  EXPECT_EQ(h.Lookup(0xFFFFFFFFu), &b);  // the key read as unsigned
  EXPECT_EQ(h.Count(), 1u);
}

TEST(IHash, WalkThatRemovesItsRecordVisitsEachOnce) {
  std::vector<Rec> recs(25);
  Hash h(4);
  for (int i = 0; i < 25; ++i) {
    recs[i].key = i % 7;  // chains of several records
    h.Insert(&recs[i]);
  }
  EXPECT_EQ(h.Walk([&](Rec *r) {
    ++r->seen;
    h.Remove(r);
    return 1;
  }),
            1);
  for (const Rec &r : recs) EXPECT_EQ(r.seen, 1);
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.First(), nullptr);
}

TEST(IHash, IterationForwardAndBackMeetEveryRecord) {
  std::vector<Rec> recs(9);
  Hash h(3);
  for (int i = 0; i < 9; ++i) {
    recs[i].key = i * 5;
    h.Insert(&recs[i]);
  }
  std::vector<Rec *> fwd, back;
  for (Rec *r = h.First(); r; r = h.Next(r)) fwd.push_back(r);
  for (Rec *r = h.Last(); r; r = h.Previous(r)) back.insert(back.begin(), r);
  EXPECT_EQ(fwd.size(), 9u);
  EXPECT_EQ(fwd, back);
  std::memcpy(recs[4].tag, "GRP1", 4);
  const char want[4] = {'G', 'R', 'P', '1'};
  EXPECT_EQ(h.FindTag(&Rec::tag, want), &recs[4]);
}

TEST(IList, WalkThatRemovesItsRecordVisitsEachOnce) {
  std::vector<Rec> recs(6);
  List l;
  for (Rec &r : recs) l.Append(&r);
  l.WalkForward([&](Rec *r) {
    ++r->seen;
    l.Remove(r);
  });
  for (const Rec &r : recs) EXPECT_EQ(r.seen, 1);
  EXPECT_EQ(l.Count(), 0u);
  EXPECT_EQ(l.First(), nullptr);
  EXPECT_EQ(l.Last(), nullptr);
}

TEST(IList, OrderCurrentAndDestroyWithoutRelease) {
  Rec a{1}, b{2}, c{3};
  {
    List l;
    l.Append(&b);
    l.Prepend(&a);
    EXPECT_EQ(l.Current(), &a);
    l.Append(&c);
    EXPECT_EQ(l.Current(), &c);
    std::vector<int> keys;
    l.WalkBackward([&](Rec *r) { keys.push_back(r->key); });
    EXPECT_EQ(keys, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(l.WalkWhile([](Rec *r) { return r->key < 2 ? 1 : 0; }), 0);
    l.Remove(&c);
    EXPECT_EQ(l.Current(), nullptr);
    EXPECT_EQ(l.Last(), &b);
  }  // destroyed with no release function: the records stay as they were
  EXPECT_EQ(a.key, 1);
  EXPECT_EQ(b.key, 2);
}

TEST(IList, DestroyReleasesWithTheReleaseFunction) {
  static int released;
  released = 0;
  {
    ui::IList<Rec, &Rec::lnext, &Rec::lprev> l([](Rec *r) {
      ++released;
      delete r;
    });
    for (int i = 0; i < 3; ++i) l.Append(new Rec{i});
  }
  EXPECT_EQ(released, 3);
}

}  // namespace
