// Fuzz target of the pattern compiler and evaluator: the input is a match pattern applied to a
// small fixed tree, for the first match and for the collecting search.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/xml.h"

namespace {

XmlNode *Tree(XmlContext *ctx) {
  static const char doc[] =
      "<r x='1'><a id='1' k='v'><b id='2'><b id='3'/></b>t<c/></a><?p d?><b id='4'/>"
      "<d><a id='5'><b id='6' k=''/></a></d></r>";
  char message[XML_MESSAGE_SIZE];
  xml_text_converter = nullptr;
  return xmlParseBuffer(message, 0, doc, int32_t(sizeof doc - 1), ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::string pattern(reinterpret_cast<const char *>(data), size);
  XmlContext *ctx = CreateContext(0);
  if (!ctx) return 0;
  if (XmlNode *root = Tree(ctx)) {
    xmlFindFirstMatch(pattern.c_str(), root);
    xmlFindFirstMatchInList(pattern.c_str(), root->fchild, nullptr);
    xmlFindMatch(pattern.c_str(), ctx, root);
    xmlFindMatchInList(ctx, nullptr, root->fchild, pattern.c_str());
  }
  DeleteContext(ctx);
  return 0;
}
