// The shell's resource set `shell_resources` and its registration, with the limits of the three
// stack sizes that the interpreter allocates from.
#include "vm/vm_resources.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_res.h"

// Holds the shell's tunable variables and the table that ties resource names to their addresses,
// value types, default texts and environment overrides. Loading hands the table to the resource
// layer and then applies limits to the values left in the variables. Stack sizes are guarded
// twice: their converter refuses a text that is too large, and the limit step raises small values
// and replaces large ones. The variables are plain globals shared with the rest of the shell, so
// their types must stay in step with the table's flags.
int32_t dbg_disp = 1;
const char *sessions = nullptr;
const char *keymap = nullptr;
const char *logfile = nullptr;
const char *three_gl_shell = "ottstpshell";
const char *three_gl_menu_shell = "ottstpmenu";
const char *three_gl_message_prog = "ottstpmess";
int32_t timeslice = 1024;
// One byte wide, so its row carries the byte flag; the long flag would make a write run past the
// variable.
unsigned char ds_timeout = 1;
int32_t fgproc = 1;
int32_t maxinterval = 100;
int32_t check_on_input = 1;
const char *term = nullptr;
const char *ps1 = nullptr;
const char *lang = nullptr;
const char *lc_all = nullptr;
int32_t logical_display = 0;
const char *vw_get_username_implemented = nullptr;
int32_t push_mode = 0, insert_mode = 0, append_mode = 0;
int32_t cvt_ldc_cf = -1;
int32_t bonus_enable = 0, bonus_time_slice = 1073741824, bonus_timeout_warning = 0;
const char *prof_device = nullptr, *prof_file = nullptr;
int32_t ds_timeout_detect = 30;
const char *debug_tool = "ttstpvshdebug";
int32_t page_mode = 0;
int32_t art_trace = 0, art_enable = 0;
const char *art_user = nullptr;
int32_t nieh = 1;
int32_t disable_debugger = 0;
int32_t dbg_remote_attach = 1;
int32_t ds_max_wait = 30;
int32_t session_timeout = 0;
int32_t xml_numCursors = 0, xml_numQueries = 0, xml_intervalCursors = 0, xml_intervalQueries = 0;
int32_t java_queue_size = -1;
int32_t override_java_signals = 1, override_java_sigusr1 = 1, override_java_sigusr2 = 1;
int32_t java_max_heap_size = 64000000, java_jit_compiler_on = 1;
int32_t wss_min = 0, wss_max = 0;
const char *worktop_trees = nullptr;
const char *sup_info_tool = "ttsit0100m000";
const char *gbf_process = "ottgbfprocess";
int32_t dbg_swin = -1;
// The starting values of the three sizes are repeated as default text in the table and as fallback
// numbers in apply_shell_resource_limits, so a change has to be made in all three places.
int32_t max_a_stack = 500;
int32_t max_s_stack = 4000;
int32_t vshell_max_strbuf_size = 131072;
int32_t dem_and_ams_combined = 0;
int32_t rp_ipcinfo_implemented = 1;
const char *profile_all = nullptr;
const char *prof_dir = nullptr, *prof_client = nullptr;
int32_t prof_consistency = 0;
int32_t close_slave_cursors = 1;
int32_t vse_trace_min_retry = 0;
int32_t vshell_flags = 0;
const char *vse_trace_tag = nullptr;

namespace {

constexpr uint32_t L = AL_RES_LONG, S = AL_RES_STRING, B = AL_RES_BYTE, E = AL_RES_ENV;

// A record without environment override; `env` names the variable of one with it (null: the
// upper-cased resource name).
constexpr AlResource R(const char *name, void *var, uint32_t flags, const char *dflt) {
  // The variable is passed as an untyped pointer, so the compiler cannot notice a flag that
  // disagrees with its real type: L needs an int32_t, S a const char pointer and B an unsigned
  // char.
  return {name, var, flags, 0, dflt, nullptr, "", nullptr};
}
constexpr AlResource RE(const char *name, void *var, uint32_t flags, const char *dflt, const char *env) {
  return {name, var, flags | E, 0, dflt, nullptr, env, nullptr};
}

const char *const kSource = "vm_resources";

// Declared ahead because the table stores its address, while its body needs nothing from the table
// and follows later.
int convert_stack_size(AlResource *record, const char *text);

}  // namespace

