// The profiler's built-ins: the 200 timers of a process (times.on, times.off), the profile
// figures of any process (times.close, times.total, times.lines), the millisecond clock (mtime),
// the 3GL profiler's name (set.profprint) and the response-time measurement of business
// transactions through an ARM 2.0 library or the shell's own stubs (art.*).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_crash.h"
#include "base/al_fs.h"
#include "base/al_sli.h"
#include "debugger/prof.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// A failed fetch or a null pointer becomes an empty string, and a negative length counts as zero.
// The string is built from the length, not from a terminator, so zero bytes inside the text
// survive.
std::string text_arg(int i) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0 || !t) return "";
  return std::string(t, size_t(n > 0 ? n : 0));
}

// ---- timers --------------------------------------------------------------------------

int bi_times_on(int argc) {
  // Starting a timer opens a profile when the process has none, which is why any process can use
  // timers. Once the profile is closed there is nothing to measure into, and the call does
  // nothing.
  if (bi_too_few(argc, 1)) return BI_DONE;
  prof_process *pp = prof_open_current();
  if (!pp) return BI_DONE;
  int32_t n = get_lval(bi_arg(1));
  if (n < 0 || n >= PROF_TIMERS) return BI_DONE;
  // A reference to the table slot, so that the assignment below stores the new record in the
  // profile.
  prof_rec *&t = pp->timers[n];
  if (!t) {
    t = new prof_rec;  // owned by the profile (released with it)
    char name[16];
    std::snprintf(name, sizeof name, "%3d", int(n));
    t->name = name;
    // The label is taken only when the timer is created. A text passed on a later times.on for the
    // same number is ignored.
    if (argc >= 2) t->object_name = text_arg(2).substr(0, 63);
  }
  pp->last_timer = t;
  t->timer_active = 1;
  // Starting a timer that is already running overwrites its start reading. The time since the
  // earlier start is dropped, and no run is counted because only times.off counts.
  prof_take_sample(pp, &t->start, false);
  return BI_DONE;
}

int bi_times_off(int argc) {
  // Looks the profile up without making one: a process that has none cannot have a running timer.
  prof_process *pp = prof_of(cur_proc);
  if (!pp || pp->closed || bi_too_few(argc, 1)) return BI_DONE;
  prof_sample now;
  // The clocks are read before the timer number is fetched and checked, so that work is not
  // charged to the timer.
  prof_take_sample(pp, &now, false);
  int32_t n = get_lval(bi_arg(1));
  if (n < 0 || n >= PROF_TIMERS) return BI_DONE;
  prof_rec *t = pp->timers[n];
  // An off without a matching on is ignored. Since the flag is cleared below, a second off in a
  // row neither counts nor adds time again.
  if (!t || !t->timer_active) return BI_DONE;
  t->count++;
  t->timer_active = 0;
  prof_add_elapsed(now, t);
  return BI_DONE;
}

proc_header *process_by_number(int32_t pid) { return cur_proc && pid == cur_proc->pid ? cur_proc : find_process(pid); }

// Without an argument the current process is meant. An unknown process number gives -1, the same
// result as a process without a profile.
int bi_times_close(int argc) {
  proc_header *p = argc >= 1 ? process_by_number(get_lval(bi_arg(1))) : cur_proc;
  result_lval(p ? prof_close(p) : -1);
  return BI_DONE;
}

// Fills three consecutive arguments from number first: user, system and real time, converted to
// seconds.
void put_times(int first, const prof_times &t) {
  put_dval(bi_arg(first), prof_seconds(t.user));
  put_dval(bi_arg(first + 1), prof_seconds(t.system));
  put_dval(bi_arg(first + 2), prof_seconds(t.real));
}

// A non-zero mode reports the totals of the whole process, mode 0 the sum over its timers. Both
// fill the same arguments: 3 the object name, 4 a count, 5 to 7 the times in seconds. The output
// arguments stay untouched when the result is -1.
int bi_times_total(int argc) {
  if (bi_too_few(argc, 7, -1)) return BI_DONE;
  int32_t mode = get_lval(bi_arg(1));
  proc_header *p = process_by_number(get_lval(bi_arg(2)));
  prof_process *pp = p ? prof_of(p) : nullptr;
  if (!pp) {
    result_lval(-1);
    return BI_DONE;
  }
  // The length is bounded by the size of the field, so a name that fills it without a terminator
  // is not read past its end.
  put_sval(bi_arg(3), p->object_name, int32_t(strnlen(p->object_name, sizeof p->object_name)));
  if (mode) {
    put_lval(bi_arg(4), pp->record_count);
    put_dval(bi_arg(5), pp->total_user);
    put_dval(bi_arg(6), pp->total_system);
    put_dval(bi_arg(7), pp->total_real);
  } else {
    int32_t count = 0;
    prof_times sum;
    // Only timers stopped at least once are summed. One that is still in its first run has no
    // elapsed time yet and is left out of the count too.
    for (prof_rec *t : pp->timers)
      if (t && t->count) {
        count++;
        sum = prof_add(sum, t->cur_self);
      }
    put_lval(bi_arg(4), count);
    put_times(5, sum);
  }
  result_lval(0);
  return BI_DONE;
}

