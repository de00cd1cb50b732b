// Fuzz target of the display server's event records: any bytes cut into 48-byte records (the
// rest as a short one) through the decoder; a record it accepts must encode back to the same
// bytes and convert to its long form and back without leaving the record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ui/ds_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (size_t at = 0; at < size || at == 0; at += DS_EVENT_WIRE_SIZE) {
    size_t n = size - at < DS_EVENT_WIRE_SIZE ? size - at : DS_EVENT_WIRE_SIZE;
    DsEvent ev;
    if (ds_event_decode(data + at, n, &ev) == 0) {
      uint8_t again[DS_EVENT_WIRE_SIZE];
      ds_event_encode(&ev, again);
      if (std::memcmp(again, data + at, n) != 0) __builtin_trap();
      int32_t longs[DS_EVENT_LONGS] = {};
      DsEvent back = ev;
      if (event_to_longs(&ev, longs) && (!longs_to_event(longs, &back) || std::memcmp(&back, &ev, sizeof ev) != 0))
        __builtin_trap();
    }
    if (size == 0) break;
  }
  return 0;
}
