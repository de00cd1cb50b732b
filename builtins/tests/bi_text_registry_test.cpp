// Every name of the format, text, date, number, argument and clock built-ins has its handler
// once these families are installed, the clock's `exit` among them.
#include <gtest/gtest.h>

#include "builtins/builtins_install.h"
#include "vm/vm_builtins.h"

namespace {

// Installs the text families into the built-in table and looks up a fixed list of names, asking of
// each entry a handler and the owner text "builtins". The table has to be initialised before the
// families are installed into it.
TEST(TextRegistry, EveryNameOfTheFamiliesIsInstalled) {
  builtin_hash_init();
  builtins_text_install();
  const char *names[] = {
      "sprintf$", "vsprintf$", "shiftl$", "shiftr$", "shiftc$", "strip$", "tolower$", "toupper$", "isdigit",
      "isspace", "asc", "chr$", "len", "len.in.bytes", "pos", "rpos", "concat$", "string.set$", "string.scan",
      "num.to.date", "date.to.num", "num.to.week", "week.to.num", "w.to.dat$", "num.to.date$", "gregdate",
      "inputstr.to.date", "date.to.inputstr$", "halfadj", "round", "format.round", "double.cmp", "abs", "int",
      "lval", "val", "str$", "edit$", "cos", "sin", "tan", "acos", "asin", "atan", "cosh", "sinh", "tanh", "exp",
      "log", "log10", "sqrt", "atan2", "pow", "lpow", "max", "min", "random", "srand", "rnd.init", "rnd.i", "rnd.d",
      "get.argc", "get.arg.type", "get.long.arg", "get.double.arg", "get.string.arg", "put.long.arg",
      "put.double.arg", "put.string.arg", "exit", "dte$", "date.num", "time.num", "utc.num", "date.time.utc",
      "utc.to.local", "local.to.utc", "utc.add", "set.time.zone", "get.time.zone"};
  for (const char *n : names) {
    const builtin_entry *e = builtin_lookup(n);
    // A missing entry ends the test here, since the next checks read through the pointer; a null
    // handler or wrong owner is only noted and the loop goes on, so one run can list several such
    // names.
    ASSERT_NE(e, nullptr) << n;
    EXPECT_NE(e->function, nullptr) << n;
    EXPECT_STREQ(builtin_owner(e), "builtins") << n;
  }
}

}  // namespace
