// The one error decision of the database built-ins: an error goes back to the program, the
// transaction is rolled back and the process resumed at retry point 1, or the process ends with
// a fatal error (logged first). Also the retry settings MAX_RETRY and TEST_RETRY, the forced
// retries of TEST_RETRY at commit, db.max.retry and the lost connection.
#include "builtins/bi_db_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "builtins/builtins_seam.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

const char kSource[] = "vdb_fun";
constexpr int32_t kDefaultMaxRetry = 10;
int32_t max_retry = kDefaultMaxRetry;
int32_t test_retry = 0;

bool db_traced() { return (vm_trace_word & DBG_VDBACT) != 0; }

// A setting from the environment: its number, or `fallback` when unset, empty or not a number.
int32_t env_number(const char *name, int32_t fallback) {
  const char *text = std::getenv(name);
  if (!text || !*text) return fallback;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX) return fallback;
  return int32_t(v);
}

// A 4GL variable of the calling object (its own symbols, then the process's globals).
vm_symbol *calling_variable(const char *name) {
  vm_symbol *s = nullptr;
  if (vm_regs.cur_object && vm_regs.cur_object->symbol_hash) s = sym_lookup(vm_regs.cur_object->symbol_hash, name);
  if (!s && vm_regs.proc_externs) s = sym_lookup(vm_regs.proc_externs, name);
  return s;
}

bool variable_on(const char *name) {
  vm_symbol *s = calling_variable(name);
  return s && s->contents && (s->flags & (SYM_LONG | SYM_DOUBLE)) && get_lval(s) != 0;
}

const char *errtext(int error) {
  const char *t = al_db_errtext ? al_db_errtext(error) : nullptr;
  return t ? t : "";
}

