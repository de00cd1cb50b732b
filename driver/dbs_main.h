// The driver process: its preparation, start-up (init_server), the request step with the
// dbs_errno contract and its three dispatch tables (request reader, exec handler, reply writer,
// indexed by the request type), the server requests ATT_SERVER and DET_SERVER, the standard
// system requests, orderly termination and the remote commands of the message window.
#pragma once
#include <cstdint>
#include <string>

#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"

struct STRM;

// The message block of one request: type, reply code, the request's fields and the reply's.
struct dbs_message {
  uint8_t type = 0;
  int32_t code = 0;
  DbpRequest request;
  DbpReply reply;
};

// One row of the dispatch: the reader returns a DbpResult; the handler 0 or more, or negative
// with dbs_errno; the writer 0 or negative when the stream failed.
struct dbs_dispatch {
  int (*read)(dbs_message *m, STRM *in);
  int (*exec)(dbs_message *m);
  int (*write)(dbs_message *m, STRM *out);
};
// The row of a type (every type below DBP_TYPE_LIMIT has one; types not served answer 215).
const dbs_dispatch *dbs_dispatch_entry(int type);

// The process's one server record, for the driver program to fill before init_server.
dbms_operations *dbs_server_record();
// The driver program's loop: serves the multiplexer until the process ends.
[[noreturn]] void dbs_serve_forever();

// Ignores SIGINT, ends on SIGTERM through dbs_terminate, sets up the base log under the program
// name and sends standard error to the error file "<tmp>/<program><pid>.err" (a new file, 0600).
// The program name is the base library's of the first argument: for a server the shell started,
// the server's name in its process descriptor ("sqlite" of "sqlite+(user:pid/LSOCKET)").
void dbs_prepare_process(int argc, char **argv);
// Mode 0 in-process, 1 started by the shell and connected back, 2 as 1 recording the peer. The
// argument vector is the process's; `do_register` puts the read stream under the multiplexer.
// Does not return when the connection fails (exit 1).
void init_server(int mode, char **argv, int do_register);
// Handles exactly one request; the read stream's callback in the multiplexer.
void dbs_handle_request(STRM *in, STRM *out);
void dbs_handle_next_request();
// Runs the exec handler of the message under the dbs_errno contract; stores the reply code.
void dbs_exec_XXX(dbs_message *m);
// A directory only this user can write into: the temporary directory when it is so, else its
// subdirectory "dbs<uid>" (created 0700; refused when it is a link or another's). "" when none.
std::string dbs_private_dir();
// Creates a new file (never an existing one, never through a link), mode 0600, opened with
// `access` (O_WRONLY or O_RDWR): the descriptor, or -1 with errno.
int dbs_create_private(const char *path, int access);
// The orderly end: DET_SERVER, streams closed, an empty error file removed, exit 0.
[[noreturn]] void dbs_terminate(int signal_number);
// The message window's handler of remote commands (kind 1: the command record).
int32_t dbs_window_message(int32_t sender_pid, uint32_t kind, void *data, uint32_t size);
// The trace flag word that remote command 3 sets (0x20000000 traces role lookups).
extern uint32_t dbs_trace_flag_word;
// TSS error callback: logs with keyword "TSS"; severity 1 while attached ends the process.
int dbs_tss_error(int severity, const char *text);

// The two streams of the protocol (null before init_server).
STRM *dbs_read_stream();
STRM *dbs_write_stream();
// Uses `in` and `out` as the protocol's streams (init_server and tests).
void dbs_set_streams(STRM *in, STRM *out);
// The name of the request-timing trace lines: "db.<process number of the peer>" (-1 unknown).
const char *dbs_timing_trace_name();
// The error file of dbs_prepare_process ("" before it).
const char *dbs_error_file_name();

// ATT_SERVER and DET_SERVER on the server record.
int dbs_attach_server(dbms_operations *server, const DbpAttServerRequest &request, DbpAttServerReply *reply);
int dbs_detach_server(dbms_operations *server);
// The number of ATT_SERVER requests handled in this process.
int dbs_attach_count();

// The standard handling of system codes for a layer's system-request slot (1, 5, 6, 8, 9); the
// data may be replaced by the answer (a static buffer). 0, or -1 with dbs_errno.
int dbs_system_request(int code, uint8_t **data, uint16_t *length);