// Returns one line of a listing, so a caller can step the line number up from 1 until the result
// is -1. A non-zero mode walks the records of a closed profile, mode 0 the timers, which can be
// read while the profile is still open.
int bi_times_lines(int argc) {
  if (bi_too_few(argc, 12, -1)) return BI_DONE;
  int32_t mode = get_lval(bi_arg(1)), line = get_lval(bi_arg(3));
  proc_header *p = process_by_number(get_lval(bi_arg(2)));
  prof_process *pp = p ? prof_of(p) : nullptr;
  prof_rec *r = nullptr;
  std::string name;
  prof_times times;
  if (pp && mode) {
    if (pp->closed && line >= 1 && line <= int32_t(pp->all_records.size())) {
      r = pp->all_records[size_t(line - 1)];
      name = r->object_name.empty() ? r->name : r->name + ":" + r->object_name;
      times = r->tot_self;
    }
  } else if (pp) {
    int32_t seen = 0;
    for (int n = 0; n < PROF_TIMERS && !r; ++n) {
      prof_rec *t = pp->timers[n];
      if (!t || ++seen != line) continue;
      r = t;
      char buf[128];
      if (t->object_name.empty()) std::snprintf(buf, sizeof buf, "%c%d", ' ', n);
      else std::snprintf(buf, sizeof buf, "%c%d (\"%s\")", ' ', n, t->object_name.c_str());
      name = buf;
      times = t->cur_self;
    }
  }
  if (!r) {
    result_lval(-1);
    return BI_DONE;
  }
  put_sval(bi_arg(4), name.c_str(), int32_t(name.size()));
  put_lval(bi_arg(5), int32_t(r->count));
  // With a zero count only the name and the count are set, and arguments 6 to 12 keep what the
  // caller had in them.
  if (r->count) {
    put_times(6, times);
    put_lval(bi_arg(9), 0);
    put_lval(bi_arg(10), r->ticks);
    put_lval(bi_arg(11), r->alloc);
    put_lval(bi_arg(12), r->freed);
  }
  result_lval(0);
  return BI_DONE;
}

int bi_mtime(int) {
  result_lval(int32_t(al_elapsed_ms()));
  return BI_DONE;
}

int bi_set_profprint(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  // Bounded by the 17-byte buffer: names longer than 16 characters are cut, and the result is
  // terminated.
  std::snprintf(prof_3gl_program, sizeof prof_3gl_program, "%s", text_arg(1).c_str());
  return BI_DONE;
}

// ---- ARM ---------------------------------------------------------------------------------

using arm_init_fn = int32_t (*)(char *, char *, int32_t, char *, int32_t);
using arm_getid_fn = int32_t (*)(int32_t, char *, char *, int32_t, char *, int32_t);
using arm_start_fn = int32_t (*)(int32_t, int32_t, char *, int32_t);
using arm_update_fn = int32_t (*)(int32_t, int32_t, char *, int32_t);
using arm_stop_fn = int32_t (*)(int32_t, int32_t, int32_t, char *, int32_t);
using arm_end_fn = int32_t (*)(int32_t, int32_t, char *, int32_t);
using arm_version_fn = const char *(*)();

// Results handed to the 4GL caller in place of an id: measurement off or transaction level not
// active, an argument out of range or absent, more than five metrics, and a metric type without
// its name or value.
constexpr int32_t kDisabled = -1000, kBadValue = -1001, kTooMany = -1002, kMissing = -1003;

// The two low bits of art_trace turn tracing on. The value 4 is a separate bit, tested in
// bind_arm, that keeps the library from being loaded.
bool art_traced() { return (art_trace & 3) != 0; }
// The stubs hand out ids only while tracing is on. Otherwise they answer -1, so art.init gives 0
// when no library is bound.
bool stubs_make_ids() { return (art_trace & 3) != 0; }

