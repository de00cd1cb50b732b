// The log's set-up: chooses log files or the event log, opens "<dir>/<program>.log" through
// streams, and hands the logger what it writes with (the file's operations, the event sink and
// the clock of line prefixes), so the logger itself needs nothing of the layers above it.
#include "base/al_log_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_date.h"
#include "base/al_event.h"
#include "base/al_fs.h"
#include "base/al_log.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_reg.h"
#include "base/al_user.h"
#include "base/os/os.h"
#include "base/services.h"
#include "base/strm.h"

namespace {

constexpr const char *kSource = "al_log";

// The .log file is a stream.
void file_write(void *f, const char *text, size_t n) { swrite(static_cast<STRM *>(f), text, int32_t(n)); }
void file_flush(void *f) { sflush(static_cast<STRM *>(f)); }
int file_fd(void *f) { return sfileno(static_cast<STRM *>(f)); }
void file_close(void *f) { sclose(static_cast<STRM *>(f)); }
constexpr LogFileOps kFileOps = {file_write, file_flush, file_fd, file_close};

// Event-log mode: the header of a block as the first parameter of a new event.
void *event_begin(const char *keyword, const char *source, int line, int saved_errno, int saved_last) {
  EvEvent *event = ev_new(0);
  errno = saved_errno;
  std::string errtext = saved_errno ? std::string(" (") + al_errno_text() + ")" : "";
  std::string lasttext = saved_last ? std::string(" (") + al_win_error_text(saved_last) + ")" : "";
  const char *db = al_db_errtext(vdb_errno);
  std::string dbtext = db && *db ? std::string(" (") + db + ")" : "";
  const int w = 11;
  ev_add(event,
         ev_param_text("%-*s: %s (%s)\n%-*s: %s file %s # %d\n%-*s: %s\n%-*s: %s type:%c language:%c\n%-*s: %d\n"
                       "%-*s: %s\n%-*s: %d%s\n%-*s: %d%s\n%-*s: %d%s\n%-*s: ",
                       w, "Env", al_installation_name(), GetGenericVeskDirectory(), w, "Program", log_progname(),
                       source, line, w, "Keyword", keyword, w, "Username", al_current_user(), al_user_type(),
                       al_user_language(), w, "Process", int(getpid()), w, "ProcessSet", log_process_set(), w,
                       "Lasterror", saved_last, lasttext.c_str(), w, "Errno", saved_errno, errtext.c_str(), w,
                       "VdbErrno", int(vdb_errno), dbtext.c_str(), w, "Message"));
  errno = saved_errno;
  return event;
}
void event_add(void *event, const char *text) { ev_add(static_cast<EvEvent *>(event), ev_param_text("%s", text)); }
void event_end(void *event, int severity) {
  if (EvParam *p = ev_param(EV_PT_EVENT, event))
    ev_report(p, severity);
  else
    ev_free(static_cast<EvEvent *>(event));
}
constexpr LogEventSink kEventSink = {event_begin, event_add, event_end, ev_set_destination};

void log_open() {
  // Created writable by its owner only and readable by the group at most (another user must not
  // append to it), or narrower as the installation's umask gives.
  mode_t old = umask(0);
  umask(old | 027);
  char name[300];
  std::snprintf(name, sizeof name, "{nolog}%s", log_logfile());
  STRM *log = sopen(name, -1, "at+");
  umask(old);
  if (!log) {
    log_attach_file(nullptr, &kFileOps);
    log_setup_mask(log_mask() & ~LOG_FILE);
    return;
  }
  errno = 0;
  os_set_last_error(0);
  al_fd_noinherit(sfileno(log));
  log_attach_file(log, &kFileOps);
}

// Log-file mode: the log directory and the two file names; opens the .log file.
void set_up_files(int force) {
  const char *dir_env = al_getenv0("VSE_LOG");
  char dir[512];
  const char *vse = std::getenv("VSE");
  if (dir_env && *dir_env)
    std::snprintf(dir, sizeof dir, "%s", dir_env);
  else if (al_tool_mode() && (!vse || !*vse))
    std::snprintf(dir, sizeof dir, "/tmp");  // the system's temporary directory
  else
    std::snprintf(dir, sizeof dir, "%s/log", al_vse_dir());

  char path[600];
  if (!*log_logfile() || force) {
    std::snprintf(path, sizeof path, "%s/%s.log", dir, log_progname());
    log_set_logfile(path);
  }
  if (!*log_olgfile() || force) {
    std::snprintf(path, sizeof path, "%s/%s.olg", dir, log_progname());
    log_set_olgfile(path);
  }
  if (log_mask() & LOG_FILE) {
    if (log_attached_file() && force) log_attach_file(nullptr, &kFileOps);
    if (!log_attached_file()) log_open();
  }
  log_setup_mask(log_mask() & ~LOG_OLG);
}

}  // namespace

void log_set_progname(const char *name, uint32_t mask, int force, int text_mode) {
  log_setup_mask(mask);
  log_services.local_time = al_getdate;
  // This platform counts as the NT family: the event log (syslog) unless USE_LOGFILE begins
  // with '1'. Any other platform keeps log files unless the event log was chosen before.
  if (al_os_platform() == 1) {
    const char *use = std::getenv("USE_LOGFILE");
    log_set_event_mode(!(use && use[0] == '1'));
  }
  if (log_event_mode()) {
    log_set_event_sink(&kEventSink);
    ev_init(name);
  } else {
    al_init(name);
  }
  static bool defaults_loaded = false;
  if (!defaults_loaded) {
    al_text_defaults(al_text_table);
    defaults_loaded = true;
  }
  if (!log_event_mode()) set_up_files(force);

  bool have_user = true;
  if (!text_mode && !al_tool_mode()) have_user = al_init_user(1);
  if (text_mode) al_text.set_mbstore(text_mode);
  al_text.initialize();
  if (!text_mode && !have_user) {
    Log_mesg(kSource, __LINE__, "log_set_progname", 0, "Could not find Vesk user name; exiting.");
    std::exit(1);
  }
}
