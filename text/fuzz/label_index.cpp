// Fuzz target: a label index file: the sectioned-file reader, the root item, key searches through
// the levels (a few fixed keys and one taken from the input's end) and the variant choice; the
// texts are read from a ".lab" file beside it.
#include <cstdint>
#include <string>

#include "base/strm.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"
#include "text/label_index.h"
#include "text/label_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static const ntv_test::TempDir dir;
  static const std::string file = dir.file("f.idx");
  static bool lab = [] {
    ntv_test::WriteFile(dir.file("B40_c_c4.lab"), "label text\nsecond line");
    return true;
  }();
  (void)lab;
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  IdxSession s;
  s.label_dir = dir.path();
  STRM *f = sopen(file.c_str(), 4096, "rb");
  if (f && ReadIdxdRootItem(s, f)) {
    char keys[4][LOOKUPKEY_SIZE];
    lookupkey_hash("tccom.ok", 1, keys[0]);
    lookupkey_hash("tdsls4100", 10, keys[1]);
    lookupkey_hash("a", 0, keys[2]);
    std::string tail = ntv_fuzz::Text(data + (size > 8 ? size - 8 : 0), size > 8 ? 8 : size);
    for (size_t i = 0; i < tail.size(); i++) keys[3][i] = char(0x40 | (tail[i] & 31));
    keys[3][tail.size()] = 0;
    char texts[4][30];
    int32_t heights[4], lengths[4];
    for (int i = 0; i < 4; i++) {
      if (!FindLabelHeaderItems(s, keys[i])) continue;
      LabelEntry e;
      e.height = 1 + i % 3, e.length = 10 * i, e.flags = i * 9;
      e.text = texts[i], e.text_length = 30, e.height_out = &heights[i], e.length_out = &lengths[i];
      SelectLabelHeaderItem(s, e);
    }
    read_labels_from_dump(s);
  }
  return 0;
}
