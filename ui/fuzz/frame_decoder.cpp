// Fuzz target of the display-server frame decoder: the first byte picks the mode (bit 0: UTF-8),
// the rest is what the server sends, read frame by frame to its end. A reply read in the native
// mode is sent back as a request of the same attributes and must decode to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/strm.h"
#include "ui/ds_wire.h"

namespace {

bool Same(const DsAttribute &a, const DsAttribute &b) {
  if (a.id != b.id || a.length != b.length) return false;
  int type = DsDataTypeOfAttribute(a.id);
  if (type == DS_TYPE_INT || type == DS_TYPE_LONG) return a.value == b.value;
  size_t n = type == DS_TYPE_SHORTS ? 2 * size_t(a.length)
             : type == DS_TYPE_LONGS || type == DS_TYPE_POINTS ? 4 * size_t(a.length)
                                                               : size_t(a.length);
  return n == 0 || std::memcmp(a.data, b.data, n) == 0;
}

// The reply's attributes as a request, decoded again.
void RoundTrip(const DsFrame &f) {
  STRM *out = smemopen_grow("w", 256, 256);
  DsWireSetStreams(nullptr, out);
  DsMessage(f.header.type, f.header.process, f.header.object);
  for (int i = 0; i < f.list.count; ++i) {
    const DsAttribute &a = f.list.attrs[i];
    int type = DsDataTypeOfAttribute(a.id);
    if (type == DS_TYPE_INT || type == DS_TYPE_LONG)
      DsSetAttribute(a.id, a.value);
    else if (type == DS_TYPE_TEXT)
      DsSetAttribute(a.id, static_cast<const char *>(a.data));
    else
      DsSetAttribute(a.id, a.data, a.length);
  }
  DsSendMessage();
  sflush(out);
  unsigned char *base;
  int32_t n;
  if (smemgetbuf(out, &base, &n) != 0) __builtin_trap();
  std::vector<uint8_t> copy(base, base + n);
  sclose(out);
  STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
  DsWireSetStreams(in, nullptr);
  DsFrame back{};
  if (DsReadFrame(&back) != 1 || back.cls != DS_CLASS_REQUEST || back.list.count != f.list.count) __builtin_trap();
  for (int i = 0; i < f.list.count; ++i)
    if (!Same(f.list.attrs[i], back.list.attrs[i])) __builtin_trap();
  DsAttrListFree(&back.list);
  sclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
#ifdef CODEWEAVE_DIR
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
#endif
    DsSetReportHooks([](const char *, int, const char *, const char *) {}, [](int, const char *, const char *) {});
    DsSetTraceHook([](const char *) {});
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  int utf8 = data[0] & 1;
  std::vector<uint8_t> copy(data + 1, data + size);
  STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
  DsWireReset();
  DsWireSetUtf8(utf8);
  DsWireSetStreams(in, nullptr);
  DsFrame f{};
  for (int r; (r = DsReadFrame(&f)) != 0;) {
    if (f.list.count < 0 || f.list.count > DS_MAX_ATTRIBUTES) __builtin_trap();
    if (r == 1 && !utf8 && f.cls == DS_CLASS_REPLY) {
      RoundTrip(f);
      DsWireSetStreams(in, nullptr);
    }
  }
  DsAttrListFree(&f.list);
  DsWireSetStreams(nullptr, nullptr);
  DsWireSetUtf8(0);
  sclose(in);
  return 0;
}
