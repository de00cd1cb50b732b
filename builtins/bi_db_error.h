// The database error handling's parts beside the common header (builtins/bi_db.h): whether the
// handling resumed the process elsewhere, the test-retry mark of retry-mode writes and the
// transaction-retry test of a commit.
#pragma once
#include <cstdint>

struct proc_header;

// True when the last handling resumed the running process at retry point 1 (or at its error
// recovery): the built-in then leaves no result, since the process's stack is no longer its call.
bool db_resumed_elsewhere();
// A retry-mode write (db_delete(51), db_insert(51), db_update(51)) under TEST_RETRY: the
// process's test-retry mark goes from 0 to 1.
void db_note_retry_write(proc_header *p);
// The transaction-retry test of commit.transaction (TEST_RETRY on, mark 1): true when the commit
// goes on; false when the transaction was aborted and the process resumed at retry point 1, or
// the process was ended.
bool db_commit_retry_test(proc_header *p);
// db.max.retry.
int bi_db_max_retry(int argc);
#ifdef NTV_TEST_SEAMS
// The retry settings back to their defaults (read_retry_settings reads them again).
void db_retry_settings_reset_for_test();
#endif
