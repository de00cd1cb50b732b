// The option table of ntvshell, parsed in-process: every flag option sets its own bits in its
// own word and nothing else, the integer and text options fill their variables, and a text that
// does not fit its buffer (-logfile, -logtag, -vse) is refused, never cut.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_opt.h"
#include "base/debug_bits.h"
#include "shell/vsh_options.h"
#include "vm/vsh_state.h"

namespace {

// The words the flag options write, cleared before each case.
struct Words {
  int32_t option_flags, mem_debug_flags, server_flag, lts_timing, xml_check, no_refs, ds_unicode, window_names,
      install_mode, no_debug, no_unicode;
  uint32_t debug_level;
};

// The braces fill Words by position, so this list must keep the order of the members; two int32_t
// words swapped here would still compile and be reported under each other's name.
Words Snapshot() {
  return {option_flags, mem_debug_flags, server_flag, lts_timing, xml_check, no_refs,
          ds_unicode,   window_names,    install_mode, no_debug,  no_unicode, debug_level};
}

// Resets only the words held in Words. The delay, the trace level and the text buffers keep their
// values, so a test that uses those clears them itself.
void Clear() {
  option_flags = mem_debug_flags = server_flag = lts_timing = xml_check = no_refs = ds_unicode = window_names =
      install_mode = no_debug = no_unicode = 0;
  debug_level = 0;
}

// Puts the shell's name in front as argv[0] and returns the parser's result: the index in argv of
// the first argument that is no option, or -1 for a refused one. The name is inserted before any
// pointer is taken, because the insertion can move the strings.
int Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ntvshell");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return al_parse_args(int(args.size()), argv.data(), vsh_options);
}

TEST(ShellOptions, EveryFlagSetsItsBits) {
  // The values index got[] below, so both must keep the same order; NOUNI must stay last because
  // it bounds the loop over the words.
  enum Word { OPT, DBG, MEM, SERVER, LTSTIME, XML, NOREFS, DSUNI, WINNAMES, INSTALL, NODEBUG, NOUNI };
  struct Case {
    const char *option;
    Word word;
    uint32_t mask;
  } cases[] = {
      {"-va", OPT, 0x1},          {"-vx", OPT, 0x2},           {"-mdebug", OPT, 0x4},
      {"-keeplog", OPT, 0x8},     {"-appendlog", OPT, 0x10},   {"-nolog", OPT, 0x20},
      {"-logtime", OPT, 0x80},    {"-server", SERVER, 1},      {"-dbgdata", DBG, 0x1},
      {"-dbgobj", DBG, 0x2},      {"-dbgref", DBG, 0x4},       {"-dbgfun", DBG, 0x10},
      {"-dbgsym", DBG, 0x200000}, {"-dbgsrv", DBG, 0x20},      {"-dbglck", DBG, 0x40},
      {"-dbgmulact", DBG, 0x80},  {"-dbgrefer", DBG, 0x100},   {"-dbgvdbact", DBG, 0x200},
      {"-dbgfdev", DBG, 0x400},   {"-dbgfile", DBG, 0x80000},  {"-dbgjvmi", DBG, 0x8000000},
      {"-dbglts", DBG, 0x10000000}, {"-dbgltstime", LTSTIME, 1}, {"-dbgres", DBG, 0x800},
      {"-dbgenums", DBG, 0x1000}, {"-dbginstr", DBG, 0x2000},  {"-dbgcpu", DBG, 0x4000},
      {"-dbgsrdduse", DBG, 0x8000}, {"-dbggpvar", DBG, 0x10000}, {"-dbgsched", DBG, 0x20000},
      {"-dbgpty", DBG, 0x40000},  {"-dbgsock", DBG, 0x4000000}, {"-dbgtss", DBG, 0x100000},
      {"-dbgxml", XML, 1},        {"-norefs", NOREFS, 1},      {"-dbgmem", MEM, 0xF},
      {"-dbgmemtot", MEM, 0x1},   {"-dbgmemblk", MEM, 0x8},    {"-dbgmemfree", MEM, 0x2},
      {"-dbgmemused", MEM, 0x4},  {"-dbgstack", DBG, 0x800000}, {"-dsunicode", DSUNI, 1},
      {"-windownames", WINNAMES, 1}, {"-dbgmesg", DBG, 0x1000000}, {"-dbgflow", DBG, 0x2000000},
      {"-install", INSTALL, 1},   {"-nodebug", NODEBUG, 1},    {"-nounicode", NOUNI, 1},
      {"-dbgyy", DBG, 0x8},       {"-dbgams", DBG, 0x20000000},
  };
  for (const Case &c : cases) {
    Clear();
    // Index 2 is "prog", after the shell's name and the option, which shows that a flag option
    // takes no value.
    ASSERT_EQ(Parse({c.option, "prog"}), 2) << c.option;
    Words w = Snapshot();
    uint32_t got[] = {uint32_t(w.option_flags), w.debug_level,          uint32_t(w.mem_debug_flags),
                      uint32_t(w.server_flag),  uint32_t(w.lts_timing), uint32_t(w.xml_check),
                      uint32_t(w.no_refs),      uint32_t(w.ds_unicode), uint32_t(w.window_names),
                      uint32_t(w.install_mode), uint32_t(w.no_debug),   uint32_t(w.no_unicode)};
    // All twelve words are compared, so a stray bit elsewhere fails too: for "-dbgmem" word 2 must
    // be 0xF and the other eleven 0.
    for (int i = 0; i <= NOUNI; i++) EXPECT_EQ(got[i], i == c.word ? c.mask : 0u) << c.option << " word " << i;
  }
  Clear();
}

