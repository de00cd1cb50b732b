// run.prog and run.vesk.prog, and the shell's side of the shell-server protocol: connections
// opened through the IPC layer (ready text, reply call-back), requests and their first replies
// read in step, exit statuses of earlier requests handed to their waiting process or posted as
// an event, and the in-process commands "compress" and "vpack".
#include "vm/bi_runprog.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_lzw.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_split.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "proto/shsrv_wire.h"
#include "vm/bi_event.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vsh_state.h"

event_pid_entry event_pid_table[EVENT_PID_ROWS];
int32_t event_counter = 0;

namespace {

constexpr const char *kSource = "sh_fun";
constexpr int kProgramSize = 256;   // 255 characters and the zero
constexpr int kArgsSize = 4096;     // 4095 characters and the zero
constexpr int kFileSize = SH_FILE_SIZE;
constexpr int kMaxWords = 63;       // words of an in-process command line

int start_server_ipc(const char *target, STRM *pair[2], const char *const *extra, int extra_count) {
  return IpcStartServer(target, nullptr, pair, extra, extra_count, 0);
}
// The end of an asynchronous request as the requester's process event: {19, 3, event number,
// exit code}.
int post_runprog_event(int32_t pid, int32_t event_number, int32_t exit_code) {
  int32_t longs[DS_EVENT_LONGS] = {DsNprocessEvent, RUNPROG_EVENT_KIND, event_number, exit_code};
  DsEvent ev{};
  if (!longs_to_event(longs, &ev)) return 0;
  ev.target = pid;
  return post_event(&ev);
}

}  // namespace

#ifdef NTV_TEST_SEAMS
RunProgTestSeams run_prog_test_seams = {start_server_ipc, post_runprog_event};
#endif

namespace {

int start_server(const char *target, STRM *pair[2], const char *const *extra, int extra_count) {
#ifdef NTV_TEST_SEAMS
  return run_prog_test_seams.start_server(target, pair, extra, extra_count);
#else
  return start_server_ipc(target, pair, extra, extra_count);
#endif
}
int post_exit_event(int32_t pid, int32_t event_number, int32_t exit_code) {
#ifdef NTV_TEST_SEAMS
  return run_prog_test_seams.post_exit_event(pid, event_number, exit_code);
#else
  return post_runprog_event(pid, event_number, exit_code);
#endif
}

cmdhost_conn local_conn;
AlHashTable *host_conns = nullptr;

// The server program: CMDHOST, else "cmdhost"; read at the first connect.
const char *server_program() {
  static std::string name;
  if (name.empty()) {
    const char *env = al_getenv0("CMDHOST");
    name = env && *env ? env : "cmdhost";
  }
  return name.c_str();
}

// A host as the messages show it: a host with a user, ":user:<password>:root@host" less its
// leading ':', has the password masked.
const char *host_of(const char *host) {
  static char shown[CMDHOST_HOST_SIZE + 300];
  return ipc_log_host(host, shown, sizeof shown);
}
const char *host_of(const cmdhost_conn *c) { return host_of(c->host); }

cmdhost_conn *conn_of_stream(STRM *in) {
  if (local_conn.in == in) return &local_conn;
  if (!host_conns) return nullptr;
  int32_t index = 0;
  for (void *r = al_hash_next(host_conns, nullptr, &index); r; r = al_hash_next(host_conns, r, &index)) {
    auto *c = static_cast<cmdhost_conn *>(r);
    if (c->in == in) return c;
  }
  return nullptr;
}

void release_streams(cmdhost_conn *c) {
  if (c->in) {
    IpcRemoveInputStream(c->in);
    sclose(c->in);
  }
  if (c->out) sclose(c->out);
  c->in = c->out = nullptr;
  c->connected = 0;
}

// A process that waits for a program of a lost connection would wait for ever: it gets -1, and
// so do the asynchronous requests that went to that connection.
void end_waits_of(cmdhost_conn *c) {
  for (int row = 1; row < EVENT_PID_ROWS; ++row) {
    event_pid_entry &e = event_pid_table[row];
    if (e.pid && e.conn == c) {
      post_exit_event(e.pid, e.event, -1);
      e = event_pid_entry{};
    }
  }
  for (proc_header *p = first_process(); p; p = next_process(p)) {
    if (!p->prog_wait || p->prog_conn != c || p->state != PS_SLEEPING) continue;
    p->exit_status = -1;
    make_running(p);
  }
}

// The connection broke (found while reading or writing, or by the channel's loss hook): no more
// input is taken from it, and its waiting requests end with -1. The streams are closed later,
// outside the channel's own code.
void mark_lost(cmdhost_conn *c) {
  if (!c->connected) return;
  c->connected = 0;
  if (c->in) IpcRemoveInputStream(c->in);
  Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Shell server on '%s': connection lost", host_of(c));
  end_waits_of(c);
}

void loss_hook(STRM *in, void *) {
  if (cmdhost_conn *c = conn_of_stream(in)) mark_lost(c);
}

void reply_callback(intptr_t handle, intptr_t) {
  if (cmdhost_conn *c = conn_of_stream(reinterpret_cast<STRM *>(handle))) cmdhost_reply_handler(c);
}

int open_conn(cmdhost_conn *c) {
  release_streams(c);  // what a lost connection left
  const char *server = server_program();
  const char *extra[3];
  int n = 0;
  char scm[512];
  if (al_getenv0("SH_DEBUG")) extra[n++] = "-debug";
  if (const char *grp = al_getenv0("VESK_SCM_GRP")) {
    std::snprintf(scm, sizeof scm, "VESK_SCM_GRP=%s", grp);
    extra[n++] = "-set";
    extra[n++] = scm;
  }
  char target[CMDHOST_HOST_SIZE + 260];
  if (c->host[0])
    std::snprintf(target, sizeof target, "%s%c%s", c->host, '!', server);
  else
    std::snprintf(target, sizeof target, "%s", server);
  STRM *pair[2] = {nullptr, nullptr};
  if (start_server(target, pair, extra, n) != 0 || !pair[0] || !pair[1]) {
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Failed to connect to '%s'", host_of(target));
    return -1;
  }
  // The shell outlives its server: a lost connection fails the requests, never the shell.
  IpcCtl(IPC_CTL_KEEP_ON_LOSS, nullptr, pair[0]);
  IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(&loss_hook), pair[0]);
  if (!shsrv_read_ready(pair[0])) {
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Failed to connect to '%s'", host_of(target));
    sclose(pair[0]);
    sclose(pair[1]);
    return -1;
  }
  c->in = pair[0];
  c->out = pair[1];
  c->connected = 1;
  IpcAddInputStream(c->in, reply_callback, 0);
  return 0;
}