// The row with an empty name and null variable ends the table, which is passed on without a count,
// so new rows go before it. The three sizes are written out in full because the helpers have no
// place for a converter.
AlResource shell_resources[] = {
    R("dbg_disp", &dbg_disp, L, nullptr),
    R("sessions", &sessions, S, nullptr),
    R("keymap", &keymap, S, nullptr),
    R("logfile", &logfile, S, nullptr),
    R("3gl_shell", &three_gl_shell, S, nullptr),
    R("3gl_menu_shell", &three_gl_menu_shell, S, nullptr),
    R("3gl_message_prog", &three_gl_message_prog, S, nullptr),
    RE("timeslice", &timeslice, L, "1024", "VSE_TIMESLICE"),
    R("timeout", &ds_timeout, B, nullptr),
    R("fgproc", &fgproc, L, nullptr),
    R("maxinterval", &maxinterval, L, nullptr),
    R("check_on_input", &check_on_input, L, "1"),
    R("term", &term, S, nullptr),
    R("ps1", &ps1, S, nullptr),
    R("lang", &lang, S, nullptr),
    R("lc_all", &lc_all, S, nullptr),
    R("logical_display", &logical_display, L, nullptr),
    R("vw_get_username_implemented", &vw_get_username_implemented, S, "vgu_implemented"),
    R("push_mode", &push_mode, L, nullptr),
    R("insert_mode", &insert_mode, L, nullptr),
    R("append_mode", &append_mode, L, nullptr),
    R("cvt_ldc_cf", &cvt_ldc_cf, L, "-1"),
    RE("bonus_enable", &bonus_enable, L, "0", "VSE_BONUS_ENABLE"),
    RE("bonus_time_slice", &bonus_time_slice, L, "1073741824", "VSE_BONUS_TIME_SLICE"),
    RE("bonus_timeout_warning", &bonus_timeout_warning, L, "0", "VSE_BONUS_TIMEOUT_WARNING"),
    RE("prof_device", &prof_device, S, "", "PROF_DEVICE"),
    RE("prof_file", &prof_file, S, "", "PROF_FILE"),
    RE("ds_timeout_detect", &ds_timeout_detect, L, "30", "DS_TIMEOUT_DETECT"),
    RE("low_memory_threshold", &low_memory_threshold, L, "1", "LOW_MEMORY_THRESHOLD"),
    R("debug_tool", &debug_tool, S, nullptr),
    RE("page_mode", &page_mode, L, "0", "PAGE_MODE"),
    RE("art_trace", &art_trace, L, "0", "VESK_ART_TRACE"),
    RE("art_enable", &art_enable, L, "0", "VESK_ART_ENABLE"),
    RE("art_user", &art_user, S, "VESK", "VESK_ART_USER"),
    R("nieh", &nieh, L, "1"),
    RE("disable_debugger", &disable_debugger, L, "0", "DISABLE_DEBUGGER"),
    R("dbg_remote_attach", &dbg_remote_attach, L, "1"),
    RE("ds_max_wait", &ds_max_wait, L, "30", "DS_MAX_WAIT"),
    RE("session_timeout", &session_timeout, L, "0", "SESSION_TIMEOUT"),
    RE("xml_numCursors", &xml_numCursors, L, "0", "XML_NUMCURSORS"),
    RE("xml_numQueries", &xml_numQueries, L, "0", "XML_NUMQUERIES"),
    RE("xml_intervalCursors", &xml_intervalCursors, L, "0", "XML_INTERVALCURSORS"),
    RE("xml_intervalQueries", &xml_intervalQueries, L, "0", "XML_INTERVALQUERIES"),
    RE("java_queue_size", &java_queue_size, L, "-1", "JAVA_QUEUE_SIZE"),
    RE("override_java_signals", &override_java_signals, L, "1", "OVERRIDE_JAVA_SIGNALS"),
    RE("override_java_sigusr1", &override_java_sigusr1, L, "1", "OVERRIDE_JAVA_SIGUSR1"),
    RE("override_java_sigusr2", &override_java_sigusr2, L, "1", "OVERRIDE_JAVA_SIGUSR2"),
    RE("java_max_heap_size", &java_max_heap_size, L, "64000000", "JAVA_MAX_HEAP_SIZE"),
    RE("java_jit_compiler_on", &java_jit_compiler_on, L, "1", "JAVA_JIT"),
    R("wss_min", &wss_min, L, "0"),
    R("wss_max", &wss_max, L, "0"),
    R("worktop_trees", &worktop_trees, S, ""),
    R("sup_info_tool", &sup_info_tool, S, nullptr),
    R("gbf_process", &gbf_process, S, nullptr),
    RE("dbg_swin", &dbg_swin, L, "-1", nullptr),
    {"max_a_stack", &max_a_stack, L | E | AL_RES_CONVERT, 0, "500", convert_stack_size, nullptr, nullptr},
    {"max_s_stack", &max_s_stack, L | E | AL_RES_CONVERT, 0, "4000", convert_stack_size, nullptr, nullptr},
    {"vshell_max_strbuf_size", &vshell_max_strbuf_size, L | AL_RES_CONVERT, 0, "131072", convert_stack_size, "",
     nullptr},
    R("dem_and_ams_combined", &dem_and_ams_combined, L, "0"),
    R("rp_ipcinfo_implemented", &rp_ipcinfo_implemented, L, "1"),
    RE("profile_all", &profile_all, S | AL_RES_RUNTIME, "", nullptr),
    RE("prof_dir", &prof_dir, S | AL_RES_LITERAL, "", nullptr),
    RE("prof_client", &prof_client, S | AL_RES_LITERAL, "", nullptr),
    RE("prof_consistency", &prof_consistency, L, "0", nullptr),
    RE("close_slave_cursors", &close_slave_cursors, L, "1", nullptr),
    RE("vse_trace_min_retry", &vse_trace_min_retry, L, "0", nullptr),
    RE("vshell_flags", &vshell_flags, L | AL_RES_OCTAL, "0", nullptr),
    RE("vse_trace_tag", &vse_trace_tag, S, "", nullptr),
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
// The extra one is the end row. Adding or removing a resource without adjusting VSH_RESOURCE_COUNT
// stops the build here.
static_assert(sizeof shell_resources / sizeof shell_resources[0] == VSH_RESOURCE_COUNT + 1);

namespace {

// The variable's address tells which size is being converted. Whatever is not one of the two
// stacks gets the string buffer's maximum, so another resource using this converter needs its own
// branch if its maximum differs.
int32_t largest_of(const void *variable) {
  if (variable == &max_a_stack) return VSH_MAX_A_STACK;
  if (variable == &max_s_stack) return VSH_MAX_S_STACK;
  return VSH_MAX_STRBUF;
}

// A stack size as a decimal number; a value above the largest one (which the 32-bit variable
// could not even hold, or whose allocation would be absurd) is refused and the old value kept.
int convert_stack_size(AlResource *record, const char *text) {
  char *end = nullptr;
  // strtoll sets errno only on failure, so an ERANGE left by an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  // Parsing stops at the first character that is not a digit and the rest is not examined: "500k"
  // gives 500.
  long long v = std::strtoll(text, &end, 10);
  int32_t largest = largest_of(record->variable);
  // The comparison is made in long long, before narrowing: 4294967796 would become 500 in 32 bits
  // and pass unnoticed.
  if (errno == ERANGE || v > largest) {
    Log_mesg(kSource, __LINE__, "resource", 0, "Resource %s = '%s' is larger than %ld and is not used", record->name,
             text, long(largest));
    return -1;
  }
  // Text without a number counts as 0, which the limit step later raises to the minimum. A value
  // below the 32-bit range is cut to INT32_MIN and ends at the minimum in the same way.
  if (end == text) v = 0;
  *static_cast<int32_t *>(record->variable) = int32_t(v < INT32_MIN ? INT32_MIN : v);
  return 0;
}

// One size: raised to its minimum, or refused above its largest value.
void limit(const char *name, int32_t *value, int32_t minimum, int32_t maximum, int32_t dflt) {
  // A value that is too large falls back to the default, not to the maximum. The timeouts have no
  // converter, so for them this is the only upper check.
  if (*value > maximum) {
    Log_mesg(kSource, __LINE__, "resource", 0,
             "Resource %s = %ld is larger than %ld and is not used; the default %ld applies", name, long(*value),
             long(maximum), long(dflt));
    *value = dflt;
  }
  // Tested after the replacement above, so the default has to respect the minimum too.
  if (*value < minimum) *value = minimum;
}

}  // namespace

// Safe to repeat, since values already within their limits are left unchanged.
void apply_shell_resource_limits() {
  limit("max_a_stack", &max_a_stack, VSH_MIN_A_STACK, VSH_MAX_A_STACK, 500);
  limit("max_s_stack", &max_s_stack, VSH_MIN_S_STACK, VSH_MAX_S_STACK, 4000);
  limit("vshell_max_strbuf_size", &vshell_max_strbuf_size, VSH_MIN_STRBUF, VSH_MAX_STRBUF, 131072);
  // INT32_MIN as minimum means no lower bound: zero and negative timeouts pass unchanged, and only
  // the upper limit counts.
  limit("ds_timeout_detect", &ds_timeout_detect, INT32_MIN, VSH_MAX_TIMEOUT_MINUTES, 30);
  limit("session_timeout", &session_timeout, INT32_MIN, VSH_MAX_TIMEOUT_MINUTES, 0);
}

// The limits come second so that they judge the values that registration leaves in the variables;
// in the other order they would see only the initial ones.
void load_shell_resources() {
  al_add_resources(shell_resources);
  apply_shell_resource_limits();
}
