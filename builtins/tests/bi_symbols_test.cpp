// The expression, environment and symbol built-ins run by the shell's loop: expressions by id,
// the environment's limits, dynamic symbols, BASED variables pointed into other storage (never
// past it), array packing, the check sum, the shell's switches and the stubs.
#include <unistd.h>

#include <cstdlib>

#include "base/al_expr.h"
#include "base/al_path.h"
#include "builtins/bi_symbols.h"
#include "builtins/tests/core_fixture.h"
#include "vm/vm_objfile.h"

namespace {

using text_test::Call;

class SymbolsTest : public core_test::CoreTest {};

// The expression library's messages (its own channel, not the VM's).
std::vector<std::string> &ExprMessages() {
  // The store is a function-local static because the hook set in Expressions is a lambda without
  // captures and cannot reach a local of the test. It outlives the test that fills it, so a test
  // must clear it before it counts messages.
  static std::vector<std::string> messages;
  return messages;
}

// Ids start at 1 and go up by one until one is freed. Freeing 1 while 2 and 3 are still held makes
// the next compile return 1, and the one after that 4. The rows therefore depend on their order: a
// compile added in the middle shifts the ids that later rows name.
TEST_F(SymbolsTest, Expressions) {
  ExprMessages().clear();
  auto saved = yy_message_hook;
  // The hook is a process-wide variable, so the old value is kept in saved and put back once the
  // rows have run. Otherwise later tests would go on writing into this list.
  yy_message_hook = [](const char *m) {
    ExprMessages().push_back(m);
    return 0;
  };
  // "$$" stands for the argument given at evaluation: id 3 is "$$ * 2", so 21 gives 42 as a long
  // and 1.25 gives 2.5 as a double. Evaluating the freed id 1 yields 0 and leaves e at -1; e reads
  // 0 again after the next good evaluation, which tells a failure from a true result of 0.
  RunRows(
      {
          {"expr.compile", {"\"1 + 2 * 3\""}, "1"},
          {"l.expr", {"1"}, "7"},
          {"d.expr", {"1"}, "7"},
          {"expr.compile", {"\"$$ & \\\"x\\\"\""}, "2"},
          {"s.expr$", {"2", "\"ab\""}, "abx"},
          {"expr.compile", {"\"$$ * 2\""}, "3"},
          {"l.expr", {"3", "21"}, "42"},
          {"d.expr", {"3", "1.25"}, "2.5"},
          {"!expr.free", {"1"}},
          {"l.expr", {"1"}, "0"},
          {"!times.on", {"[e]"}, "-1"},
          {"expr.compile", {"\"4\""}, "1"},  // the freed id is taken again
          {"l.expr", {"1"}, "4"},
          {"!times.on", {"[e]"}, "0"},
          // A syntax error shows when the expression is evaluated: 0, as the language assumes.
          {"expr.compile", {"\"(1 +\""}, "4"},
          {"l.expr", {"4"}, "0"},
      },
      "symbol e LONG|EXTERN\n");
  // The unknown id is reported on the VM's channel, while the syntax error goes through the hook.
  // That is why the list compared below holds one message, not two.
  EXPECT_TRUE(vm_test::Said("expression 1 not found")) << AllMessages();
  yy_message_hook = saved;
  EXPECT_EQ(ExprMessages(), std::vector<std::string>{"Syntax error in expression: value 0 assumed"});
}

TEST_F(SymbolsTest, EnvironmentAndSystem) {
  // The two lengths are chosen to be refused, the name giving 1 and the value 2. With both too
  // long the result is 3, the sum of the two codes.
  std::string long_name(300, 'N'), long_value(1025, 'v');
  // Starts from a known state, so a value inherited from the caller's environment cannot stand in
  // for one set by the rows.
  unsetenv("NTV_SYM_T1");
  char release[8];
  // The buffer cuts the release text to 7 characters and a zero byte, so the row below expects at
  // most those 7.
  std::snprintf(release, sizeof release, "%s", al_release_text());
  // Trailing blanks do not count in names: "NTV_SYM_T1  " is set and then found as "NTV_SYM_T1",
  // and fsum of "abc   " equals the check sum of its first 3 characters.
  RunRows({
      {"setenv", {"\"" + long_name + "\"", "\"1\""}, "1"},
      {"setenv", {"\"NTV_SYM_T1\"", "\"" + long_value + "\""}, "2"},
      {"setenv", {"\"" + long_name + "\"", "\"" + long_value + "\""}, "3"},
      {"setenv", {"\"NTV_SYM_T1  \"", "\"value\""}, "0"},
      {"getenv$", {"\"NTV_SYM_T1\""}, "value"},
      {"fsum", {"\"\""}, "0"},
      {"fsum", {"\"abc   \""}, std::to_string(name_checksum(3, "abc"))},
      {"vse.release$", {}, release},
      {"vshell.pid", {}, std::to_string(getpid())},
      {"syslibpath.env.var$", {}, "LD_LIBRARY_PATH"},
      {"user.exists", {"\"root\""}, "1"},
      {"user.exists", {"\"no-such-user-ntv\""}, "0"},
      {"group.exists", {"\"root\""}, "1"},
  });
  // Looks past the built-ins at the process's own environment: the refused name must have left no
  // variable, and the accepted one must be visible to plain getenv.
  EXPECT_EQ(getenv(long_name.c_str()), nullptr);
  EXPECT_STREQ(getenv("NTV_SYM_T1"), "value");
  unsetenv("NTV_SYM_T1");
}

TEST_F(SymbolsTest, SwitchesAndStubs) {
  // The trace word is global and the rows overwrite it, so it is saved here and restored before
  // the lock count checks.
  uint32_t saved = vm_trace_word;
  // The lock count never goes below 0.
  for (int i = 0; i < 3 && app_lock_count() > 0; ++i) RunRows({{"!app.lock.count.decr", {}}});
  vm_trace_word = 0x4000;  // the tracing interpreter selected
  // The lock count starts at 0 and takes -1, +1, +1, -1. Because the first step is held at 0 it
  // ends at 1; a count allowed to go negative would end at 0. Setting the options returns the
  // previous ones under the mask: -1 returns 0 and stores 0x1BBBBFFF, which setting 0 then
  // returns.
  RunRows({
      {"!app.lock.count.decr", {}},
      {"!app.lock.count.incr", {}},
      {"!app.lock.count.incr", {}},
      {"!app.lock.count.decr", {}},
      {"cpu.is.debug", {}, "1"},
      {"set.debug.cpu.opts", {"-1"}, "0"},
      {"get.debug.cpu.opts", {}, std::to_string(0x1BBBBFFF)},
      {"cpu.is.debug", {}, "1"},  // bit 0x4000 lies outside the mask: the switch keeps it
      {"set.debug.cpu.opts", {"0"}, std::to_string(0x1BBBBFFF)},
      {"get.debug.cpu.opts", {}, "0"},
      {"cpu.is.debug", {}, "1"},
  });
  // Cleared directly, since set.debug.cpu.opts leaves bit 0x4000 alone and so cannot bring
  // cpu.is.debug back to 0.
  vm_trace_word = 0;
  RunRows({{"cpu.is.debug", {}, "0"}});
  vm_trace_word = saved;
  EXPECT_EQ(app_lock_count(), 1);
  // One decrement more than the count holds: 1 goes to 0 and stays there, which also leaves no
  // lock behind for later tests.
  RunRows({{"!app.lock.count.decr", {}}, {"!app.lock.count.decr", {}}});
  EXPECT_EQ(app_lock_count(), 0);

  const char *stubs[] = {"type.define",
                         "type.free",
                         "type.get.fieldnumber",
                         "container.create",
                         "container.clear",
                         "container.resize",
                         "container.set.nfields",
                         "container.set.ifields",
                         "container.set.fields",
                         "container.get.nfields",
                         "container.get.ifields",
                         "container.get.fields",
                         "container.actual.size",
                         "container.get.actual.size",
                         "container.set.actual.size",
                         "container.size",
                         "container.free",
                         "xma.process_next_event",
                         "xma.init_instance",
                         "fini.service",
                         "corba.boa.process_next_event",
                         "corba.boa.set_impl",
                         "corba.orb.string_to_object",
                         "corba.orb.release",
                         "corba.request.invoke",
                         "corba.request.send",
                         "corba.request.get_response",
                         "corba.request.object",
                         "corba.request.delete"};
  std::vector<Call> calls;
  // Every stub gets the same long and text, whatever its name suggests, and must answer -100.
  for (const char *s : stubs) calls.push_back({s, {"1", "\"x\""}, "-100"});
  calls.push_back({"corba.available", {}, "0"});
  calls.push_back({"!dummy", {"1"}});
  calls.push_back({"!start.mark", {}});
  calls.push_back({"!end.mark", {"\"x\""}});
  // 29 stubs and the 4 calls added above. A name added to or dropped from the list must change
  // this number too.
  EXPECT_EQ(calls.size(), 33u);
  RunRows(calls);
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

// Shared by the tests below, whose expected numbers follow from these sizes: la is 5 longs of 4
// bytes, 20 in all, and sa has 2 by 2 elements, its leading 3 not adding to their number. The
// BASED symbols bv and bs are the views that get pointed into other storage.
const char kSymbols[] =
    "symbol la LONG|ARRAY|EXTERN 5\nsymbol bv LONG|ARRAY|BASED|EXTERN 1\nsymbol bs STRING|BASED|EXTERN 1\n"
    "symbol s8 STRING|EXTERN 8\nsymbol sa STRING|ARRAY|FIXED|EXTERN 3 2 2\nsymbol info LONG|ARRAY|EXTERN 4\n"
    "symbol n LONG|EXTERN\nsymbol dst STRING|EXTERN 40\nsymbol pid LONG|EXTERN\n";

TEST_F(SymbolsTest, DynamicSymbols) {
  // Order matters: the second "dyn.x" fails with -4 because the first row created it, the same
  // code as for a name the object already declares. The other codes tell apart a bad type (-3), an
  // empty name (-6), a name of 256 characters (-7) and a name that is not a text (-2).
  RunRows(
      {
          {"create.new.symbol", {"\"dyn.x\"", "3"}, "0"},
          {"create.new.symbol", {"\"dyn.x\"", "3"}, "-4"},
          {"create.new.symbol", {"\"dyn.y\"", "7"}, "-3"},
          {"create.new.symbol", {"\"\"", "3"}, "-6"},
          {"create.new.symbol", {"\"" + std::string(256, 'q') + "\"", "5"}, "-7"},
          {"create.new.symbol", {"5", "3"}, "-2"},
          {"create.new.symbol", {"\"dyn.s\"", "526", "10", "3"}, "0"},  // 0x20E: FIXED TSS
          {"create.new.symbol", {"\"dyn.b\"", "0x105", "4"}, "0"},
          {"create.new.symbol", {"\"la\"", "3"}, "-4"},  // the object's own external
      },
      kSymbols);
}

TEST_F(SymbolsTest, BasedViews) {
  // Element numbers start at 1, and a size after the view limits it. With size 2 at the start of
  // la, base.next by 3 moves bv to elements 4 and 5, so writing 1 gives [0,9,9,1,1]. A step of -4
  // would land before element 1; as the refusal leaves bv where it was, -3 then reaches elements 1
  // and 2, read as [0,9]. On s8, holding the bytes 01 02 03 04, a view of 2 from byte 2 reads
  // 0203.
  RunRows(
      {
          {"!set.mem", {"[la]", "0"}},
          {"!store.long", {"0x01020304", "[s8]"}},
          {"at.base", {"[la]", "2", "[bv]"}, "0"},
          {"!set.mem", {"[bv]", "9"}},
          {"!times.on", {"[la]"}, "[0,9,9,9,9]"},
          {"array.get.size.in.bytes", {"[bv]"}, "16"},  // from element 2 to the end
          {"at.base", {"[la]", "5", "[bv]", "1"}, "0"},
          {"!set.mem", {"[bv]", "5"}},
          {"base.next", {"[bv]"}, "-1"},  // past the end of la: refused
          {"at.base", {"[la]", "[bv]", "2"}, "0"},
          {"base.next", {"[bv]", "3"}, "0"},
          {"!set.mem", {"[bv]", "1"}},
          {"!times.on", {"[la]"}, "[0,9,9,1,1]"},
          {"base.next", {"[bv]", "-4"}, "-1"},  // before the start: refused
          {"base.next", {"[bv]", "-3"}, "0"},
          {"!times.on", {"[bv]"}, "[0,9]"},
          {"at.base", {"[s8]", "2", "[bs]", "2"}, "0"},
          {"!times.on", {"[bs]"}, "x:0203"},
          {"base.extern", {"[bv]", "\"la\"", "[pid]"}, "1"},
          {"array.get.size.in.bytes", {"[bv]"}, "20"},
          {"!array.info", {"[sa]", "[n]", "[info]"}},
          {"!times.on", {"[n]", "[info]"}, "3|[3,2,2,0]"},
          {"array.to.string", {"[sa]", "[dst]", "1", "\";\"", "\",\"", "\"*\""}, "4"},
          {"!times.on", {"[dst]"}, ",;,;"},
          {"array.to.string", {"[sa]", "[dst]", "3", "\";\"", "\",\"", "\"*\""}, "0"},
      },
      kSymbols);
}

// at.base and base.extern refuse what does not fit the target's storage, and a process that does
// not exist (or has ended), with the fatal errors.
TEST_F(SymbolsTest, ViewsThatDoNotFitEndTheProcess) {
  // The size check compares bytes wanted with bytes left from the chosen element: 9 longs need 36
  // where la has 20, and 3 longs from element 4 need 12 where 8 remain. The process number comes
  // first in at.base but last in base.extern; 9999 stands for a process that is not there.
  ExpectEachEnds(
      {
          {{{"at.base", {"[la]", "1", "1", "[bv]"}}},
           "base_at: wrong element specification of 'la' at_dims - at_dims_buf > no_at_dims (2 > 1) \n"},
          {{{"at.base", {"[la]", "[bv]", "1", "1"}}},
           "base_at: wrong element specification of 'bv' base_dims - base_dims_buf > no_base_dims (2 > 1) "
           "\n"},
          {{{"at.base", {"[la]", "6", "[bv]"}}}, "Can't put base at in at.base() offset is wrong\n"},
          {{{"at.base", {"[la]", "[bs]"}}}, "base_at: type mismatch\n"},
          {{{"at.base", {"[la]", "2"}}}, "base_at: No base\n"},
          {{{"at.base", {"[la]", "[bv]", "9"}}}, "base_at: base_size 36 at_size 20\n"},
          {{{"at.base", {"[la]", "4", "[bv]", "3"}}}, "base_at: base_size 12 at_size 8\n"},
          {{{"at.base", {"[n]", "[bv]"}}}, "at_base: at table no array or string or pointer\n"},
          {{{"at.base", {"9999", "\"la\"", "[bv]"}}}, "Error base_extern la not found in proces 9999"},
          {{{"base.extern", {"[bv]", "\"la\"", "9999"}}}, "Error base_extern la not found in proces 9999"},
          {{{"base.extern", {"[bs]", "\"la\"", "[pid]"}}}, "Error base_extern la failed type problem"},
      },
      kSymbols, "[n]");
}

}  // namespace