// Reads replies up to the first reply of the request just sent: 0 started, -1 otherwise.
int read_first_reply(cmdhost_conn *c) {
  for (;;) {
    int32_t kind;
    if (shsrv_read_reply_kind(c->in, &kind) != SHSRV_OK) {
      mark_lost(c);
      return -1;
    }
    if (kind == SH_STARTED) return 0;
    if (kind == SH_ERROR) {
      ShellServerReply r;
      if (shsrv_read_reply_body(c->in, kind, &r) != SHSRV_OK) {
        mark_lost(c);
        return -1;
      }
      Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Shell server on '%s': %s (error %d)", host_of(c), r.message,
               r.number);
      return -1;
    }
    if (kind == SH_EXITSTATUS) {
      if (cmdhost_exit_status(c) != 0) return -1;
      continue;
    }
    // Any other kind carries nothing we know of: skipped.
  }
}

cmdhost_conn *conn_for_host(const std::string &host) {
  if (host.empty()) return &local_conn;
  if (host.size() >= CMDHOST_HOST_SIZE) {
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Shell server host name too long: '%.40s...'",
             host_of(host.c_str()));
    return nullptr;
  }
  if (cmdhost_conn *c = cmdhost_host_conn(host.c_str())) return c;
  auto *c = static_cast<cmdhost_conn *>(al_alloc(sizeof(cmdhost_conn), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!c) return nullptr;
  std::memcpy(c->host, host.c_str(), host.size() + 1);
  if (!host_conns) host_conns = al_hash_create(AL_HASH_ARRAY_KEY, &c->hash_next, c->host, c, 31, nullptr);
  al_hash_insert(host_conns, c);
  return c;
}

// Replies may have been read into a stream's buffer with an earlier one: the multiplexer only
// sees what the channel still holds, so these are handled here.
void drain_buffered(cmdhost_conn *c) {
  if (c->connected && c->in && c->in->rcnt > 0) cmdhost_reply_handler(c);
}
void drain_all() {
  drain_buffered(&local_conn);
  if (!host_conns) return;
  int32_t index = 0;
  for (void *r = al_hash_next(host_conns, nullptr, &index); r; r = al_hash_next(host_conns, r, &index))
    drain_buffered(static_cast<cmdhost_conn *>(r));
}

// ---- the built-ins ----

// The text of argument i into buf (trailing blanks dropped).
void text_arg(int i, char *buf, int size) {
  if (_get_sval(bi_arg(i), buf, size, 0x1) < 0) buf[0] = 0;
}

