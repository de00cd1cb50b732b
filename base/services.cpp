// Defaults of the neighbouring services: nothing installed, text handled as Latin-1 bytes.
#include "base/services.h"

#include "base/al_msg.h"

#include <cstring>

uint32_t vsh_debug_flags = 0;
int32_t vdb_errno = 0;
STRM *DsInputStream = nullptr;

void (*vsh_log_line)(const char *text) = nullptr;
VdbTraceHooks vdb_trace_hooks = {nullptr, nullptr, nullptr};

namespace {

const char *default_version_item(int, const char *dflt) { return dflt; }

int mbstore_mode = 0;  // 0 = not read yet
bool text_bound = false;

int default_read_mbstore() { return mbstore_mode ? mbstore_mode : 1; }
void default_set_mbstore(int mode) { mbstore_mode = mode; }
void default_initialize() { text_bound = true; }
int default_bound() { return text_bound; }

// Latin-1 stand-in: bytes below 0x9B and above pass unchanged (as native bytes or as UTF-8);
// an extended character cannot be shown and ends the conversion with -3 after what fitted.
int latin1_tss_to_external(const char *in, int len, char *out, size_t cap, int to_utf8) {
  size_t n = len < 0 ? std::strlen(in) : size_t(len);
  size_t w = 0;
  int result = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x9B) {
      result = -3;
      break;
    }
    size_t need = to_utf8 && c >= 0x80 ? 2 : 1;
    if (w + need + 1 > cap) return -2;
    if (need == 2) {
      out[w++] = char(0xC0 | (c >> 6));
      out[w++] = char(0x80 | (c & 0x3F));
    } else {
      out[w++] = char(c);
    }
  }
  if (cap) out[w < cap ? w : cap - 1] = 0;
  return result ? result : int(w);
}

}  // namespace

const char *(*port_version_item)(int item, const char *dflt) = default_version_item;
const char *(*al_db_errtext)(int32_t err) = al_db_errtext_default;

AlTextServices al_text = {TSSmask_percent,    default_read_mbstore, default_set_mbstore,
                          default_initialize, default_bound,        latin1_tss_to_external};

int TSSmask_percent(size_t size, const char *in, char *out, int mode) {
  if (size == 0) return 0;
  int changed = 0;
  size_t i = 0;
  int ext_left = 0;  // bytes of an extended character still to come
  for (; i + 1 < size && in[i]; i++) {
    char c = in[i];
    if (ext_left > 0) {
      ext_left--;
      if (mode && c == '%') {
        c = 0x01;
        changed++;
      } else if (!mode && c == 0x01) {
        c = '%';
        changed++;
      }
    } else if (static_cast<unsigned char>(c) == 0x9B) {
      ext_left = 3;
    }
    out[i] = c;
  }
  out[i] = 0;
  return changed;
}
