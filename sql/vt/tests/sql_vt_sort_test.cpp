// The sort node over a test query: the keys name resolution makes (names, combined columns,
// numbers, multi-language columns), its errors, the array check, the retry keys and the retry
// filter asked of the child, the dump, and the order of its row source against sqlite3's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_sort.h"
#include "sql/vt/sql_vt_union.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/tests/sql_vt_test_node.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// An item: a name ("a") or a number ("#3"), then the direction.
struct Item {
  const char *text;
  int32_t descending = 0;
};

std::unique_ptr<SQLVTSortSpecList> Items(std::vector<Item> items, int32_t retry = 0) {
  auto list = std::make_unique<SQLVTSortSpecList>();
  for (const Item &i : items) {
    std::unique_ptr<SQLVTSortSpec> s;
    if (i.text[0] == '#') {
      s = std::make_unique<SQLVTSortSpec>(std::stoi(i.text + 1), nullptr, i.descending);
    } else {
      auto name = std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTSCIdentifier::String>(i.text));
      name->line = 3;
      s = std::make_unique<SQLVTSortSpec>(std::move(name), i.descending);
    }
    s->line = 3;
    list->Append(std::move(s));
  }
  list->retry_mode = retry;
  return list;
}

// a, s, ml, arr (3 elements), mla (ML STRING of 2), k1, k2, with the combined column k (k1, k2).
std::unique_ptr<TestNode> Query(std::vector<SQLRSTestLeaf::Row> rows = {}) {
  auto q = std::make_unique<TestNode>(
      std::vector<ColumnDescriptor>{Column("a", SQL_INTEGER), Column("s", SQL_STRING), Column("ml", SQL_ML_STRING),
                                    Column("arr", SQL_INTEGER, 3), Column("mla", SQL_ML_STRING, 2),
                                    Column("k1", SQL_INTEGER), Column("k2", SQL_INTEGER)},
      std::move(rows));
  q->level_table = "q";
  q->combined = {{"k", {5, 6}}};
  return q;
}

struct Sorted {
  std::unique_ptr<SQLStatementContext> ctx = std::make_unique<SQLStatementContext>();
  SQLVTNodePtr node;
  SQLVTTestListener listener;
  std::string error;
  // "column,language,descending" per key of the row source ("L" for the language parameter).
  std::string Keys() {
    if (!error.empty()) return error;
    SQLRowSourcePtr rs = node->CreateRS();
    auto *sort = dynamic_cast<SQLRSSort *>(rs.get());
    if (!sort) return "no sort";
    std::string out;
    for (const SQLSortSpec &k : sort->Keys())
      out += (out.empty() ? "" : " ") + std::to_string(k.column) + "," +
             (k.language == -1 ? "-1" : k.language == ctx->LanguageParameter()->GetId() ? "L" : "?") + "," +
             std::to_string(k.descending);
    return out;
  }
};

Sorted Resolve(std::vector<Item> items, int32_t retry = 0, std::unique_ptr<SQLVTNode> child = nullptr) {
  Sorted s;
  s.node = std::make_unique<SQLVTSort>(child ? std::move(child) : Query(), Items(std::move(items), retry));
  SQLVTScope scope;
  try {
    s.node = SQLVTNodeSend(std::move(s.node), &SQLVTNode::MapColumnNamesToIds, scope, *s.ctx, 0, nullptr, &s.listener);
    s.node->CheckSemantics();
  } catch (const SQLExSyntaxError &x) {
    s.error = std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message() + " @" +
              std::to_string(x.Position());
  } catch (const SQLException &x) {
    s.error = std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message();
  }
  return s;
}

}  // namespace

