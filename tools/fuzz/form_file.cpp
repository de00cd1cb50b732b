// Fuzz target of the form reader: any bytes through the plain, menu and fast readers; a file
// that one accepts is described, and the description, written by the form writer and read
// again, gives the same description (nothing read is lost or invented by either side).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/formasm.h"
#include "ui/frm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (FrmReader reader : {FRM_READ_PLAIN, FRM_READ_MENU, FRM_READ_FAST}) {
    FrmFile f;
    std::string error;
    if (!frm_read_file({data, size}, reader, &f, &error)) continue;
    std::string description = formasm_describe(f), bytes;
    if (!formasm_translate(description, &bytes, &error)) {
      // The writer refuses what no file can hold again: lengths past 16 bits after a change of
      // layout, and only those.
      if (error.find("longer than") == std::string::npos) __builtin_trap();
      continue;
    }
    FrmFile again;
    if (!frm_read_file({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, reader, &again, &error))
      __builtin_trap();
    if (formasm_describe(again) != description) __builtin_trap();
  }
  return 0;
}
