// The session record of a 4GL process: the development table ttadv999 read through the database
// layer (the reader the text debugger's dumps use too), the record of a session (its module
// record and program record, continued rows joined, the variant of a software configuration
// group), split into its "|" fields, and the rdi.session built-ins that read it.
#pragma once
#include <cstdint>
#include <string>

struct proc_header;

// The ttadv999 reader, one per shell, in the database session "vshell(main)". Operations: 2 the
// row whose 30-character key is the printf-formatted text, 5 the next row, 6 close. 0 with *rest
// at the row after its key (*rest_length bytes), or a database error: 513 without the table's
// dictionary ("Can't open dd_table of ttadv999\n\r" reported), others reported as
// "vdb_errno %d on ttadv999\n\r" except 111 (no such row).
enum { TTADV999_FIND = 2, TTADV999_NEXT = 5, TTADV999_CLOSE = 6 };
int dev_table_read(int operation, const char **rest, int32_t *rest_length, const char *format = nullptr, ...)
    __attribute__((format(printf, 4, 5)));

// The fields of a session record (the first ten; 1-based in the names of the comments).
struct SessionRecord {
  std::string field[10];
  std::string object;       // field 1 up to ':' or a blank, 16 at most (empty: the code)
  char start_kind = ' ';    // field 2: its first digit
  int32_t start_number = 0; // field 2: its second digit
  int32_t number4 = 0, number5 = 0;
};

// The text of a session's program record: its rows from ttadv999 joined ("" when it has none);
// the module record is read before it. False on a database error.
bool session_record_text(const char *code, std::string *text);
// Picks the variant of a record text: the first whose "{group}" is in `groups` (colon-separated),
// else the one of VESK_SCM_GRP, else the text before the first "{"; the variant ends at the next "{".
std::string session_record_variant(const std::string &text, const char *groups);
// Splits a record text into the record: 0, or 1 after logging why it is corrupt.
int split_session_record(const std::string &text, SessionRecord *out);

// The session record of a process starting a session with `code`: -1 for an empty code, 1 when
// refused (the roles) or corrupt, 0 when the process now holds its record. Objects ("o") and
// reports ("r") get the default record of 18 "|".
int load_session_record(proc_header *p, const char *code, const char *groups = nullptr);
// A new process starting the session of `code` (vm_builtins.start_session): its record is
// loaded; 1 refuses the start (the roles refuse the session, or its record is corrupt), else 0.
int start_session(proc_header *p, const char *code);
// The record a process holds (read on first use for its session when it holds none); null when
// it cannot be had.
const SessionRecord *process_session_record(proc_header *p);
void forget_session_records();  // tests

void bi_session_record_install();
