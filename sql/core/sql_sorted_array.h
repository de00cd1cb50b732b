// SL: the sorted array of (key, value) entries with binary search that the sort, project, group
// and union row sources keep their rows' order in. Where the search meets an equal key it stops,
// and an insert with equal keys allowed goes in at that position: the order of equal rows in a
// sorted result is that of this search, not the input's.
#pragma once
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
  void Insert(const Key &key, const Value &value) {
    size_t at = Search(key, true);
    entries_.insert(entries_.begin() + std::ptrdiff_t(at), Entry{key, value});
  }
  // The value of the first entry the search meets with an equal key; SLExNotExists when none.
  Value *Find(const Key &key) {
    size_t at = Search(key, false);
    if (at >= entries_.size() || compare_(key, entries_[at], context_) != 0) throw SLExNotExists();
    return &entries_[at].value;
  }

  int32_t Count() const { return int32_t(entries_.size()); }
  Entry &At(int32_t i) { return entries_[size_t(i)]; }
  const Entry &At(int32_t i) const { return entries_[size_t(i)]; }
  // Empties the array.
  void Clear() { entries_.clear(); }

  // Iteration in order: First (false when empty), Next (false after the last).
  bool First() {
    position_ = 0;
    return !entries_.empty();
  }
  bool Next() { return ++position_ < entries_.size(); }
  const Key &CurrentKey() const { return entries_[position_].key; }
  Value &CurrentValue() { return entries_[position_].value; }

 private:
  static constexpr uint32_t kEqualKeys = 1;

  static int CompareBytes(const Key &key, const Entry &entry, void *) {
    static_assert(std::is_trivially_copyable_v<Key>, "the byte comparison needs a plain key");
    return std::memcmp(&key, &entry.key, sizeof(Key));
  }

  // The binary search: halves [low, high) around middle until an equal key is met (its position)
  // or the range is empty (the insert position). For an insert an equal key is a duplicate
  // unless equal keys are allowed.
  size_t Search(const Key &key, bool inserting) const {
    size_t low = 0, high = entries_.size(), middle = high / 2;
    while (low < high) {
      int c = compare_(key, entries_[middle], context_);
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

  std::vector<Entry> entries_;
  uint32_t flags_ = 0;
  Compare compare_;
  void *context_;
  size_t position_ = 0;
};
