// read.fast.form over one form of N fields (a fast form 4 written by the form writer): each
// iteration reads the file from disk, decodes it and builds the form (fields, links, hash), as
// the built-in does for a process; beside it, the same bytes read into memory through cat(1).
// 5,000 fields must take less than ten times the time of 500 (no quadratic step).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/formasm.h"
#include "ui/frm_read.h"

namespace {

std::string form_file(int fields) {
  std::string path = std::filesystem::temp_directory_path().string() + "/bench_forms_" + std::to_string(fields);
  if (std::filesystem::exists(path)) return path;
  std::string d = "format fast4\nform fattr.ftype=1\n";
  for (int i = 0; i < fields; i++)
    d += "field attr.row=" + std::to_string(i % 24) + " fattr.currfld$=\"field" + std::to_string(i) +
         "\" type.letter=\"s\" attr.descr$=\"a field of the form\" attr.maxlen=20\n";
  std::string error;
  if (!formasm_write(d, path, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  return path;
}

void BM_ReadFastForm(benchmark::State &state) {
  std::string path = form_file(int(state.range(0)));
  FrmServices services{[&](const std::string &, std::string *bytes) {
                         std::ifstream in(path, std::ios::binary);
                         std::stringstream s;
                         s << in.rdbuf();
                         *bytes = s.str();
                         return true;
                       },
                       [](frm_field *, frm_form *, bool) { return false; }, [](const std::string &) {}, nullptr,
                       nullptr};
  FrmTable t;
  std::string list = "bench         10  ";
  for (auto _ : state) {
    frm_table_from_list(&t, list, -1);
    if (frm_read_forms(&t, true, false, services) != 1 || t.forms[0]->fields.size() != size_t(state.range(0))) {
      state.SkipWithError("the form was not read");
      break;
    }
  }
}
BENCHMARK(BM_ReadFastForm)->Arg(500)->Arg(5000);

void BM_CatIntoMemory(benchmark::State &state) {
  std::string path = form_file(int(state.range(0)));
  for (auto _ : state) {
    std::string bytes;
    FILE *p = popen(("cat " + path).c_str(), "r");
    char buf[8192];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) bytes.append(buf, n);
    pclose(p);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_CatIntoMemory)->Arg(500)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
