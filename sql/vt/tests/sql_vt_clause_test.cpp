// The clause objects: the select item dumps, the select list's growth, the take operations, the
// owning lists, the hint clause and the index-number record's bound of four.
#include "sql/vt/sql_vt_clause.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::Int;
using ntv_test::SQLTraceCapture;

namespace {

std::unique_ptr<SQLVTName> Part(const char *text) { return std::make_unique<SQLVTName>(text); }

// The identifier takes ownership of the name part. Its text comes out in lower case: "T" is dumped
// as t.
std::unique_ptr<SQLVTSCIdentifier> Name(const char *text) { return std::make_unique<SQLVTSCIdentifier>(Part(text)); }

// The capture must exist before the dump starts, and its text is copied out before it goes away.
std::string DumpOf(const SQLVTSelectItem &item) {
  SQLTraceCapture capture(1);
  item.Dump();
  return capture.Text();
}

}  // namespace

// The constructor takes the result parameter before the alias, while the dump prints the alias
// first, in quotes, and then the parameter after a colon. With "v" and "total" this gives
// "total",:v.
TEST(SQLVTSelectItem, Dumps) {
  EXPECT_EQ(DumpOf(SQLVTSelectItem(Int(5), Part("v"), Part("total"))), "VTSelectItem(IntegerConst(5),\"total\",:v)\n");
  // An item built without arguments stands for the star.
  EXPECT_EQ(DumpOf(SQLVTSelectItem()), "VTSelectItem(*,NULL,NULL)\n");
  EXPECT_EQ(DumpOf(SQLVTSelectItem(Name("T"))), "VTSelectItem(t,NULL,NULL)\n");
  EXPECT_EQ(DumpOf(SQLVTSelectItem(SQLVTSelectItem::COLUMN, Name("Ord.Amount"), nullptr, Part("a"))),
            "VTSelectItem(ord.amount,\"a\",NULL)\n");
  EXPECT_EQ(DumpOf(SQLVTSelectItem(SQLVTSelectItem::PSEUDO_COLUMN, Name("_compnr"), Part("c"), nullptr)),
            "VTSelectItem(_compnr,NULL,:c)\n");
}

TEST(SQLVTSelectItem, TakeOperationsMoveTheTextsOut) {
  SQLVTSelectItem item(Int(5), Part("v"), Part("total"));
  EXPECT_EQ(item.TakeResultParameter(), SQLString("v"));
  // The first take emptied the field, so a second one finds no value instead of an empty string.
  EXPECT_EQ(item.TakeResultParameter(), std::nullopt);
  EXPECT_EQ(item.TakeAlias(), SQLString("total"));
  EXPECT_EQ(item.target, nullptr);
  EXPECT_EQ(item.alias, nullptr);
  SQLVTSCValueExprPtr e = item.TakeExpression();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->IsIntegerConst());
  EXPECT_EQ(item.expression, nullptr);
  // An item whose expression was taken prints an empty first field, not the star, so a null
  // expression alone does not make an item a star.
  EXPECT_EQ(DumpOf(item), "VTSelectItem(,NULL,NULL)\n");
}

TEST(SQLVTSelectList, TwentyFiveItemsGrowTheArray10_13_16_20_26) {
  SQLVTSelectList list;
  EXPECT_EQ(list.flags, 0);
  EXPECT_EQ(list.flags2, 0);
  // No room is reserved before the first append.
  EXPECT_EQ(list.items.Capacity(), 0);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 25; ++i) {
    list.Append(std::make_unique<SQLVTSelectItem>(Int(i), nullptr, nullptr));
    // Only a change of capacity is recorded, so the vector ends up holding the growth steps.
    if (capacities.empty() || capacities.back() != list.items.Capacity()) capacities.push_back(list.items.Capacity());
  }
  // The steps fit a growth by 1.3 rounded down: 10 gives 13, 13 gives 16 (16.9), 16 gives 20
  // (20.8) and 20 gives 26, which has room for all 25.
  EXPECT_EQ(capacities, (std::vector<int32_t>{10, 13, 16, 20, 26}));
  ASSERT_EQ(list.items.Count(), 25);
  // The expected constant is a new object, so the comparison is by structure. It shows that the
  // last item is in its place after four enlargements.
  EXPECT_TRUE(vt_exprs_equal(list.items.At(24)->expression.get(), Int(24).get()));
}

