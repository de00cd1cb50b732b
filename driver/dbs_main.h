// The driver process: its preparation, start-up (init_server), the request step with the
// dbs_errno contract and its three dispatch tables (request reader, exec handler, reply writer,
// indexed by the request type), the server requests ATT_SERVER and DET_SERVER, the standard
// system requests, orderly termination and the remote commands of the message window.
#pragma once
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "driver/dbms.h"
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

// Handles exactly one request; the read stream's callback in the multiplexer. `kept` is the
// caller's request block (null: none), whose message is taken for the request and given back
// after it, so that a request does not make and free a message of every type, and a key read's
// key and row buffers stay from one read to the next. The driver program's entry points
// (dbs_server_record, init_server ...) are in driver/dbms.h.
void dbs_handle_request(STRM *in, STRM *out, std::unique_ptr<dbs_message> *kept);
// The same on the connection's streams (dbs_set_streams) with the connection's request block.
void dbs_handle_connection_request(STRM *in, STRM *out);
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

// The SQL road (driver/sqlagent/), installed by the driver program; while none is installed
// SQL_MESSAGE answers 215 "not served". `message` answers the packets of one request in *reply:
// 0, or -1 with dbs_errno; the next two are the session events the road keeps its statements by.
// `after_reply` is called by a driver that runs as a process of its own once a reply has gone
// out, before the next request is read: the work the road does ahead while the shell reads its
// answer (never in a driver that runs in the shell's process, whose shell would wait for it).
struct dbs_sql_road_hooks {
  int (*message)(const uint8_t *bytes, size_t length, std::vector<uint8_t> *reply);
  void (*transaction_end)(int32_t session);
  void (*session_close)(int32_t session);
  void (*after_reply)();
};
extern const dbs_sql_road_hooks *dbs_sql_road;
