// Fuzz target of the vms mask-file reader: any bytes as the mask file, read line by line into
// the mask table (fields at ':' and ',', quotes and blanks around them, the comment, 'y' and
// "boot" fields), every record checked, then the table forgotten.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/strm.h"
#include "vm/bi_vms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  vms_mask_table_reset();
  STRM *s = smemopen(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()), "r");
  if (!s) return 0;
  vms_read_mask_stream(s);
  sclose(s);
  int32_t index = 0;
  for (vms_mask_record *r = vms_mask_next(nullptr, &index); r; r = vms_mask_next(r, &index)) {
    // A record holds one non-empty field each, never a separator or a comment.
    if (!*r->name || !*r->object || std::strlen(r->name) > 255 || *r->name == '#' || std::strpbrk(r->name, ":,") ||
        std::strpbrk(r->object, ":,"))
      __builtin_trap();
  }
  vms_mask_table_reset();
  return 0;
}
