// Intrusive containers: a chained hash table (`ihash`) and a doubly linked list (`ilist`) over
// records that carry their own key and link members. The containers are named by member
// pointers, so one record can sit in several of them at once (a process in the scheduler's hash,
// a queue and a group's list of waiting processes). Neither allocates on insert or remove.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ui {

// What a container does with its records when it is cleared or destroyed.
template <class T>
using Release = void (*)(T *);

template <class T>
void ReleaseDelete(T *rec) {
  delete rec;
}

// ihash: separate chaining, a fixed bucket count, a one-entry cache of the last record found.
// KeyM names an integral member read as an unsigned 32-bit number; NextM and PrevM the links.
template <class T, auto KeyM, T *T::*NextM, T *T::*PrevM>
class IHash {
 public:
  explicit IHash(uint32_t buckets, Release<T> release = nullptr)
      : nbuckets_(buckets ? buckets : 1), buckets_(new T *[nbuckets_]()), release_(release) {}
  ~IHash() { Clear(); }
  IHash(const IHash &) = delete;
  IHash &operator=(const IHash &) = delete;

  size_t Count() const { return count_; }

  // At the head of its key's chain; duplicates are not checked.
  void Insert(T *rec) {
    T **head = &buckets_[Bucket(rec->*KeyM)];
    rec->*PrevM = nullptr;
    rec->*NextM = *head;
    if (*head) (*head)->*PrevM = rec;
    *head = rec;
    ++count_;
  }

  // The cached record when its key matches, else the first of the chain with the key (cached).
  T *Lookup(uint32_t key) {
    if (cached_ && static_cast<uint32_t>(cached_->*KeyM) == key) return cached_;
    for (T *r = buckets_[key % nbuckets_]; r; r = r->*NextM)
      if (static_cast<uint32_t>(r->*KeyM) == key) return cached_ = r;
    return nullptr;
  }

  // Unlinks the record (which must be in the table); it is not released.
  void Remove(T *rec) {
    if (cached_ == rec) cached_ = nullptr;
    if (rec->*PrevM)
      rec->*PrevM->*NextM = rec->*NextM;
    else
      buckets_[Bucket(rec->*KeyM)] = rec->*NextM;
    if (rec->*NextM) rec->*NextM->*PrevM = rec->*PrevM;
    rec->*NextM = rec->*PrevM = nullptr;
    --count_;
  }

  // Unlinks every record and releases each; the table stays.
  void Clear() {
    for (uint32_t b = 0; b < nbuckets_; ++b) {
      for (T *r = buckets_[b]; r;) {
        T *next = r->*NextM;
        r->*NextM = r->*PrevM = nullptr;
        if (release_) release_(r);
        r = next;
      }
      buckets_[b] = nullptr;
    }
    cached_ = nullptr;
    count_ = 0;
  }

  // Calls fn(rec) bucket by bucket along each chain; the next link is read first, so fn may
  // remove its record. Stops when fn returns 0; returns the last result (1 when empty).
  template <class Fn>
  int Walk(Fn fn) {
    int result = 1;
    for (uint32_t b = 0; b < nbuckets_; ++b)
      for (T *r = buckets_[b]; r;) {
        T *next = r->*NextM;
        if ((result = fn(r)) == 0) return 0;
        r = next;
      }
    return result;
  }

  // Iteration order: the first record, the one after rec (the rest of its chain, then the
  // following buckets), and the reverse steps.
  T *First() const { return FirstFrom(0); }
  T *Next(const T *rec) const { return rec->*NextM ? rec->*NextM : FirstFrom(Bucket(rec->*KeyM) + 1); }
  T *Last() const { return LastBefore(nbuckets_); }
  T *Previous(const T *rec) const {
    if (rec->*PrevM) return rec->*PrevM;
    return LastBefore(Bucket(rec->*KeyM));
  }

  // Full scan for the first record whose member equals value.
  template <class M>
  T *FindTag(M T::*member, const M &value) const {
    for (T *r = First(); r; r = Next(r))
      if (std::memcmp(&(r->*member), &value, sizeof(M)) == 0) return r;
    return nullptr;
  }
  // Full scan for the first record whose pointer member points at n bytes equal to bytes.
  template <class P>
  T *FindBytes(P *T::*member, const void *bytes, size_t n) const {
    for (T *r = First(); r; r = Next(r))
      if (r->*member && std::memcmp(r->*member, bytes, n) == 0) return r;
    return nullptr;
  }

