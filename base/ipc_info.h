// Server lookup: how a logical server name is reached, from the lines of $VSE/lib/ipc_info
// (read once per process) or from the remote forms of the name itself; and the argument skip of
// a started server.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Protocol flags: the same word travels on the child's command line and stays in the channel.
enum : uint32_t {
  IPC_CLIENT = 0x0001,     // a lost connection ends the process with code 1
  IPC_SERVER = 0x0002,     // a lost connection closes the streams and ends with code 0
  IPC_SOCKET = 0x0020,
  IPC_PIPE = 0x0040,
  IPC_HALF_CLOSED = 0x0080,  // channel only: one of its two streams is closed
  IPC_LOCAL = 0x0100,      // the client starts the program itself
  IPC_REMOTE = 0x0200,     // remote boot over a login service
  IPC_SHLIB = 0x1000,      // shared library loaded into the client process
};

struct IpcServerInfo {
  uint32_t flags;
  char name[128];
  char path[128];
  char host[128];
  char user[128];
  char password[128];
  char remote_root[256];
};

// 0, or -1 after logging.
int ipc_info_lookup(const char *name, IpcServerInfo *info, int allow_shlib);
// Drops the cached file text (the next lookup reads the file again).
void ipc_info_forget();
// The shared-library-loaded mark of this process.
int ipc_shlib_loaded();
void ipc_set_shlib_loaded(int on);
// ipc_log_name, the name as it may appear in logs, is in strm.h.

// The lines of a settings text (ipc_info, remote-info files): empty lines and lines whose first
// non-blank is '#' are skipped, a carriage return before the line end is dropped, and fields are
// separated by blanks or tabs (at most max_fields of them; 0: all).
class IpcConfigLines {
 public:
  explicit IpcConfigLines(const std::string &text, size_t max_fields = 0) : text_(text), max_fields_(max_fields) {}
  // The fields of the next line that holds any: false at the end of the text.
  bool next(std::vector<std::string> *fields);
  int line_no() const { return line_no_; }

 private:
  const std::string &text_;
  size_t max_fields_;
  size_t pos_ = 0;
  int line_no_ = 0;
};

char **IpcSkipArgs(char **argv, int *argc, int *skip);
