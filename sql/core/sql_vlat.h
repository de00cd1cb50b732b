// SQL call timing records: every call of a statement (prepare, execute, fetch, break, close,
// retry) timed into the performance trace's category "sql", with per-statement statistics, and
// the records of the 4GL retry points (category "retry"). The callers bracket each call with
// vlat_op_begin and vlat_op_end while trace_mask(TRACE_SQL) is non-zero.
#pragma once
#include <cstdint>

// Operation codes.
enum : int32_t {
  VLAT_PREPARE = 1,
  VLAT_EXEC = 2,
  VLAT_FETCH = 3,  // SkipRows too
  VLAT_BREAK = 4,
  VLAT_CLOSE = 5,
  VLAT_RETRY = 9,
};

// Bits of the category's flags.
enum : uint32_t {
  VLAT_STATISTICS = 0x1,
  VLAT_PER_CALL = 0x2,
  VLAT_STATEMENT_TEXT = 0x8,
};

// Who numbers the statement: the engine's statements count from 1, the older processor's queries
// from 1001; each keeps its own records, so that their figures never merge.
enum VlatOwner : int { VLAT_ENGINE = 0, VLAT_OLDER = 1 };

// The category's flags are non-zero: the callers time their calls.
bool vlat_sql_on();

void vlat_op_begin(int32_t statement, int32_t code, VlatOwner owner = VLAT_ENGINE);
void vlat_op_end(int32_t code, int32_t statement, VlatOwner owner = VLAT_ENGINE);
// At the end of Prepare: the session, the text (kept, not copied: it lives as long as the
// statement) and a copy of the current program name.
void vlat_set_statement(int32_t statement, int32_t session, const char *text, VlatOwner owner = VLAT_ENGINE);
// A statement destroyed without Close: its record ends as Close ends it (statistics written).
void vlat_statement_gone(int32_t statement, VlatOwner owner = VLAT_ENGINE);
// The driver-side statement id of a network fetch leaf of the current statement.
void vlat_link_statement(int32_t driver_statement);
// The retry points of a 4GL process: set (two words of the process and the point's number) and
// jump (the first word and the number), written while the category "retry" is on.
void vlat_retry_set(int32_t first, int32_t second, int32_t number);
void vlat_retry_jump(int32_t first, int32_t number);

// One call bracketed while the category is on: begun at construction, ended at destruction.
class VlatCall {
 public:
  VlatCall(int32_t statement, int32_t code, VlatOwner owner = VLAT_ENGINE)
      : statement_(statement), code_(code), owner_(owner), on_(vlat_sql_on()) {
    if (on_) vlat_op_begin(statement, code, owner);
  }
  ~VlatCall() { end(); }
  VlatCall(const VlatCall &) = delete;
  VlatCall &operator=(const VlatCall &) = delete;
  // Ends the call before the end of its scope (once).
  void end() {
    if (on_) vlat_op_end(code_, statement_, owner_);
    on_ = false;
  }

 private:
  int32_t statement_, code_;
  VlatOwner owner_;
  bool on_;
};

// The statement of the call in progress, 0 between calls.
int32_t vlat_current_statement();

#ifdef NTV_TEST_SEAMS
// The number of statement records kept of an owner.
int vlat_sql_records_for_test(VlatOwner owner);
// As in a new process: no records, the hooks unbound, nothing logged yet.
void vlat_sql_reset_for_test();
#endif
