// Fuzz target: the typed values of XML documents (the elements of DLL method requests and of
// xmlnodetosymbol). The input is parsed as a document; every element's text is converted as each
// XML type (its own dt first) into a LONG, a DOUBLE and a string variable, and written back as the
// value's text.
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins/bi_xml_values.h"
#include "vm/vm.h"
#include "xml/xml.h"

namespace {

vm_symbol Plain(uint32_t flags) {
  vm_symbol s{};
  s.flags = flags;
  s.name = "";
  s.language = -1;
  s.ndims = 1;
  s.contents = &s.value;
  return s;
}

void Convert(XmlNode *e, int type, char *text, int32_t size) {
  std::string error, back;
  vm_symbol l = Plain(SYM_LONG), d = Plain(SYM_DOUBLE), s = Plain(SYM_STRING);
  l.contents = &l.value;
  d.contents = &d.value;
  std::memset(text, ' ', size_t(size));
  s.contents = text;
  s.after = text + size;
  s.sym_size = size;
  for (vm_symbol *v : {&l, &d, &s}) {
    if (xml_node_to_value(e, type, v, false, &error) == 0) xml_value_text(v, type, &back, &error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  XmlContext *ctx = CreateContext(0);
  if (!ctx) return 0;
  xml_text_converter = nullptr;
  char message[XML_MESSAGE_SIZE];
  static char text[65];
  XmlNode *first = xmlParseBuffer(message, 1, reinterpret_cast<const char *>(data), int32_t(size), ctx);
  // Depth first over at most 64 elements.
  int seen = 0;
  for (XmlNode *n = first; n && seen < 64;) {
    if (xmlGetType(n) == 2) {
      ++seen;
      char dt[XML_DT_AREA] = "";
      int own = xmlGetDt(dt, n);
      if (own > 0 && own < XT_NODE) Convert(n, own, text, sizeof text - 1);
      for (int type = XT_STRING; type < XT_NODE; ++type) Convert(n, type, text, sizeof text - 1);
    }
    if (XmlNode *c = xmlGetFChild(n)) {
      n = c;
      continue;
    }
    while (n && !xmlGetRSib(n)) n = xmlGetParent(n);
    if (n) n = xmlGetRSib(n);
  }
  if (first) xmlDeleteList(ctx, nullptr, first);
  DeleteContext(ctx);
  return 0;
}