// The stub ids nest, so a traced handle shows where it belongs. The first application is
// 0x10000000, its first class 0x10010000 and the first transaction of that class 0x10010001.
int32_t counter1 = 1, counter2 = 1, counter3 = 1;
int32_t stub_init(char *, char *, int32_t, char *, int32_t) {
  if (!stubs_make_ids()) return -1;
  return counter1++ << 28;
}
int32_t stub_getid(int32_t app, char *, char *, int32_t, char *, int32_t) {
  if (!stubs_make_ids() || app < 0) return -1;
  return (counter2++ << 16) | app;
}
int32_t stub_start(int32_t cls, int32_t, char *, int32_t) {
  if (!stubs_make_ids() || cls < 0) return -1;
  return counter3++ | cls;
}
int32_t stub_update(int32_t handle, int32_t, char *, int32_t) { return stubs_make_ids() ? handle : -1; }
int32_t stub_stop(int32_t handle, int32_t, int32_t, char *, int32_t) { return stubs_make_ids() ? handle : -1; }
int32_t stub_end(int32_t app, int32_t, char *, int32_t) { return stubs_make_ids() && app >= 0 ? 0 : -1; }
const char *stub_version() { return "Vesk internal ARM tracing stubs binded"; }
const char *no_version() { return "ARM shared library loaded, but no version function"; }

// The defaults are the stubs, so assigning a fresh arm_binding puts a complete, callable set back.
// Calls through arm need no null check.
struct arm_binding {
  arm_init_fn init = stub_init;
  arm_getid_fn getid = stub_getid;
  arm_start_fn start = stub_start;
  arm_update_fn update = stub_update;
  arm_stop_fn stop = stub_stop;
  arm_end_fn end = stub_end;
  arm_version_fn version = stub_version;
  bool library = false;
} arm;

// The application id from art.init, -1 until then. It is passed on when classes are defined and
// when ARM is ended.
int32_t global_id = -1;
// A bit mask from 0 to 3, set by art.init. A transaction class is defined only if its level shares
// a bit with it.
int32_t enabled_levels = 0;
// Kept from art.init, at most 31 characters, and copied into the values buffer of each later
// transaction call.
std::string description;
// Keeps repeated art.init calls from registering the exit and crash handlers more than once.
bool handlers_registered = false;

void trace_call(const char *name) {
  vm_tracef("%s called (time stamp %ld ms)\n", name, long(al_elapsed_ms()));
}

// The pointer and size are printed for each call, but the hex dump only when art_trace is exactly
// 2. A dump of 344 bytes takes 22 lines, the last starting at 0150 with 8 bytes.
void trace_data(const char *data, int32_t size) {
  vm_tracef("\tdata pointer       = %p\n", static_cast<const void *>(data));
  vm_tracef("\tdata size          = %d\n", int(size));
  if (art_trace != 2 || !data) return;
  for (int32_t at = 0; at < size; at += 16) {
    // A full line needs 6 characters for the offset, 48 for the hex column and 16 for the text, 70
    // in all. Enlarging the row means checking this size.
    char line[128];
    int n = std::snprintf(line, sizeof line, "\t%04X ", unsigned(at));
    // Positions past the end are filled with three blanks, so the text column of a short last line
    // stays aligned.
    for (int i = 0; i < 16; ++i)
      n += at + i < size ? std::snprintf(line + n, sizeof line - size_t(n), "%02.2X ", unsigned(uint8_t(data[at + i])))
                         : std::snprintf(line + n, sizeof line - size_t(n), "   ");
    for (int i = 0; i < 16 && at + i < size; ++i) {
      unsigned char c = uint8_t(data[at + i]);
      line[n++] = c >= 32 && c < 127 ? char(c) : '.';
    }
    line[n] = 0;
    vm_tracef("%s\n", line);
  }
}

// Runs at exit once a library has been bound. Clearing art_enable at the end makes a second run
// return at once and later art calls answer that measurement is disabled.
void arm_shutdown() {
  if (!art_enable) return;
  if (art_traced()) {
    trace_call("arm_end");
    vm_tracef("\tapplication id     = %08x (%d)\n", unsigned(global_id), int(global_id));
  }
  int32_t r = arm.end(global_id, 0, nullptr, 0);
  if (art_traced()) vm_tracef("\treturned           = %08x\n\n", unsigned(r));
  art_enable = 0;
}

