// An in-process server for the channel tests: it keeps the channel functions and the client's
// shared-memory table handed to it, and each driver_main_loop reads the pending request and
// writes "lib:" and the request back.
#include <cstdint>
#include <cstring>

using ReadFn = int32_t (*)(intptr_t, void *, int32_t);
using WriteFn = int32_t (*)(intptr_t, const void *, int32_t);
using CloseFn = int32_t (*)(intptr_t);
struct ShmCombo;  // the client's table: only kept here, never read

namespace {
ReadFn rd;
WriteFn wr;
int inits;
const ShmCombo *shm_table;
}  // namespace

extern "C" {
void IpcDirSetCombo(ReadFn r, WriteFn w, CloseFn, CloseFn) {
  rd = r;
  wr = w;
}
void AlShmSetCombo(const ShmCombo *table) { shm_table = table; }
const void *lib_shm_table() { return shm_table; }
void driver_init(intptr_t, intptr_t, intptr_t, intptr_t) { ++inits; }
void driver_main_loop() {
  char buf[4096];
  int32_t n = rd(0, buf, sizeof buf - 1);
  char out[4100] = "lib:";
  memcpy(out + 4, buf, size_t(n > 0 ? n : 0));
  wr(0, out, 4 + (n > 0 ? n : 0));
}
const char *get_version(int) { return "unknown"; }
}
