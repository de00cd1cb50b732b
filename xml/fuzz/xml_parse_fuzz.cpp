// Fuzz target of the parser: the input (after a mode byte) is read as a buffer and as a stream of
// documents; what parses is written back, read again and searched. A written document must read
// back, and in the modes that keep text runs whole (1 and 2) to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  int mode = data[0] % 3;
  const char *text = reinterpret_cast<const char *>(data + 1);
  int32_t length = int32_t(size - 1);
  XmlContext *ctx = CreateContext(0);
  if (!ctx) return 0;
  xml_text_converter = nullptr;
  char message[XML_MESSAGE_SIZE];
  static char out[1 << 16];
  if (XmlNode *first = xmlParseBuffer(message, mode, text, length, ctx)) {
    int32_t written = xmlWriteToArea(out, sizeof out, first, nullptr, 0, nullptr);
    if (written >= 0) {
      XmlNode *again = xmlParseBuffer(message, mode, out, written, ctx);
      if (!again) std::abort();
      if (mode != 0 && xmlListCmp(nullptr, nullptr, first, again) != 0) std::abort();
      xmlDeleteList(ctx, nullptr, again);
    }
    xmlWriteToArea(out, sizeof out, first, nullptr, 1, nullptr);
    XmlNode *copy = xmlDuplicateDetached(ctx, nullptr, first);
    if (copy) xmlListCmp(nullptr, nullptr, first, copy);
    int count = 0;
    xmlFindNodes("a", &count, ctx, first, 0);
    xmlDeleteList(ctx, nullptr, first);
  }
  // The same bytes as a stream: documents one after the other until one fails.
  XmlMemBuffer m;
  xmlMemBufferInit(&m, const_cast<char *>(text), uint32_t(length));
  for (int i = 0; i < 8; ++i) {
    uint32_t before = m.count;
    XmlNode *first = xmlParseStream(message, mode, reinterpret_cast<XmlStream *>(&m), ctx);
    if (!first) break;
    xmlDeleteList(ctx, nullptr, first);
    if (m.count <= before) break;
  }
  DeleteContext(ctx);
  return 0;
}
