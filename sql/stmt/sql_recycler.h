// Recycler: the least-recently-used cache of the statement layer (parse results by text, execution
// trees by their key). An entry is never used in place: a user takes it out and inserts it again.
// Equal keys may be held at once; Take finds the one inserted last. A full cache drops its least
// recently inserted entry, key and value destroyed with it. Lookups and hits are counted.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Thrown by Take for a key that is not held; outside the engine's exception family.
class RecyclerException {};
class RecyclerExNotExists : public RecyclerException {};

// Traits give `static bool Equals(const K &, const K &)` (the first argument is the key looked
// up) and `static uint32_t Hash(const K &)`.
template <class K, class V, class Traits> class Recycler {
 public:
  Recycler(int32_t capacity, int32_t buckets)
      : capacity_(capacity), buckets_(static_cast<size_t>(buckets > 0 ? buckets : 1)) {}
  ~Recycler() { Clear(); }
  Recycler(const Recycler &) = delete;
  Recycler &operator=(const Recycler &) = delete;

  // At the most recently used end; a full cache first destroys its least recently used entry.
  // When no node can be had the pair is destroyed and nothing is held.
  void Insert(std::unique_ptr<K> key, std::unique_ptr<V> value) {
    if (capacity_ <= 0) return;
    Node *node = nullptr;
    if (count_ >= capacity_) {
      node = Unlink(lru_);
      node->key.reset();
      node->value.reset();
    } else {
      node = new (std::nothrow) Node;
      if (!node) return;
    }
    ++count_;
    node->key = std::move(key);
    node->value = std::move(value);
    node->bucket = Traits::Hash(*node->key) % buckets_.size();
    node->chain_next = buckets_[node->bucket];
    if (node->chain_next) node->chain_next->chain_prev = node;
    node->chain_prev = nullptr;
    buckets_[node->bucket] = node;
    node->newer = nullptr;
    node->older = mru_;
    if (mru_) mru_->newer = node;
    mru_ = node;
    if (!lru_) lru_ = node;
  }

  // The value of the newest entry whose key equals `key`, taken out; RecyclerExNotExists when none.
  std::unique_ptr<V> Take(const K &key) {
    std::unique_ptr<V> v = TryTake(key);
    if (!v) throw RecyclerExNotExists();
    return v;
  }
  // Null instead of the throw; `stored`, when given, receives the key the value was held under.
  std::unique_ptr<V> TryTake(const K &key, std::unique_ptr<K> *stored = nullptr) {
    ++lookups_;
    for (Node *n = buckets_[Traits::Hash(key) % buckets_.size()]; n; n = n->chain_next) {
      if (!Traits::Equals(key, *n->key)) continue;
      Unlink(n);
      std::unique_ptr<V> v = std::move(n->value);
      if (stored) *stored = std::move(n->key);
      delete n;
      ++hits_;
      return v;
    }
    return nullptr;
  }

  // Every entry destroyed; the statistics stay.
  void Clear() {
    while (lru_) delete Unlink(lru_);
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t Buckets() const { return static_cast<int32_t>(buckets_.size()); }
  int32_t Lookups() const { return lookups_; }
  int32_t Hits() const { return hits_; }
  // The values from the most recently used end (for the tests' and the traces' eyes only).
  template <class F> void ForEachNewestFirst(F f) const {
    for (Node *n = mru_; n; n = n->older) f(*n->key, *n->value);
  }

 private:
  struct Node {
    std::unique_ptr<K> key;
    std::unique_ptr<V> value;
    Node *chain_prev = nullptr, *chain_next = nullptr;
    Node *newer = nullptr, *older = nullptr;
    size_t bucket = 0;
  };
  Node *Unlink(Node *n) {
    if (n->chain_prev)
      n->chain_prev->chain_next = n->chain_next;
    else
      buckets_[n->bucket] = n->chain_next;
    if (n->chain_next) n->chain_next->chain_prev = n->chain_prev;
    if (n->newer)
      n->newer->older = n->older;
    else
      mru_ = n->older;
    if (n->older)
      n->older->newer = n->newer;
    else
      lru_ = n->newer;
    --count_;
    return n;
  }

  int32_t capacity_;
  int32_t count_ = 0;
  std::vector<Node *> buckets_;
  Node *mru_ = nullptr, *lru_ = nullptr;
  int32_t lookups_ = 0, hits_ = 0;
};
