// The Java queues' round trip: 100,000 buckets of 100 bytes put by a JVM thread on a queue whose
// 4GL listener (a program on the shell's machine: next.event, java.get.bucket, java.put.bucket)
// hands each to a second queue, where a Java-side listener counts them; beside the same round trip
// between two Java threads over ArrayBlockingQueues in the same JVM, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "builtins/bench/bench_machine.h"
#include "builtins/bi_java.h"
#include "builtins/tests/java_env.h"

namespace {

constexpr int kBuckets = 100000;
constexpr int kSize = 100;

int32_t recorded = 0;

void setup_machine() {
  static bool done = false;
  if (done) return;
  done = true;
  bench_machine::Root();
  java_test::SetJavaEnvironment();
  bench_machine::Setup();
  vm_event_builtins_install();
  bi_java_install();
  builtin_install("times.on", [](int) {
    recorded = get_lval(bi_arg(1));
    return 1;
  });
}

std::string call(const std::string &method, const std::string &args, int count) {
  return "  PUSH rc\n  PUSHS \"com.vesk.test.Calls\"\n  PUSHS \"" + method + "\"\n" + args +
         "  JSR \"java.execute.static.method.sync\" " + std::to_string(count + 2) + "\n  MOVE\n";
}

void run(benchmark::State *state, const std::string &code) {
  static int counter = 0;
  char name[16];
  std::snprintf(name, sizeof name, "objava%04d", ++counter);
  std::string text = "object relno=72 flags=NAMES\n"
                     "symbol rc LONG|EXTERN\nsymbol out LONG|EXTERN\nsymbol back LONG|EXTERN\nsymbol n LONG|EXTERN\n"
                     "symbol ev LONG|ARRAY|EXTERN 5\nsymbol buf STRING|EXTERN 100\n"
                     "code\n  NOP\n" + code + "  JSR_0P \"exit\"\nend\n";
  std::string error;
  if (!bench_machine::Run(name, text, &error) && state) state->SkipWithError(error.c_str());
}

// The JVM starts outside the timed part.
void start_jvm() {
  setup_machine();
  static bool started = false;
  if (!started) run(nullptr, call("nothing", "", 0));
  started = true;
}

void ShellListenerRoundTrip(benchmark::State &state) {
  start_jvm();
  std::string n = std::to_string(kBuckets), size = std::to_string(kSize);
  std::string code = "  PUSH out\n  JSR_0 \"java.new.queue\"\n  MOVE\n  PUSH back\n  JSR_0 \"java.new.queue\"\n  MOVE\n"
                     "  PUSH out\n  JSR_P \"java.install.listener\" 1\n" +
                     call("roundTripStart", "  PUSH out\n  PUSH back\n  PUSHLONG " + n + "\n  PUSHLONG " + size + "\n", 4) +
                     "top:\n  PUSH rc\n  PUSH ev\n  JSR \"next.event\" 1\n  MOVE\n"
                     "  PUSH rc\n  PUSH out\n  PUSH buf\n  PUSHLONG " + size + "\n  JSR \"java.get.bucket\" 3\n  MOVE\n"
                     "  PUSH rc\n  PUSH back\n  PUSH buf\n  PUSHLONG " + size + "\n  JSR \"java.put.bucket\" 3\n  MOVE\n"
                     "  X_INCR n\n  PUSHLONG " + n + "\n  PUSH n\n  B_CBGT top\n" +
                     call("roundTripWait", "", 0) + "  PUSH rc\n  JSR_P \"times.on\" 1\n";
  for (auto _ : state) {
    run(&state, code);
    if (recorded != 0) state.SkipWithError("not every bucket came back");
  }
  state.SetItemsProcessed(state.iterations() * kBuckets);
}
BENCHMARK(ShellListenerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void JavaOnlyRoundTrip(benchmark::State &state) {
  start_jvm();
  std::string code = call("blockingRoundTrip", "  PUSHLONG " + std::to_string(kBuckets) + "\n  PUSHLONG " +
                                                   std::to_string(kSize) + "\n", 2) +
                     "  PUSH rc\n  JSR_P \"times.on\" 1\n";
  for (auto _ : state) {
    run(&state, code);
    state.SetIterationTime(recorded / 1e6);  // the Java threads' own time
  }
  state.SetItemsProcessed(state.iterations() * kBuckets);
}
BENCHMARK(JavaOnlyRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
