// The grammar's object stacks.
#include "sql/vt/sql_vt_object.h"

// Bounded push and pop over one array: count_ is both the depth and the next free index, and
// limits are tested before anything changes.
void pSQLVTObjectStack::Push(SQLVTObject *object) {
  if (count_ >= capacity_) throw StackExOverflow();
  entries_[count_++] = object;
}

SQLVTObject *pSQLVTObjectStack::Pop() {
  if (count_ <= 0) throw StackExUnderflow();
  return entries_[--count_];
}

SQLVTObject *pSQLVTObjectStack::Top() const {
  if (count_ <= 0) throw StackExUnderflow();
  return entries_[count_ - 1];
}

pSQLVTObjectDelStack::~pSQLVTObjectDelStack() {
  while (count_ > 0) delete entries_[--count_];
}
