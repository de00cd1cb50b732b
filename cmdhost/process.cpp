// Starting a request's program as a child with its standard streams on the named files (or
// the null device), and the end of children: SIGCHLD writes a byte into a self-pipe that the
// input multiplexer watches (one input for all children, however many), and every ended child
// of the table is reaped with waitid and its exit code reported.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_user.h"
#include "base/ipc_input.h"
#include "cmdhost/cmdhost.h"

// Starts a requested program and later reports how it ended. cmdhost_start_process builds the
// command line, opens the three standard files, spawns the child and stores its pid in the
// caller's table row. When a child ends, the signal handler just writes to a pipe; the multiplexer
// then calls cmdhost_child_ended, which scans the process table in normal context and passes each
// ended child to cmdhost_process_exited. The pid in the row links the two halves, and a handle of
// 0 marks a row with no child to wait for.
extern char **environ;

namespace {

inline constexpr int MAX_WORDS = 512;

int sigchld_pipe[2] = {-1, -1};

// Does nothing but write, which is async-signal-safe, and restores errno for the code it
// interrupted. The pipe is non-blocking, so a full one drops the byte; that is harmless, as unread
// bytes already wake the reader.
void on_sigchld(int) {
  int saved = errno;
  char c = 0;
  (void)!write(sigchld_pipe[1], &c, 1);
  errno = saved;
}

// Sets up the self-pipe and its handler once, before the first child starts.
bool watch_children() {
  if (sigchld_pipe[0] >= 0) return true;
  // On failure the descriptors stay at -1, so the next request tries again, and errno is left for
  // the caller's error reply.
  if (pipe2(sigchld_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa = {};
  sa.sa_handler = on_sigchld;
  // SA_NOCLDSTOP keeps stopped children from raising the signal; only ended ones matter here.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
  IpcAddObject(sigchld_pipe[0], nullptr, cmdhost_child_ended, 0);
  return true;
}

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The path of a program of the installation (":name", no suffix on Linux): false when it does not fit.
bool installation_program(const char *name, char *path) {
  const char *exe = name;
  if (std::strcmp(name, "vshell") == 0) exe = "ntvshell";
  else if (std::strcmp(name, "explode") == 0) exe = "vic_explode";
  const char *bin = al_getenv("VSE_BIN", 0);
  if (bin && *bin) {
    int n = std::snprintf(path, SH_PATH_SIZE, "%s/%s", bin, exe);
    // VSE_BIN wins only if the path fits and names a regular file. The fallback below is not
    // checked for existence, so a missing program shows up later as a spawn error.
    if (n < SH_PATH_SIZE && file_exists(path)) return true;
  }
  char dir[SH_PATH_SIZE];
  if (std::snprintf(dir, sizeof dir, "%s/bin", al_vse_dir()) >= int(sizeof dir)) return false;
  return std::snprintf(path, SH_PATH_SIZE, "%s/%s", dir, exe) < SH_PATH_SIZE;
}

// Opens one standard file; -1 with errno after a failure.
int open_std(const char *name, bool output) {
  // An empty name selects the null device. Close-on-exec keeps this descriptor out of the child,
  // which sees only the copies that dup2 makes on 0, 1 and 2.
  if (!*name) return open("/dev/null", (output ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (!output) return open(name, O_RDONLY | O_CLOEXEC);
  return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

void close_if(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

bool cmdhost_start_process(const ShellServerRequest *request, ShellProcessSlot *row) {
  // PROCESS_SET_INFO is this server's own; no child inherits it.
  if (std::getenv("PROCESS_SET_INFO")) unsetenv("PROCESS_SET_INFO");

  char path[SH_PATH_SIZE];
  if (request->command[0] == ':') {
    if (!installation_program(request->command + 1, path)) {
      cmdhost_send_error("Program path too long", 0);
      return false;
    }
    cmdhost_log("Expanded command: %s", path);
  } else if (!al_expand_env(request->command, path, 0, sizeof path)) {
    cmdhost_send_error("Error in environment expansion", 0);
    return false;
  }
  char args[SH_ARGS_SIZE];
  if (!al_expand_env(request->args, args, 1, sizeof args)) {
    cmdhost_send_error("Error in environment expansion", 0);
    return false;
  }
  // Two bytes more than path: 255 characters, two quotes and the ending zero make 258. The quotes
  // keep a path with blanks together as one word when the line is split.
  char quoted[SH_PATH_SIZE + 2];
  if (path[0] != '"') {
    std::snprintf(quoted, sizeof quoted, "\"%s\"", path);
    cmdhost_log(" Quoted command: %s :to: %s", path, quoted);
  } else {
    std::snprintf(quoted, sizeof quoted, "%s", path);
  }

  // Everything used after the done label is declared up here, because C++ does not let a goto jump
  // over an initialisation.
  int in = -1, out = -1, err = -1;
  bool ok = false;
  char cmdline[SH_CMDLINE_SIZE];
  char *words[MAX_WORDS];
  posix_spawn_file_actions_t actions;
  bool have_actions = false;
  pid_t pid = 0;
  int rc = 0;
  if ((in = open_std(request->stdin_name, false)) < 0) {
    cmdhost_send_error("Open of stdin failed. Error: %d", errno);
    goto done;
  }
  if ((out = open_std(request->stdout_name, true)) < 0) {
    cmdhost_send_error("Open of stdout failed. Error: %d", errno);
    goto done;
  }
  if (request->stderr_name[0] && std::strcmp(request->stderr_name, request->stdout_name) == 0) {
    // With equal names both outputs share one open file and one offset; opening it twice would let
    // them overwrite each other. The cleanup therefore closes err only if it differs from out.
    err = out;
  } else if ((err = open_std(request->stderr_name, true)) < 0) {
    cmdhost_send_error("Open of stderr failed. Error: %d", errno);
    goto done;
  }
  // A result equal to the buffer size already means a cut line, so it is refused rather than run
  // with missing arguments.
  if (std::snprintf(cmdline, sizeof cmdline, "%s %s", quoted, args) >= int(sizeof cmdline)) {
    cmdhost_send_error("Command line too long", 0);
    goto done;
  }
  cmdhost_log("CreateProcess for command: \"%s\"", cmdline);
  // From here words points into cmdline, which the split has overwritten, so the buffer must last
  // until the spawn and the full line is logged before.
  if (cmdhost_split_command(cmdline, words, MAX_WORDS) < 1) {
    cmdhost_send_error("Bad quoting in command line", 0);
    goto done;
  }
  // The handler must exist before the spawn, or the end of a very short-lived child could go
  // unnoticed.
  if (!watch_children()) {
    cmdhost_send_error("CreateProcess failed: error %d", errno);
    goto done;
  }
  posix_spawn_file_actions_init(&actions);
  have_actions = true;
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // A command with a slash is run as that path; a bare name such as "ls" is looked up in PATH.
  // Both calls return the error number instead of setting errno.
  rc = std::strchr(words[0], '/') ? posix_spawn(&pid, words[0], &actions, nullptr, words, environ)
                                  : posix_spawnp(&pid, words[0], &actions, nullptr, words, environ);
  if (rc != 0) {
    cmdhost_send_error("CreateProcess failed: error %d", rc);
    row->handle = 0;
    goto done;
  }
  // A child that has already ended is still not missed: its signal only left a byte in the pipe,
  // and the table is scanned later from the input loop, after the started reply.
  row->handle = int32_t(pid);
  cmdhost_send_started();
  cmdhost_log("new proc handle %d, client id %d, blocking %d", row->handle, row->clientId, row->blocking);
  ok = true;

done:
  if (have_actions) posix_spawn_file_actions_destroy(&actions);
  if (!ok) row->handle = 0;
  close_if(in);
  if (err != out) close_if(err);
  close_if(out);
  return ok;
}

void cmdhost_child_ended(intptr_t, intptr_t) {
  char drain[64];
  // Emptied before the scan, so a child that ends during it leaves a new byte and causes another
  // call. Signals can merge, so the number of bytes says nothing about the number of children.
  while (read(sigchld_pipe[0], drain, sizeof drain) > 0) {
  }
  ShellProcessSlot *table = cmdhost_process_table();
  for (int i = 0; i < SH_MAX_PROCESSES; ++i) {
    if (!table[i].inUse || table[i].handle <= 0) continue;
    int32_t pid = table[i].handle;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int code;
    // WNOHANG returns 0 with si_pid 0 while the child runs. A failed wait is reported as 255 and
    // the row released, so it is not tried again on later scans.
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) != 0) {
      cmdhost_log("GetExitCodeProcess( handle = 0X%x ) failed: error %d", unsigned(pid), errno);
      code = 255;
    } else if (info.si_pid == 0) {
      continue;  // still running
    } else if (info.si_code == CLD_EXITED) {
      code = info.si_status;
    } else {
      code = 255;  // ended by a signal: no exit code of its own
    }
    cmdhost_process_exited(code, pid);
    cmdhost_log("Closing handle for this process");
  }
}

void cmdhost_process_exited(int exit_code, int32_t handle) {
  cmdhost_log("pid %d returned with code %d", handle, exit_code);
  cmdhost_dump_process_table();
  ShellProcessSlot *row = cmdhost_find_process_slot(handle);
  if (!row) {
    cmdhost_log("pid %d NOT found in list!!!!", handle);
    return;
  }
  cmdhost_log("-> found in list (pid %d = %d, clientId %d, blocking %d )", handle, row->handle, row->clientId,
              row->blocking);
  // Only a blocking request gets an exit status reply. It needs the row's clientId, so the row is
  // freed afterwards.
  if (row->blocking) cmdhost_send_exitstatus(exit_code, row->clientId);
  cmdhost_free_process_slot(row);
  cmdhost_dump_process_table();
}