const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The in-process commands: the words of args form the argument vector after the name.
int run_in_process(const char *name, const char *args) {
  char copy[kArgsSize];
  std::snprintf(copy, sizeof copy, "%s", args);
  int count = 0, length = 0;
  al_split_text(nullptr, copy, " \t", nullptr, &length, AL_SPLIT_NO_EMPTY, 0, &count);
  if (count > kMaxWords) return -1;
  char *argv[kMaxWords + 2] = {};
  argv[0] = const_cast<char *>(name);
  if (count > 0) al_split_text(argv + 1, copy, " \t", nullptr, nullptr, AL_SPLIT_NO_EMPTY, 1, nullptr);
  argv[count + 1] = nullptr;
  int argc = count + 1;
  if (std::strcmp(name, "vpack") == 0) return vm_builtins.vpack(argc, argv);
  char *files[kMaxWords + 2] = {};
  uint32_t mode = 0, flags = 0;
  char errbuf[LZW_ERRBUF_SIZE] = "";
  int r = parse_compress_arguments(argv, files, &mode, argc, &flags, errbuf);
  if (r != 0) {
    if (errbuf[0]) Log_mesg(kSource, __LINE__, kSource, 0, "compress: %s", errbuf);
    return r;
  }
  if (flags & (LZW_VERSION | LZW_HELP)) return 1;
  return process_compress_filelist(flags, files, mode, nullptr);
}

int take_event_row(int32_t pid) {
  for (int row = 1; row < EVENT_PID_ROWS; ++row)
    if (event_pid_table[row].pid == 0) {
      event_pid_table[row] = event_pid_entry{pid, ++event_counter, nullptr};
      return row;
    }
  return 0;
}

// The connection of the last request.
cmdhost_conn *last_conn = nullptr;

int run_prog(int argc, bool variant) {
  const char *name = variant ? "run.vesk.prog" : "run.prog";
  if (vm_regs.vm_flags & VM_RE_ENTRY) {
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    vm_debugger.sys_s_auto_off("run.[vesk.]prog", "run.[vesk.]prog", BI_PROCESS_WAIT, name);
    cur_proc->prog_wait = 0;
    cur_proc->prog_conn = nullptr;
    result_lval(cur_proc->exit_status);
    return BI_DONE;
  }
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char program[kProgramSize + 1];
  char args[kArgsSize];
  char files[3][kFileSize];
  program[0] = ':';
  text_arg(1, program + 1, kProgramSize);
  text_arg(2, args, kArgsSize);
  int32_t mode = get_lval(bi_arg(3));
  for (int i = 0; i < 3; ++i) {
    files[i][0] = 0;
    if (argc >= 4 + i) text_arg(4 + i, files[i], kFileSize);
  }
  char *prog = program + 1;
  bool colon = variant;
  if (variant) {
    if (std::strcmp(prog, "vshell") == 0) std::snprintf(prog, kProgramSize, "%s", "ntvshell");
    else if (std::strcmp(prog, "explode") == 0) std::snprintf(prog, kProgramSize, "%s", "vic_explode");
  }
  if (std::strcmp(prog, "ntvshell") == 0) {
    const char *ds_as = al_getenv0("DS_AS");
    const char *server = (mode & 0x40) ? base_name(program_name) : (ds_as && *ds_as ? ds_as : nullptr);
    IpcServerInfo info;
    if (server && ipc_info_lookup(server, &info, 0) == 0 && info.path[0]) {
      std::snprintf(prog, kProgramSize, "%s", info.path);
      colon = false;
    }
  }
  mode &= ~0x40;
  int32_t client_id = cur_proc->pid;

  // In-process commands: nothing goes to the server and no row is taken.
  if (std::strcmp(prog, "compress") == 0 || std::strcmp(prog, "vpack") == 0) {
    result_lval(run_in_process(prog, args));
    return BI_DONE;
  }

  int row = 0;
  if (mode == 2) {
    row = take_event_row(cur_proc->pid);
    if (!row) {
      Log_mesg(kSource, __LINE__, kSource, 0, "Event-pid table overflow (%d).", int(cur_proc->pid));
      result_lval(-1);
      return BI_DONE;
    }
    client_id = -row;
  }
  const char *command = colon ? program : prog;
  if (cmdhost_request(command, args, mode, client_id, cmdhost_files{files[0], files[1], files[2]}) != 0) {
    if (row) event_pid_table[row] = event_pid_entry{};
    result_lval(-1);
    return BI_DONE;
  }
  if (row) event_pid_table[row].conn = last_conn;
  if (mode == 0 || mode == 2) {
    result_lval(row ? event_pid_table[row].event : 0);
    drain_all();
    return BI_DONE;
  }
  // Wait for the exit status: the call runs again when the process runs next.
  cur_proc->prog_wait = 1;
  cur_proc->prog_conn = last_conn;
  make_sleeping(cur_proc);
  bi_wait(VM_RE_ENTRY);
  drain_all();
  return BI_DONE;
}

