// Fuzz target: XML-SQL request documents. The input is parsed as a document; every element is
// read as a request node (constructors, query texts, layouts, parameter sets, cursor attributes)
// and the parameter sets of its main constructor are chosen by every index up to four.
#include <cstdint>
#include <cstring>

#include "builtins/bi_xmlsql.h"
#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  XmlContext *ctx = CreateContext(0);
  if (!ctx) return 0;
  xml_text_converter = nullptr;
  char message[XML_MESSAGE_SIZE];
  XmlNode *first = xmlParseBuffer(message, 1, reinterpret_cast<const char *>(data), int32_t(size), ctx);
  int seen = 0;
  for (XmlNode *n = first; n && seen < 64;) {
    if (xmlGetType(n) == 2) {
      ++seen;
      XsErrors errors{ctx};
      {
        XsRequest r;
        if (xs_read_request(n, ctx, &r, &errors) == 0) {
          bool failed = false;
          for (int32_t i = 0; i < 4; ++i) xs_parameter_set(*r.main(), i, &errors, &failed);
        }
      }
      errors.texts();
      errors.clear();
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
