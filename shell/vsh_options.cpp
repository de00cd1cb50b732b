// The option table of ntvshell in table order, the calls of -v/-V, -r and -deftext, and the
// usage text with the option list in its own order.
#include "shell/vsh_options.h"

#include <cstring>

#include "base/al_msg.h"
#include "base/al_opt.h"
#include "base/al_res.h"
#include "base/debug_bits.h"
#include "vm/vm.h"

namespace {

// Holds the shell's command line in two separate tables: one drives the option parser, the other
// is printed as help. The start-up hands vsh_options to al_parse_args, which leaves its results in
// shared global words and buffers that later start-up steps read. Options that print something
// instead name one of the small handlers here. When the parser returns a negative result, the
// start-up prints the usage text and exits. Nothing ties the two tables together, so a new option
// has to be added to both if it is to appear in the help.
void show_version() {
  print_version(nullptr, 1);
  print_configspec(vsh_version_records, stderr);
}
// The shell's own set is registered here already, so that the list shows it.
void show_resources() {
  // The start-up loads the resources only after the options are parsed, so a handler reached from
  // the parser has to load them itself before printing.
  load_shell_resources();
  al_print_resources();
}
void show_texts() { al_text_print(vm_message_table); }

// The table's target field is a void pointer, so the handler's address is cast to fit. The
// parameter type is the only check on the signature: a handler must take no arguments and return
// nothing.
void *call(void (*fn)()) { return reinterpret_cast<void *>(fn); }
constexpr int32_t F = AL_OPT_FLAGS;
// The void pointer drops the type of the word, so the compiler cannot tell if a variable of the
// wrong width is passed. The cast to int32_t keeps the bit pattern, so a mask using bit 31 is
// stored as a negative number.
AlOption flag(const char *name, void *word, uint32_t mask) { return {name, F, word, int32_t(mask)}; }
// These options all share debug_level. The start-up copies that word after the parse and ORs the
// copy back in once the user environment is read, so bits given on the command line survive that
// step.
AlOption dbg(const char *name, uint32_t mask) { return {name, F, &debug_level, int32_t(mask)}; }

}  // namespace

// Each entry gives name, kind, target and a value whose meaning depends on the kind: a mask for
// flags, the buffer size for texts. A text entry's size must match its buffer. Masks may overlap:
// dbgmem's 0xF is 0x1, 0x2, 0x4 and 0x8 together, the four single dbgmem options. The entry with
// the null name ends the table and must stay last. The helpers are not constexpr, so the table may
// be filled at run time; do not read it from another file's static initialiser.
const AlOption vsh_options[] = {
    {"v", AL_OPT_CALL, call(show_version), 1},
    {"V", AL_OPT_CALL, call(show_version), 1},
    {"r", AL_OPT_CALL, call(show_resources), 1},
    {"deftext", AL_OPT_CALL, call(show_texts), 1},
    flag("va", &option_flags, VSH_OPT_VA),
    flag("vx", &option_flags, VSH_OPT_VX),
    flag("mdebug", &option_flags, VSH_OPT_MDEBUG),
    flag("server", &server_flag, 1),
    {"delay", AL_OPT_LONG, &delay_seconds, 0},
    dbg("dbgdata", DBG_DATA),
    dbg("dbgobj", DBG_OBJ),
    dbg("dbgref", DBG_REF),
    dbg("dbgfun", DBG_FUN),
    dbg("dbgsym", DBG_SYM),
    dbg("dbgsrv", DBG_SRV),
    dbg("dbglck", DBG_LCK),
    dbg("dbgmulact", DBG_MULACT),
    dbg("dbgrefer", DBG_REFER),
    dbg("dbgvdbact", DBG_VDBACT),
    dbg("dbgfdev", DBG_FDEV),
    dbg("dbgfile", DBG_FILE),
    dbg("dbgjvmi", DBG_JVMI),
    dbg("dbglts", DBG_LTS),
    flag("dbgltstime", &lts_timing, 1),
    dbg("dbgres", DBG_RES),
    dbg("dbgenums", DBG_ENUMS),
    dbg("dbginstr", DBG_INSTR),
    dbg("dbgcpu", DBG_CPU),
    dbg("dbgsrdduse", DBG_SRDDUSE),
    dbg("dbggpvar", DBG_GPVAR),
    dbg("dbgsched", DBG_SCHED),
    dbg("dbgpty", DBG_PTY),
    dbg("dbgsock", DBG_SOCK),
    dbg("dbgtss", DBG_TSS),
    flag("dbgxml", &xml_check, 1),
    {"set", AL_OPT_SETENV, nullptr, 0},
    flag("keeplog", &option_flags, VSH_OPT_KEEPLOG),
    {"logfile", AL_OPT_TEXT, log_file_name, int32_t(VSH_LOG_FILE_NAME_SIZE)},
    flag("appendlog", &option_flags, VSH_OPT_APPENDLOG),
    flag("nolog", &option_flags, VSH_OPT_NOLOG),
    flag("norefs", &no_refs, 1),
    flag("dbgmem", &mem_debug_flags, 0xF),
    flag("dbgmemtot", &mem_debug_flags, 0x1),
    flag("dbgmemblk", &mem_debug_flags, 0x8),
    flag("dbgmemfree", &mem_debug_flags, 0x2),
    flag("dbgmemused", &mem_debug_flags, 0x4),
    dbg("dbgstack", DBG_STACK),
    {"logtag", AL_OPT_TEXT, log_tag, int32_t(VSH_LOG_TAG_SIZE)},
    flag("dsunicode", &ds_unicode, 1),
    flag("windownames", &window_names, 1),
    dbg("dbgmesg", DBG_MESG),
    dbg("dbgflow", DBG_FLOW),
    flag("logtime", &option_flags, VSH_OPT_LOGTIME),
    flag("install", &install_mode, 1),
    flag("nodebug", &no_debug, 1),
    flag("nounicode", &no_unicode, 1),
    {"tracelevel", AL_OPT_LONG, &trace_level, 0},
    {"vse", AL_OPT_TEXT, vse_option, int32_t(sizeof vse_option)},
    dbg("dbgyy", DBG_YY),
    dbg("dbgams", DBG_AMS),
    {nullptr, 0, nullptr, 0},
};