// At a crash ARM is only marked ended: nothing that is not async-signal-safe runs there.
void arm_crashed(void *) { art_enable = 0; }

// Falls back to the stubs first, so each early return below leaves a working set in place.
void bind_arm() {
  arm = arm_binding{};
  if (art_trace & 4) return;
  void *lib = al_sli_load_quiet("VESK_ARM_LIB", "LIBARM32");
  if (!lib) return;
  auto init = reinterpret_cast<arm_init_fn>(al_sli_symbol(lib, "arm_init"));
  auto getid = reinterpret_cast<arm_getid_fn>(al_sli_symbol(lib, "arm_getid"));
  auto start = reinterpret_cast<arm_start_fn>(al_sli_symbol(lib, "arm_start"));
  auto update = reinterpret_cast<arm_update_fn>(al_sli_symbol(lib, "arm_update"));
  auto stop = reinterpret_cast<arm_stop_fn>(al_sli_symbol(lib, "arm_stop"));
  auto end = reinterpret_cast<arm_end_fn>(al_sli_symbol(lib, "arm_end"));
  // All six functions must be found. Otherwise the stubs stay, so ids from a library never mix
  // with stub ids.
  if (!init || !getid || !start || !update || !stop || !end) return;
  arm = {init, getid, start, update, stop, end, no_version, true};
  // The version text is only printed in the trace, so its function is looked up only when tracing
  // is on, and it may be absent.
  if (art_traced())
    if (auto v = reinterpret_cast<arm_version_fn>(al_sli_symbol(lib, "arm_get_version"))) arm.version = v;
  if (!handlers_registered) {
    handlers_registered = true;
    std::atexit(arm_shutdown);
    al_add_crash_handler(arm_crashed);
  }
}

// Writes the low byte first whatever the byte order of the machine. For example, 101 becomes the
// bytes 65 00 00 00 in hex.
void put32(char *at, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) at[i] = char(u >> (8 * i));
}

int bi_art_init(int argc) {
  if (!art_enable) {
    result_lval(0);
    return BI_DONE;
  }
  // Binding comes before the argument checks, so even a call that is then rejected has rebound the
  // functions.
  bind_arm();
  if (bi_too_few(argc, 3, kBadValue)) return BI_DONE;
  std::string name = text_arg(1), desc = text_arg(2);
  int32_t levels = get_lval(bi_arg(3));
  if (levels < 0 || levels > 3) {
    if (art_traced()) vm_tracef("ART Error: art.init()enabled.levels out of range (%d)\n", int(levels));
    result_lval(kBadValue);
    return BI_DONE;
  }
  enabled_levels = levels;
  if (art_traced()) {
    vm_tracef("arm loaded: %s\n", arm.version());
    trace_call("arm_init");
    vm_tracef("\tapplication name   = %s\n", name.c_str());
    vm_tracef("\tuser name          = %s\n", art_user ? art_user : "");
    vm_tracef("\tflags              = %08x\n", 0u);
    trace_data(nullptr, 0);
  }
  std::string user = art_user ? art_user : "";
  global_id = arm.init(name.data(), user.data(), 0, nullptr, 0);
  if (art_traced()) vm_tracef("\treturned global id = %08x\n\n", unsigned(global_id));
  description = desc.substr(0, 31);
  // A negative id from ARM means failure. The caller gets just 1 or 0, and the id itself stays in
  // global_id.
  result_lval(global_id >= 0 ? 1 : 0);
  return BI_DONE;
}

