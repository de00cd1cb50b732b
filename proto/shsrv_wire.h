// The shell-server protocol on the wire: the request the shell writes and the three replies the
// server writes, over the two streams of an IPC channel. Strings are their bytes and one zero
// byte, integers 32-bit big-endian (the stream's sput32/sget32). One codec for both ends.
#pragma once
#include <cstdint>

struct STRM;

// Kept sizes of the request fields, terminating zero included (the server's limits).
inline constexpr int SH_COMMAND_SIZE = 2048;
inline constexpr int SH_ARGS_SIZE = 4096;
inline constexpr int SH_FILE_SIZE = 1024;
// Kept size of an error message of a reply, terminating zero included.
inline constexpr int SH_MESSAGE_SIZE = 1024;

// The text the server writes once, zero included, when its channel is set up.
inline constexpr char SH_READY_TEXT[] = "cmdhost ready";

// Reply kinds.
enum : int32_t {
  SH_STARTED = 0,     // the request was accepted
  SH_ERROR = 1,       // int32 error number, string message
  SH_EXITSTATUS = 2,  // int32 clientId, int32 exit code
};

struct ShellServerRequest {
  char command[SH_COMMAND_SIZE];  // program, ":" + program of the installation, or "QUIT"
  char args[SH_ARGS_SIZE];
  int32_t clientId;  // pid, or minus the event-pid row of an asynchronous request; 0 for QUIT
  int32_t blocking;  // 0 no report, 2 report by event, other values: the requester waits
  char stdin_name[SH_FILE_SIZE];
  char stdout_name[SH_FILE_SIZE];
  char stderr_name[SH_FILE_SIZE];
};

struct ShellServerReply {
  int32_t kind;
  int32_t number;     // SH_ERROR
  int32_t clientId;   // SH_EXITSTATUS
  int32_t exit_code;  // SH_EXITSTATUS, as sent (255 stands for -1; the shell maps it)
  char message[SH_MESSAGE_SIZE];  // SH_ERROR (a longer one is cut)
};

// Results of the readers.
enum ShsrvRead : int {
  SHSRV_OK = 0,
  SHSRV_TOO_LONG = 1,  // a string field did not fit: it was read to its end and left empty
  SHSRV_END = -1,      // the stream ended or failed before the message was complete
};

// Shell side. The request is written field by field and flushed: 0, or -1 on a write failure.
// Null texts count as empty.
int shsrv_write_request(STRM *out, const char *command, const char *args, int32_t clientId, int32_t blocking,
                        const char *stdin_name, const char *stdout_name, const char *stderr_name);
// Reads the server's ready text: true only for the exact 14 bytes "cmdhost ready\0".
bool shsrv_read_ready(STRM *in);
// Reads a reply's kind (SHSRV_OK or SHSRV_END).
int shsrv_read_reply_kind(STRM *in, int32_t *kind);
// Reads the fields that follow the kind (nothing for SH_STARTED and unknown kinds).
int shsrv_read_reply_body(STRM *in, int32_t kind, ShellServerReply *reply);
// Both of the above.
int shsrv_read_reply(STRM *in, ShellServerReply *reply);

// Server side. Each writer flushes: 0, or -1 on a write failure.
int shsrv_write_ready(STRM *out);
// SHSRV_OK, SHSRV_TOO_LONG (every field was still read, so the next request stays in step) or
// SHSRV_END.
int shsrv_read_request(STRM *in, ShellServerRequest *request);
int shsrv_write_started(STRM *out);
int shsrv_write_error(STRM *out, int32_t number, const char *message);
int shsrv_write_exitstatus(STRM *out, int32_t clientId, int32_t exit_code);
