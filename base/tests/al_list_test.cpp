// Ordered list with cursor: insertion order, cursor moves, find, delete and unlink, and the
// operations on the process's timer list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/al_list.h"

namespace {

// The comparison is strict, so a new item equal to one in the list does not go before it. This is
// what keeps equal items in insertion order.
int smaller_first(void *new_data, void *node_data) {
  return *static_cast<int *>(new_data) < *static_cast<int *>(node_data);
}
int same_value(void *key, void *node_data) { return *static_cast<int *>(key) == *static_cast<int *>(node_data); }

// Collects the released data pointers in order. It is shared by the tests, so each one that uses
// record_release clears it first.
std::vector<void *> released;
void record_release(void *data) { released.push_back(data); }

// Reads the list forwards and backwards and compares the two, so each call also checks the links
// and the count after the change just made.
std::vector<int> values(AlList *l) {
  std::vector<int> out;
  for (AlListNode *n = l->head; n; n = n->next) out.push_back(*static_cast<int *>(n->data));
  std::vector<int> back;
  for (AlListNode *n = l->tail; n; n = n->prev) back.insert(back.begin(), *static_cast<int *>(n->data));
  EXPECT_EQ(out, back) << "links agree both ways";
  EXPECT_EQ(int32_t(out.size()), l->count);
  return out;
}

TEST(AlList, InsertKeepsOrderAndCursorOnTheNewNode) {
  struct Case {
    std::vector<int> inserts;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{3, 1, 2}, {1, 2, 3}},
      {{1, 2, 3}, {1, 2, 3}},
      {{5, 5, 4, 5}, {4, 5, 5, 5}},
      {{}, {}},
  };
  for (const Case &c : cases) {
    std::vector<int> items = c.inserts;
    AlList *l = al_list_create(smaller_first, same_value, nullptr);
    // The loop variable must be a reference: the list stores the pointer it is given, so that has
    // to be the address of the vector's element and not of a copy.
    for (int &v : items) {
      AlListNode *n = al_list_insert(l, &v);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(l->cursor, n);
      EXPECT_EQ(al_list_data(l), &v);
    }
    EXPECT_EQ(values(l), c.order);
    // The list made from no items has neither head nor tail, so the ends are tested before they
    // are followed.
    EXPECT_EQ(l->head ? l->head->prev : nullptr, nullptr);
    EXPECT_EQ(l->tail ? l->tail->next : nullptr, nullptr);
    al_list_destroy(l);
  }
}

TEST(AlList, EqualItemsKeepInsertionOrder) {
  int a = 5, b = 5, c = 5;
  AlList *l = al_list_create(smaller_first, same_value, nullptr);
  al_list_insert(l, &a);
  al_list_insert(l, &b);
  al_list_insert(l, &c);
  EXPECT_EQ(l->head->data, &a);
  EXPECT_EQ(l->head->next->data, &b);
  EXPECT_EQ(l->tail->data, &c);
  // The key is a separate variable, so the match must be made by value. All three items are equal,
  // and the pointer found tells which one it was.
  int key = 5;
  al_list_find(l, &key);
  EXPECT_EQ(al_list_data(l), &a) << "find starts from the head";
  al_list_destroy(l);
}