int bi_art_define(int argc) {
  if (!art_enable) {
    result_lval(kDisabled);
    return BI_DONE;
  }
  if (bi_too_few(argc, 3, kBadValue)) return BI_DONE;
  std::string name = text_arg(1), detail = text_arg(2);
  int32_t level = get_lval(bi_arg(3));
  if (level < 0 || level > 3) {
    if (art_traced()) vm_tracef("ART Error: art_define_transaction_class()enabled.levels out of range (%d)\n", int(level));
    result_lval(kBadValue);
    return BI_DONE;
  }
  // The levels are compared as bits: level 2 with only 1 enabled is ignored, level 3 passes with
  // 1, 2 or 3 enabled, and level 0 is ignored at any setting.
  if ((level & enabled_levels) == 0) {
    if (art_traced())
      vm_tracef("ART Warning: art_define_transaction_class() transaction '%s' ignored (Trans.level not active)\n", name.c_str());
    result_lval(kDisabled);
    return BI_DONE;
  }
  // The layout is an 8-byte head and seven 48-byte slots, 8 + 7 * 48 = 344. Each slot holds a
  // 4-byte type and a 44-byte name. Slots 0 to 4 are for the caller, 5 and 6 are filled below.
  char data[344] = {};
  put32(data, 101);
  // Byte 5 of the head marks the used slots from the top bit down. 0x04 and 0x02 are the fixed
  // slots 5 and 6; with two metrics from the caller the byte becomes 0xC6.
  uint8_t bits = 0x04 | 0x02;
  int metric = 0;
  // Metrics come as type and name pairs from argument 4. The limit is tested before the type is
  // read, so a sixth pair is refused whatever it contains.
  for (int i = 4; i <= argc; i += 2) {
    if (metric == 5) {
      if (art_traced()) vm_tracef("ART Error: %s() maximumof %d metrics exceeded\n", "art_define_transaction_class", 5);
      result_lval(kTooMany);
      return BI_DONE;
    }
    int32_t type = get_lval(bi_arg(i));
    if (type == 0) {
      if (art_traced()) vm_tracef("ART Error: %s() ART.SKIP is no definition type for metric %d.\n", "art_define_transaction_class", metric + 1);
      result_lval(kBadValue);
      return BI_DONE;
    }
    if (i + 1 > argc) {
      if (art_traced()) vm_tracef("ART Error: %s() no name supplied for metric %d.\n", "art_define_transaction_class", metric + 1);
      result_lval(kMissing);
      return BI_DONE;
    }
    if (type < 1 || type > 4) {
      if (art_traced()) vm_tracef("ART Error: %s() metric type %d out of range\n", "art_define_transaction_class", int(type));
      result_lval(kBadValue);
      return BI_DONE;
    }
    // Indexed by the caller's type 1 to 4. Entry 0 only fills the place, as type 0 was refused
    // above.
    static const int32_t arm_types[] = {0, 1, 4, 7, 9};
    put32(data + 8 + 48 * metric, arm_types[type]);
    // At most 43 characters are kept, which leaves room for the terminator in the 44-byte field.
    std::snprintf(data + 12 + 48 * metric, 44, "%.43s", text_arg(i + 1).c_str());
    bits = uint8_t(bits | (0x80 >> metric));
    ++metric;
  }
  put32(data + 8 + 48 * 5, 9);
  std::snprintf(data + 12 + 48 * 5, 44, "%s", "Company number");
  put32(data + 8 + 48 * 6, 10);
  std::snprintf(data + 12 + 48 * 6, 44, "%s", "VSE description");
  data[5] = char(bits);
  if (art_traced()) {
    trace_call("arm_getid");
    vm_tracef("\tapplication id     = %08x (%d)\n", unsigned(global_id), int(global_id));
    vm_tracef("\ttransaction name   = %s\n", name.c_str());
    vm_tracef("\ttransaction detail = %s\n", detail.c_str());
    vm_tracef("\tflags              = %08x\n", 0u);
    trace_data(data, 344);
  }
  int32_t id = arm.getid(global_id, name.data(), detail.data(), 0, data, 344);
  if (art_traced()) vm_tracef("\treturned class id  = %08x\n\n", unsigned(id));
  result_lval(id);
  return BI_DONE;
}

// The values buffer from the pairs starting at argument `first`: 0, or the error code.
int32_t values_buffer(char *data, int argc, int first, const char *builtin) {
  // Clears the buffer because not all of it is written: the head takes 8 bytes, five values of 8
  // bytes end at 48, the company takes 48 to 55 and the description 56 to 87.
  std::memset(data, 0, 256);
  put32(data, 1);
  uint8_t bits = 0x04 | 0x02;
  int metric = 0;
  // The loop has no fixed step, because a zero type takes one argument and a metric takes two.
  for (int i = first; i <= argc;) {
    int32_t type = get_lval(bi_arg(i));
    // A zero type has no value after it and leaves the slot number unchanged. The arguments 0, 1,
    // 25 therefore put 25 into slot 0.
    if (type == 0) {
      ++i;
      continue;
    }
    if (metric == 5) {
      if (art_traced()) vm_tracef("ART Error: %s() maximum of %d metrics exceeded\n", builtin, 5);
      return kTooMany;
    }
    if (i + 1 > argc) {
      if (art_traced()) vm_tracef("ART Error: %s() no value supplied for metric %d\n", builtin, metric + 1);
      return kMissing;
    }
    if (type < 1 || type > 4) {
      if (art_traced()) vm_tracef("ART Error: %s() metric type %d out of range\n", builtin, int(type));
      return kBadValue;
    }
    char *slot = data + 8 + 8 * metric;
    if (type == 4) {
      std::string v = text_arg(i + 1);
      // Text values are padded with blanks or cut to exactly 8 characters and stored without a
      // terminator.
      v.resize(8, ' ');
      std::memcpy(slot, v.data(), 8);
    } else {
      // An integer fills only the first four bytes of its slot; the other four stay zero from the
      // clearing above.
      put32(slot, get_lval(bi_arg(i + 1)));
    }
    bits = uint8_t(bits | (0x80 >> metric));
    ++metric;
    i += 2;
  }
  char company[16];
  // At least three digits, left-justified in eight characters: company 7 gives 007 and five
  // blanks. Without a current process the number is 0.
  std::snprintf(company, sizeof company, "%-*.3d", 8, cur_proc ? int(cur_proc->company) : 0);
  std::memcpy(data + 48, company, 8);
  char desc[40];
  std::snprintf(desc, sizeof desc, "%-*.*s", 32, 32, description.c_str());
  std::memcpy(data + 56, desc, 32);
  data[5] = char(bits);
  return 0;
}

