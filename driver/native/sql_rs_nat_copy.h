// The result layout of a native statement and the copying of each fetched row: a select item may
// take several DBMS columns (a value stored in parts, a compressed array, a multi-language column
// with a code column and its parts per data language); those are received into stores of their
// own and put together again after each fetch, so that the statement only ever fills plain stores.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"

struct dbs_column;

class SQLRSNatRowCopy {
 public:
  enum Kind : int32_t { PLAIN = 0, EXPANDED = 1, MULTI_LANGUAGE = 2 };
  struct Item {
    Kind kind = PLAIN;
    const dbs_column *first = nullptr;  // the DD chain of an expanded or multi-language item
    ColumnDescriptor descriptor;
  };
  // The DBMS columns of the items in order, each received by its output store (plain) or a store
  // of its own; `outputs` has one store per item and outlives the copy.
  SQLRSNatRowCopy(const std::vector<Item> &items, SQLValueStore *outputs);

  const std::vector<ColumnDescriptor> &Columns() const { return columns_; }
  const std::vector<SQLValueStore *> &Stores() const { return stores_; }
  // The intermediate store i (the DBMS columns of expanded and multi-language items in order).
  SQLValueStore &Intermediate(size_t i) { return intermediate_[i]; }

  // The fetched row into the outputs.
  void Copy();

  // The TSS store mode (1 plain text, 2 UTF-T), asked once; tests set it.
  static int32_t StoreMode();
  static void SetStoreMode(int32_t mode);

 private:
  void CopyCompressed(const Item &item, SQLValueStore &out, size_t &k);
  void CopySplit(const Item &item, SQLValueStore &out, size_t &k);
  void CopyLanguages(const Item &item, SQLValueStore &out, size_t &k);

  std::vector<Item> items_;
  SQLValueStore *outputs_;
  std::vector<ColumnDescriptor> columns_;
  std::vector<SQLValueStore *> stores_;
  std::vector<SQLValueStore> intermediate_;
};