namespace {

// One entry of the option list: the option, its help text and its continuation lines.
struct UsageLine {
  const char *option;
  const char *help;
  // Unused slots are null, since the empty braces in the table zero them. A fourth continuation
  // line needs a larger array.
  const char *more[3];
};

// Printed in this order, independent of vsh_options. It is not a full list: -vse, -install and
// -norefs, for example, are accepted but not shown here, while -v and -V share one line.
const UsageLine usage_lines[] = {
    {"-vV", "show program version", {}},
    {"-r", "show resources", {}},
    {"-deftext", "show vshell texts", {}},
    {"-va", "connect with va display server", {}},
    {"-vx", "connect with vx display server", {}},
    {"-mdebug", "display vshell messages sent to display server", {}},
    {"-dbgams", "debug ams", {}},
    {"-dbgdata", "show datainput options (not for fields!)", {}},
    {"-dbgobj", "show object information", {}},
    {"-dbgref", "show reference paths", {}},
    {"-dbgfun", "debug functions", {}},
    {"-dbgflow", "debug 3gl, 4gl program flow", {}},
    {"-dbgsrv", "show vdb server type", {}},
    {"-dbglck", "show locking errors", {}},
    {"-dbgmulact", "show process actions (activate,sleep,kill etc.)", {}},
    {"-dbgrefer", "show references", {}},
    {"-dbgvdbact", "show vdb actions", {}},
    {"-dbgfdev", "debug file access", {}},
    {"-dbgfile", "show successfully opened sequential files", {}},
    {"-dbgjvmi", "show JavaVM integration actions", {}},
    {"-dbgres", "show loaded resources", {}},
    {"-dbgenums", "show loading of enums", {}},
    {"-dbginstr", "show vshell cpu instructions", {}},
    {"-dbgcpu", "use debug version of the cpu", {}},
    {"-dbgsrdduse", "show srdd usage", {}},
    {"-dbggpvar", "debug get & putvar", {}},
    {"-dbgsched", "debug scheduler", {}},
    {"-dbgpty", "debug pty's", {}},
    {"-dbgmem", "show all memory statistics (see below)", {}},
    {"-dbgmemtot", "show total memory usage", {}},
    {"-dbgmemblk", "show memory usage per block", {}},
    {"-dbgmemfree", "show free memory list", {}},
    {"-dbgmemused", "show used memory list", {}},
    {"-dbgxml", "assert correctness of strings written to xml tree", {}},
    {"-set var=val", "set environment variable 'var' to 'val'", {}},
    {"-logfile <file>", "log stdout/stderr output in <file>", {}},
    {"-keeplog", "don't remove the logfile after ending the vshell", {}},
    {"-appendlog", "append to logfile (only useful with -logfile option)", {}},
    {"-nolog", "stdout and stderr will go to the controlling terminal",
     {"(if possible - on remote connection no output will appear)"}},
    {"-delay <sec>", "delay for <sec> seconds before continuing",
     {"(useful for attaching with a debugger: set breakpoint", "at the function 'delay_ready')"}},
    {"-logtag <tag>", "used together with -logfile. The <tag> is used in the ",
     {"logfile and is especially useful when logging from ", "multiple vshells"}},
    {"-dsunicode", "communicate with the display driver using Unicode strings", {}},
    {"-windownames", "pass unique window names to user interface for testtools", {}},
    {"-dbgmesg", "stop in the debugger when a warning message is sent to the", {"display server."}},
    {"-nodebug", "disable debugger.", {}},
    {"-server", "run as a server without UI", {}},
};

}  // namespace

// The program name goes straight to a %s conversion, so it must not be null. The start-up passes
// argv[0] and stderr.
void vsh_usage(FILE *stream, const char *program) {
  std::fprintf(stream, "Usage: %s [options] [program...]\n", program);
  std::fprintf(stream, "options:\n\n");
  // An option shorter than 8 characters ends before column 16 and needs a second tab to reach
  // column 24. So "-r" gets two tabs, while "-dbgdata", with 8 characters, already ends at column
  // 16 and gets one.
  for (const UsageLine &u : usage_lines) {
    // The help texts start at the second tab stop.
    std::fprintf(stream, "\t%s\t%s%s\n", u.option, std::strlen(u.option) < 8 ? "\t" : "", u.help);
    // Three tabs put continuation lines at column 24, directly under the help text. Null slots are
    // skipped, so most entries print nothing here.
    for (const char *more : u.more)
      if (more) std::fprintf(stream, "\t\t\t%s\n", more);
  }
}
