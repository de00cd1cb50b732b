// The shell's resource set: the settings of the virtual machine (stack sizes, time slice, CPU
// boost), of the display-server session, profiling, tracing and the Java bridge, registered
// with the base library's resource facility at start-up.
#pragma once
#include <cstdint>

struct AlResource;

extern int32_t dbg_disp;
extern const char *sessions;
extern const char *keymap;
extern const char *logfile;
extern const char *three_gl_shell;        // "3gl_shell"
extern const char *three_gl_menu_shell;   // "3gl_menu_shell"
extern const char *three_gl_message_prog;  // "3gl_message_prog"
extern int32_t timeslice;
extern unsigned char ds_timeout;          // "timeout"
extern int32_t fgproc;
extern int32_t maxinterval;
extern int32_t check_on_input;
extern const char *term;
extern const char *ps1;
extern const char *lang;
extern const char *lc_all;
extern int32_t logical_display;
extern const char *vw_get_username_implemented;
extern int32_t push_mode, insert_mode, append_mode;
extern int32_t cvt_ldc_cf;
extern int32_t bonus_enable, bonus_time_slice, bonus_timeout_warning;
extern const char *prof_device, *prof_file;
extern int32_t ds_timeout_detect;
// low_memory_threshold is the base library's variable (base/al_mem.h).
extern const char *debug_tool;
extern int32_t page_mode;
extern int32_t art_trace, art_enable;
extern const char *art_user;
extern int32_t nieh;
extern int32_t disable_debugger;
// 0: dbg.process.attach refuses every process (another process of the shell may then not be
// attached, written into or killed by a debugger client).
extern int32_t dbg_remote_attach;
extern int32_t ds_max_wait;
extern int32_t session_timeout;
extern int32_t xml_numCursors, xml_numQueries, xml_intervalCursors, xml_intervalQueries;
extern int32_t java_queue_size;
extern int32_t override_java_signals, override_java_sigusr1, override_java_sigusr2;
extern int32_t java_max_heap_size, java_jit_compiler_on;
extern int32_t wss_min, wss_max;
extern const char *worktop_trees;
extern const char *sup_info_tool;
extern const char *gbf_process;
extern int32_t dbg_swin;
extern int32_t max_a_stack;             // entries of the address (call-frame) stack
extern int32_t max_s_stack;             // entries of the symbol stack
extern int32_t vshell_max_strbuf_size;  // bytes of the string stack
extern int32_t dem_and_ams_combined;
extern int32_t rp_ipcinfo_implemented;
extern const char *profile_all;
extern const char *prof_dir, *prof_client;
// Non-zero: the profile pages carry the consistency report of every record against its arcs
// (at trace level 3).
extern int32_t prof_consistency;
extern int32_t close_slave_cursors;
extern int32_t vse_trace_min_retry;
extern int32_t vshell_flags;
extern const char *vse_trace_tag;

// The set itself: 67 records and the end record.
inline constexpr int VSH_RESOURCE_COUNT = 68;
extern AlResource shell_resources[];

// Smallest and largest values of the three stack sizes. The largest keep every stack's
// allocation (entries times the entry size) well inside a 32-bit size.
inline constexpr int32_t VSH_MIN_A_STACK = 100, VSH_MAX_A_STACK = 1 << 20;
inline constexpr int32_t VSH_MIN_S_STACK = 2560, VSH_MAX_S_STACK = 1 << 23;
inline constexpr int32_t VSH_MIN_STRBUF = 16384, VSH_MAX_STRBUF = 1 << 28;
// The time-outs (minutes) are armed as timers of 32-bit milliseconds.
inline constexpr int32_t VSH_MAX_TIMEOUT_MINUTES = INT32_MAX / 60000;

// Registers the set and applies the stack-size limits.
void load_shell_resources();
// The limits alone: below the minimum a stack size is raised to it; above the largest value a
// stack size or a time-out is refused with a log message and the default is used. Also run
// after the user's resource files have been read.
void apply_shell_resource_limits();