TEST(AlList, CursorWalkFindAndDelete) {
  int v[] = {10, 20, 30};
  released.clear();
  AlList *l = al_list_create(smaller_first, same_value, record_release);
  int missing = 99;
  al_list_find(l, &missing);
  EXPECT_FALSE(al_list_valid(l)) << "find on an empty list";
  for (int &x : v) al_list_insert(l, &x);
  al_list_first(l);
  EXPECT_EQ(al_list_data(l), &v[0]);
  al_list_next(l);
  EXPECT_EQ(al_list_data(l), &v[1]);
  // The cursor is on 20. The first step back reaches 10, and the second goes past the head and
  // leaves it null.
  al_list_prev(l);
  al_list_prev(l);
  EXPECT_FALSE(al_list_valid(l));
  EXPECT_EQ(al_list_data(l), nullptr);
  al_list_next(l);
  EXPECT_FALSE(al_list_valid(l)) << "a cursor off the list stays off";

  int key = 20;
  al_list_find(l, &key);
  al_list_delete_current(l);
  EXPECT_EQ(al_list_data(l), &v[2]) << "the cursor moves to the node that followed";
  EXPECT_EQ(released, std::vector<void *>{&v[1]});
  EXPECT_EQ(values(l), (std::vector<int>{10, 30}));
  // The cursor is now on 30, the tail. No node follows it, so the cursor becomes null although 10
  // is still in the list.
  al_list_delete_current(l);
  EXPECT_FALSE(al_list_valid(l)) << "deleting the tail leaves the cursor null";
  EXPECT_EQ(values(l), (std::vector<int>{10}));
  al_list_delete_current(l);  // nothing at the cursor
  // The delete before this had no cursor and did nothing, so 10 is still there and has to be
  // selected before it can be deleted.
  al_list_first(l);
  al_list_delete_current(l);
  EXPECT_EQ(l->count, 0);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(released.size(), 3u);
  al_list_destroy(l);
  // The list is already empty, so destroying it must not release any item a second time.
  EXPECT_EQ(released.size(), 3u);
}

TEST(AlList, UnlinkAndDestroy) {
  int v[] = {1, 2, 3, 4};
  released.clear();
  AlList *l = al_list_create(smaller_first, same_value, record_release);
  // The node pointers are kept because unlinking takes the node itself, wherever the cursor is.
  AlListNode *nodes[4];
  for (int i = 0; i < 4; i++) nodes[i] = al_list_insert(l, &v[i]);
  al_list_first(l);
  al_list_unlink(l, nodes[2]);
  EXPECT_EQ(l->cursor, nodes[0]) << "unlinking another node leaves the cursor";
  EXPECT_EQ(values(l), (std::vector<int>{1, 2, 4}));
  al_list_unlink(l, nodes[0]);
  EXPECT_EQ(l->head, nodes[1]);
  al_list_unlink(l, nodes[3]);
  EXPECT_EQ(l->tail, nodes[1]);
  EXPECT_EQ(values(l), (std::vector<int>{2}));
  EXPECT_TRUE(released.empty()) << "unlink frees nothing";
  // An unlinked node belongs to the caller, since al_list_destroy can no longer reach it. With a
  // null release function only the node goes and its data is not reported.
  al_list_free_node(nodes[0], nullptr);
  al_list_free_node(nodes[2], record_release);
  al_list_free_node(nodes[3], nullptr);
  EXPECT_EQ(released, std::vector<void *>{&v[2]});
  al_list_destroy(l);
  // Only the node still linked is released here, so &v[1] follows the &v[2] released by hand.
  EXPECT_EQ(released, (std::vector<void *>{&v[2], &v[1]}));
}

TEST(AlList, TimerListResortAndCount) {
  // The timer list is one pointer for the whole process and must be null at the start. The test
  // sets it back to null at the end for the same reason.
  EXPECT_EQ(al_timer_list, nullptr);
  EXPECT_EQ(al_timer_list_count(), 0);
  al_timer_list_resort();  // no timers: nothing happens

  int due[] = {100, 200, 300};
  al_timer_list = al_list_create(smaller_first, same_value, nullptr);
  for (int &d : due) al_list_insert(al_timer_list, &d);
  EXPECT_EQ(al_timer_list_count(), 3);
  al_list_first(al_timer_list);
  // The item is changed in place, so the list reads 250, 200, 300 and is out of order until the
  // resort. The cursor was put on this item just before, which lets the test see it travel along.
  due[0] = 250;
  al_timer_list_resort();
  EXPECT_EQ(values(al_timer_list), (std::vector<int>{200, 250, 300}));
  EXPECT_EQ(al_list_data(al_timer_list), &due[0]) << "the cursor stays on the moved timer";
  EXPECT_EQ(al_timer_list_count(), 3);
  al_list_destroy(al_timer_list);
  al_timer_list = nullptr;
}

}  // namespace
