// The shell's start-up state: the words that the command line, the display-server connection and
// the user environment set once at start-up and that every part of the shell reads afterwards,
// and the shell's "mr" catalogue of message texts.
#pragma once
#include <cstddef>
#include <cstdint>

struct AlTextEntry;

// option_flags bits.
enum : int32_t {
  VSH_OPT_VA = 0x1,         // -va
  VSH_OPT_VX = 0x2,         // -vx
  VSH_OPT_MDEBUG = 0x4,     // -mdebug
  VSH_OPT_KEEPLOG = 0x8,    // -keeplog
  VSH_OPT_APPENDLOG = 0x10,  // -appendlog
  VSH_OPT_NOLOG = 0x20,     // -nolog
  VSH_OPT_LOGTIME = 0x80,   // -logtime (also -dbgjvmi): time stamps on trace lines
};

// Connection modes of the display server.
enum : int32_t {
  VSH_CONNECT_MANUAL = 0,    // named pipes (-va, -vx)
  VSH_CONNECT_PARENT = 2,    // socket pair handed over by a parent
  VSH_CONNECT_NULL = 4,      // the null device: no user interface
};
inline constexpr int32_t VSH_SERVER_NO_UI = 5;  // server_type of the shell without user interface

inline constexpr size_t VSH_LOG_FILE_NAME_SIZE = 260;
inline constexpr size_t VSH_LOG_TAG_SIZE = 256;

extern int32_t option_flags;
// The shell's debug word is the base library's debug word (the -dbg options set its bits).
extern uint32_t &debug_level;
extern int32_t mem_debug_flags;
extern char log_file_name[VSH_LOG_FILE_NAME_SIZE];
extern char log_tag[VSH_LOG_TAG_SIZE];
extern int32_t server_type;
extern int32_t connect_mode;
extern int32_t ui_session;
extern const char *special_server;
extern int32_t special_pid;
extern int32_t install_mode;
extern int32_t no_refs;
extern int32_t refs_off;
extern int32_t trace_level;      // -tracelevel
extern int32_t delay_seconds;    // -delay
extern int32_t server_flag;      // -server
extern int32_t ds_unicode;       // -dsunicode
extern int32_t window_names;     // -windownames
extern int32_t no_debug;         // -nodebug
extern int32_t no_unicode;       // -nounicode
extern int32_t xml_check;        // -dbgxml
extern int32_t lts_timing;       // -dbgltstime
extern char vse_option[256];     // -vse
extern const char *program_name;  // argv[0]
// The product word that conditions of table-definition lines name ("{vesk}...").
extern const char *product_word;
