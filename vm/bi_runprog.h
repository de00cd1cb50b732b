// Program start through the shell server: the built-ins run.prog and run.vesk.prog, the shell's
// side of the shell-server connection (the local one and one per named host, opened on first
// use and closed at the shell's end), the event-pid table of asynchronous requests, and the two
// commands that run in the shell itself ("compress" and "vpack"). The wire format is proto/.
#pragma once
#include <cstdint>

struct STRM;

inline constexpr int CMDHOST_HOST_SIZE = 129;  // a host name of up to 128 bytes and its zero

// One connection to a shell server.
struct cmdhost_conn {
  cmdhost_conn *hash_next;  // chain of the hash of named hosts
  char host[CMDHOST_HOST_SIZE];  // "" for the local connection
  uint8_t connected;
  STRM *in, *out;  // the channel's two streams; kept after a loss until they can be closed
};

// The event-pid table: a row ties an asynchronous request (mode 2) to its process; row 0 is not
// used. `conn` is the connection the request went to (a lost connection ends its rows).
inline constexpr int EVENT_PID_ROWS = 128;
struct event_pid_entry {
  int32_t pid;    // 0: free
  int32_t event;  // the request's event number
  cmdhost_conn *conn;
};
extern event_pid_entry event_pid_table[EVENT_PID_ROWS];
extern int32_t event_counter;  // the last event number handed out (the first is 1)

// Kind of the process event that reports the end of an asynchronous request.
inline constexpr int32_t RUNPROG_EVENT_KIND = 3;

struct cmdhost_files {
  const char *in, *out, *err;
};

// Sends one request (a command "host!program" goes to that host's server): 0 when the server
// started the program, -1 otherwise (connect failure, SH_ERROR, lost connection).
int cmdhost_request(const char *command, const char *args, int32_t mode, int32_t client_id,
                    const cmdhost_files &files);
// Ends one connection (sends QUIT when it is open) / the local one and those of every host.
void cmdhost_close(cmdhost_conn *conn);
void cmdhost_close_all();
// Data arrived on a connection between requests: every reply it holds is handled.
void cmdhost_reply_handler(cmdhost_conn *conn);
// Reads the rest of an SH_EXITSTATUS reply and hands the exit code over: 0, or -1 when the
// connection broke.
int cmdhost_exit_status(cmdhost_conn *conn);
// The local connection, and the connection of a host (null when none was made).
cmdhost_conn *cmdhost_local_conn();
cmdhost_conn *cmdhost_host_conn(const char *host);

#ifdef NTV_TEST_SEAMS
// Tests' substitutes: the start or reach of the server `target` (IpcStartServer: 0 with the
// channel's two streams), and the posting to `pid` of a finished asynchronous request's process
// event ({19, 3, event number, exit code}; non-zero when posted).
struct RunProgTestSeams {
  int (*start_server)(const char *target, STRM *pair[2], const char *const *extra, int extra_count);
  int (*post_exit_event)(int32_t pid, int32_t event_number, int32_t exit_code);
};
extern RunProgTestSeams run_prog_test_seams;
#endif

// Installs run.prog and run.vesk.prog.
void vm_runprog_builtins_install();
