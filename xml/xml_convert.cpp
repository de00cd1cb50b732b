// The adapter between the XML library and the text module: conversions through the binding of the
// conversion library Codeweave and the normalisation hook of the locale layer. Only this file of
// the library includes the text module.
#include <cstring>

#include "text/codeweave_binding.h"
#include "text/tss_locale.h"
#include "xml/xml_convert.h"

namespace {

// The input ends at its zero byte. (Codeweave's 0x40 is modified UTF-8, which would write
// supplementary characters as surrogate pairs that are no XML characters; 0x04 is the flag that
// ends the input at its zero.)
TssConversionControl Control(const char *in, int cap) {
  TssConversionControl c{};
  c.inputLength = uint32_t(std::strlen(in));
  c.maxCharacters = 0xFFFFFFFFu;
  c.outputCapacity = uint32_t(cap);
  c.flags = TssFlagNulEndsInput;
  return c;
}

}  // namespace

int XmlConvTssToUtf8(const char *in, char *out, int cap, bool quiet) {
  if (cap <= 0) return -2;
  TssConversionControl c = Control(in, cap);
  // The first call through a slot binds the library; bind before touching the handler slots.
  if (quiet) {
    TssConversionErrorHandler previous = codeweave.TssSetConversionErrorHandler(nullptr);
    int r = codeweave.CodeweaveTssToUtf8(in, out, &c);
    codeweave.TssSetConversionErrorHandler(previous);
    return r;
  }
  return codeweave.CodeweaveTssToUtf8(in, out, &c);
}

int XmlConvUtf8ToTss(const char *in, char *out, int cap, uint32_t *written) {
  if (cap <= 0) return -2;
  TssConversionControl c = Control(in, cap);
  int r = codeweave.CodeweaveUtf8ToTss(in, out, &c);
  if (written) *written = c.outputWritten;
  return r;
}

int XmlConvNormalize(char *text, int length, int capacity, int *needed) {
  return TSSnormalize(text, length, capacity, needed);
}