 private:
  template <class K>
  uint32_t Bucket(K key) const {
    return static_cast<uint32_t>(key) % nbuckets_;
  }
  T *FirstFrom(uint32_t b) const {
    for (; b < nbuckets_; ++b)
      if (buckets_[b]) return buckets_[b];
    return nullptr;
  }
  T *LastBefore(uint32_t b) const {
    while (b-- > 0)
      if (T *r = buckets_[b]) {
        while (r->*NextM) r = r->*NextM;
        return r;
      }
    return nullptr;
  }

  uint32_t nbuckets_;
  std::unique_ptr<T *[]> buckets_;
  T *cached_ = nullptr;
  Release<T> release_;
  size_t count_ = 0;
};

// ilist: first, last and the current record (the one the last insert or lookup left).
template <class T, T *T::*NextM, T *T::*PrevM>
class IList {
 public:
  explicit IList(Release<T> release = nullptr) : release_(release) {}
  ~IList() { Clear(); }
  IList(const IList &) = delete;
  IList &operator=(const IList &) = delete;

  size_t Count() const { return count_; }
  T *First() const { return first_; }
  T *Last() const { return last_; }
  T *Current() const { return current_; }
  static T *NextOf(const T *rec) { return rec->*NextM; }
  static T *PreviousOf(const T *rec) { return rec->*PrevM; }

  void Prepend(T *rec) {
    rec->*PrevM = nullptr;
    rec->*NextM = first_;
    (first_ ? first_->*PrevM : last_) = rec;
    first_ = current_ = rec;
    ++count_;
  }
  void Append(T *rec) {
    rec->*NextM = nullptr;
    rec->*PrevM = last_;
    (last_ ? last_->*NextM : first_) = rec;
    last_ = current_ = rec;
    ++count_;
  }
  // Unlinks the record (which must be in the list); it is not released.
  void Remove(T *rec) {
    if (current_ == rec) current_ = nullptr;
    (rec->*PrevM ? rec->*PrevM->*NextM : first_) = rec->*NextM;
    (rec->*NextM ? rec->*NextM->*PrevM : last_) = rec->*PrevM;
    rec->*NextM = rec->*PrevM = nullptr;
    --count_;
  }
  // Removes every record from the head and releases each; the list stays.
  void Clear() {
    while (T *r = first_) {
      Remove(r);
      if (release_) release_(r);
    }
  }

  // Calls fn(rec) for every record (the next link read first, so fn may remove its record).
  template <class Fn>
  void WalkForward(Fn fn) {
    for (T *r = first_; r;) {
      T *next = r->*NextM;
      fn(r);
      r = next;
    }
  }
  template <class Fn>
  void WalkBackward(Fn fn) {
    for (T *r = last_; r;) {
      T *prev = r->*PrevM;
      fn(r);
      r = prev;
    }
  }
  // From the head until fn returns 0; returns the last result (1 when empty).
  template <class Fn>
  int WalkWhile(Fn fn) {
    int result = 1;
    for (T *r = first_; r;) {
      T *next = r->*NextM;
      if ((result = fn(r)) == 0) return 0;
      r = next;
    }
    return result;
  }

  template <class M>
  T *FindTag(M T::*member, const M &value) {
    for (T *r = first_; r; r = r->*NextM)
      if (std::memcmp(&(r->*member), &value, sizeof(M)) == 0) return current_ = r;
    return nullptr;
  }
  template <class P>
  T *FindBytes(P *T::*member, const void *bytes, size_t n) {
    for (T *r = first_; r; r = r->*NextM)
      if (r->*member && std::memcmp(r->*member, bytes, n) == 0) return current_ = r;
    return nullptr;
  }

 private:
  T *first_ = nullptr;
  T *last_ = nullptr;
  T *current_ = nullptr;
  Release<T> release_;
  size_t count_ = 0;
};

}  // namespace ui
