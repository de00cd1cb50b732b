// Fuzz target: a JVM options file (named by JVM_OPTIONS_FILE), read and turned into the options
// of a start, as the first Java use of a shell does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/al_path.h"
#include "builtins/bi_java_vm.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"
#include "vm/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    std::string f = vse.file("jvm_options");
    setenv("JVM_OPTIONS_FILE", f.c_str(), 1);
    return f;
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  java_vm_reset_for_test();
  java_max_heap_size = 64000000;
  java_jit_compiler_on = 0;
  java_build_options_for_test();
  return 0;
}
