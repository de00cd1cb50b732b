// Finding table definitions: from the store, duplicated from another company, for the companies
// that share a table's data; the refused lookups; index match kinds; reference completeness and
// the pending list.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "dbcommon/driver_params.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;

TEST(DbsDdFind, FromTheStoreOrDuplicatedFromAnotherCompany) {
  TestServer server;
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dbs_find_dd("ttadv304", 100), dd);
  dbs_dd *copy = dbs_find_dd("ttadv304", 200);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, dd);
  EXPECT_STREQ(copy->key_name, "ttadv304200");
  EXPECT_EQ(copy->compnr, 200);
  EXPECT_EQ(copy->data_compnr, 200);
  EXPECT_STREQ(copy->physical_name, "ttadv304_200");
  EXPECT_EQ(copy->columns, dd->columns);   // the layout is shared
  EXPECT_NE(copy->indexes, dd->indexes);   // the index records are its own
  EXPECT_EQ(dbs_find_dd("ttadv304", 200), copy);  // in the store from now on
  // Refused before any lookup, and unknown tables.
  dbs_errno = 0;
  EXPECT_EQ(dbs_find_dd("ttadv304", 1000), nullptr);
  EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
  dbs_errno = 0;
  EXPECT_EQ(dbs_find_dd("ttadv3040", 100), nullptr);
  EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
  EXPECT_EQ(dbs_find_dd("ttadv999", 100), nullptr);
  EXPECT_EQ(dbs_errno, DBS_E_DD_MISSING);
}

// A lookup answers from the store as it is now: a definition built again, or a store made anew
// for the next server, is found in place of the one found before.
TEST(DbsDdFind, FindsWhatTheStoreHoldsNow) {
  {
    TestServer server;
    dbs_dd *first = server.Build(Info("ttadv304"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dbs_find_dd("ttadv304", 100), first);
    dbs_dd *again = server.Build(Info("ttadv304"));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(dbs_find_dd("ttadv304", 100), again);
    EXPECT_EQ(dbs_find_dd("ttadv304", 100), again);
  }
  TestServer fresh;
  dbs_errno = 0;
  EXPECT_EQ(dbs_find_dd("ttadv304", 100), nullptr);
  EXPECT_EQ(dbs_errno, DBS_E_DD_MISSING);
  dbs_dd *built = fresh.Build(Info("ttadv304"));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(dbs_find_dd("ttadv304", 100), built);
}

// Storage parameters of ttmlf100 in company 200 only: the table's word, and those of indexes 1
// and 4. A duplicate takes them (the other indexes the table's word, the shadow's indexes the word
// of the base index of the same number) and hands them to the layer; without parameters the
// words of the definition copied stay.
int StorageParams(const char *table, int company, const char *name, uint32_t *word) {
  if (std::strcmp(table, "ttmlf100") != 0 || company != 200) return 0;
  const std::map<std::string, uint32_t> given = {{"T", 0x10}, {"I1", 0x11}, {"I4", 0x44}};
  auto it = given.find(name);
  if (it == given.end()) return 0;
  *word = it->second;
  return 1;
}
dbs_table_options duplicated;
int KeepOptions(dbs_dd *dd, dbs_table_options *options) {
  duplicated = *options;
  return dd_test::Duplicate(dd, options);
}

TEST(DbsDdFind, DuplicatesTakeTheStorageOptionsOfTheirCompany) {
  TestServer server;
  server.ops.slots.dd_duplicate = KeepOptions;
  qdb_driver_params_source previous = qdb_set_driver_params_source(StorageParams);
  dbs_dd *dd = server.Build(Info("ttmlf100"));
  ASSERT_NE(dd, nullptr) << dbs_errno;
  dbs_dd *other = dbs_find_dd("ttmlf100", 300);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->idxopt, 0u);
  for (int i = 0; i < other->n_indexes; i++) EXPECT_EQ(other->indexes[i].Opt, 0u) << i;
  dbs_dd *copy = dbs_find_dd("ttmlf100", 200);
  ASSERT_NE(copy, nullptr) << dbs_errno;
  EXPECT_EQ(copy->idxopt, 0x10u);
  EXPECT_EQ(duplicated.idxopt, 0x10u);
  ASSERT_EQ(copy->n_indexes, 6);
  const uint32_t want[] = {0x11, 0x10, 0x10, 0x44, 0x10, 0x10};
  for (int i = 0; i < copy->n_indexes; i++) {
    EXPECT_EQ(copy->indexes[i].Opt, want[copy->indexes[i].number - 1]) << i;
    EXPECT_EQ(duplicated.index[i], copy->indexes[i].Opt) << i;
    EXPECT_EQ(dd->indexes[i].Opt, 0u) << i;  // the definition copied keeps its own
  }
  ASSERT_NE(copy->shadow, nullptr);
  EXPECT_EQ(copy->shadow->indexes[0].number, 1);
  EXPECT_EQ(copy->shadow->indexes[0].Opt, 0x11u);
  for (int i = 0; i < copy->shadow->n_indexes; i++) {
    const dbs_index *x = &copy->shadow->indexes[i];
    EXPECT_EQ(x->Opt, dbs_find_index_by_number(copy, x->number)->Opt) << x->number;
  }
  qdb_set_driver_params_source(previous);
}

