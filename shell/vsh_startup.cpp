// The start-up sequence of ntvshell, in its order: pre-scan, log, options, resources, the
// display-server connection (null device without user interface), the user environment, roles,
// shared memory, signal and emergency handlers, the initial process, logon, the first 4GL process
// and the interpreter loop. Start-up failures exit with 1 (2: no display-server connection).
#include "shell/vsh_startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/debug_bits.h"
#include "base/al_clock.h"
#include "base/al_crash.h"
#include "base/al_date.h"
#include "base/al_fpmask.h"
#include "base/al_fs.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_msg.h"
#include "base/al_opt.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_role.h"
#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/al_tmp.h"
#include "base/al_trace.h"
#include "base/al_user.h"
#include "base/al_window.h"
#include "base/services.h"
#include "base/strm.h"
#include "builtins/builtins_seam.h"
#include "dbc/vdb.h"
#include "debugger/dbg.h"
#include "shell/vsh_options.h"
#include "sql/sql_classic.h"
#include "text/text_services.h"
#include "vm/vm.h"
#include "text/tss_locale.h"
#include "ui/ds_client.h"
#include "xml/xml.h"

namespace {

const char *const kSource = "vsh_startup";
constexpr uint32_t kLogMask = LOG_FILE | LOG_STDERR | LOG_HOOK;

// The text support: the locale table, the store mode and the conversion library's current
// converter. A missing locale table was reported by the text support; the shell goes on with
// the default locale.
void text_setup(const char *codepage) { TSSsetup(codepage); }

const char *dyn_path_env = nullptr;
const char *dyn_path() { return dyn_path_env; }

// "%s / %s / %s": session, object and function of the current process.
const char *log_location() {
  static char text[300];
  VmProcessInfo p{};
  if (!vm_process_services.current(&p)) return "-+-+-";
  std::snprintf(text, sizeof text, "%s / %s / %s", p.session ? p.session : "", p.object ? p.object : "",
                p.builtin ? p.builtin : "");
  return text;
}

// A start-up error: the negative acknowledgement, the display server's answer, 5 seconds, exit 1.
[[noreturn]] void start_failure(const char *text) {
  ds_start_error(text);
  ds_read_answer();
  vsh_sleep(5);
  std::exit(1);
}

bool default_log_name = false;  // log_file_name is "vshell.<pid>" in a shared directory

// Standard output and error onto the log file (appending with -appendlog), unbuffered. The
// default file lies in a directory that other users may write: it is opened as a private file,
// never through a link planted under its name.
void redirect_output() {
  bool append = (option_flags & VSH_OPT_APPENDLOG) != 0;
  int fd = default_log_name
               ? al_open_own_file(log_file_name, append)
               : open(log_file_name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) {
    Log_mesg(kSource, __LINE__, "log file", LOG_ERRNO, "Cannot open the log file %s", log_file_name);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  vsh_output_redirected = true;
}

bool contains_any(const char *text, std::initializer_list<const char *> parts) {
  for (const char *p : parts)
    if (std::strstr(text, p)) return true;
  return false;
}

[[noreturn]] void first_process_failed(const char *name) {
  vsh_logf("Cannot execute process %s\n", name);
  stop(-1);
  std::exit(0);  // stop was already running
}

proc_header *start(const char *name, int argc, char **argv) {
  proc_header *p = create_process(name, 1, nullptr, nullptr);
  if (!p) first_process_failed(name);
  if (argc > 0) vm_process_services.set_process_args(p, argc, argv);
  return p;
}

// The norefs grant: the migrations file exists, begins with the key line and can be removed.
bool norefs_granted() {
  std::string path = std::string(al_vse_dir()) + "/lib/defaults/migrations";
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[64] = "";
  bool key = std::fgets(line, sizeof line, f) && std::strncmp(line, "disable_refs_is_dangerous", 25) == 0;
  std::fclose(f);
  return key && unlink(path.c_str()) == 0;
}

}  // namespace

void (*shell_text_setup)(const char *codepage) = text_setup;

__attribute__((noinline)) void delay_ready() { asm volatile(""); }

int vshell_main(int argc, char **argv) {
  // 1. Pre-scan: the installation root and the user before anything else.
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "-vse") == 0) {
      if (al_putenv("VSE", argv[i + 1]) != 0) {
        std::fputs("Cannot set VSE. Exiting...\n", stderr);
        return -1;
      }
    } else if (std::strcmp(argv[i], "-set") == 0 &&
               (std::strncmp(argv[i + 1], "USER=", 5) == 0 || std::strncmp(argv[i + 1], "VSE_USER=", 9) == 0)) {
      al_putenv(argv[i + 1]);
    }
  }

  // 2. The process-set text and the log.
  const char *set_info = std::getenv("PROCESS_SET_INFO");
  if (!set_info || !*set_info) {
    char text[1100];
    std::snprintf(text, sizeof text, "PROCESS_SET_INFO=%.*s", 1006, argv[0]);
    al_putenv(text);
    log_set_progname(argv[0], kLogMask, 1, 0);
  } else {
    log_set_progname(set_info, kLogMask, 1, 0);
  }

  // 3. Call-backs of the log (the trace hooks are the wiring's), the text layer's errors, the
  // program name, the "mr" catalogue.
  al_file_trace_init();  // the file and path traces through the shell's trace lines
  TSSset_program_error_hook(vsh_message_by_severity);  // taken up by every set-up of the text layer
  program_name = argv[0];
  vsh_mr_texts = vm_message_table;
  al_text_defaults(vm_message_table);

  // 4. Division by zero and overflow trap; the rest does not.
  al_fp_init();

  // 5. A parent's handle block in argv[1] to argv[4].
  bool parent = false;
  if (argc > 2) {
    int bits = std::atoi(argv[1]) & 0x60;
    parent = bits == 0x20 || bits == 0x40;
  }
  int skip = parent ? (argc > 4 ? 4 : argc - 1) : 0;

  // 6. Options.
  int first = al_parse_args(argc - skip, argv + skip, vsh_options);
  if (first < 0) {
    vsh_usage(stderr, argv[0]);
    std::exit(1);
  }
  int prog_argc = argc - skip - first;
  char **prog_argv = argv + skip + first;
  uint32_t option_debug = debug_level;

  // 7. Crash-dump type, -dbgjvmi, DYN_PATH_ELEMS, LD_PRELOAD.
  if (const char *t = std::getenv("MINIDUMP_TYPE")) {
    unsigned type = 0;
    if (std::sscanf(t, "0x%x", &type) == 1) al_set_crash_dump_type(type);
  }
  if (debug_level & DBG_JVMI) option_flags |= VSH_OPT_LOGTIME;
  dyn_path_env = std::getenv("DYN_PATH_ELEMS");
  al_set_dyn_path_provider(dyn_path);
  al_putenv("LD_PRELOAD", "");

  // 8. The product's own window station for a server.
  if (server_flag && !al_set_winstation(1, 0)) {
    CreateVeskWinStation();
    if (!al_set_winstation(1, 0)) Log_mesg(kSource, __LINE__, "winstation", 0, "Failed to switch to vesk window station");
  }

  // 9. Resources.
  load_shell_resources();
  if (no_debug) al_set_resource("disable_debugger", "1", 1);

  // 10. The default log file.
  if (!log_file_name[0]) {
    const char *dir = std::getenv("VSE_TRACE_DIR");
    if (!dir || !*dir) dir = al_vse_tmp_dir(0);
    int n = std::snprintf(log_file_name, sizeof log_file_name, "%s/vshell.%d", dir, int(getpid()));
    default_log_name = true;
    if (n < 0 || size_t(n) >= sizeof log_file_name) {
      std::fprintf(stderr, "The log file name in '%s' exceeds %d characters\n", dir, int(sizeof log_file_name - 1));
      std::exit(1);
    }
  }

  // 11. -delay.
  if (delay_seconds > 0) {
    sleep(unsigned(delay_seconds));
    delay_ready();
  }

  // 12. The clock reference. (COM has no counterpart here.)
  al_elapsed_ms();

  // 13. The display-server connection.
  if (option_flags & (VSH_OPT_VA | VSH_OPT_VX)) {
    shell_text_setup("ISO-8859-1");
    server_type = (option_flags & VSH_OPT_VA) ? 2 : 1;
    connect_mode = VSH_CONNECT_MANUAL;
  } else if (server_flag && parent) {
    ui_session = 1;
    redirect_output();
    server_type = 0;
    connect_mode = VSH_CONNECT_PARENT;
  } else if (server_flag) {
    if (al_putenv("SPECIAL_SERVER=UIINDEPENDANT") != 0) {
      vsh_logf("Cannot set environment variable SPECIAL_SERVER, unable to continue.\n");
      std::exit(1);
    }
    ui_session = 0;
    redirect_output();
    server_type = VSH_SERVER_NO_UI;
    connect_mode = VSH_CONNECT_NULL;
  } else if (parent) {
    redirect_output();
    server_type = 0;
    connect_mode = VSH_CONNECT_PARENT;
  } else {
    vsh_logf("%s", vm_msg(MR_START_UI));
    std::exit(1);
  }
  if (!DsConnect(connect_mode, server_type, argc, argv, ds_unicode)) std::exit(2);

  // 14. The user environment and the catalogues in the user's language.
  int user_result = al_user_env_init(AL_UENV_PUT_USER | AL_UENV_DATA_LANGS);
  al_set_first_weekday_from_setting(al_user_env().first_dow);
  vm_time_history = al_user_env().history != 0;  // a line in lib/TIME.HIS for every process that ends
  al_mr_texts_load();
  vm_messages_check();
  hashtext(al_user_language(), "al", al_text_table);
  apply_shell_resource_limits();  // the user's resource files may have set the stack sizes

  // 15. Option debug flags back, vshell_flags, the log tag.
  debug_level |= option_debug;
  option_flags |= vshell_flags;
  if (!log_tag[0] && vse_trace_tag && *vse_trace_tag) std::snprintf(log_tag, sizeof log_tag, "%s", vse_trace_tag);

  // 16. A refused user environment.
  if (user_result >= AL_USER_ERROR && user_result <= AL_USER_NOT_VALID) {
    char text[600];
    switch (user_result) {
      case AL_USER_ERROR: std::snprintf(text, sizeof text, vm_msg(MR_E_USER), al_current_user()); break;
      case AL_USER_TERMINAL: std::snprintf(text, sizeof text, "%s", vm_msg(MR_E_TERM)); break;
      case AL_USER_HOURS: std::snprintf(text, sizeof text, "%s", vm_msg(MR_E_TIME)); break;
      default: std::snprintf(text, sizeof text, vm_msg(MR_BAD_USER), al_current_user()); break;
    }
    start_failure(text);
  }

  // 17. The response-time trace log (its settings, its file's default name and the process-start
  // record, which waits for the first record written); the log-location call-back; the XML
  // layer's trace with a trace level and -dbgxml.
  vlat_init(0);
  log_context_text = log_location;
  if (trace_level > 0 && xml_check) xml_trace_hook = vsh_xml_trace;

  // 18. The working set has no counterpart here: wss_min and wss_max are not applied.

  // 19. The key map.
  if (!keymap || !*keymap) {
    char text[300];
    std::snprintf(text, sizeof text, "k%s", al_current_user());
    al_set_resource("keymap", text, 1);
  }

  // 20. Session roles.
  if (!load_session_roles()) start_failure("An error occurred while reading the Session-Roles");
  if (debug_level & DBG_AMS) al_role_print_all(0);

  // 21. Shared memory.
  if (!install_mode) {
    if (link_shm() != 0) start_failure("Shared memory not loaded or not accesible");
    vsh_shm_attached = true;
  } else if (debug_level & DBG_SRV) {
    std::fputs("vdb_disable_audit: Auditing disabled\n", stderr);
  }

  // 22. Local data dictionary, object store, text support.
  init_local_dd();
  if (vsh_shm_attached) ShmInitGlobals();
  shell_text_setup("ISO-8859-1");

  // 23. Signal handlers (after the crash facility's, so that SIGFPE stays the shell's).
  al_install_fault_filter();
  install_signal_handlers();

  // 24. The emergency handler.
  if (std::getenv("CORE")) {
    Log_mesg(kSource, __LINE__, "signal handler", 0, "CORE is set; not setting emergency handler exit_vshell");
  } else if (al_add_crash_handler(exit_vshell) != 0) {
    Log_mesg(kSource, __LINE__, "signal handler", 0,
             "Unable to add function exit_vshell() to signal handling facility");
  }

  // 25. Special server.
  special_server = std::getenv("SPECIAL_SERVER");
  special_pid = 0;

  // 26. Loader tables, retry settings, scheduler.
  vm_process_services.prepare_object_tables();
  read_retry_settings();
  vm_process_services.init_schedule();

  // 27. Ready.
  if (ui_session == 1) ds_send_ready();

  // 28. Log hooks, the initial process, the SQL built-ins (the database-end handler is the wiring's).
  log_set_message_hook(vsh_log_message);
  al_set_fatal_hook(vsh_log_fatal);
  ds_set_timeout_handlers(vsh_ds_timeout, vsh_session_timeout, vsh_ds_fatal_error);
  vm_process_services.create_initial_process();
  if (!ds_init_server()) stop(-1);  // the initial process's display-server session
  sql_builtins_init();

  // 29. Time-outs (minutes to seconds).
  if (ds_timeout_detect >= 1 && server_type != VSH_SERVER_NO_UI) {
    ds_timeout_detect *= 60;
    ds_arm_timeout_timer(ds_timeout_detect);
  }
  if (session_timeout > 0) {
    session_timeout *= 60;
    ds_arm_session_timer(session_timeout);
  }

  // 30. Logon.
  if (vdb_logon(al_current_user()) != 0) {
    ds_send_text(0, 3, vdb_errno == 217 ? "There is a corrupt role." : "Could not log you on to the database");
    vsh_sleep(5);
    stop(-1);
  }

  // 31. -norefs.
  if (no_refs) {
    if (norefs_granted()) {
      refs_off = 1;
      ds_send_text(0, 2, "You are running without reference checks\n");
    } else {
      ds_send_text(0, 3, "norefs mode is not allowed");
      vsh_sleep(5);
      stop(-1);
    }
  }

  // 32. The start object by server type.
  AlUserEnv &u = al_user_env();
  const char *start_object = nullptr;
  switch (server_type) {
    case 2: start_object = u.startprogram; break;
    case 3:
    case 5:
      start_object = u.startprogram_gui;
      if ((!start_object || !*start_object) && ui_session == 1) {
        Log_mesg(kSource, __LINE__, "start", 0, "The user is not allowed to use VW directly.");
        ds_send_text(0, 3, vm_msg(MR_VW_NOT_ALLOWED));
        ds_send_text(0, 3, vm_msg(MR_CONTACT_ADMIN));
        vsh_sleep(60);
        stop(-1);
      }
      break;
    case 4: start_object = u.startprogram_inet; break;
    default:
      if (ui_session == 1) {
        vsh_logf("Invalid server type.\n");
        std::exit(1);
      }
  }
  if (start_object && !*start_object) start_object = nullptr;

  // 33. The data-management model's permissions for the two client objects.
  bool client_object = start_object && (std::strcmp(start_object, "tgbrg4260m000") == 0 ||
                                        std::strcmp(start_object, "tgwmsclient") == 0);
  init_dms_overrules_ams(client_object);

  // 34. The first 4GL process.
  proc_header *first_process = nullptr;
  if (prog_argc > 0) {
    if (client_object &&
        !contains_any(prog_argv[0], {"stpoledaem", "voaserver", "voaasmserver", "stpcondaem", "midsleeping"}))
      first_process = start(start_object, prog_argc, prog_argv);
    else
      first_process = start(prog_argv[0], prog_argc - 1, prog_argv + 1);
  } else {
    vm_process_services.start_pending();
    if (ui_session == 0) {
      first_process = start("ottmidsleeping", 0, nullptr);
    } else if (start_object) {
      if (const char *blank = std::strchr(start_object, ' ')) {
        std::string name(start_object, size_t(blank - start_object));
        std::string rest(blank + 1);
        std::vector<char *> args;
        for (char *t = std::strtok(rest.data(), " \t"); t; t = std::strtok(nullptr, " \t")) args.push_back(t);
        first_process = start(name.c_str(), int(args.size()), args.data());
      } else {
        first_process = start(start_object, 0, nullptr);
      }
    } else {
      first_process = start(u.startmenu[0] ? u.startmenu : "mmen00000000", 0, nullptr);
    }
  }

  // The processes the vms mask file starts at boot.
  vms_start_boot_processes(false);

  // 35. The user's session file.
  if (ui_session == 1 && !(server_type == 3 && ds_session_flag() == 5)) ds_execute_session_file();

  // 36. The first process's main window; under a special server it is the process that answers
  // the display server's DLL requests.
  if (first_process && special_server) special_pid = first_process->pid;
  if (first_process) vm_process_services.first_process_started(first_process);

  // 37. -mdebug.
  if (option_flags & VSH_OPT_MDEBUG) ds_toggle_message_trace();

  // 38. The interpreter, for ever; the build is chosen before every pass.
  for (;;) vm_process_services.run_pass((debug_level & DBG_CPU) != 0);
}