// The shared body of the three transaction built-ins; kind 0, 1 or 2 selects begin, update or end
// and indexes both name tables. The first argument is a class id for begin and the id that begin
// returned for the other two.
int transaction_call(int argc, int kind) {
  static const char *const names[] = {"art.begin.transaction", "art.update.transaction", "art.end.transaction"};
  static const char *const calls[] = {"arm_start", "arm_update", "arm_stop"};
  if (!art_enable) {
    result_lval(kDisabled);
    return BI_DONE;
  }
  if (bi_too_few(argc, kind == 2 ? 2 : 1, kBadValue)) return BI_DONE;
  int32_t handle = get_lval(bi_arg(1));
  int32_t status = 0;
  if (kind == 2) {
    status = get_lval(bi_arg(2));
    if (status < 0 || status > 2) {
      if (art_traced()) vm_tracef("ART Error: art.end.transaction()trans.status out of range (%d)\n", int(status));
      result_lval(kBadValue);
      return BI_DONE;
    }
  }
  char data[256];
  // End has its status as argument 2, so its metrics start at 3 instead of 2. An error code goes
  // back to the caller and ARM is not called.
  if (int32_t rc = values_buffer(data, argc, kind == 2 ? 3 : 2, names[kind])) {
    result_lval(rc);
    return BI_DONE;
  }
  if (art_traced()) {
    trace_call(calls[kind]);
    vm_tracef("\tclass id           = %08x (%d)\n", unsigned(handle), int(handle));
    vm_tracef("\tflags              = %08x\n", 0u);
    trace_data(data, 256);
  }
  int32_t r = kind == 0 ? arm.start(handle, 0, data, 256)
              : kind == 1 ? arm.update(handle, 0, data, 256)
                          : arm.stop(handle, status, 0, data, 256);
  if (art_traced()) vm_tracef(kind == 0 ? "\treturned trans id  = %08x\n\n" : "\treturned           = %08x\n\n", unsigned(r));
  result_lval(r);
  return BI_DONE;
}

int bi_art_begin(int argc) { return transaction_call(argc, 0); }
int bi_art_update(int argc) { return transaction_call(argc, 1); }
int bi_art_end(int argc) { return transaction_call(argc, 2); }

const bi_row kRows[] = {
    {"times.on", bi_times_on},
    {"times.off", bi_times_off},
    {"times.close", bi_times_close},
    {"times.total", bi_times_total},
    {"times.lines", bi_times_lines},
    {"mtime", bi_mtime},
    {"set.profprint", bi_set_profprint},
    {"art.init", bi_art_init},
    {"art.define.transaction.class", bi_art_define},
    {"art.begin.transaction", bi_art_begin},
    {"art.update.transaction", bi_art_update},
    {"art.end.transaction", bi_art_end},
};

}  // namespace

void prof_builtins_install() { bi_install("debugger", kRows); }

// Restores the stubs, the ids and the counters, so stub ids start at 0x10000000 again.
// handlers_registered is kept, since an exit handler cannot be taken back and would otherwise be
// registered twice.
void prof_arm_reset_for_test() {
  arm = arm_binding{};
  global_id = -1;
  enabled_levels = 0;
  description.clear();
  counter1 = counter2 = counter3 = 1;
}
