// SQLVTObject: the root of every validated-tree object, with the statement line at which its
// construct begins (0 for objects made during name resolution); every syntax error about the
// object carries it. The object stacks: the grammar's bounded value stack of validated-tree
// objects (100 entries, never growing) and the owning variant whose destruction deletes, from the
// top down, whatever is still on it, so a parse that fails frees every object it made.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/core/sql_string.h"

class SQLVTObject {
 public:
  SQLVTObject() = default;
  SQLVTObject(const SQLVTObject &) = default;
  SQLVTObject &operator=(const SQLVTObject &) = default;
  virtual ~SQLVTObject() = default;

  int32_t line = 0;
};

// Thrown by value by the stacks; they carry nothing.
class StackException {};
class StackExOverflow : public StackException {};
class StackExUnderflow : public StackException {};

class pSQLVTObjectStack {
 public:
  enum : int32_t { CAPACITY = 100 };

  pSQLVTObjectStack() : entries_(new SQLVTObject *[CAPACITY]) {}
  pSQLVTObjectStack(const pSQLVTObjectStack &) = delete;
  pSQLVTObjectStack &operator=(const pSQLVTObjectStack &) = delete;
  // Frees the entries, not what they point to.
  virtual ~pSQLVTObjectStack() = default;

  // An object or null on top; StackExOverflow on a full stack, which stays unchanged.
  void Push(SQLVTObject *object);
  // StackExUnderflow on an empty stack.
  SQLVTObject *Pop();
  SQLVTObject *Top() const;
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }

 protected:
  int32_t capacity_ = CAPACITY;
  int32_t count_ = 0;
  std::unique_ptr<SQLVTObject *[]> entries_;
};

// Owns what is on it: the destructor deletes the entries from the top down, skipping nulls.
class pSQLVTObjectDelStack : public pSQLVTObjectStack {
 public:
  pSQLVTObjectDelStack() = default;
  ~pSQLVTObjectDelStack() override;

  using pSQLVTObjectStack::Push;
  // Takes the object over; on a full stack StackExOverflow, and the object that does not fit is
  // freed with the others rather than lost.
  void Push(std::unique_ptr<SQLVTObject> object) {
    if (count_ >= capacity_) throw StackExOverflow();
    entries_[count_++] = object.release();
  }
};

// The text in lower case (names of the SQL text are lowered as they are built).
inline SQLString sql_vt_lower(SQLString text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
