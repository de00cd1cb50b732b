// Remote boot of servers: the login data of a host from the user's remote-info file (kept in
// memory, read again when the file's modification time changes), and the remote start of a
// server over a login service: log on, have ipc_boot run, send it the server's arguments, and
// take the confirmed connection as the server's channel. The boot path handed from server to
// server stops a chain of remote boots from coming back to a server already on it.
#pragma once
#include <cstdint>

struct STRM;
struct IpcServerInfo;

// Login kinds of IpcRemoteInfo::kind.
enum : int {
  IPC_LOGIN_REXEC = 0,
  IPC_LOGIN_VESK = 1,    // the login daemon
  IPC_LOGIN_SSPI = 2,
  IPC_LOGIN_UNILOG = 3,  // Unified Logon: started like rexec
};

// The login data of one host.
struct IpcRemoteInfo {
  char host[128];
  char remote_root[256];
  char password[128];     // descrambled; never logged
  char remote_user[128];  // initially the current user name
  char domain_user[256];  // four-field lines: the domain user ("domain\user")
  int option1, option2;   // the two boot options, 0 or 1
  char port[16];          // the daemon port text, "" for none
  int kind;               // IPC_LOGIN_*
};

// The line of the current user's remote-info file for host (compared without regard to case):
// 0, or -1 after a logged error.
int ipc_remote_info_lookup(const char *host, IpcRemoteInfo *info);

// The remote start of the server that info names (flags 0x220 from ipc_info_lookup): called by
// IpcStartServer with the final protocol flags (with the client flag). 0 with the pair filled, or
// -1 after a logged error. A connection lost during the boot exchange ends the process with 1.
int ipc_remote_start(const IpcServerInfo &info, uint32_t flags, STRM *pair[2], const char *const *extra,
                     int extra_count);

// The boot path of this process: received from its parent (a server started with 0x200), "" else.
const char *ipc_boot_path();
void ipc_set_boot_path(const char *path);

// The port of the rexec service: "VeskRexec", else "exec", else 512.
int ipc_remote_rexec_port();

// Test seams: a rexec port used instead of the services (0: the services again); the number of
// times the remote-info file was read; forgetting the remote-info text kept in memory.
#ifdef NTV_TEST_SEAMS
void ipc_remote_set_rexec_port_for_test(int port);
#endif
int ipc_remote_info_reads();
void ipc_remote_info_forget();

// In ipc_start.cpp: sets the process's local host name once (IpcCtl 128).
void ipc_set_local_host_once();
