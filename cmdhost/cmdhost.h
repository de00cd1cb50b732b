// The shell server: the process table and the operations shared between its files (the
// protocol's records and codec are proto/shsrv_wire.h) (start-up, requests, children, replies, debug log).
#pragma once
#include <cstdint>
#include <sys/types.h>

#include "proto/shsrv_wire.h"

struct STRM;

inline constexpr int SH_PATH_SIZE = 256;
inline constexpr int SH_CMDLINE_SIZE = 4096;
inline constexpr int SH_MAX_PROCESSES = 100;
inline constexpr int SH_MAX_BAD_REQUESTS = 100;

// One started child whose end has not been seen. The handle is the child's process id.
struct ShellProcessSlot {
  int32_t handle;
  int32_t clientId;
  int32_t blocking;
  int32_t inUse;
};

// Process-wide state.
extern unsigned char cmdhost_loop_running;
extern int cmdhost_debug;
extern int cmdhost_bad_requests;
extern STRM *cmdhost_streams[2];

int cmdhost_main(int argc, char **argv);
void HandleRequest(intptr_t handle, intptr_t argument);
bool cmdhost_start_process(const ShellServerRequest *request, ShellProcessSlot *row);
// The self-pipe of SIGCHLD became readable: reports every child of the table that has ended.
void cmdhost_child_ended(intptr_t handle, intptr_t argument);
void cmdhost_process_exited(int exit_code, int32_t handle);
void cmdhost_terminated(STRM *input, void *argument);

ShellProcessSlot *cmdhost_alloc_process_slot();
ShellProcessSlot *cmdhost_find_process_slot(int32_t handle);
void cmdhost_free_process_slot(ShellProcessSlot *row);
void cmdhost_dump_process_table();
ShellProcessSlot *cmdhost_process_table();

void cmdhost_send_started();
void cmdhost_send_error(const char *format, int number);
void cmdhost_send_exitstatus(int exit_code, int32_t clientId);

void cmdhost_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cmdhost_close_log();

// Splits a command line into its words: blanks and tabs separate, double quotes group (and are
// removed), a backslash before a double quote gives the quote itself. Fills at most max-1 words
// into argv (pointing into buf, which is overwritten) and ends it with a null: the word count,
// or -1 when there are more words or a quote is left open.
int cmdhost_split_command(char *buf, char **argv, int max);
