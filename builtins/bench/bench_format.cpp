// The format engine and the day-number built-ins per call: mir_sprintf over 4GL argument entries
// (the path of sprintf$) with "%d", "%10.2f" and "%s" over 1,000,000 values, beside glibc's
// snprintf of the same values in the same run; num.to.date and date.to.num called as built-ins
// (arguments on a symbol stack) beside the base calendar's own al_num_to_date / al_date_to_num.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "base/al_date.h"
#include "builtins/bi_dates.h"
#include "builtins/bi_format.h"
#include "vm/vm.h"

namespace {

constexpr int kValues = 1000000;

struct Values {
  // Filled in step, one entry per list for each i. A loop run reads just one list, so the lists
  // never need to be matched up.
  std::vector<int32_t> longs;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  Values() {
    // The fixed seed gives the same values in every run. Adding, removing or reordering a draw
    // below changes all the values after it.
    std::mt19937 rng(7);
    for (int i = 0; i < kValues; ++i) {
      longs.push_back(int32_t(rng()));
      // Magnitudes reach 2147483648 / 997, about 2153945.48. The negative one prints as 11
      // characters, so some values overrun the 10 of "%10.2f", which is a minimum width.
      doubles.push_back(double(int32_t(rng())) / 997.0);
      texts.push_back("text " + std::to_string(rng() % 100000));
    }
  }
};
const Values &V() {
  // Built by the first call and then shared by all six format benchmarks.
  static Values v;
  return v;
}

vm_symbol LongSym(int32_t v) {
  vm_symbol s{};
  s.flags = SYM_LONG;
  s.value.lval = v;
  return s;
}

void EngineLong(benchmark::State &state) {
  char out[128];
  vm_symbol s = LongSym(0);
  // Set here and not in LongSym, because contents points into this very object and a returned copy
  // could still point at the old one.
  s.contents = &s.value;
  sym_stack_entry e{};
  e.sym = &s;
  for (auto _ : state)
    for (int32_t v : V().longs) {
      // contents already points at value, so storing the new number is enough.
      s.value.lval = v;
      benchmark::DoNotOptimize(mir_sprintf(&e, 1, out, sizeof out, "%d"));
    }
  // One iteration formats the whole list, so the item rate counts single values and not passes.
  state.SetItemsProcessed(state.iterations() * kValues);
}
void SnprintfLong(benchmark::State &state) {
  char out[128];
  for (auto _ : state)
    for (int32_t v : V().longs) benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%d", v));
  state.SetItemsProcessed(state.iterations() * kValues);
}

void EngineDouble(benchmark::State &state) {
  char out[128];
  vm_symbol s{};
  s.flags = SYM_DOUBLE;
  s.contents = &s.value;
  sym_stack_entry e{};
  e.sym = &s;
  for (auto _ : state)
    for (double v : V().doubles) {
      s.value.dval = v;
      benchmark::DoNotOptimize(mir_sprintf(&e, 1, out, sizeof out, "%10.2f"));
    }
  state.SetItemsProcessed(state.iterations() * kValues);
}
void SnprintfDouble(benchmark::State &state) {
  char out[128];
  for (auto _ : state)
    for (double v : V().doubles) benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%10.2f", v));
  state.SetItemsProcessed(state.iterations() * kValues);
}

void EngineText(benchmark::State &state) {
  char out[128];
  vm_symbol s{};
  s.flags = SYM_STRING;
  sym_stack_entry e{};
  e.sym = &s;
  for (auto _ : state)
    for (const std::string &t : V().texts) {
      // The entry borrows the string's own bytes, so pointer and length must be changed together
      // for each text.
      s.contents = const_cast<char *>(t.data());
      s.sym_size = int32_t(t.size());
      benchmark::DoNotOptimize(mir_sprintf(&e, 1, out, sizeof out, "%s"));
    }
  state.SetItemsProcessed(state.iterations() * kValues);
}
void SnprintfText(benchmark::State &state) {
  char out[128];
  for (auto _ : state)
    for (const std::string &t : V().texts) benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%s", t.c_str()));
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The built-ins called as the call instruction calls them: the arguments on a symbol stack.
struct Stack {
  sym_stack_entry e[4]{};
  vm_symbol s[4]{};
  Stack() {
    for (int i = 0; i < 4; ++i) {
      s[i].flags = SYM_LONG;
      s[i].contents = &s[i].value;
      e[i].sym = &s[i];
    }
    vm_regs.s_stack_top = e;
  }
  // Needed before each call: a result is read back through e[0].sym, so that pointer may no longer
  // lead to s[0], where the next first argument is written.
  void reset() {
    e[0].sym = &s[0];
    vm_regs.s_stack_top = e;
  }
};

void BuiltinNumToDate(benchmark::State &state) {
  // Installed before the name is bound. The library may enter this function several times while it
  // picks an iteration count, so the install repeats within one process.
  bi_dates_install();
  builtin_handler h = builtin_bind("num.to.date");
  Stack st;
  int32_t n = 1;
  for (auto _ : state) {
    st.reset();
    st.s[0].value.lval = n;
    h(4);
    benchmark::DoNotOptimize(st.s[1].value.lval);
    // Steps through 1, 7920, 15839 and so on; the remainder keeps the sum far from int32 overflow.
    n = n % 3652059 + 7919;
  }
}
void BaseNumToDate(benchmark::State &state) {
  int32_t n = 1;
  int y, m, d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(al_num_to_date(n, &y, &m, &d));
    benchmark::DoNotOptimize(y);
    n = n % 3652059 + 7919;
  }
}
void BuiltinDateToNum(benchmark::State &state) {
  bi_dates_install();
  builtin_handler h = builtin_bind("date.to.num");
  Stack st;
  int32_t y = 1;
  for (auto _ : state) {
    st.reset();
    st.s[0].value.lval = y;
    st.s[1].value.lval = 7;
    st.s[2].value.lval = 29;
    h(3);
    // Here the result comes through e[0].sym, while num.to.date leaves its output in the argument
    // symbol s[1].
    benchmark::DoNotOptimize(st.e[0].sym->value.lval);
    // Years run from 1 to 9999, then 9999 % 9999 + 1 returns to 1. July 29 exists in every one of
    // them.
    y = y % 9999 + 1;
  }
}
void BaseDateToNum(benchmark::State &state) {
  int y = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(al_date_to_num(y, 7, 29));
    y = y % 9999 + 1;
  }
}

BENCHMARK(EngineLong)->Unit(benchmark::kMillisecond);
BENCHMARK(SnprintfLong)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(SnprintfDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineText)->Unit(benchmark::kMillisecond);
BENCHMARK(SnprintfText)->Unit(benchmark::kMillisecond);
// The calendar benchmarks make one call per iteration, so they keep the default nanoseconds.
BENCHMARK(BuiltinNumToDate);
BENCHMARK(BaseNumToDate);
BENCHMARK(BuiltinDateToNum);
BENCHMARK(BaseDateToNum);

}  // namespace

BENCHMARK_MAIN();