// Companies 101 and 102 keep their data in 100's table: building one makes the others.
TEST(DbsDdFind, CompaniesSharingATableShareItsPhysicalTable) {
  TestServer server;
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, {"key", {{"ttadv", {{100, {101, 102}}}}}}), 0);
  dbs_dd *dd = server.Build(Info("ttadv304", 101));
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dd->data_compnr, 100);
  ASSERT_EQ(dd->n_compnrs, 1);
  EXPECT_EQ(dd->compnrs[0], 102);
  EXPECT_STREQ(dd->physical_name, "ttadv304_100");
  for (int company : {100, 102}) {
    char key[16];
    std::snprintf(key, sizeof key, "ttadv304%03d", company);
    dbs_dd *other = dbs_dd_lookup(server.ops.dd_store, key);
    ASSERT_NE(other, nullptr) << company;
    EXPECT_STREQ(other->physical_name, "ttadv304_100") << company;
  }
}

TEST(DbsDdFind, IndexMatchKinds) {
  TestServer server;
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  dbs_column *code = dbs_dict_find_column(dd, "code"), *desc = dbs_dict_find_column(dd, "desc"),
             *qty = dbs_dict_find_column(dd, "qty"), *amount = dbs_dict_find_column(dd, "amount");
  struct Case {
    std::vector<dbs_column *> list;
    int index, kind, count;
  } cases[] = {
      {{code}, 1, DBS_MATCH_UNIQUE, 1},
      {{code, qty}, 1, DBS_MATCH_UNIQUE, 2},
      {{code, qty, amount}, 3, DBS_MATCH_UNIQUE, 3},  // the later unique index that agrees whole
      {{desc, qty}, 2, DBS_MATCH_DUPLICATE, 2},
      {{desc}, 2, DBS_MATCH_LIST, 1},
      {{desc, amount}, 2, DBS_MATCH_LEADING, 1},
      {{qty}, 1, DBS_MATCH_NONE, 0},
  };
  for (const Case &c : cases) {
    std::vector<dbs_column *> list = c.list;
    list.push_back(nullptr);
    int kind = 0, count = -1;
    dbs_index *x = dbs_dict_find_index(dd, list.data(), &kind, &count);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->number, c.index) << c.list.size();
    EXPECT_EQ(kind, c.kind) << c.list.size();
    EXPECT_EQ(count, c.count) << c.list.size();
  }
  dbs_column *ab[] = {code, qty};
  EXPECT_EQ(dbs_index_match(dbs_find_index_by_number(dd, 3), ab, 2), DBS_MATCH_LIST);
  EXPECT_EQ(dbs_index_allows_duplicates(dd, 2), 1);
  EXPECT_EQ(dbs_index_allows_duplicates(dd, 1), 0);
  EXPECT_EQ(dbs_index_allows_duplicates(dd, 4), -1);
  // The column search goes by unsigned bytes.
  EXPECT_EQ(dbs_dict_find_column(dd, "Refcntd"), dd->refcntd);
  EXPECT_EQ(dbs_dict_find_column(dd, "\xe4"), nullptr);
}

TEST(DbsDdFind, ReferencesCompleteOnceTheOtherTableIsLoaded) {
  TestServer server;
  dbs_dd *item = server.Build(Info("ttadv304"));
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(check_dd_references_complete_for_update(item));  // ttadv310 refers to it
  EXPECT_EQ(add_dd_to_pending(item), 1);
  dbs_dd *order = server.Build(Info("ttadv310"));
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(order->n_outgoing, 1);
  EXPECT_EQ(order->outgoing[0].own, dbs_dict_find_column(order, "item"));
  EXPECT_TRUE(check_dd_references_complete_for_update(order));
  EXPECT_EQ(order->outgoing[0].other, item);
  EXPECT_EQ(order->outgoing[0].target, item->indexes[0].parts[0]);
  EXPECT_TRUE(check_dd_references_complete_for_update(item));
  EXPECT_EQ(item->state & (REFERENCES_COMPLETE | REFERENCES_COMPLETE_FOR_UPDATE),
            REFERENCES_COMPLETE | REFERENCES_COMPLETE_FOR_UPDATE);
  EXPECT_EQ(add_dd_to_pending(order), 0);
}

}  // namespace
