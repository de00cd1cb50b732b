// The bridges between TSS text and UTF-8: the writer's converter, the parser's converter and the
// check that a TSS text can go into a document. Conversions go through xml_convert.h.
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "xml/xml_convert.h"
#include "xml/xml_int.h"

// Both converters return a length or a negative code, and warn when characters could not be
// mapped. xmlCheckTssString runs the writer's converter into a scratch area and raises this flag
// around the call, so that a mere check logs no warning.
int xml_quiet_conversion = 0;

int xmlTssToUtf8Converter(char *output, const char *input, int capacity) {
  int r = XmlConvTssToUtf8(input, output, capacity, xml_quiet_conversion != 0);
  if (r == -3 && !xml_quiet_conversion)
    Log_mesg("xmltss", __LINE__, "xmlTssToUtf8Converter", LOG_WARNING,
             "Could not map one or more characters to UTF8\n(from %s)", input);
  return r;
}

int xmlUtf8ToCodeweaveer(char *output, const char *input, int capacity) {
  uint32_t written = 0;
  int r = XmlConvUtf8ToTss(input, output, capacity, &written);
  // These codes end the call before normalizing; -3 goes on, since output then still holds text of
  // the length in written.
  if (r == -1 || r == -2) return r;
  if (r == -3)
    Log_mesg("xmltss", __LINE__, "xmlUtf8ToCodeweaveer", LOG_WARNING,
             "Could not map one or more characters to TSS\n(resulting in %s)", output);
  int needed = 0;
  int n = XmlConvNormalize(output, int(written), capacity, &needed);
  if (n == -2)
    Log_mesg("xmltss", __LINE__, "xmlUtf8ToCodeweaveer", LOG_WARNING,
             "Could not Normalize due to buffer overflow (max size %d, needed %d)", capacity, needed);
  // A mapping loss takes precedence over whatever normalizing returned.
  return r == -3 ? -3 : n;
}

int xmlCheckTssString(const char *text) {
  if (!text) return 0;
  // Three output bytes per input byte plus one: 3413 bytes need 10240 and fit the fixed area, 3414
  // need 10243 and are allocated.
  size_t need = 3 * std::strlen(text) + 1;
  char fixed[10240];
  char *area = fixed;
  if (need > sizeof fixed) {
    if (need > size_t(INT32_MAX) || !(area = static_cast<char *>(al_alloc(int32_t(need), AL_DEFAULT | AL_FREEABLE))))
      return 0;
  } else {
    need = sizeof fixed;
  }
  xml_quiet_conversion = 1;
  int r = xmlTssToUtf8Converter(area, text, int(need));
  xml_quiet_conversion = 0;
  // Unmapped characters (-3) fail the text too, while an empty result passes.
  int ok = r < 0 ? 0 : r == 0 ? 1 : IsXmlCharData(area, size_t(r), nullptr);
  if (area != fixed) al_free(area);
  return ok;
}