int bi_run_prog(int argc) { return run_prog(argc, false); }
int bi_run_vesk_prog(int argc) { return run_prog(argc, true); }

}  // namespace


cmdhost_conn *cmdhost_local_conn() { return &local_conn; }

cmdhost_conn *cmdhost_host_conn(const char *host) {
  if (!host_conns) return nullptr;
  return static_cast<cmdhost_conn *>(al_hash_find(host_conns, host));
}

int cmdhost_request(const char *command, const char *args, int32_t mode, int32_t client_id,
                    const cmdhost_files &files) {
  cmdhost_conn *c = &local_conn;
  std::string sent = command;
  if (const char *bang = std::strchr(command, '!')) {
    bool colon = command[0] == ':';
    c = conn_for_host(std::string(command + (colon ? 1 : 0), bang));
    if (!c) return -1;
    sent = std::string(colon ? ":" : "") + (bang + 1);
  }
  last_conn = c;
  if (!c->connected && open_conn(c) != 0) return -1;
  if (shsrv_write_request(c->out, sent.c_str(), args, client_id, mode, files.in, files.out, files.err) != 0) {
    mark_lost(c);
    release_streams(c);
    return -1;
  }
  int r = read_first_reply(c);
  if (!c->connected) release_streams(c);
  return r;
}

void cmdhost_reply_handler(cmdhost_conn *c) {
  do {
    int32_t kind;
    if (shsrv_read_reply_kind(c->in, &kind) != SHSRV_OK) {
      mark_lost(c);
      return;
    }
    if (kind != SH_EXITSTATUS) {
      Log_mesg("cmdhost", __LINE__, "cmdhost", 0,
               "Shell server on '%s': Protocol violation - SH_EXITSTATUS (%d) expected, %d received", host_of(c),
               int(SH_EXITSTATUS), int(kind));
      continue;
    }
    if (cmdhost_exit_status(c) != 0) return;
  } while (c->connected && c->in->rcnt > 0);
}

int cmdhost_exit_status(cmdhost_conn *c) {
  ShellServerReply r;
  if (shsrv_read_reply_body(c->in, SH_EXITSTATUS, &r) != SHSRV_OK) {
    mark_lost(c);
    return -1;
  }
  int32_t code = r.exit_code == 255 ? -1 : r.exit_code;
  if (r.clientId < 0) {
    int64_t row = -int64_t(r.clientId);
    if (row >= EVENT_PID_ROWS || event_pid_table[row].pid == 0) {
      Log_mesg("cmdhost", __LINE__, "cmdhost", 0,
               "Shell server '%s': exit status %d for an unknown request (clientId %d) dropped", host_of(c),
               int(code), int(r.clientId));
      return 0;
    }
    event_pid_entry e = event_pid_table[row];
    event_pid_table[row] = event_pid_entry{};
    post_exit_event(e.pid, e.event, code);
    return 0;
  }
  proc_header *p = r.clientId > 0 ? find_process(r.clientId) : nullptr;
  if (!p || p == initial_process) {
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Shell server '%s': Can't find associated vshell process - pid = %d",
             host_of(c), int(r.clientId));
    return 0;
  }
  if (!p->prog_wait || p->state != PS_SLEEPING) {
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0,
             "Shell server '%s': process %d does not wait for a program - exit status %d dropped", host_of(c),
             int(r.clientId), int(code));
    return 0;
  }
  p->exit_status = code;
  make_running(p);
  return 0;
}

void cmdhost_close(cmdhost_conn *c) {
  if (c->connected) {
    IpcRemoveInputStream(c->in);
    if (shsrv_write_request(c->out, "QUIT", "", 0, 0, "", "", "") == 0) read_first_reply(c);
  }
  release_streams(c);
}

void cmdhost_close_all() {
  cmdhost_close(&local_conn);
  if (host_conns) {
    al_hash_destroy(host_conns, [](void *r) { cmdhost_close(static_cast<cmdhost_conn *>(r)); });
    host_conns = nullptr;
  }
}

void vm_runprog_builtins_install() {
  static constexpr bi_row rows[] = {
      {"run.prog", bi_run_prog},
      {"run.vesk.prog", bi_run_vesk_prog},
  };
  bi_install("vm", rows);
}
