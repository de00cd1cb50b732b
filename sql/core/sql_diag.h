// The diagnostics area of a statement: the records its last operation produced, in the order they
// were added, of which the first is read. One spare record takes the area's outcome when memory
// runs out while a record is added; the area is then frozen until it is cleared.
#pragma once
#include <cstdint>
#include <list>

#include "sql/core/sql_string.h"

struct SQLDiagRec {
  char state[6] = {};
  int32_t native = 0;
  SQLString message;
  int32_t line = 0;  // the statement line of a syntax error, else 0
};

class pSQLDiagRecList {
 public:
  static constexpr int kMessageBuffer = 1024;  // the caller's message buffer: 1023 bytes and a NUL

  // Appends a record (the state up to its NUL, at most five characters); nothing while frozen.
  // When memory runs out, the spare record takes state, native number and line (no text) and the
  // area freezes; the failure goes no further.
  void Add(const char *state, int32_t native, const SQLString &message, int32_t line);
  // Deletes every record and thaws the area (inline: every call of the interface begins with it).
  void Clear() {
    if (!records_.empty()) records_.clear();
    frozen_ = false;
  }
  // The first record (the spare one when frozen): 0; none: 100 with state "00000", 0, an empty
  // text, length 0 and line 0. Absent (null) outputs are skipped. The text goes into a buffer of
  // kMessageBuffer bytes, cut to 1023 with a NUL at byte 1024; the length is the full length.
  int16_t GetFirst(char *state, int32_t *native, char *message, int16_t *length, int32_t *line);

  int Count() const { return int(records_.size()) + (frozen_ ? 1 : 0); }
  // The records in the order added (without the spare one).
  const std::list<SQLDiagRec> &Records() const { return records_; }
  bool Frozen() const { return frozen_; }

 private:
  std::list<SQLDiagRec> records_;
  SQLDiagRec spare_;
  bool frozen_ = false;
};
