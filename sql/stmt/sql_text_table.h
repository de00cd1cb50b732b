// SQLTextTable: the whole text of one text number in one language from the text table
// "tttxt010" (one row per text number, language and sequence number, each a fragment of the text).
// One execution tree for the lookup, built by hand from row sources, kept for the process and run
// once per lookup: the fetch leaf of the table, ctxt = <number> AND clan = <language>, the
// projection of seqe and text, sorted on seqe.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/rsexpr/sql_row_source.h"

class SQLTextTable {
 public:
  // The fetch leaf of the text table for the lookup's key (the network fetch leaf of the company).
  using LeafMaker = std::function<SQLRowSourcePtr(int32_t key)>;
  explicit SQLTextTable(LeafMaker leaves);
  ~SQLTextTable();
  SQLTextTable(const SQLTextTable &) = delete;
  SQLTextTable &operator=(const SQLTextTable &) = delete;

  // The process's instance over the network fetch leaf, made on first use.
  static SQLTextTable &Instance();

  // The text of `text` in `language` into `result` (NULL when no row): the fragments in sequence
  // order, trailing blanks of the whole removed. The tree is built for `key` when it was built
  // for another, and attached to `session`. An exception of the row sources passes on after the
  // tree was broken; the tree stays for the next lookup.
  void Lookup(int32_t key, int32_t text, char language, int32_t session, SQLValueStore &result);
  // Closes the tree when it is attached (a database session ends).
  void Detach();
  // The tree and its parameters freed (the engine's shutdown); the next lookup builds anew.
  void Clear();

  int32_t BuiltFor() const { return built_for_; }
  int32_t AttachedSession() const { return attached_; }

 private:
  void Build(int32_t key);

  LeafMaker leaves_;
  std::unique_ptr<SQLExecTree> tree_;
  int32_t built_for_ = -1;
  int32_t attached_ = 0;
  std::unique_ptr<SQLParameter> number_, language_;
  SQLValueStore *text_ = nullptr;
};
