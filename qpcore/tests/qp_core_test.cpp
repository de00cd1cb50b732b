// The vocabulary, the QP list and the hint record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/al_mem.h"
#include "qpcore/qp_model.h"

namespace {

// The name table has to be filled by qp_token_names_init before a lookup can succeed. Several ids
// share one kind, such as 1, 20, 22 and 111 with kind 25, so a kind never identifies a token.
TEST(QpVocabulary, NamesAndKinds) {
  qp_token_names_init();
  struct Case {
    int id;
    const char *name;
    uint16_t kind;
  } cases[] = {{1, "=", 25}, {20, "NOT BETWEEN", 25}, {22, "NOT_INRANGE", 25}, {15, "EXISTS", 9}, {40, "QpcCol", 10},
               {41, "QpcSelPart", 18}, {51, "QpcDbView", 2}, {111, "LIKE", 25}, {154, "\\", 0},
               {186, "DBV_HINTS", 0}, {211, "AllowedCompnrs", 2}, {229, "DBV_RCV_ERROR", 0}};
  for (const Case &c : cases) {
    EXPECT_STREQ(qp_token_name(c.id), c.name) << c.id;
    EXPECT_EQ(qp_token_kind(c.id), c.kind) << c.id;
  }
  // The two clause checks are independent: 40 passes only the first and 42 only the second.
  EXPECT_TRUE(qp_token_in_where(40));
  EXPECT_FALSE(qp_token_in_having(40));
  EXPECT_TRUE(qp_token_in_having(42));
  EXPECT_FALSE(qp_token_in_where(42));
  testing::internal::CaptureStderr();
  EXPECT_EQ(qp_token_name(19), nullptr);
  EXPECT_EQ(qp_token_kind(300), 0);
  std::string out = testing::internal::GetCapturedStderr();
  // Only the start of the report is compared; what follows the colon is left open.
  EXPECT_EQ(out.find("Illegal condition at qp_oper.c:"), 0u) << out;
  testing::internal::CaptureStderr();
  // Id 1 is already taken by the init call, and repeating even the same name and kind is reported.
  qp_token_register(1, "=", 25);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Duplicate entry 1\n");
}

TEST(QpList, CursorAndRemoval) {
  int32_t pool = al_group_create(1024, 0);
  QpList *list = nullptr;
  ASSERT_EQ(qp_list_new(&list, pool), 0);
  EXPECT_EQ(qp_list_first(list), nullptr);
  EXPECT_EQ(qp_list_remove_first(list), -1);
  int a = 1, b = 2, c = 3;
  for (int *p : {&a, &b, &c}) ASSERT_EQ(qp_list_add(list, p), 0);
  EXPECT_EQ(qp_list_first(list), &c);  // added at the head
  EXPECT_EQ(qp_list_next(list), &b);
  // What goes is the element last read, here b, not the head c; the cursor then moves on to a.
  EXPECT_EQ(qp_list_remove_first(list), 0);
  EXPECT_EQ(qp_list_remove_first(list), -1);  // one removal per element read
  EXPECT_EQ(qp_list_next(list), &a);
  EXPECT_EQ(qp_list_next(list), nullptr);
  std::vector<int *> left;
  for (void *p = qp_list_first(list); p; p = qp_list_next(list)) left.push_back(static_cast<int *>(p));
  EXPECT_EQ(left, (std::vector<int *>{&c, &a}));
  qp_list_free(list);
  al_group_delete(pool);
}

TEST(QpHints, SettersMarkTheirBits) {
  int32_t pool = al_group_create(1024, 0);
  QpHints *h = qp_hints_new(pool);
  ASSERT_TRUE(h);
  qp_hints_set_current(h);
  // The setters take no record and write to the one made current above.
  qp_hints_set_buffer(10);
  qp_hints_set_row_mode(2);
  EXPECT_EQ(qp_hints_set_text("go"), 0);
  qp_hints_clear_numbers();
  for (int n : {1, 2, 3, 4}) EXPECT_EQ(qp_hints_buffer_number(n), 0);
  EXPECT_EQ(qp_hints_buffer_number(5), -1);
  QpTable table{};
  // The entry takes over the numbers buffered so far: four, as the fifth was refused.
  EXPECT_EQ(qp_hints_add_index(&table, 2), 0);
  EXPECT_EQ(h->mask, uint32_t(QPH_BUFFER | QPH_ROW_MODE | QPH_TEXT | QPH_INDEX));
  EXPECT_TRUE(qp_hints_any(h->mask));
  // These two bits alone do not count as hints.
  EXPECT_FALSE(qp_hints_any(QPH_BUFFER | QPH_ARRAY_SIZE));
  auto *e = static_cast<QpIndexHint *>(qp_list_first(h->index_hints));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->count, 4);
  EXPECT_EQ(e->numbers[3], 4);
  EXPECT_EQ(e->direction, 2);
  EXPECT_STREQ(h->text, "go");
  qp_hints_free(h);
  EXPECT_EQ(qp_hints_current(), nullptr);
  al_group_delete(pool);
}

}  // namespace