TEST(SqlVtSort, KeysAndErrors) {
  struct Case {
    std::vector<Item> items;
    const char *keys;
  } cases[] = {
      {{{"a", 1}, {"s"}}, "0,-1,1 1,-1,0"},
      {{{"#2", 1}, {"#1"}}, "1,-1,1 0,-1,0"},
      // An ML STRING key sorts in the statement's language; a STRING key has none.
      {{{"ml"}, {"s"}}, "2,L,0 1,-1,0"},
      // A combined column sorts by its parts, in the item's direction.
      {{{"k", 1}}, "5,-1,1 6,-1,1"},
      // The row source drops a key whose column came before.
      {{{"a"}, {"#1", 1}}, "0,-1,0"},
      {{{"#0"}}, "42I22 302 The ORDER BY number 0 is an invalid number. It must be between 1 and 7 @3"},
      {{{"#8"}}, "42I22 302 The ORDER BY number 8 is an invalid number. It must be between 1 and 7 @3"},
      {{{"x"}}, "42I23 302 ORDER BY column 'x' is not in SELECT clause @3"},
      // Arrays only of ML STRING.
      {{{"arr"}}, "42I47 302 Order by on array column not allowed"},
      {{{"mla"}}, "4,L,0"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolve(c.items).Keys(), c.keys) << c.keys;
  Sorted ml = Resolve({{"ml"}});
  EXPECT_EQ(ml.ctx->LanguageDependent(), 1);
  EXPECT_EQ(Resolve({{"s"}}).ctx->LanguageDependent(), 0);
  Sorted k = Resolve({{"k"}});
  EXPECT_EQ(k.listener.heard, std::vector<std::string>{"3 q.k"});
}

TEST(SqlVtSort, RetryKeys) {
  // A grouped query refuses RETRY before any item is looked at.
  auto grouped = Query();
  grouped->grouped = true;
  EXPECT_EQ(Resolve({{"#0"}}, 1, std::move(grouped)).error, "42I83 302 RETRY clause not allowed in grouped query @0");
  // One key per resolved column, each with its parameter and store; the child builds the filter.
  auto child = Query();
  TestNode *query = child.get();
  Sorted s = Resolve({{"k", 1}, {"a"}}, 2, std::move(child));
  ASSERT_EQ(s.error, "");
  ASSERT_TRUE(s.ctx->retry_keys);
  SQLRetrySpecList &keys = *s.ctx->retry_keys;
  ASSERT_EQ(keys.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(keys.At(i).output_column, std::vector<int32_t>({5, 6, 0})[size_t(i)]);
    EXPECT_EQ(keys.At(i).input_column, -1);
    EXPECT_EQ(keys.At(i).descending, i < 2 ? 1 : 0);
    EXPECT_TRUE(keys.At(i).parameter && keys.At(i).store);
  }
  EXPECT_NE(keys.At(0).parameter->GetId(), keys.At(1).parameter->GetId());
  EXPECT_EQ(s.ctx->retry_mode, 2);
  EXPECT_EQ(query->retry_filters, 1);
  // No sort without RETRY asks for a filter; a union refuses one (42I74).
  auto plain = Query();
  TestNode *plain_query = plain.get();
  Sorted unretried = Resolve({{"a"}}, 0, std::move(plain));
  EXPECT_EQ(unretried.ctx->retry_keys, nullptr);
  EXPECT_EQ(plain_query->retry_filters, 0);
  auto u = std::make_unique<SQLVTUnion>(Query(), Query(), 1);
  SQLStatementContext ctx;
  SQLVTRetrySpec spec(1);
  EXPECT_THROW(u->BuildRetryFilter(ctx, &spec, keys), SQLExSyntaxError);
}

TEST(SqlVtSort, Dump) {
  auto node = std::make_unique<SQLVTSort>(Query(), Items({{"a", 1}, {"#2"}}));
  auto dump = [&] {
    SQLTraceCapture capture(1);
    node->Dump();
    std::string text = capture.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  EXPECT_EQ(dump(), "VTSort(\n   SortSpecs:\n      SortSpec(a, DESCENDING)\n      SortSpec(2, ASCENDING)\n   Child:\n"
                    "      TestNode(7)\n)");
  SQLStatementContext ctx;
  SQLVTScope scope;
  node.reset(static_cast<SQLVTSort *>(
      SQLVTNodeSend(SQLVTNodePtr(node.release()), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0, nullptr, nullptr)
          .release()));
  EXPECT_EQ(dump(), "VTSort(\n   SortSpecs:\n      SortSpec(0, DESCENDING)\n      SortSpec(1, ASCENDING)\n   Child:\n"
                    "      TestNode(7)\n)");
}

// NULLs after the values ascending, before them descending: sqlite3's NULLS LAST and NULLS FIRST.
TEST(SqlVtSort, RowOrderMatchesSqlite) {
  const char *values[] = {"3", nullptr, "1", "3", nullptr, "2"};
  for (int32_t descending : {0, 1}) {
    std::vector<SQLRSTestLeaf::Row> rows;
    for (int n = 0; n < 6; ++n) {
      SQLRSTestLeaf::Row r(7);
      for (int c = 0; c < 7; ++c) {
        r[size_t(c)].SetType(c == 1 ? SQL_STRING : SQL_INTEGER);
        r[size_t(c)].SetNull();
      }
      if (values[n]) r[0].SetInteger(std::atoi(values[n]));
      r[5].SetInteger(n);
      rows.push_back(std::move(r));
    }
    Sorted s = Resolve({{"a", descending}, {"k1"}}, 0, Query(std::move(rows)));
    ASSERT_EQ(s.error, "");
    SQLRowSourcePtr rs = s.node->CreateRS();
    SQLPrepareContext prepare(0);
    rs->Prepare(prepare);
    rs->Exec();
    std::string got;
    while (rs->Fetch()) got += (got.empty() ? "" : " ") + std::to_string(rs->GetValueStoreAddr(5)->GetInteger());
    std::string answer = CommandOutput(
        std::string("sqlite3 :memory: \"WITH t(a, n) AS (VALUES (3, 0), (NULL, 1), (1, 2), (3, 3), (NULL, 4), (2, 5)) "
                    "SELECT group_concat(n, ' ') FROM (SELECT n FROM t ORDER BY a ") +
        (descending ? "DESC NULLS FIRST" : "ASC NULLS LAST") + ", n);\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(got, answer) << descending;
  }
}