TEST(SQLVTClauses, ListsOwnTheirItems) {
  auto log = std::make_shared<std::vector<int>>();
  SQLVTSortSpecList sorts;
  // The sort specification is built in three ways: from a name, and from a position with the other
  // two arguments in either order. Both position forms must store the number in `position`.
  sorts.Append(std::make_unique<SQLVTSortSpec>(Name("a"), 1));
  sorts.Append(std::make_unique<SQLVTSortSpec>(2, nullptr, 0));
  sorts.Append(std::make_unique<SQLVTSortSpec>(3, 1, nullptr));
  EXPECT_EQ(sorts.items.At(0)->name->Text(), "a");
  EXPECT_EQ(sorts.items.At(0)->descending, 1);
  EXPECT_EQ(sorts.items.At(1)->position, 2);
  EXPECT_EQ(sorts.items.At(2)->position, 3);
  SQLVTSetClauseList sets;
  // The value comes first and the column second, the reverse of how an assignment is written.
  sets.Append(std::make_unique<SQLVTSetClause>(Int(1), Name("qty")));
  EXPECT_EQ(sets.items.front()->column->Text(), "qty");
  SQLVTSCValueExprList values;
  values.Append(Int(1));
  values.Append(Int(2));
  EXPECT_EQ(values.items.size(), 2u);
  // Freed with the lists; the leak check sees the rest.
}

TEST(SQLVTHints, IndexHintsKeepFourNumbersAndRefuseAFifth) {
  SQLVTIndexNumbers numbers;
  // 200 is above 127, so it would come back negative if the numbers were held as signed bytes.
  for (uint8_t n : {1, 2, 200, 4}) EXPECT_TRUE(numbers.Add(n));
  // The refused number must leave the record as it was: the count stays 4 and the first four
  // numbers are intact.
  EXPECT_FALSE(numbers.Add(5));
  EXPECT_EQ(numbers.count, 4);
  EXPECT_EQ(std::vector<int>(numbers.numbers, numbers.numbers + 4), (std::vector<int>{1, 2, 200, 4}));

  SQLVTHints clause;
  // A new clause already owns a hints object with an empty mask, so a caller can set hints without
  // creating one.
  ASSERT_NE(clause.Hints(), nullptr);
  EXPECT_EQ(clause.Hints()->Mask(), 0);
  // The ordering is an argument of its own, and the clause stores it in the entry beside the
  // numbers.
  clause.AddIndexHint(Name("T1"), numbers, 2);
  SQLVTIndexNumbers one;
  one.Add(7);
  clause.AddIndexHint(Name("t2"), one, 0);
  ASSERT_EQ(clause.IndexHints().size(), 2u);
  const SQLVTIndexHint &first = clause.IndexHints().front();
  EXPECT_EQ(first.table->Text(), "t1");
  EXPECT_EQ(first.index.count, 4);
  EXPECT_EQ(first.index.numbers[2], 200);
  EXPECT_EQ(first.index.ordering, 2);
  EXPECT_EQ(clause.IndexHints().back().index.count, 1);
  clause.Hints()->SetRowMode(1);
  // Ownership passes to the caller together with the modes set so far. The clause then has no
  // hints object, so later settings through Hints() are not possible.
  std::unique_ptr<SQLHints> taken = clause.TakeHints();
  EXPECT_EQ(clause.Hints(), nullptr);
  EXPECT_EQ(taken->Mask(), SQLHints::ROW_MODE);
}
