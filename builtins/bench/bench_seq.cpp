// seq.read and seq.gets over a 200 MB file of text lines, each a 4GL program on the machine of
// the shell (the loop, the built-in call and the stream), beside cat and wc -l over the same file
// in the same run. seq.read reads 64 KiB at a time into a string; seq.gets one line at a time into a
// string of 256 (the rest padded with blanks). The page cache holds the file for all of them (a first read warms it).
// dd in blocks of the buffer of a file opened only for reading reads the file as seq.gets's stream
// does (refilled SIO_READ_BUFFER bytes at a time): the floor that those system calls set under
// seq.gets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "builtins/bench/bench_machine.h"
#include "builtins/bi_files.h"

namespace {

constexpr long long kBytes = 200LL * 1000 * 1000;

struct Scratch {
  std::string data;
  long long lines = 0;
  Scratch() {
    data = (bench_machine::Root() / "data.txt").string();
    std::ofstream out(data, std::ios::binary);
    std::string line;
    for (long long n = 0, i = 0; n < kBytes; ++i) {
      line = "line " + std::to_string(i) + " of the benchmark file, some words to make it longer: " +
             std::string(size_t(i % 60), 'x') + "\n";
      out << line;
      n += (long long)line.size();
      ++lines;
    }
  }
};
Scratch &S() {
  static Scratch s;
  return s;
}

// A program that opens the file and calls `call` (which leaves its result in rc) until rc
// reaches `stop` or below; it counts the calls in n.
std::string program(const std::string &call, int stop) {
  return "object relno=72 flags=NAMES\n"
         "symbol h LONG|EXTERN\nsymbol rc LONG|EXTERN\nsymbol n LONG|EXTERN\nsymbol buf STRING|EXTERN 65536\nsymbol line STRING|EXTERN 256\n"
         "code\n  NOP\n"
         "  PUSH h\n  PUSHS \"" + S().data + "\"\n  PUSHS \"r\"\n  JSR \"seq.open\" 2\n  MOVE\n"
         "top:\n" + call +
         "  X_INCR n\n  PUSH rc\n  PUSHLONG " + std::to_string(stop) + "\n  B_CBGT top\n"
         "  PUSH h\n  JSR_P \"seq.close\" 1\n"
         "  JSR_0P \"exit\"\nend\n";
}

void run_program(benchmark::State &state, const std::string &text) {
  static int counter = 0;
  for (auto _ : state) {
    char name[16];
    std::snprintf(name, sizeof name, "obnseq%04d", ++counter);
    std::string error;
    if (!bench_machine::Run(name, text, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void SeqRead(benchmark::State &state) {
  run_program(state, program("  PUSH rc\n  PUSH buf\n  PUSHLONG 65536\n  PUSH h\n  JSR \"seq.read\" 3\n  MOVE\n", 0));
}
BENCHMARK(SeqRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void SeqGets(benchmark::State &state) {
  run_program(state, program("  PUSH rc\n  PUSH line\n  PUSHLONG 256\n  PUSH h\n  JSR \"seq.gets\" 3\n  MOVE\n", -1));
}
BENCHMARK(SeqGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A peer command over the file, run once per iteration.
void peer(benchmark::State &state, const std::string &command, const char *failed) {
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(failed);
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void Cat(benchmark::State &state) { peer(state, "cat '" + S().data + "' > /dev/null", "cat failed"); }
BENCHMARK(Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void WcL(benchmark::State &state) { peer(state, "wc -l '" + S().data + "' > /dev/null", "wc failed"); }
BENCHMARK(WcL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void DdReadBuffer(benchmark::State &state) {
  peer(state, "dd if='" + S().data + "' of=/dev/null bs=" + std::to_string(SIO_READ_BUFFER) + " status=none", "dd failed");
}
BENCHMARK(DdReadBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