// The table label of a message: at most 8 characters of the name, with the company as "%03d".
std::string table_label(const std::string &table, int company) {
  if (table.empty()) return "<unknwn>";
  char buf[32];
  if (company >= 0)
    std::snprintf(buf, sizeof buf, "%.8s%03d", table.c_str(), company);
  else
    std::snprintf(buf, sizeof buf, "%.8s", table.c_str());
  return buf;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The end of the process: the message logged under the label, then the fatal error.
void end_process_with(const char *label, const std::string &message) {
  Log_mesg(kSource, __LINE__, label, LOG_FILE, "%s", message.c_str());
  vm_fatal("%s", message.c_str());
}

const char *process_name(const proc_header *p) {
  if (!p) return "";
  return p->program[0] ? p->program : p->object_name;
}

// The abort before a jump to retry point 1: true when it went through; else the process ends
// with the rollback message (reported only).
bool abort_for_retry(proc_header *p) {
  if (vdb_transaction_action(TRANS_ABORT, p->db_trans_id) == 0) return true;
  int e = vdb_errno;
  vm_fatal("%s: Automatic rollback for retry.point failed (error %d %s)", process_name(p), e, errtext(e));
  return false;
}

// The action's name in messages.
std::string action_name(int kind, int action) {
  const char *n = nullptr;
  switch (kind) {
    case DB_KIND_ROW: n = command_name(action); break;
    case DB_KIND_TABLE: n = table_command_name(action); break;
    case DB_KIND_TRANSACTION: n = db_command_name(action); break;
    case DB_KIND_BIND: n = "db.bind"; break;
    case DB_KIND_PERMISSION: n = "db.permission"; break;
    case DB_KIND_SQL: n = "sql statement"; break;
    default: break;
  }
  return n ? n : "";
}

// The row commands of retry mode: db_delete(51), db_insert(51), db_update(51).
enum : int { DB_DELETE_RETRY = 61, DB_INSERT_RETRY = 62, DB_UPDATE_RETRY = 63 };
bool retry_mode_write(int action) {
  return action == DB_DELETE_RETRY || action == DB_INSERT_RETRY || action == DB_UPDATE_RETRY;
}

// The per-call flags of a row built-in, as they steer a retry candidate.
enum : uint32_t {
  CALL_BYPASSED = 0x0001,          // error.bypass without error.bypass.with.retry: returned
  CALL_END_ON_111 = 0x0002, CALL_END_ON_100 = 0x0008, CALL_END_ON_201 = 0x0020,
  CALL_RETURN_111 = 0x1000, CALL_RETURN_100 = 0x2000, CALL_RETURN_201 = 0x4000, CALL_RETURN_606 = 0x8000,
  CALL_RETURN_605 = 0x400000,
};

// The transaction's recorded error of a failed buffered update, with its table and company.
struct Detail {
  bool known = false;  // the process has a transaction record
  int error = -1;      // 0: none recorded
  std::string table;
  int company = -1;
};

Detail detail_of(const proc_header *p) {
  Detail d;
  if (!p || p->db_trans_id <= 0 || !vdb_transaction_in_use(p->db_trans_id)) return d;
  char name[DBP_TABLE_MAX + 1] = "";
  int c = 65535;
  d.known = true;
  d.error = vdb_get_detail_error(p->db_trans_id, name, &c, nullptr);
  d.table = name;
  d.company = d.error && c != 65535 ? c : -1;
  return d;
}

// The error of one handling and what the messages name.
struct Handling {
  proc_header *p;
  std::string table;
  int company;
  int error;
  int action;
  uint32_t flags;
  int kind;
  bool bypass, with_retry, deferred;
  int32_t level;
  Detail detail;
};

// 520 replaced by the transaction's recorded error (-1 without a transaction record).
void replace_by_detail(Handling &h) {
  h.error = h.detail.known ? h.detail.error : -1;
  if (h.detail.known) {
    h.table = h.detail.table;
    h.company = h.detail.company;
  }
}

// The "all others" end: returned under error.bypass, else the process ends with the error.
int end_with_error(Handling &h) {
  if (h.bypass) return h.error;
  std::string label = table_label(h.table, h.company), action = action_name(h.kind, h.action);
  std::string message = label == "<unknwn>"
                            ? format("Error %d (%s) on %s", h.error, errtext(h.error), action.c_str())
                            : format(vm_msg(MR_E_FILE2), h.error, errtext(h.error), label.c_str(), action.c_str());
  const char *check = vdb_detail_text();  // what the last domain check found
  if (check && *check) message += format("\n\tSpecification: [%s]", check);
  end_process_with("Table io error", message);
  return h.error;
}

// Rollback and resumption at retry point 1.
int retry(Handling &h) {
  proc_header *p = h.p;
  std::string label = table_label(h.table, h.company);
  bool bypassed = h.bypass && h.with_retry;
  if (p->db_trans_mode == 2) {
    if (db_traced())
      vm_tracef("slave: %ld (Master: %ld) Abort + Jump to RetryPoint supressed (e = %d)\n", long(p->pid),
                long(p->db_master_pid), h.error);
    return h.error;
  }
  if (h.level == -1) {
    if (!bypassed)
      end_process_with("DB error", format("Error %d (%s) on %s (No retry point specified)", h.error, errtext(h.error),
                                          label.c_str()));
    return h.error;
  }
  if (db_traced()) vm_tracef("Abort + Jump to RetryPoint (e = %d)\n", h.error);
  if (!abort_for_retry(p)) return h.error;
  vdb_errno = h.error;
  if (h.level > max_retry) {
    if (!bypassed)
      end_process_with("DB error", format("Error %d (%s) on %s (Max retries (%d) exceeded)", h.error, errtext(h.error),
                                          label.c_str(), h.level - 1));
    return h.error;
  }
  if (vm_trace_word & DBG_LCK) {
    const char *detail = vdb_detail_text();
    vm_tracef("%s: Line %d Retry %d after error %d (%s) on %s; %s\n", process_name(p), int(vm_regs.cur_line),
              int(h.level), h.error, errtext(h.error), label.c_str(), detail ? detail : "");
  }
  if (jump_retry_point(1) != 0 && !bypassed)
    end_process_with("DB error",
                     format("Retry failed (during error %d (%s) on %s)", h.error, errtext(h.error), label.c_str()));
  return h.error;
}

// A retry candidate by its error number.
int candidate(Handling &h) {
  for (;;) {
    switch (h.error) {
      case 100:
        if (h.flags & CALL_RETURN_100) return h.error;
        if (h.flags & CALL_END_ON_100) return end_with_error(h);
        return retry(h);
      case 107: case 113: case 210: case 601: case 850:
        return retry(h);
      case 111:
        if (h.flags & CALL_RETURN_111) return h.error;
        if (h.flags & CALL_END_ON_111) return end_with_error(h);
        return retry(h);
      case 201:
        if (h.flags & CALL_RETURN_201) return h.error;
        if (h.flags & CALL_END_ON_201) return end_with_error(h);
        return retry(h);
      case 605:
        if (h.flags & CALL_RETURN_605) return h.error;
        return end_with_error(h);
      case 606:
        if (h.flags & CALL_RETURN_606) return h.error;
        return end_with_error(h);
      case 520: {
        if (h.kind != DB_KIND_TRANSACTION && h.kind != DB_KIND_SQL) return end_with_error(h);
        replace_by_detail(h);
        vdb_errno = h.error;
        if (h.error == 520) return end_with_error(h);
        continue;  // classified again
      }
      case 522:
        db_connection_lost();
      default:
        return end_with_error(h);
    }
  }
}

}  // namespace

