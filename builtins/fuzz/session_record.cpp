// Fuzz target: the text of a session record as ttadv999 gives it. The input is the record text, a
// NUL and the list of configuration groups; the variant is picked and split into its fields.
#include <cstdint>

#include "builtins/bi_session_record.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  auto [text, groups] = ntv_fuzz::Split(data, size);
  SessionRecord r;
  split_session_record(session_record_variant(text, groups.c_str()), &r);
  split_session_record(session_record_variant(text, nullptr), &r);
  return 0;
}
