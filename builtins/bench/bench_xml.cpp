// xmlread and xmlwrite of a 50 MB document, each a 4GL program on the machine of the shell (the
// stream, the parser over expat and the node pool; the writer back to a file), beside
// xmllint --noout (parse) and xmllint --format (parse and write) over the same file in the same
// run. The page cache holds the file for all of them (a first read warms it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "builtins/bench/bench_machine.h"
#include "builtins/bi_process_life.h"
#include "builtins/bi_xml.h"
#include "text/codeweave_binding.h"

namespace {

constexpr long long kBytes = 50LL * 1000 * 1000;

struct Files {
  std::string data, out;
  Files() {
    data = (bench_machine::Root() / "data.xml").string();
    out = (bench_machine::Root() / "out.xml").string();
    std::ofstream f(data, std::ios::binary);
    f << "<?xml version=\"1.0\"?>\n<orders>";
    long long n = 0;
    for (long long i = 0; n < kBytes; ++i) {
      std::string e = "<order id=\"" + std::to_string(i) + "\" state=\"open &amp; paid\"><line n=\"1\">item " +
                      std::to_string(i * 7) + " &lt;boxed&gt;</line><note>" + std::string(size_t(i % 40), 'x') +
                      "</note></order>";
      f << e;
      n += (long long)e.size();
    }
    f << "</orders>\n";
    f.close();
    std::system(("cat '" + data + "' > /dev/null").c_str());
  }
};
Files &S() {
  static Files s;
  return s;
}

// The machine with the conversion library of the build (the parser's and the writer's text
// conversions) and the XML built-ins.
void setup_machine() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
  codeweave.TssSetCurrentConverterIndex(codeweave.TssFindConverter("ISO88591"));
  bench_machine::Setup();
  vm_builtins.process_release_2 = bi_process_release_2;  // a process's XML context goes with it
  bi_xml_log_install();
  bi_xml_install();
}

// Reads the document; with `write`, writes it to the output file too.
std::string program(bool write) {
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol h LONG|EXTERN\nsymbol o LONG|EXTERN\nsymbol d LONG|EXTERN\nsymbol n LONG|EXTERN\nsymbol msg STRING|EXTERN 256\n"
      "code\n  NOP\n"
      "  PUSH h\n  PUSHS \"" + S().data + "\"\n  PUSHS \"r\"\n  JSR \"seq.open\" 2\n  MOVE\n"
      "  PUSH d\n  PUSH h\n  PUSH msg\n  JSR \"xmlread\" 2\n  MOVE\n"
      "  PUSH h\n  JSR_P \"seq.close\" 1\n";
  if (write)
    text += "  PUSH o\n  PUSHS \"" + S().out + "\"\n  PUSHS \"w\"\n  JSR \"seq.open\" 2\n  MOVE\n"
            "  PUSH n\n  PUSH o\n  PUSH d\n  JSR \"xmlwrite\" 2\n  MOVE\n"
            "  PUSH o\n  JSR_P \"seq.close\" 1\n";
  return text + "  JSR_0P \"exit\"\nend\n";
}

void run_program(benchmark::State &state, const std::string &text) {
  setup_machine();
  static int counter = 0;
  for (auto _ : state) {
    char name[16];
    std::snprintf(name, sizeof name, "obnxml%04d", ++counter);
    std::string error;
    if (!bench_machine::Run(name, text, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void XmlRead(benchmark::State &state) { run_program(state, program(false)); }
BENCHMARK(XmlRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void XmlReadWrite(benchmark::State &state) { run_program(state, program(true)); }
BENCHMARK(XmlReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Xmllint(benchmark::State &state, const char *options) {
  std::string cmd = std::string("xmllint ") + options + " '" + S().data + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("xmllint failed");
  state.SetBytesProcessed(state.iterations() * kBytes);
}
void XmllintNoout(benchmark::State &state) { Xmllint(state, "--noout"); }
BENCHMARK(XmllintNoout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void XmllintFormat(benchmark::State &state) { Xmllint(state, "--format"); }
BENCHMARK(XmllintFormat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
