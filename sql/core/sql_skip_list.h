// SkipList: the ordered map of 32-bit keys whose elements move whole from one list to another
// (Split, Append), used by the row-source tree simplification. Equal keys keep their insertion
// order; a key can be renumbered in place (Apply). The handles a user registers ({owning list,
// element}, its cursors) follow their elements when the elements move.
#pragma once
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The container exceptions of SkipList (not SQLException's family).
struct SkipListException {};
struct SkipListExDuplicate : SkipListException {};
struct SkipListExNotExists : SkipListException {};

template <class Value> class SkipList {
 public:
  // Negative, zero or positive as `key` sorts before, with or after `element_key`.
  using Compare = int (*)(int32_t key, int32_t element_key, void *context);
  enum : uint32_t {
    kEqualKeys = 1,  // every insert adds an element
    kReplace = 2,    // without kEqualKeys: an insert of a key that is there replaces its value
  };

 private:
  // The key of an element; mutable, so that Apply renumbers it where it lies (the order stays).
  struct Key {
    mutable int32_t value;
  };
  struct Less {
    Compare compare;
    void *context;
    bool operator()(const Key &a, const Key &b) const { return compare(a.value, b.value, context) < 0; }
  };
  using Map = std::multimap<Key, Value, Less>;

 public:
  using iterator = typename Map::iterator;
  // A user's handle on an element of a list; `element` is the list's end() when it holds none.
  struct Handle {
    SkipList *owner = nullptr;
    iterator element;
  };

  explicit SkipList(uint32_t flags = 0, Compare compare = CompareBytes, void *context = nullptr)
      : flags_(flags), map_(Less{compare, context}) {}
  SkipList(const SkipList &) = delete;
  SkipList &operator=(const SkipList &) = delete;

  // Inserts after the equal keys there are; with equal keys not allowed, a key that is there
  // gets the new value (kReplace) or SkipListExDuplicate.
  iterator Insert(int32_t key, const Value &value) {
    if (!(flags_ & kEqualKeys)) {
      auto equal = map_.upper_bound(Key{key});
      if (equal != map_.begin() && CompareKeys(key, std::prev(equal)->first.value) == 0) {
        if (!(flags_ & kReplace)) throw SkipListExDuplicate();
        std::prev(equal)->second = value;
        return std::prev(equal);
      }
    }
    return map_.emplace_hint(map_.upper_bound(Key{key}), Key{key}, value);
  }
  // The value of the first element with the key; SkipListExNotExists when none.
  Value *Find(int32_t key) {
    auto it = map_.lower_bound(Key{key});
    if (it == map_.end() || CompareKeys(key, it->first.value) != 0) throw SkipListExNotExists();
    return &it->second;
  }
  // Replaces every key k, in order, by f(k); f keeps the order (an increment, for example).
  template <class Function> void Apply(Function f) {
    for (auto &element : map_) element.first.value = f(element.first.value);
  }
  // Moves the elements whose key is not below `key`, with their handles, into a new list.
  std::unique_ptr<SkipList> Split(int32_t key) {
    auto rest = std::make_unique<SkipList>(flags_, map_.key_comp().compare, map_.key_comp().context);
    MoveTail(map_.lower_bound(Key{key}), *rest);
    return rest;
  }
  // Appends the elements of `other` (whose keys all follow this list's) with their handles; the
  // other list ends.
  void Append(std::unique_ptr<SkipList> other) {
    for (Handle *h : std::vector<Handle *>(other->handles_.begin(), other->handles_.end()))
      if (h->element == other->map_.end()) other->MoveHandle(h, *this, map_.end());
    other->MoveTail(other->map_.begin(), *this);
  }

  // The handles whose elements this list keeps track of; a handle new to the list holds none.
  void Register(Handle *h) {
    if (h->owner != this) h->element = map_.end();
    h->owner = this;
    handles_.insert(h);
  }
  void Unregister(Handle *h) { handles_.erase(h); }
  // Cursor over a registered handle: the first element (false when empty), the next one.
  bool First(Handle *h) {
    h->element = map_.begin();
    return h->element != map_.end();
  }
  bool Next(Handle *h) {
    if (h->element != map_.end()) ++h->element;
    return h->element != map_.end();
  }

  bool Empty() const { return map_.empty(); }
  size_t Size() const { return map_.size(); }
  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  static int32_t KeyOf(iterator it) { return it->first.value; }
  uint32_t Flags() const { return flags_; }

 private:
  // The default comparison: the key's bytes as unsigned bytes in memory order.
  static int CompareBytes(int32_t key, int32_t element_key, void *) {
    return std::memcmp(&key, &element_key, sizeof key);
  }
  int CompareKeys(int32_t key, int32_t element_key) const {
    return map_.key_comp().compare(key, element_key, map_.key_comp().context);
  }

  void MoveHandle(Handle *h, SkipList &to, iterator element) {
    handles_.erase(h);
    to.handles_.insert(h);
    h->owner = &to;
    h->element = element;
  }

  // Moves [from, end) to the end of `to`; the nodes move whole, so an element's address stays
  // and names it on both sides.
  void MoveTail(iterator from, SkipList &to) {
    std::vector<std::pair<const void *, Handle *>> moving;
    for (Handle *h : handles_)
      if (h->element != map_.end()) moving.emplace_back(&*h->element, h);
    std::unordered_map<const void *, iterator> moved;
    for (auto it = from; it != map_.end();) {
      auto next = std::next(it);
      auto placed = to.map_.insert(to.map_.end(), map_.extract(it));
      moved.emplace(&*placed, placed);
      it = next;
    }
    for (auto &[address, h] : moving) {
      auto found = moved.find(address);
      if (found != moved.end()) MoveHandle(h, to, found->second);
    }
  }

  uint32_t flags_;
  Map map_;
  std::unordered_set<Handle *> handles_;
};
