// SQLVSBuffer: an append-only store of rows of value stores for the row sources that hold many
// rows (sort, project, group, union, join, the prepared row set). Each row is known by its offset
// in a virtual row file; a bounded cache keeps the most recently used rows in memory and the
// others go to a spill file (SQLTempFile) in the temporary directory, made when a row first leaves.
#pragma once
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_string.h"
#include "sql/core/sql_value_store.h"

// The owner's resource vesk_sql_cacherows: rows a buffer keeps in memory (below 2: 71).
void sql_vs_buffer_set_cache_rows(int32_t vesk_sql_cacherows);

// A spill file: "sql" and letters in base 52 under the temporary directory, created exclusively
// (mode 0600, never through a link; an existing name gives a new one); Close removes it.
class SQLTempFile {
 public:
  SQLTempFile() = default;
  SQLTempFile(const SQLTempFile &) = delete;
  SQLTempFile &operator=(const SQLTempFile &) = delete;
  ~SQLTempFile() { Close(); }

  // The name of draw n: "<dir>/sql<letters of n, least significant first>".
  static SQLString NameFor(const char *dir, uint32_t n);
  // The draw of a name: the 15 random bits with the process id shifted by 16, in 32 bits.
  static uint32_t Draw(int random, int pid) { return (uint32_t(pid) << 16) | (uint32_t(random) & 0x7FFF); }

  // Throws QP020 (311) when no file can be made.
  void Open();
  // Closes and removes the file; a failure of either step is logged and the other still runs.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const SQLString &Name() const { return name_; }
  // n bytes at an offset; QP020 on any failure (a short read among them).
  void ReadAt(uint32_t offset, void *bytes, size_t n);
  void WriteAt(uint32_t offset, const void *bytes, size_t n);

 private:
  SQLString name_;
  int fd_ = -1;
};

// A row's reference: kind 0 and its offset in the row file.
struct SQLRowRef {
  int32_t kind = 0;
  uint32_t offset = 0;
};

class SQLVSBuffer {
 public:
  // n columns described by `columns` (kept by the caller). Rows have fixed records when every
  // column has a fixed size, else variable ones.
  SQLVSBuffer(int32_t n, const ColumnDescriptor *const *columns);
  SQLVSBuffer(const SQLVSBuffer &) = delete;
  SQLVSBuffer &operator=(const SQLVSBuffer &) = delete;
  ~SQLVSBuffer();

  // A copy of the row's n values at the end; QP020 when a row that must leave memory cannot be
  // written (the buffer then holds what it held before).
  void AddRow(SQLRowRef &ref, const SQLValueStore *values);
  // The row's n stores, valid until the next call of the buffer; ForUpdate marks the row
  // changed, so that what the caller changes in the stores is written when it leaves memory.
  const SQLValueStore *GetRow(const SQLRowRef &ref);
  SQLValueStore *GetRowForUpdate(const SQLRowRef &ref);
  // Sequential reading in row-file order, each row once; null at the end.
  void Rewind() { read_position_ = 0; }
  const SQLValueStore *NextRow();
  SQLValueStore *NextRowForUpdate();
  // Forgets every row and removes the spill file; the read position stays.
  void Clear();

  bool HasFixedRecords() const { return fixed_; }
  uint32_t FixedRecordSize() const { return fixed_size_; }
  int32_t CacheCapacity() const { return capacity_; }
  bool Spilled() const { return file_.IsOpen(); }
  const SQLString &SpillFileName() const { return file_.Name(); }

 private:
  struct Node {
    bool dirty = false;
    bool written = false;      // variable records: the row has a record in the file
    uint32_t offset = 0;
    uint32_t record_size = 0;  // variable records: the slot at the row's own offset
    std::vector<SQLValueStore> values;
  };
  using Lru = std::list<Node>;  // most recently used first

  Node *Next();
  Node &LoadRow(uint32_t offset);
  // A node to fill: a new one while the cache has room, else the least recently used one,
  // written first when it is dirty and then unlinked.
  Lru::iterator TakeNode();
  void SpillNode(Node &node);
  void WriteRow(Node &node);
  void ReadRow(uint32_t offset, Node &node);
  uint32_t RecordSize(const SQLValueStore *values) const;
  void Encode(const SQLValueStore *values, std::vector<unsigned char> &out) const;
  void Decode(const unsigned char *body, size_t size, Node &node) const;
  void Link(Lru::iterator it);

  int32_t n_;
  std::vector<const ColumnDescriptor *> columns_;
  bool fixed_ = true;
  uint32_t fixed_size_ = 0;
  uint32_t end_ = 0;
  uint32_t read_position_ = 0;
  int32_t capacity_;
  Lru lru_;
  std::unordered_map<uint32_t, Lru::iterator> index_;
  std::vector<unsigned char> io_;
  SQLTempFile file_;
};