// The debug options of the table are exactly the rows of the debug-bit table, each with its bit.
TEST(ShellOptions, DebugOptionsAreTheDebugBitTable) {
  std::vector<std::string> seen;
  for (const AlOption *o = vsh_options; o->name; ++o) {
    // Options are picked by the word they write, not by name: "-dbgmem", "-dbgxml" and
    // "-dbgltstime" write other words and are passed over.
    if (o->target != &debug_level) continue;
    const debug_bit *row = debug_bit_table;
    while (row->option && std::strcmp(row->option, o->name) != 0) ++row;
    ASSERT_NE(row->option, nullptr) << o->name << " is no row of the debug-bit table";
    EXPECT_EQ(uint32_t(o->extra), row->mask) << o->name;
    seen.push_back(o->name);
  }
  // The last row, with a null option, only ends the search and is not counted. Since each option
  // found has a row, equal counts mean that no row lacks its option, provided no name occurs
  // twice.
  EXPECT_EQ(seen.size(), sizeof debug_bit_table / sizeof debug_bit_table[0] - 1);
  EXPECT_EQ(DBG_FLOW, 0x2000000u);
  // The bits of "-dbgflow" (0x2000000), "-dbgsym" (0x200000) and "-dbgobj" (0x2) together.
  EXPECT_EQ(DBG_CALL_POINT, 0x2200002u);
}

TEST(ShellOptions, ValuesAndTheEndOfTheOptions) {
  Clear();
  delay_seconds = trace_level = 0;
  log_tag[0] = log_file_name[0] = vse_option[0] = 0;
  // Counting from "ntvshell" as 0, five options with values fill 1 to 10, "-dbgcpu" is 11 and
  // "prog" is 12. The "-5" is taken as the value of "-delay" despite its dash.
  ASSERT_EQ(Parse({"-delay", "-5", "-tracelevel", "3", "-logtag", "t1", "-logfile", "/tmp/x.log", "-vse", "/v",
                   "-dbgcpu", "prog", "-va"}),
            12);
  EXPECT_EQ(delay_seconds, -5);
  EXPECT_EQ(trace_level, 3);
  EXPECT_STREQ(log_tag, "t1");
  EXPECT_STREQ(log_file_name, "/tmp/x.log");
  EXPECT_STREQ(vse_option, "/v");
  EXPECT_EQ(debug_level, 0x4000u);
  EXPECT_EQ(option_flags, 0);  // "-va" after the program name is a program argument
  Clear();
  log_tag[0] = log_file_name[0] = vse_option[0] = 0;
}

TEST(ShellOptions, TextsThatDoNotFitAreRefused) {
  struct Case {
    const char *option;
    char *buffer;
    // The full buffer size, including the terminating null; it travels with the pointer because
    // sizeof on the pointer would not give it.
    size_t size;
  } cases[] = {{"-logfile", log_file_name, VSH_LOG_FILE_NAME_SIZE},
               {"-logtag", log_tag, VSH_LOG_TAG_SIZE},
               {"-vse", vse_option, sizeof vse_option}};
  for (const Case &c : cases) {
    c.buffer[0] = 0;
    std::string fits(c.size - 1, 'a');
    // With no program name the result is the argument count, 3, one past the last argument.
    EXPECT_EQ(Parse({c.option, fits}), 3) << c.option;
    EXPECT_EQ(std::string(c.buffer), fits) << c.option;
    // Emptied again so that text left from the fitting case cannot be mistaken for a partial copy
    // of the refused one.
    c.buffer[0] = 0;
    EXPECT_EQ(Parse({c.option, fits + "b"}), -1) << c.option;
    EXPECT_STREQ(c.buffer, "") << c.option;  // nothing cut into the buffer
  }
  log_tag[0] = log_file_name[0] = vse_option[0] = 0;
}

}  // namespace
