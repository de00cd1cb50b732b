// SL: the sorted array of (key, value) entries with binary search that the sort, project, group
// and union row sources keep their rows' order in. Where the search meets an equal key it stops,
// and an insert with equal keys allowed goes in at that position: the order of equal rows in a
// sorted result is that of this search, not the input's.
//
// The entries are kept in blocks of at most 2 * kBlock, so that an insert moves at most a block's
// entries and the blocks' start positions rather than every entry after it (a sort of 10^5 rows
// would otherwise move 10^9 entries); positions are those of one array all the same.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// The container exceptions of SL (not SQLException's family).
struct SLException {};
struct SLExDuplicate : SLException {};
struct SLExNotExists : SLException {};

template <class Key, class Value> class SL {
 public:
  struct Entry {
    Key key;
    Value value;
  };
  // Negative, zero or positive as `key` sorts before, with or after the entry's key.
  using Compare = int (*)(const Key &key, const Entry &entry, void *context);

  // The default comparison: the key's bytes as unsigned bytes in memory order.
  SL() : compare_(CompareBytes), context_(nullptr) {}
  SL(Compare compare, void *context) : compare_(compare), context_(context) {}

  void AllowDuplicates() { flags_ |= kEqualKeys; }

  // Inserts at the position the search stops at; SLExDuplicate (nothing changed) when the key is
  // there and equal keys are not allowed.
  void Insert(const Key &key, const Value &value) { InsertAt(Search(key, true), Entry{key, value}); }
  // The value of the first entry the search meets with an equal key; SLExNotExists when none.
  // Valid until the next insert.
  Value *Find(const Key &key) {
    size_t at = Search(key, false);
    if (at >= size_ || compare_(key, Get(at), context_) != 0) throw SLExNotExists();
    return &Get(at).value;
  }

  int32_t Count() const { return int32_t(size_); }
  Entry &At(int32_t i) { return Get(size_t(i)); }
  const Entry &At(int32_t i) const { return Get(size_t(i)); }
  // Empties the array.
  void Clear() {
    blocks_.clear();
    starts_.clear();
    size_ = 0;
  }

  // Iteration in order: First (false when empty), Next (false after the last).
  bool First() {
    position_ = 0;
    return size_ != 0;
  }
  bool Next() { return ++position_ < size_; }
  const Key &CurrentKey() const { return Get(position_).key; }
  Value &CurrentValue() { return Get(position_).value; }

 private:
  static constexpr uint32_t kEqualKeys = 1;
  static constexpr size_t kBlock = 512;

  // The block holding position i (the last one for the end position); the block found last is
  // tried first, as a search's later steps and a walk in order stay inside one block.
  size_t BlockOf(size_t i) const {
    if (hint_ < starts_.size() && starts_[hint_] <= i && (hint_ + 1 == starts_.size() || i < starts_[hint_ + 1]))
      return hint_;
    hint_ = size_t(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    return hint_;
  }
  Entry &Get(size_t i) {
    size_t b = BlockOf(i);
    return blocks_[b][i - starts_[b]];
  }
  const Entry &Get(size_t i) const {
    size_t b = BlockOf(i);
    return blocks_[b][i - starts_[b]];
  }
  void InsertAt(size_t at, Entry entry) {
    if (blocks_.empty()) {
      blocks_.emplace_back();
      starts_.push_back(0);
    }
    size_t b = BlockOf(at);
    std::vector<Entry> &block = blocks_[b];
    block.insert(block.begin() + std::ptrdiff_t(at - starts_[b]), std::move(entry));
    ++size_;
    for (size_t j = b + 1; j < starts_.size(); ++j) ++starts_[j];
    if (block.size() > 2 * kBlock) {
      std::vector<Entry> upper(block.begin() + std::ptrdiff_t(kBlock), block.end());
      block.resize(kBlock);
      blocks_.insert(blocks_.begin() + std::ptrdiff_t(b + 1), std::move(upper));
      starts_.insert(starts_.begin() + std::ptrdiff_t(b + 1), starts_[b] + kBlock);
    }
  }

  static int CompareBytes(const Key &key, const Entry &entry, void *) {
    static_assert(std::is_trivially_copyable_v<Key>, "the byte comparison needs a plain key");
    return std::memcmp(&key, &entry.key, sizeof(Key));
  }

  // The binary search: halves [low, high) around middle until an equal key is met (its position)
  // or the range is empty (the insert position). For an insert an equal key is a duplicate
  // unless equal keys are allowed.
  size_t Search(const Key &key, bool inserting) const {
    size_t low = 0, high = size_, middle = high / 2;
    while (low < high) {
      int c = compare_(key, Get(middle), context_);
      if (c == 0) {
        if (inserting && !(flags_ & kEqualKeys)) throw SLExDuplicate();
        return middle;
      }
      if (c < 0)
        high = middle;
      else
        low = middle + 1;
      middle = (low + high) / 2;
    }
    return middle;
  }

  std::vector<std::vector<Entry>> blocks_;
  std::vector<size_t> starts_;  // the position of each block's first entry
  mutable size_t hint_ = 0;
  size_t size_ = 0;
  uint32_t flags_ = 0;
  Compare compare_;
  void *context_;
  size_t position_ = 0;
};
