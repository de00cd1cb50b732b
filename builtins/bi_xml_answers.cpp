// The shell's XML context of the answering built-ins.
#include "builtins/bi_xml_answers.h"

#include "xml/xml.h"

XmlContext *builtins_xml_context() {
  static XmlContext *context = CreateContext(0);
  return context;
}