bool db_error_bypass() { return variable_on("error.bypass"); }
bool db_error_bypass_with_retry() { return variable_on("error.bypass.with.retry"); }
int32_t db_max_retry() { return max_retry; }
int32_t db_test_retry() { return test_retry; }

bool db_resumed_elsewhere() { return (vm_regs.vm_flags & (VM_REGS_RELOADED | VM_CPU_EXIT)) != 0; }

void db_connection_lost() {
  const char *text = vm_msg(MR_VDB_DB_CONNECTION_LOST);
  Log_mesg(kSource, __LINE__, "DB connection lost", LOG_FILE, "%s", text);
  vm_ui.send_message(cur_proc ? cur_proc->pid : 0, 4, text);
  stop(-1);
  std::exit(1);  // stop returns only when the shell is already ending
}

int db_error_handling(const char *table, int company, int error, int action, uint32_t flags, int kind) {
  Handling h{cur_proc, table ? table : "", company, error, action, flags, kind, false, false, false, 0, {}};
  h.level = retry_point_level(1);
  if (error == 0 || !h.p) return error;
  h.bypass = db_error_bypass();
  h.with_retry = db_error_bypass_with_retry();
  h.detail = detail_of(h.p);
  if (h.bypass && !h.with_retry) {
    if (kind == DB_KIND_TRANSACTION && action == TRANS_FLUSH) return h.detail.known ? h.detail.error : -1;
    return error;
  }
  // A failed buffered update reported by a later action: the messages name its table.
  if (h.detail.known && h.detail.error != 0 && (error == 520 || error == h.detail.error)) {
    h.deferred = true;
    h.table = h.detail.table;
    h.company = h.detail.company;
  }
  bool is_candidate = kind == DB_KIND_SQL || (kind == DB_KIND_ROW && (retry_mode_write(action) || h.deferred)) ||
                      (kind == DB_KIND_TRANSACTION && (action == TRANS_COMMIT || action == TRANS_FLUSH));
  if (is_candidate) {
    if ((flags & CALL_BYPASSED) && !h.deferred) return error;
    return candidate(h);
  }
  switch (error) {
    case 113: case 107:
      return error;
    case 100: case 110: case 111: case 201:
      if (kind == DB_KIND_ROW) return error;
      break;
    case 522:
      db_connection_lost();
    case 850:
      if (h.bypass) return error;
      end_process_with("Table io error", format(vm_msg(MR_VDB_ABORT), table_label(h.table, h.company).c_str()));
      return error;
    case 520:
      replace_by_detail(h);
      break;
    default:
      break;
  }
  return end_with_error(h);
}

void db_note_retry_write(proc_header *p) {
  if (p && test_retry > 0 && p->db_test_retry == 0) p->db_test_retry = 1;
}

bool db_commit_retry_test(proc_header *p) {
  int32_t level = retry_point_level(1);
  if (level == -1) {
    end_process_with("DB error", format("No retry point specified TEST_RETRY (%d)\n", int(test_retry)));
    return false;
  }
  if (level >= test_retry) {
    retry_point_1_reset();
    p->db_test_retry = -1;
    return true;
  }
  if (db_traced()) vm_tracef("RetryPointCount %d test_retry %d\n", int(level), int(test_retry));
  if (!abort_for_retry(p)) return false;
  if (jump_retry_point(1) != 0) end_process_with("DB error", format("Retry failed during TEST_RETRY (%d)", int(test_retry)));
  return false;
}

void read_retry_settings() {
  max_retry = env_number("MAX_RETRY", kDefaultMaxRetry);
  if (max_retry < 0) max_retry = 0;
  test_retry = env_number("TEST_RETRY", 0);
  if (test_retry < 0) test_retry = 0;
  if (test_retry == 1) {
    test_retry = 2;
    vm_tracef("warning: TEST_RETRY set to 2 (should be > 1)\n");
  }
  if (test_retry > max_retry) test_retry = max_retry;
  if (max_retry != kDefaultMaxRetry || test_retry != 0) vm_tracef("MAX_RETRY %d TEST_RETRY %d\n", int(max_retry), int(test_retry));
}

#ifdef NTV_TEST_SEAMS
void db_retry_settings_reset_for_test() {
  max_retry = kDefaultMaxRetry;
  test_retry = 0;
}
#endif

int bi_db_max_retry(int) {
  result_lval(max_retry);
  return BI_DONE;
}
